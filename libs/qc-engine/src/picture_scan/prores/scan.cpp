// The built-in ProRes scan: opening, the walk over the samples with their placement on the movie
// timeline, and the batches with their one-time measurement.
#include "picture_scan/prores/scan_tools.hpp"

#include "qc/movie_samples.hpp"
#include "qc/platform/file.hpp"

#include <isobmff/isobmff.hpp>

#include <array>
#include <limits>
#include <utility>

namespace qc::prores_scan {

namespace {

using std::chrono::nanoseconds;

bool is_prores(const isobmff::Track& track) {
    const isobmff::SampleEntry* entry = track.first_sample_entry();
    return entry != nullptr && isobmff::is_prores_format(entry->format);
}

struct Placement {
    bool shown = false;
    std::int64_t time = 0;
    std::int64_t duration = 0;
};

// The first edit that shows the sample places it. A later edit that shows it too would make
// one source frame appear twice on the timeline, which the frame analysis cannot represent.
Result<Placement> place_through_edits(std::span<const isobmff::Edit> edits,
                                      std::uint32_t movie_time_scale,
                                      std::uint32_t media_time_scale,
                                      const isobmff::Sample& sample) {
    Placement placement;
    std::uint64_t edit_start = 0;
    // The list comes from effective_edits, which already lets a fragmented movie's open-ended
    // last edit run to the end of the media.
    for (const isobmff::Edit& edit : edits) {
        const isobmff::EditPlacement placed =
            isobmff::map_through_edit(edit, edit_start, movie_time_scale, media_time_scale, sample);
        if (placed.shown) {
            if (placement.shown)
                return fail("The built-in scan cannot review a source frame shown by multiple "
                            "edits.");
            placement = {true, placed.time, placed.duration};
        }
        // Nothing after an edit that runs to the end, or past the end of the timeline, is shown.
        if (edit.segment_duration == isobmff::kToEndOfMedia ||
            edit.segment_duration > std::numeric_limits<std::uint64_t>::max() - edit_start)
            break;
        edit_start += edit.segment_duration;
    }
    return placement;
}

// What happened to a batch: handed over, or stopped by the cancel flag.
enum class BatchOutcome { HandedOver, Stopped };

class Scan {
public:
    Scan(const isobmff::Track& track, const platform::ReadOnlyFile& file, std::uint64_t file_length,
         std::size_t analysis_width, std::size_t analysis_height, unsigned workers,
         const CancelFlag& cancel, const FrameCallback& on_frame, const ScanTools& tools)
        : track_(track), file_(file), file_length_(file_length), width_(analysis_width),
          height_(analysis_height), cancel_(cancel), on_frame_(on_frame), tools_(tools),
          slots_(workers), decoders_(workers), batch_size_(workers), measurement_pending_(workers > 1),
          time_base_num_(track.stream.time_base.num), time_base_den_(track.stream.time_base.den) {}

    // Reads one sample into the next free slot; runs the batch when it is full.
    Result<BatchOutcome> add(const isobmff::Sample& sample, std::int64_t time,
                             std::int64_t duration) {
        ProResJob& job = slots_[filled_];
        auto read =
            read_sample_data(track_, file_, to_sample_location(sample), file_length_, job.bytes);
        if (!read)
            return fail(read.error());
        job.presentation_time = time;
        job.duration = duration;
        job.sample_index = sample.index;
        if (++filled_ < batch_size_)
            return BatchOutcome::HandedOver;
        filled_ = 0;
        return run_batch();
    }

    // The jobs of the unfinished last batch, one at a time on this thread.
    Result<void> finish() {
        for (std::size_t i = 0; i < filled_; ++i) {
            if (cancel_.is_set())
                return {};
            if (auto handed = decode_and_hand_over(slots_[i]); !handed)
                return handed;
        }
        return {};
    }

private:
    std::span<const ProResJob> batch() const { return {slots_.data(), batch_size_}; }

    // On this thread, with the first slot's decoder.
    Result<AnalysisFrame> decode(const ProResJob& job) {
        return tools_.decode(decoders_[0], job, time_base_num_, time_base_den_, width_, height_);
    }

    Result<void> decode_and_hand_over(const ProResJob& job) {
        auto frame = decode(job);
        if (!frame)
            return fail(frame.error());
        return on_frame_(std::move(*frame));
    }

    Result<void> hand_over_worker_results() {
        for (std::size_t i = 0; i < batch_size_; ++i)
            if (auto handed = on_frame_(std::move(**worker_results_[i].decoded)); !handed)
                return handed;
        return {};
    }

    Result<BatchOutcome> run_batch() {
        if (measurement_pending_)
            return measure_batch();
        if (batch_size_ > 1) {
            auto ran = run_workers(batch(), time_base_num_, time_base_den_, width_, height_,
                                   tools_.decode, decoders_, worker_results_);
            if (!ran)
                return fail(ran.error());
            if (auto handed = hand_over_worker_results(); !handed)
                return fail(handed.error());
            return BatchOutcome::HandedOver;
        }
        if (auto handed = decode_and_hand_over(slots_[0]); !handed)
            return fail(handed.error());
        return BatchOutcome::HandedOver;
    }

    // The first full batch: decoded on this thread, then on the workers; the faster way by a
    // clear margin is kept for the rest of the scan.
    Result<BatchOutcome> measure_batch() {
        std::vector<AnalysisFrame> sequential;
        sequential.reserve(batch_size_);
        const auto sequential_start = tools_.now();
        for (const ProResJob& job : batch()) {
            auto frame = decode(job);
            if (!frame)
                return fail(frame.error());
            sequential.push_back(std::move(*frame));
        }
        const nanoseconds sequential_time = tools_.now() - sequential_start;
        if (cancel_.is_set())
            return BatchOutcome::Stopped;

        const auto parallel_start = tools_.now();
        auto ran = run_workers(batch(), time_base_num_, time_base_den_, width_, height_,
                               tools_.decode, decoders_, worker_results_);
        const nanoseconds parallel_time = tools_.now() - parallel_start;
        if (!ran)
            return fail(ran.error());

        measurement_pending_ = false;
        if (parallel_wins(sequential_time, parallel_time)) {
            if (auto handed = hand_over_worker_results(); !handed)
                return fail(handed.error());
            return BatchOutcome::HandedOver;
        }
        batch_size_ = 1;
        slots_.resize(1);
        slots_.shrink_to_fit();
        decoders_.resize(1);
        decoders_.shrink_to_fit();
        worker_results_ = {};
        for (AnalysisFrame& frame : sequential)
            if (auto handed = on_frame_(std::move(frame)); !handed)
                return fail(handed.error());
        return BatchOutcome::HandedOver;
    }

    const isobmff::Track& track_;
    const platform::ReadOnlyFile& file_;
    std::uint64_t file_length_;
    std::size_t width_;
    std::size_t height_;
    const CancelFlag& cancel_;
    const FrameCallback& on_frame_;
    const ScanTools& tools_;

    std::vector<ProResJob> slots_;
    // One decoder for each slot, handed to the slot's worker thread in every batch: the threads
    // last one batch, the decoders the whole scan.
    std::vector<ProResDecoder> decoders_;
    std::vector<WorkerResult> worker_results_;
    std::size_t filled_ = 0;
    std::size_t batch_size_;
    bool measurement_pending_;
    std::uint64_t time_base_num_;
    std::uint64_t time_base_den_;
};

} // namespace

bool parallel_wins(nanoseconds sequential, nanoseconds parallel) {
    const std::chrono::duration<double> scaled_seconds =
        std::chrono::duration<double>(parallel) * 1.25;
    const nanoseconds scaled = std::chrono::duration_cast<nanoseconds>(scaled_seconds);
    return scaled < sequential;
}

ScanTools default_tools() {
    return {&decode_prores_frame, [] { return std::chrono::steady_clock::now(); }};
}

Result<void> scan_prores_video(const std::filesystem::path& movie_path, std::uint64_t track_index,
                               std::size_t analysis_width, std::size_t analysis_height,
                               unsigned workers, const CancelFlag& cancel,
                               const FrameCallback& on_frame, const ScanTools& tools) {
    auto file = platform::ReadOnlyFile::open(movie_path);
    if (!file)
        return fail("Opening the file: " + file.error());
    auto file_length = file->size();
    if (!file_length)
        return fail(file_length.error());
    auto movie = [&]() -> Result<isobmff::Movie> {
        auto reader_handle = file->duplicate();
        if (!reader_handle)
            return fail(reader_handle.error());
        auto parsed = isobmff::parse_fd(reader_handle->descriptor());
        if (!parsed)
            return fail("Reading the QuickTime container: " + parsed.error());
        return parsed;
    }();
    if (!movie)
        return fail(movie.error());

    if (track_index >= movie->tracks.size())
        return fail("The video track is missing.");
    const isobmff::Track& track = movie->tracks[track_index];
    if (!is_prores(track))
        return fail("NativeAV scanning requires a ProRes video track.");

    const bool map_edits = movie->has_movie_header;
    std::vector<isobmff::Edit> edits;
    if (map_edits)
        edits = isobmff::effective_edits(*movie, track);

    // A worker count of 0 would leave no job slot; it means decoding on this thread.
    Scan scan(track, *file, *file_length, analysis_width, analysis_height,
              workers == 0 ? 1u : workers, cancel, on_frame, tools);
    isobmff::SampleWalk walk(track);
    isobmff::Sample sample;
    for (;;) {
        auto more = walk.next(sample);
        if (cancel.is_set())
            return {};
        if (!more)
            return fail("Reading the video sample table: " + more.error());
        if (!*more)
            break;

        std::int64_t time = 0;
        std::int64_t duration = 0;
        if (map_edits) {
            auto placed =
                place_through_edits(edits, movie->time_scale, track.media_time_scale, sample);
            if (!placed)
                return fail(placed.error());
            if (!placed->shown)
                continue;
            time = placed->time;
            duration = placed->duration;
        } else {
            time = sample.presentation_time();
            duration = sample.duration;
        }

        auto added = scan.add(sample, time, duration);
        if (!added)
            return fail(added.error());
        if (*added == BatchOutcome::Stopped)
            return {};
    }
    return scan.finish();
}

} // namespace qc::prores_scan

namespace qc {

Result<void> scan_prores_video(const std::filesystem::path& movie, std::uint64_t track_index,
                               std::size_t analysis_width, std::size_t analysis_height,
                               unsigned workers, const CancelFlag& cancel,
                               const FrameCallback& on_frame) {
    return prores_scan::scan_prores_video(movie, track_index, analysis_width, analysis_height,
                                          workers, cancel, on_frame, prores_scan::default_tools());
}

} // namespace qc
