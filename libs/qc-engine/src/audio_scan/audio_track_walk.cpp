// The built-in reading of one audio track: container samples in decode order, read through one
// buffer, turned into packets by a built-in reader, placed on the movie timeline and handed to
// the analysis.
#include "audio_scan/audio_scan.hpp"

#include "audio_scan/audio_file_reader.hpp"
#include "audio_scan/audio_placement.hpp"
#include "qc/movie_samples.hpp"

#include <isobmff/isobmff.hpp>

#include <algorithm>

namespace qc {
namespace {

using audio::AudioEdit;
using audio::Int128;

// Uncompressed tracks usually store one frame per container sample. Runs of such samples that
// follow each other in the file and on the timeline are handed on as one packet of at most this
// many frames and bytes: the analysis sees the same frames at the same places, for a fraction of
// the cost per sample, while cancellation and progress stay prompt.
constexpr std::size_t kPcmRunBytes = 32768;
constexpr std::uint64_t kPcmRunFrames = 4096;

class TrackWalk {
public:
    TrackWalk(const isobmff::Track& track, std::optional<AudioEdit> edit,
              BuiltInReaderChoice choice, AudioTrackAnalysis& analysis, const CancelFlag& cancel,
              const AudioPositionCallback& on_position, audio::AudioFileReader& file,
              std::uint64_t file_length)
        : track_(track), edit_(std::move(edit)), choice_(choice), analysis_(analysis),
          cancel_(cancel), on_position_(on_position), file_(file), file_length_(file_length),
          decode_samples_([this](std::span<const std::uint8_t> bytes, std::span<double> out) {
              convert_pcm_samples(bytes, format_, out);
          }) {}

    Result<void> run() {
        isobmff::SampleWalk samples(track_);
        isobmff::Sample sample;
        for (;;) {
            if (cancel_.is_set())
                return flush();
            auto more = samples.next(sample);
            if (!more) {
                if (auto ok = flush(); !ok)
                    return ok;
                return fail("Reading the audio sample table: " + more.error());
            }
            if (!*more)
                return flush();
            if (edit_ && edit_->media_end && Int128{sample.decode_time} >= *edit_->media_end)
                return flush();
            if (extends_run(sample)) {
                run_bytes_ += sample.size;
                continue;
            }
            if (auto ok = take(to_sample_location(sample)); !ok) {
                // Samples gathered before this one come first, as if each had gone on its own.
                if (auto flushed = flush(); !flushed)
                    return flushed;
                return ok;
            }
        }
    }

private:
    Result<void> take(const SampleLocation& sample) {
        if (!reader_) {
            if (sample.descriptionIndex == 0 ||
                sample.descriptionIndex > track_.sample_entries.size())
                return fail("The audio sample description is missing.");
            const auto& entry = track_.sample_entries[sample.descriptionIndex - 1];
            auto reader = choice_ == BuiltInReaderChoice::Own ? open_builtin_audio_reader(entry)
                                                              : open_audio_decoder(entry);
            if (!reader)
                return fail(reader.error());
            reader_.emplace(std::move(*reader));
            description_ = sample.descriptionIndex;
        } else if (sample.descriptionIndex != description_) {
            return fail("The built-in audio reader cannot scan a track that changes format.");
        }
        if (auto ok = check_sample_bounds(track_, sample, file_length_); !ok)
            return ok;
        if (reader_->kind() == BuiltInAudioReader::Kind::Pcm)
            return take_pcm(sample);
        return take_packet(sample, sample.size);
    }

    // A PCM sample joins the run gathered so far when it continues it in the file and on the
    // timeline with the same description and whole frames; it then passes the sample checks
    // without further ado, since it lies inside the file and is far below the packet limit.
    bool extends_run(const isobmff::Sample& sample) const {
        return run_bytes_ != 0 && sample.description_index == description_ && sample.size != 0 &&
               sample.size % run_frame_size_ == 0 && sample.offset == run_.offset + run_bytes_ &&
               run_bytes_ + sample.size <= run_limit_ &&
               sample.offset + sample.size <= file_length_ &&
               start_frames(sample.presentation_time()) ==
                   run_start_ + static_cast<std::int64_t>(run_bytes_ / run_frame_size_);
    }

    // Otherwise the run goes on its way and the sample starts a new one.
    Result<void> take_pcm(const SampleLocation& sample) {
        if (auto ok = flush(); !ok)
            return ok;
        if (sample.size > kPcmRunBytes)
            return take_packet(sample, sample.size);
        // The first sample of a run is checked the way the reader checks every packet; the run
        // then learns the frame size and rate it must keep to.
        auto bytes = file_.read(sample.offset, sample.size);
        if (!bytes)
            return fail(bytes.error());
        auto packet = read_audio_packet(*reader_, sample.decodeTime, sample.compositionOffset,
                                        sample.duration, *bytes);
        if (!packet)
            return fail(packet.error());
        run_ = sample;
        run_bytes_ = sample.size;
        run_rate_ = packet->rate;
        run_frame_size_ =
            std::uint64_t{packet->format.bytes_per_sample()} * packet->layout.channel_count();
        run_start_ = start_frames(sample.presentation_time());
        run_limit_ = std::min<std::uint64_t>(kPcmRunBytes, kPcmRunFrames * run_frame_size_);
        return {};
    }

    std::int64_t start_frames(std::int64_t presentation_time) const {
        return audio::scale_to_frames(presentation_time, run_rate_, track_.media_time_scale);
    }

    Result<void> flush() {
        if (run_bytes_ == 0)
            return {};
        const std::size_t size = run_bytes_;
        run_bytes_ = 0;
        return take_packet(run_, size);
    }

    // Reads `size` bytes from the sample's offset and takes them as one packet with the
    // sample's timing.
    Result<void> take_packet(const SampleLocation& sample, std::size_t size) {
        auto bytes = file_.read(sample.offset, size);
        if (!bytes)
            return fail(bytes.error());
        auto packet = read_audio_packet(*reader_, sample.decodeTime, sample.compositionOffset,
                                        sample.duration, *bytes);
        if (!packet)
            return fail(packet.error());
        const std::uint64_t frame_size =
            std::uint64_t{packet->format.bytes_per_sample()} * packet->layout.channel_count();
        if (frame_size == 0)
            return fail("The decoder returned an invalid audio packet.");
        const audio::PacketTiming timing{sample.decodeTime, sample.compositionOffset,
                                         sample.duration, track_.media_time_scale};
        const auto placed = audio::place_audio_packet(timing, packet->samples.size() / frame_size,
                                                      packet->rate, packet->decoded, edit_);
        if (!placed)
            return {};
        const auto kept =
            packet->samples.subspan(placed->skip * frame_size, placed->keep * frame_size);
        if (packet->check_clipping && has_clipped_sample(kept))
            set_audio_clipped(analysis_);
        format_ = packet->format;
        auto seconds = take_audio_samples(analysis_, placed->start, packet->rate, packet->layout,
                                          kept, packet->format.bytes_per_sample(), decode_samples_);
        if (!seconds)
            return fail(seconds.error());
        if (on_position_)
            on_position_(*seconds);
        return {};
    }

    const isobmff::Track& track_;
    std::optional<AudioEdit> edit_;
    BuiltInReaderChoice choice_;
    AudioTrackAnalysis& analysis_;
    const CancelFlag& cancel_;
    const AudioPositionCallback& on_position_;
    audio::AudioFileReader& file_;
    std::uint64_t file_length_;

    std::optional<BuiltInAudioReader> reader_;
    std::uint32_t description_ = 0;
    PcmFormat format_;
    AudioSampleDecoder decode_samples_;

    // The PCM run gathered so far: its first sample, its bytes and where it starts.
    SampleLocation run_;
    std::size_t run_bytes_ = 0;
    std::uint64_t run_frame_size_ = 0;
    std::uint64_t run_limit_ = 0; // bytes
    std::uint32_t run_rate_ = 0;
    std::int64_t run_start_ = 0;
};

} // namespace

Result<void> read_audio_track_builtin(const std::filesystem::path& movie, const AudioTrack& track,
                                      BuiltInReaderChoice reader, AudioTrackAnalysis& analysis,
                                      const CancelFlag& cancel,
                                      const AudioPositionCallback& on_position) {
    auto file = platform::ReadOnlyFile::open(movie);
    if (!file)
        return fail("Opening the movie for audio: " + file.error());
    auto length = file->size();
    if (!length)
        return fail(length.error());
    auto duplicate = file->duplicate();
    if (!duplicate)
        return fail(duplicate.error());
    auto container = isobmff::parse_fd(duplicate->descriptor());
    if (!container)
        return fail("Reading the audio track: " + container.error());

    if (track.trackNumber == 0 || track.trackNumber > container->tracks.size())
        return fail("The audio track is missing.");
    const isobmff::Track& media = container->tracks[track.trackNumber - 1];
    if (media.handler_type != isobmff::FourCC("soun"))
        return fail("The audio track is missing.");
    if (media.media_time_scale == 0)
        return fail("The audio track has no valid time scale.");
    auto edit = audio::audio_track_edit(*container, media);
    if (!edit)
        return fail(edit.error());

    audio::AudioFileReader buffered(*file);
    TrackWalk walk(media, std::move(*edit), reader, analysis, cancel, on_position, buffered,
                   *length);
    return walk.run();
}

} // namespace qc
