// The built-in picture scan of a ProRes track: walks the track's samples in decode order, places
// each on the movie timeline through the track's edit list, decodes it to an analysis image and
// hands the frames, in decode order, to the scan's FrameCallback.
//
//     auto done = scan_prores_video(path, track_index, w, h, workers, cancel, on_frame);
//
// With more than one worker the first full batch of frames is decoded twice, on the calling
// thread and on one short-lived worker thread per frame; the workers are kept for the rest of
// the scan only when they are more than 1.25 times as fast, otherwise every frame is decoded on
// the calling thread. At most `workers` compressed samples and decoded images are held at once.
#pragma once

#include "qc/analysis_frame.hpp"
#include "qc/cancel.hpp"
#include "qc/expected.hpp"
#include "qc/prores.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace qc {

// Scans the track at `track_index` (its position among all tracks, from 0) with 1 to 4 decode
// workers. Answers done also when it stopped because `cancel` was set; the caller checks the
// flag. Errors are English texts, the callback's own errors unchanged.
Result<void> scan_prores_video(const std::filesystem::path& movie, std::uint64_t track_index,
                               std::size_t analysis_width, std::size_t analysis_height,
                               unsigned workers, const CancelFlag& cancel,
                               const FrameCallback& on_frame);

// Decodes each job on a thread of its own and answers the frames in job order. A worker that
// stops abnormally fails the batch with "A scan worker stopped unexpectedly."; otherwise the
// first job, in job order, whose decoding failed gives the error.
Result<std::vector<AnalysisFrame>> run_scan_workers(std::span<const ProResJob> jobs,
                                                    std::uint64_t time_base_num,
                                                    std::uint64_t time_base_den,
                                                    std::size_t analysis_width,
                                                    std::size_t analysis_height);

} // namespace qc
