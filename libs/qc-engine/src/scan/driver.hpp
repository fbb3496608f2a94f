// The scan driver with its picture paths and audio phase passed in, so the order of the steps,
// the progress rules and the cancellation points can be exercised without decoding anything.
#pragma once

#include "qc/analysis_frame.hpp"
#include "qc/scan.hpp"

#include <functional>
#include <optional>

namespace qc::scan {

struct PicturePathInput {
    const std::filesystem::path& movie;
    const MovieInspection& inspection;
    std::uint64_t trackIndex;
    std::uint64_t analysisWidth;
    std::uint64_t analysisHeight;
    const CancelFlag& cancel;
    const FrameCallback& onFrame;
    unsigned workers; // decode workers for the built-in ProRes path; 1 elsewhere
};

struct AudioPhaseInput {
    const std::filesystem::path& movie;
    const MovieInspection& inspection;
    const std::optional<std::filesystem::path>& ffmpeg;
    bool pictureThroughFfmpeg;
    const CancelFlag& cancel;
    const AudioProgressContext& progress;
};

struct AudioPhaseResult {
    AudioSummary summary;
    std::vector<AudioFinding> findings;
};

struct ScanPaths {
    std::function<bool()> ffmpegAvailable;
    std::function<std::optional<std::filesystem::path>()> findFfmpeg;
    std::function<Result<void>(const PicturePathInput&)> ffmpegPicture;
    std::function<Result<void>(const PicturePathInput&)> proresPicture;
    std::function<Result<void>(const PicturePathInput&)> builtinPicture;
    std::function<AudioPhaseResult(const AudioPhaseInput&)> audioPhase;
    std::function<unsigned()> workerCount;
    // Whether the picture track's samples all lie within the file (when set): a movie cut short
    // fails every method alike, before any decoding.
    std::function<Result<void>(const std::filesystem::path&, std::uint64_t trackIndex)>
        sampleExtents;
};

ScanOutcome run_scan(const ScanPaths& paths, const std::filesystem::path& movie,
                     const MovieInspection& inspection, ScanMethod method, const CancelFlag& cancel,
                     const ProgressSink<ScanProgress>& sink);

// Orders findings by start time, stably, under the IEEE 754 total order of the start times.
void sort_findings(std::vector<Finding>& findings);

} // namespace qc::scan
