// The ProRes scan with its frame decoder and clock passed in, so the batch measurement, the
// worker pool's failure rules and the hand-off order can be exercised without real timing.
#pragma once

#include "picture_scan/prores/prores_scan.hpp"

#include <chrono>
#include <functional>
#include <optional>

namespace qc::prores_scan {

using DecodeFrame = std::function<Result<AnalysisFrame>(
    ProResDecoder& decoder, const ProResJob& job, std::uint64_t time_base_num, std::uint64_t time_base_den,
    std::size_t analysis_width, std::size_t analysis_height)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct ScanTools {
    DecodeFrame decode;
    Clock now;
};

// decode_prores_frame and the steady clock.
ScanTools default_tools();

Result<void> scan_prores_video(const std::filesystem::path& movie, std::uint64_t track_index,
                               std::size_t analysis_width, std::size_t analysis_height,
                               unsigned workers, const CancelFlag& cancel,
                               const FrameCallback& on_frame, const ScanTools& tools);

// One worker's outcome; reused from batch to batch.
struct WorkerResult {
    std::optional<Result<AnalysisFrame>> decoded;
    bool stopped_abnormally = false;
    // The decoded image's final home, allocated on the calling thread before the worker starts.
    std::vector<std::uint8_t> image;
    bool image_copied = false;
};

// Decodes jobs[i] with decoders[i] into results[i] on one thread per job and waits for all of
// them. `decoders` holds at least as many decoders as there are jobs. On success
// every results[i].decoded holds a frame; otherwise the batch's error as described for
// run_scan_workers.
Result<void> run_workers(std::span<const ProResJob> jobs, std::uint64_t time_base_num,
                         std::uint64_t time_base_den, std::size_t analysis_width,
                         std::size_t analysis_height, const DecodeFrame& decode,
                         std::span<ProResDecoder> decoders, std::vector<WorkerResult>& results);

// True when parallel decoding wins: 1.25 × parallel < sequential.
bool parallel_wins(std::chrono::nanoseconds sequential, std::chrono::nanoseconds parallel);

} // namespace qc::prores_scan
