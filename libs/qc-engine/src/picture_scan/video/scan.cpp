// The built-in H.264, H.265 and Motion JPEG picture scan: samples in decode order into
// libavcodec, pictures back out matched to their samples by presentation time.
#include "picture_scan/video/video_scan.hpp"

#include "decode/libav/handles.hpp"
#include "decode/video/decoder.hpp"
#include "picture_scan/video/analysis_image.hpp"
#include "picture_scan/video/scan.hpp"
#include "qc/movie_samples.hpp"
#include "qc/platform/file.hpp"
#include "qc/scan.hpp"

#include <cstring>
#include <limits>
#include <map>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace qc {
namespace {

constexpr const char* kEditListNeedsCompatibility =
    "This video’s edit list requires the compatibility scanner.";
// The decoder's reordering window: more samples than this in flight without a picture back
// means it is not returning them.
constexpr std::size_t kPendingLimit = 256;

// A sample sent to the decoder whose picture has not come back yet.
struct PendingFrame {
    bool shown = false;    // whether the movie timeline shows it
    std::int64_t time = 0; // movie timeline, track time base
    std::int64_t duration = 0;
};

// Only one plain edit, after any number of empty ones, keeps every picture at a single place on
// the timeline in presentation order.
bool edits_supported(const std::vector<isobmff::Edit>& edits) {
    // An empty edit is skipped wherever it stands, and a list without a normal edit passes too.
    // One empty and one normal edit at normal rate pass; two normal edits do not.
    bool seen_normal = false;
    for (const isobmff::Edit& edit : edits) {
        if (edit.kind() == isobmff::EditKind::Empty)
            continue;
        if (seen_normal || edit.kind() != isobmff::EditKind::Normal ||
            edit.media_rate != isobmff::kRateOne)
            return false;
        seen_normal = true;
    }
    return true;
}

// Pairs the decoder's output with the samples that went in. For each sample the caller registers a
// pending entry, sends the data and drains; after the last one it calls finish and drains again.
// Call init first, since the other steps use the packet and frame it allocates.
class BuiltinScan {
public:
    BuiltinScan(AVCodecContext& decoder, const isobmff::StreamParameters& stream,
                std::uint64_t analysis_width, std::uint64_t analysis_height,
                const CancelFlag& cancel, const FrameCallback& on_frame)
        : decoder_(decoder), converter_(analysis_width, analysis_height), cancel_(cancel),
          on_frame_(on_frame), time_base_(stream.time_base) {
        // Keeps the container's colours as the converter's last fallback. A full-range pixel
        // format supplies the range when the container leaves it unspecified.
        container_.range = stream.color.range;
        if (container_.range == 0 && isobmff::is_full_range_8bit_ycbcr(stream.pixel_format))
            container_.range = 2;
        container_.primaries = stream.color.primaries;
        container_.transfer = stream.color.transfer;
        container_.matrix = stream.color.matrix;
    }

    Result<void> init() {
        packet_.reset(av_packet_alloc());
        picture_.reset(av_frame_alloc());
        if (!packet_ || !picture_)
            return fail("Opening the built-in decoder: " + av::error_text(AVERROR(ENOMEM)));
        return {};
    }

    // Remembers the sample until its picture comes back.
    Result<void> add_pending(std::int64_t presentation_time, PendingFrame frame) {
        // Samples the timeline does not show count towards the limit too, as they also wait for a
        // picture.
        if (pending_.size() >= kPendingLimit)
            return fail("The built-in decoder stopped returning video frames in order.");
        // The presentation time is the only key for matching a picture to its sample, so two
        // pending samples with the same time could not be told apart.
        if (!pending_.emplace(presentation_time, frame).second)
            return fail("Duplicate video timestamps require the compatibility scanner.");
        return {};
    }

    // Copies one sample into the reused packet and submits it. The sample must already be pending,
    // or its picture would be rejected as unexpected when it comes back.
    Result<void> send(const isobmff::Sample& sample, std::int64_t presentation_time,
                      std::uint64_t stream_index, const std::vector<std::uint8_t>& bytes) {
        AVPacket* packet = packet_.get();
        av_packet_unref(packet);
        // Messages count frames from 1, so sample index 0 is reported as frame 1.
        const std::string prefix =
            "Decoding frame " + std::to_string(std::uint64_t(sample.index) + 1) + ": ";
        // Allocates the zeroed padding after the data that libavcodec's bitstream readers need,
        // which the plain byte vector does not provide.
        if (int rc = av_new_packet(packet, static_cast<int>(bytes.size())); rc < 0)
            return fail(prefix + av::error_text(rc));
        // The data pointer of an empty vector may be null, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty())
            std::memcpy(packet->data, bytes.data(), bytes.size());
        // The decoder carries this value through to the picture, where hand_over looks it up. It
        // is the sample's own time, before any edit is applied.
        packet->pts = presentation_time;
        packet->dts = static_cast<std::int64_t>(sample.decode_time);
        packet->duration = sample.duration;
        // AVRational holds two ints, so a larger time base is left out of the packet. The times
        // delivered to the callback do not depend on it, as they are computed from `time_base_`.
        if (time_base_.den > 0 && time_base_.num <= INT32_MAX && time_base_.den <= INT32_MAX)
            packet->time_base = AVRational{int(time_base_.num), int(time_base_.den)};
        packet->stream_index = stream_index <= INT32_MAX ? int(stream_index) : 0;
        if (sample.sync)
            packet->flags |= AV_PKT_FLAG_KEY;
        // A full decoder (EAGAIN) counts as a failure here, so the pictures that are ready must be
        // drained between sends.
        const int rc = avcodec_send_packet(&decoder_, packet);
        // The decoder holds its own reference to whatever it still needs, so the packet can be
        // released on success and failure alike.
        av_packet_unref(packet);
        if (rc < 0)
            return fail(prefix + av::error_text(rc));
        return {};
    }

    // A null packet tells the decoder that no more input follows, so it releases the pictures it
    // held back for reordering. No sample can be sent after this; drain once more to collect them.
    Result<void> finish() {
        if (int rc = avcodec_send_packet(&decoder_, nullptr); rc < 0)
            return fail("Finishing the built-in decode: " + av::error_text(rc));
        return {};
    }

    // Hands over every picture the decoder has ready.
    Result<void> drain_decoded_frames() {
        AVFrame* picture = picture_.get();
        for (;;) {
            // Cancellation returns success, so the caller has to check the flag itself before
            // treating the output as complete.
            if (cancel_.is_set())
                return {};
            const int rc = avcodec_receive_frame(&decoder_, picture);
            // EAGAIN means the decoder wants more input, and EOF means it has been flushed. Both
            // end this round normally.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return {};
            if (rc < 0)
                return fail("Reading decoded video: " + av::error_text(rc));
            // The picture is released before the result is checked, so the frame is free for reuse
            // on the error path as well.
            auto handed = hand_over(*picture);
            av_frame_unref(picture);
            if (!handed)
                return handed;
        }
    }

    // Meaningful once the flushed decoder has been drained, when no entry can still be waiting on
    // reordering. Entries the timeline does not show are ignored, so a decoder may drop those.
    bool presented_frames_missing() const {
        for (const auto& [time, frame] : pending_)
            if (frame.shown)
                return true;
        return false;
    }

private:
    // Matches one picture to its sample, converts it and passes it to the callback. A second
    // picture with the same timestamp fails, because the first one removed the entry.
    Result<void> hand_over(const AVFrame& picture) {
        if (picture.pts == AV_NOPTS_VALUE)
            return fail("The decoder returned a frame without a timestamp.");
        const auto found = pending_.find(picture.pts);
        if (found == pending_.end())
            return fail("The decoder returned an unexpected video timestamp.");
        // Copied out because erasing the entry invalidates the iterator.
        const PendingFrame frame = found->second;
        pending_.erase(found);
        // Samples outside the edit still had to be decoded, since later pictures may refer to
        // them, but their pictures are dropped before the costly conversion.
        if (!frame.shown)
            return {};

        video::OutputFormat format;
        // Read from the decoder for each picture, because a stream can change its format or size
        // partway through.
        format.pixel_format = decoder_.pix_fmt == AV_PIX_FMT_NONE ? -1 : int(decoder_.pix_fmt);
        if (decoder_.width > 0)
            format.width = decoder_.width;
        if (decoder_.height > 0)
            format.height = decoder_.height;
        format.color = {int(decoder_.color_range), int(decoder_.color_primaries),
                        int(decoder_.color_trc), int(decoder_.colorspace)};
        auto image = converter_.convert(picture, format, container_);
        if (!image)
            return fail(std::move(image).error());

        AnalysisFrame out;
        out.time = seconds(frame.time);
        // A zero or negative duration is left unset in the frame.
        if (frame.duration > 0)
            out.duration = seconds(frame.duration);
        out.image = std::move(*image);
        // An error from the callback travels back through the drain and ends the scan.
        return on_frame_(std::move(out));
    }

    // Converting to double first keeps the fraction: 48048 ticks at a time base of 1/24000 give
    // 2.002 seconds.
    double seconds(std::int64_t ticks) const {
        return static_cast<double>(ticks) * time_base_.num / time_base_.den;
    }

    // The decoder, cancel flag and callback are borrowed and must outlive this object.
    AVCodecContext& decoder_;
    video::AnalysisImageConverter converter_;
    const CancelFlag& cancel_;
    const FrameCallback& on_frame_;
    isobmff::Rational time_base_;
    video::ColorDescription container_;
    // Keyed by unedited presentation time, while the value holds the place on the movie timeline.
    // A lookup works in whatever order the pictures return.
    std::map<std::int64_t, PendingFrame> pending_;
    av::PacketPtr packet_;
    av::FramePtr picture_;
};

} // namespace

Result<void> scan_video_builtin(const std::filesystem::path& movie, std::uint64_t track_index,
                                std::uint64_t analysis_width, std::uint64_t analysis_height,
                                const CancelFlag& cancel, const FrameCallback& on_frame) {
    return video::scan_with_thread_count(movie, track_index, analysis_width, analysis_height,
                                         cancel, on_frame, decode_worker_count());
}

namespace video {

// Refuses unsupported tracks before any decoding, then walks the samples in decode order. A
// cancelled scan returns success, with the frames delivered so far already handed to the callback.
Result<void> scan_with_thread_count(const std::filesystem::path& movie_path,
                                    std::uint64_t track_index, std::uint64_t analysis_width,
                                    std::uint64_t analysis_height, const CancelFlag& cancel,
                                    const FrameCallback& on_frame, unsigned thread_count) {
    auto file = platform::ReadOnlyFile::open(movie_path);
    if (!file)
        return fail("Opening the movie: " + file.error());
    const auto file_length = file->size();
    if (!file_length)
        return fail(file_length.error());
    // The container is parsed through a duplicate handle, while `file` stays open for reading the
    // sample data in the loop below.
    auto reader_handle = file->duplicate();
    if (!reader_handle)
        return fail(reader_handle.error());
    auto movie = isobmff::parse_fd(reader_handle->descriptor());
    if (!movie)
        return fail("Reading the movie container: " + movie.error());

    if (track_index >= movie->tracks.size())
        return fail("The video track is missing.");
    const isobmff::Track& track = movie->tracks[track_index];
    // The first sample entry alone chooses the codec, which is why the loop below refuses samples
    // that use another description.
    const auto kind = track.sample_entries.empty()
                          ? std::nullopt
                          : video::decoder_kind(track.sample_entries.front().format);
    if (!kind)
        return fail("The built-in scan does not support this video codec.");
    if (!edits_supported(track.edits))
        return fail(kEditListNeedsCompatibility);

    auto decoder = video::open_builtin_decoder(*kind, track.stream, thread_count);
    if (!decoder)
        return fail(std::move(decoder).error());

    // No edits apply without a movie header (or time scales): samples keep their own times.
    const std::vector<isobmff::Edit> edits = isobmff::effective_edits(*movie, track);
    // Declared after the decoder it borrows, so it is destroyed first.
    BuiltinScan scan(**decoder, track.stream, analysis_width, analysis_height, cancel, on_frame);
    if (auto ready = scan.init(); !ready)
        return ready;

    isobmff::SampleWalk walk(track);
    isobmff::Sample sample;
    std::vector<std::uint8_t> bytes;
    for (;;) {
        if (cancel.is_set())
            return {};
        auto more = walk.next(sample);
        if (!more)
            return fail("Reading the video sample table: " + more.error());
        if (!*more)
            break;
        // Description indexes count from 1, so 1 is the entry the decoder was opened with.
        if (sample.description_index != 1)
            return fail(
                "This video changes its sample description. Use the compatibility scanner.");
        // send converts this to a signed 64-bit packet time, which a larger value would not fit.
        if (sample.decode_time > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return fail("Invalid decoding timestamp.");
        const std::int64_t presentation_time = sample.presentation_time();

        // Without edits a sample is shown at its own presentation time. With edits only the
        // entry's placement changes; the key and the packet time stay unedited, so matching still
        // works.
        PendingFrame frame{true, presentation_time, sample.duration};
        if (!edits.empty()) {
            const auto placement = isobmff::map_through_edits(edits, movie->time_scale,
                                                              track.media_time_scale, sample);
            frame = {placement.shown, placement.time, placement.duration};
        }
        // Registered before the send, because the drain in the same round may already return this
        // picture.
        if (auto added = scan.add_pending(presentation_time, frame); !added)
            return added;

        if (auto read =
                read_sample_data(track, *file, to_sample_location(sample), *file_length, bytes);
            !read)
            return read;
        if (auto sent = scan.send(sample, presentation_time, track_index, bytes); !sent)
            return sent;
        // Draining after each sample makes room for the next send and keeps the number of pending
        // entries near the decoder's reordering delay.
        if (auto drained = scan.drain_decoded_frames(); !drained)
            return drained;
    }

    if (cancel.is_set())
        return {};
    // The end of the sample table does not mean all pictures are out: reordering and frame threads
    // still hold some back until the flush.
    if (auto finished = scan.finish(); !finished)
        return finished;
    if (auto drained = scan.drain_decoded_frames(); !drained)
        return drained;
    // A drain cut short by cancellation leaves pictures pending, which the next check would
    // otherwise report as missing.
    if (cancel.is_set())
        return {};
    if (scan.presented_frames_missing())
        return fail("The built-in decoder did not return all presented frames.");
    return {};
}

} // namespace video
} // namespace qc
