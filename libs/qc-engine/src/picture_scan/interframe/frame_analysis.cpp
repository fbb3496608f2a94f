/*
 * Decides for each pushed picture whether it is black or a possible glitch, working one frame
 * behind the input because a glitch is judged against both neighbours. A push checks the new
 * frame, classifies the pending one and then shifts the window; finishing classifies the last
 * frame without a successor. Classification turns a frame into a time span and either extends the
 * newest finding or appends one. The frame counter doubles as the pending frame's number, counted
 * from 1, so it may only advance after that frame is classified.
 */
#include "picture_scan/interframe/interframe.hpp"

#include "picture_scan/interframe/picture_measures.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qc {
namespace {

// The analysis image's longer side; enough to see black and sudden picture changes.
constexpr std::uint64_t kLongestSide = 240;
// Frame duration when the track's rate is unknown.
constexpr double kDefaultFrameDuration = 1.0 / 24.0;
// A frame is black when at least 99 in 100 luma samples are below the black limit.
constexpr std::uint64_t kBlackShare = 99;
constexpr std::uint64_t kBlackShareOf = 100;
// A possible glitch: its neighbours look alike (distance at most 8) while the frame jumps away
// from both (distance at least 24 on each side).
constexpr double kNeighbourDistanceMax = 8.0;
constexpr double kJumpDistanceMin = 24.0;
// Flagged frames this close (seconds) to the previous finding's end join it.
constexpr double kMergeTolerance = 0.002;

struct FrameSpan {
    double start;
    double end; // first instant after the frame
};

// A positive duration of the frame's own is preferred but cut where the next frame starts. Without
// one the frame lasts until the next frame, or for the default duration when it is the last.
FrameSpan frame_span(const AnalysisFrame& frame, const AnalysisFrame* next,
                     std::optional<double> movie_duration, double default_frame_duration) {
    const double start = std::max(frame.time, 0.0);
    double end;
    if (frame.duration && *frame.duration > 0) {
        end = start + *frame.duration;
        if (next)
            end = std::min(end, next->time);
    } else {
        end = next ? next->time : start + default_frame_duration;
    }
    // Only a frame that starts inside the movie is cut at its end. With a 10 s movie, a 0.04 s
    // last frame at 9.98 ends at 10, while one at 10.5 keeps its length and ends at 10.54.
    if (movie_duration && start < *movie_duration)
        end = std::min(end, *movie_duration);
    // Start is clamped to 0 but the next frame's time is not, so frames at -0.08 and -0.04 would
    // end before they start; the span becomes empty at 0 instead.
    return {start, std::max(end, start)};
}

bool is_black(const AnalysisFrame& frame) {
    // The image holds three planes of equal size with luma first, so a third of its bytes is the
    // pixel count. The push has already refused empty images; with n at 0 the test below would
    // call the frame black.
    const std::uint64_t n = frame.image.size() / 3;
    const std::uint64_t black = interframe::count_black_luma(frame.image.data(), n);
    // Cross-multiplying keeps the share exact in integers: a 240 × 135 image has 32400 samples and
    // needs at least 32076 black ones.
    return kBlackShareOf * black >= kBlackShare * n;
}

// Each distance is only computed when the one before it passed.
bool is_possible_glitch(const AnalysisFrame& frame, const AnalysisFrame& previous,
                        const AnalysisFrame& next) {
    using interframe::frame_distance;
    return frame_distance(previous.image, next.image) <= kNeighbourDistanceMax &&
           frame_distance(frame.image, previous.image) >= kJumpDistanceMin &&
           frame_distance(frame.image, next.image) >= kJumpDistanceMin;
}

} // namespace

Result<AnalysisSize> analysis_frame_size(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0)
        return fail("The video has empty frame dimensions.");
    // Smaller pictures are never enlarged, as the side is then the longer side itself. 1920 × 1080
    // gives 240 × 135; 3840 × 8 would round down to a height of 0 and is raised to 1. The products
    // are taken in 64 bits, before the division, to avoid overflow and lost precision.
    const std::uint64_t longer = std::max(width, height);
    const std::uint64_t side = std::min(longer, kLongestSide);
    return AnalysisSize{std::max<std::uint64_t>(width * side / longer, 1),
                        std::max<std::uint64_t>(height * side / longer, 1)};
}

FrameAnalysis new_frame_analysis(std::optional<double> average_fps,
                                 std::optional<double> movie_duration) {
    const double default_duration =
        average_fps && *average_fps > 0 ? 1.0 / *average_fps : kDefaultFrameDuration;
    return FrameAnalysis(movie_duration, default_duration);
}

// Expects the analysis as it stands before the window shifts: the previous frame is the one just
// before this frame, and the counter is this frame's number.
void classify_frame(FrameAnalysis& analysis, const AnalysisFrame& frame, const AnalysisFrame* next,
                    bool at_boundary) {
    const std::uint64_t number = analysis.frame_count_;
    const FrameSpan span =
        frame_span(frame, next, analysis.movie_duration_, analysis.default_frame_duration_);

    // Black is tested first, so a lone black frame between bright ones is reported as black and
    // not as a glitch. The first and last frames lack a neighbour and can only be black.
    VideoFindingKind kind;
    if (is_black(frame))
        kind = VideoFindingKind::BlackPicture;
    else if (next && analysis.previous_ && is_possible_glitch(frame, *analysis.previous_, *next))
        kind = VideoFindingKind::PossibleGlitch;
    else
        return;

    at_boundary = at_boundary || number == 1;
    std::vector<VideoFinding>& findings = analysis.findings_;
    if (!findings.empty()) {
        VideoFinding& last = findings.back();
        // The number test demands direct succession: a finding that starts at frame 5 with 3
        // frames covers 5 to 7 and accepts only frame 8. The time test also splits a run where the
        // timeline has a gap.
        if (last.kind == kind && last.firstFrame + last.frameCount == number &&
            std::abs(last.endSeconds - span.start) <= kMergeTolerance) {
            last.endSeconds = span.end;
            ++last.frameCount;
            last.atBoundary = last.atBoundary || at_boundary;
            return;
        }
    }
    findings.push_back({kind, span.start, span.end, number, 1, at_boundary});
}

Result<void> push_analysis_frame(FrameAnalysis& analysis, AnalysisFrame frame) {
    // All checks come before any change to the analysis, so a refused frame leaves it intact.
    if (!std::isfinite(frame.time) || frame.image.empty() || frame.image.size() % 3 != 0)
        return fail("The decoder returned an invalid picture.");
    if (!analysis.pending_) {
        analysis.frame_count_ = 1;
        analysis.pending_ = std::move(frame);
        return {};
    }
    // Equal image sizes are required so that the distances compare whole pictures plane by plane.
    if (analysis.pending_->time > frame.time ||
        analysis.pending_->image.size() != frame.image.size())
        return fail("The decoder changed frame size or returned frames out of order.");

    // The order matters: classification still needs the old previous frame and the old count, and
    // the pending frame must move to previous before the new one overwrites it.
    classify_frame(analysis, *analysis.pending_, &frame, false);
    analysis.previous_ = std::move(analysis.pending_);
    ++analysis.frame_count_;
    analysis.pending_ = std::move(frame);
    return {};
}

double latest_frame_time(const FrameAnalysis& analysis) {
    return analysis.pending_ ? analysis.pending_->time : 0.0;
}

// Includes the pending frame, which has not been classified yet.
std::uint64_t analysed_frame_count(const FrameAnalysis& analysis) {
    return analysis.frame_count_;
}

Result<FrameAnalysisResult> finish_frame_analysis(FrameAnalysis&& analysis) {
    if (!analysis.pending_)
        return fail("The scan decoded no video frames.");
    const AnalysisFrame& last = *analysis.pending_;
    // The last frame always touches the scan's edge. This must run before the findings are moved
    // out, as it may still extend or add one.
    classify_frame(analysis, last, nullptr, true);

    std::vector<VideoFinding> findings = std::move(analysis.findings_);
    // A finding that covers every frame of the scan is the whole movie, not something at its edge.
    if (findings.size() == 1 && findings.front().frameCount == analysis.frame_count_)
        findings.front().atBoundary = false;

    const double end =
        frame_span(last, nullptr, analysis.movie_duration_, analysis.default_frame_duration_).end;
    // A last frame that ends early does not shorten the result, and one that starts after the
    // movie's stated end lengthens it.
    const double duration =
        analysis.movie_duration_ ? std::max(end, *analysis.movie_duration_) : end;
    return FrameAnalysisResult{std::move(findings), analysis.frame_count_, duration};
}

} // namespace qc
