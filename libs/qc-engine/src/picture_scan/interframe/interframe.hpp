// Inter-frame picture analysis: turns the decoded pictures of one scan into black-picture and
// possible-glitch findings.
//
// Every picture path reduces each decoded picture to a small analysis image (analysis_frame_size)
// and the scan pushes it here in presentation order. The analysis keeps only the previous and the
// pending frame: each frame is decided when its successor arrives, the last one when the analysis
// is finished. Flagged frames that follow each other (same kind, consecutive numbers, no gap over
// 2 ms) merge into one VideoFinding.
//
//   auto size = analysis_frame_size(width, height);          // before decoding
//   FrameAnalysis analysis = new_frame_analysis(fps, movie_duration);
//   push_analysis_frame(analysis, std::move(frame));         // once per decoded frame
//   auto result = finish_frame_analysis(std::move(analysis));
#pragma once

#include "qc/analysis_frame.hpp"
#include "qc/expected.hpp"
#include "qc/records.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace qc {

// Analysis image size: the longer side at most 240 samples, the aspect ratio kept up to rounding
// down, each side at least 1. Fails with "The video has empty frame dimensions." for a 0 side.
struct AnalysisSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};
Result<AnalysisSize> analysis_frame_size(std::uint32_t width, std::uint32_t height);

class FrameAnalysis;

struct FrameAnalysisResult {
    std::vector<VideoFinding> findings; // in order of creation
    std::uint64_t frames = 0;
    double durationSeconds = 0; // end of the last frame, at least the movie duration when known
};

// average_fps and movie_duration are the VideoTrack's averageFps and the movie's durationSeconds.
// Frames without a known duration last 1/fps (1/24 s without a usable rate) when nothing follows.
FrameAnalysis new_frame_analysis(std::optional<double> average_fps,
                                 std::optional<double> movie_duration);

// Accepts the next frame and decides the one before it. Fails, leaving the analysis as it was,
// with "The decoder returned an invalid picture." (time not finite, image empty or not a multiple
// of 3 bytes) or "The decoder changed frame size or returned frames out of order.". Equal times
// are accepted.
Result<void> push_analysis_frame(FrameAnalysis& analysis, AnalysisFrame frame);

// Time of the frame accepted last, 0 before the first.
double latest_frame_time(const FrameAnalysis& analysis);
// Frames accepted so far.
std::uint64_t analysed_frame_count(const FrameAnalysis& analysis);

// Decides the last frame and returns everything found. Fails with "The scan decoded no video
// frames." when no frame was accepted.
Result<FrameAnalysisResult> finish_frame_analysis(FrameAnalysis&& analysis);

class FrameAnalysis {
public:
    FrameAnalysis(FrameAnalysis&&) = default;
    FrameAnalysis& operator=(FrameAnalysis&&) = default;

private:
    FrameAnalysis(std::optional<double> movie_duration, double default_frame_duration)
        : movie_duration_(movie_duration), default_frame_duration_(default_frame_duration) {}

    friend FrameAnalysis new_frame_analysis(std::optional<double>, std::optional<double>);
    friend Result<void> push_analysis_frame(FrameAnalysis&, AnalysisFrame);
    friend double latest_frame_time(const FrameAnalysis&);
    friend std::uint64_t analysed_frame_count(const FrameAnalysis&);
    friend Result<FrameAnalysisResult> finish_frame_analysis(FrameAnalysis&&);
    // Decides one frame and records it when flagged; internal to the analysis.
    friend void classify_frame(FrameAnalysis& analysis, const AnalysisFrame& frame,
                               const AnalysisFrame* next, bool at_boundary);

    std::optional<double> movie_duration_;
    double default_frame_duration_;
    std::optional<AnalysisFrame> previous_; // decided last
    std::optional<AnalysisFrame> pending_;  // accepted last, not yet decided
    std::vector<VideoFinding> findings_;
    std::uint64_t frame_count_ = 0;
};

} // namespace qc
