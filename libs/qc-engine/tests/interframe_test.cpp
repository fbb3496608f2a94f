/*
 * Checks the scan that finds black pictures and one-frame glitches, and the pixel measures it
 * rests on. Frames are pushed in time order into one analysis, and finishing consumes that
 * analysis and returns the findings. A frame can be judged a glitch only once its successor is
 * known, so the latest frame stays pending until then. Pictures are flat byte arrays with the luma
 * samples first and twice as many chroma samples after them. The last test compares the fast
 * measures with plain loops.
 */
#include "picture_scan/interframe/interframe.hpp"

#include "picture_scan/interframe/picture_measures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using namespace qc;
using Kind = VideoFindingKind;
// Times that are not finite, for the frames that must be refused.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Synthetic 4 × 4 pictures, flat luma over neutral chroma. Distances between them:
// D(grey, bright) = 2 × 100 / 4 = 50, D(grey, near_grey) = 2 × 10 / 4 = 5.
constexpr std::size_t kSamples = 16;
// The shades are chosen around the limits: Grey and NearGrey are 5 apart and count as alike, while
// Bright is 50 from Grey and 45 from NearGrey and counts as different.
enum class Pic { Black, Grey, NearGrey, Bright };

// Builds n luma bytes followed by 2n chroma bytes of 128. As the chroma is the same in all these
// pictures, the distance between two of them is half the difference in luma.
std::vector<std::uint8_t> picture(std::uint8_t luma, std::size_t n = kSamples) {
    std::vector<std::uint8_t> image(3 * n, 128);
    std::fill_n(image.begin(), n, luma);
    return image;
}

std::vector<std::uint8_t> picture(Pic pic) {
    switch (pic) {
    case Pic::Black:
        return picture(0);
    case Pic::Grey:
        return picture(100);
    case Pic::NearGrey:
        return picture(110);
    case Pic::Bright:
        return picture(200);
    }
    // Not reached for the four named shades. It gives the function a value on every path.
    return {};
}

// One frame of a case. Without a duration of its own, a frame lasts until the next one starts.
struct In {
    double time;
    Pic pic;
    std::optional<double> duration = std::nullopt;
};

// Runs a whole scan over the given frames. Frame rate and movie length may be unknown. The first
// refused frame ends the run and its error is returned.
Result<FrameAnalysisResult> analyse(std::optional<double> fps, std::optional<double> movie,
                                    const std::vector<In>& frames) {
    FrameAnalysis analysis = new_frame_analysis(fps, movie);
    for (const In& in : frames)
        if (auto pushed = push_analysis_frame(analysis, {in.time, in.duration, picture(in.pic)});
            !pushed)
            return fail(pushed.error());
    // The analysis is handed over by move and must not be used afterwards.
    return finish_frame_analysis(std::move(analysis));
}

// Used only in failure messages.
std::string describe(const VideoFinding& f) {
    return std::string(f.kind == Kind::BlackPicture ? "black" : "glitch") + " " +
           std::to_string(f.startSeconds) + "–" + std::to_string(f.endSeconds) + " #" +
           std::to_string(f.firstFrame) + "×" + std::to_string(f.frameCount) +
           (f.atBoundary ? " boundary" : "");
}

TEST(FrameAnalysis, FindsAndMergesFlaggedFrames) {
    const Pic B = Pic::Black, G = Pic::Grey, N = Pic::NearGrey, W = Pic::Bright;
    // One frame at 24 per second, the length given to a last frame that has neither a duration of
    // its own nor a known frame rate.
    const double third = 1.0 / 24.0;
    struct Case {
        const char* name;
        std::optional<double> fps, movie;
        std::vector<In> frames;
        // The fields of a finding are kind, start, end, first frame counted from 1, number of
        // frames, and atBoundary. The last is true when a black run touches the first or last
        // frame, but false when the whole movie is black.
        std::vector<VideoFinding> findings;
        double duration;
    };
    // In the one-frame flash, frame 3 is 45 and 50 from its neighbours, which are only 5 apart. In
    // the two-frame flash, a bright frame always has one bright and one grey neighbour, so nothing
    // is found. In the alternation, frames 2 to 5 all sit between equal neighbours and join into
    // one finding; frames 1 and 6 lack a neighbour. At 8 per second the frame times are multiples
    // of 0.125, which a double holds exactly.
    const Case cases[] = {
        {"single black frame",
         {},
         {},
         {{0, B}},
         {{Kind::BlackPicture, 0, third, 1, 1, false}},
         third},
        {"black throughout",
         8,
         0.375,
         {{0, B}, {0.125, B}, {0.25, B}},
         {{Kind::BlackPicture, 0, 0.375, 1, 3, false}},
         0.375},
        {"black at the start",
         8,
         {},
         {{0, B}, {0.125, B}, {0.25, G}, {0.375, G}},
         {{Kind::BlackPicture, 0, 0.25, 1, 2, true}},
         0.5},
        {"black at the end",
         8,
         {},
         {{0, G}, {0.125, G}, {0.25, B}, {0.375, B}},
         {{Kind::BlackPicture, 0.25, 0.5, 3, 2, true}},
         0.5},
        {"black in the middle",
         8,
         {},
         {{0, G}, {0.125, B}, {0.25, G}},
         {{Kind::BlackPicture, 0.125, 0.25, 2, 1, false}},
         0.375},
        {"one-frame flash",
         8,
         {},
         {{0, G}, {0.125, N}, {0.25, W}, {0.375, G}, {0.5, N}},
         {{Kind::PossibleGlitch, 0.25, 0.375, 3, 1, false}},
         0.625},
        {"two-frame flash",
         8,
         {},
         {{0, G}, {0.125, G}, {0.25, W}, {0.375, W}, {0.5, G}, {0.625, G}},
         {},
         0.75},
        {"alternation merges into one finding",
         8,
         {},
         {{0, G}, {0.125, W}, {0.25, G}, {0.375, W}, {0.5, G}, {0.625, W}},
         {{Kind::PossibleGlitch, 0.125, 0.625, 2, 4, false}},
         0.75},
        {"first and last frame are never glitches",
         8,
         {},
         {{0, W}, {0.125, G}, {0.25, W}},
         {{Kind::PossibleGlitch, 0.125, 0.25, 2, 1, false}},
         0.375},
        {"black and glitch never merge",
         8,
         {},
         {{0, G}, {0.125, B}, {0.25, W}, {0.375, B}, {0.5, G}},
         {{Kind::BlackPicture, 0.125, 0.25, 2, 1, false},
          {Kind::PossibleGlitch, 0.25, 0.375, 3, 1, false},
          {Kind::BlackPicture, 0.375, 0.5, 4, 1, false}},
         0.625},
        {"gap over 2 ms splits",
         {},
         {},
         {{0, B, 0.1}, {0.125, B, 0.1}, {0.25, G}},
         {{Kind::BlackPicture, 0, 0.1, 1, 1, true},
          {Kind::BlackPicture, 0.125, 0.225, 2, 1, false}},
         0.25 + third},
        {"gap within 2 ms merges",
         {},
         {},
         {{0, B, 0.124}, {0.125, B, 0.1}, {0.25, G}},
         {{Kind::BlackPicture, 0, 0.225, 1, 2, true}},
         0.25 + third},
        {"equal times are accepted",
         8,
         {},
         {{0, B}, {0, B}, {0.125, G}},
         {{Kind::BlackPicture, 0, 0.125, 1, 2, true}},
         0.25},
        {"negative time starts at 0",
         8,
         {},
         {{-0.5, B}, {0.125, G}},
         {{Kind::BlackPicture, 0, 0.125, 1, 1, true}},
         0.25},
        {"last frame lasts 1/24 s without a rate",
         {},
         {},
         {{0, G}, {1, B}},
         {{Kind::BlackPicture, 1, 1 + third, 2, 1, true}},
         1 + third},
        {"last frame lasts one frame at the rate",
         4,
         {},
         {{0, G}, {1, B}},
         {{Kind::BlackPicture, 1, 1.25, 2, 1, true}},
         1.25},
        {"last frame clipped to the movie",
         {},
         1.01,
         {{0, G}, {1, B}},
         {{Kind::BlackPicture, 1, 1.01, 2, 1, true}},
         1.01},
        {"frame after the movie end is not clipped",
         {},
         0.5,
         {{0, G}, {1, B}},
         {{Kind::BlackPicture, 1, 1 + third, 2, 1, true}},
         1 + third},
        {"a frame's own duration, clipped by the next",
         8,
         {},
         {{0, B, 0.05}, {0.125, B, 1.0}, {0.25, G}},
         {{Kind::BlackPicture, 0, 0.05, 1, 1, true},
          {Kind::BlackPicture, 0.125, 0.25, 2, 1, false}},
         0.375},
        {"duration extended to the movie", 8, 10, {{0, G}, {0.125, G}}, {}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = analyse(c.fps, c.movie, c.frames);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->frames, c.frames.size());
        // The duration is the end of the last frame, or the movie's length when that is longer. A
        // movie length of 10 wins over frames that end at 0.25, but 0.5 does not shorten a scan
        // whose last frame starts at 1.
        EXPECT_DOUBLE_EQ(result->durationSeconds, c.duration);
        // The loop indexes both lists, so their sizes must be equal first.
        ASSERT_EQ(result->findings.size(), c.findings.size());
        for (std::size_t i = 0; i < c.findings.size(); ++i) {
            const VideoFinding& got = result->findings[i];
            const VideoFinding& want = c.findings[i];
            // All fields are tested in one expectation so that a failure prints both findings in
            // full. Times get a small tolerance because sums such as 0.125 + 0.1 are rounded.
            EXPECT_TRUE(got.kind == want.kind && got.firstFrame == want.firstFrame &&
                        got.frameCount == want.frameCount && got.atBoundary == want.atBoundary &&
                        std::abs(got.startSeconds - want.startSeconds) < 1e-12 &&
                        std::abs(got.endSeconds - want.endSeconds) < 1e-12)
                << "got " << describe(got) << ", want " << describe(want);
        }
    }
}

TEST(FrameAnalysis, BlackAndGlitchThresholdsAreInclusive) {
    // 100 luma samples: black when at least 99 are below 7.
    auto shades = [](std::uint8_t dark, std::size_t dark_count) {
        std::vector<std::uint8_t> image(300, 128);
        // The order of the two fills matters: all 100 luma samples become white, then the first
        // dark_count of them are overwritten.
        std::fill_n(image.begin(), 100, 255);
        std::fill_n(image.begin(), dark_count, dark);
        return image;
    };
    struct BlackCase {
        std::uint8_t dark;
        std::size_t count;
        bool black;
    };
    // The limits are tried from both sides: 99 samples of 6 are enough and 98 are not, and a value
    // of 7 is no longer dark even if all samples have it.
    for (const BlackCase c :
         {BlackCase{6, 99, true}, {0, 100, true}, {6, 98, false}, {7, 100, false}}) {
        // A single frame has no neighbours and cannot be a glitch, so any finding here is a black
        // one.
        FrameAnalysis analysis = new_frame_analysis(24, {});
        ASSERT_TRUE(push_analysis_frame(analysis, {0, {}, shades(c.dark, c.count)}));
        const auto result = finish_frame_analysis(std::move(analysis));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->findings.size(), c.black ? 1u : 0u) << int(c.dark) << " × " << c.count;
    }

    // Neighbours at most 8.0 apart, the frame at least 24.0 from both.
    struct GlitchCase {
        // Luma values of three pictures in a row. The distance is half the difference, so 148
        // against 100 gives 24.
        std::uint8_t previous, frame, next;
        bool glitch;
    };
    for (const GlitchCase c : {GlitchCase{100, 148, 116, false}, // D(P,N) = 8, D(F,N) = 16
                               {100, 148, 100, true},            // D(F,·) = 24 exactly
                               {100, 147, 100, false},           // D(F,·) = 23.5
                               {100, 200, 116, true},            // D(P,N) = 8 exactly
                               {100, 200, 117, false}}) {        // D(P,N) = 8.5
        FrameAnalysis analysis = new_frame_analysis(24, {});
        // All three frames have time 0, which is allowed since only an earlier time is refused.
        // All luma values are at least 100, so none of the pictures is black.
        for (const std::uint8_t luma : {c.previous, c.frame, c.next})
            ASSERT_TRUE(push_analysis_frame(analysis, {0, {}, picture(luma)}));
        const auto result = finish_frame_analysis(std::move(analysis));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->findings.size(), c.glitch ? 1u : 0u)
            << int(c.previous) << " " << int(c.frame) << " " << int(c.next);
    }
}

// A refused frame must leave no trace: the count, the latest time and the later findings have to
// be the same as if it had never been pushed.
TEST(FrameAnalysis, RefusedFramesLeaveTheAnalysisUnchanged) {
    // Errors are compared word for word, so a change of wording must be made here as well.
    const std::string invalid = "The decoder returned an invalid picture.";
    const std::string disorder = "The decoder changed frame size or returned frames out of order.";
    struct Case {
        const char* name;
        AnalysisFrame frame;
        std::string error;
    };
    // Not const, because the frames are moved out below. The picture with one more sample has 51
    // bytes, which still divides by 3, so it is refused only for differing from the 48 bytes of
    // the first picture.
    Case cases[] = {
        {"NaN time", {kNaN, {}, picture(0)}, invalid},
        {"infinite time", {kInf, {}, picture(0)}, invalid},
        {"empty image", {2, {}, {}}, invalid},
        {"image not a multiple of 3", {2, {}, std::vector<std::uint8_t>(47, 0)}, invalid},
        {"earlier than the pending frame", {0.5, {}, picture(0)}, disorder},
        {"other image size", {2, {}, picture(0, kSamples + 1)}, disorder},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameAnalysis analysis = new_frame_analysis(8, {});
        // Before the first frame the latest time reads 0.
        EXPECT_EQ(latest_frame_time(analysis), 0.0);
        // The accepted grey frame is now pending, and its time and size are what the next frame is
        // checked against.
        ASSERT_TRUE(push_analysis_frame(analysis, {1, {}, picture(100)}));
        const auto pushed = push_analysis_frame(analysis, std::move(c.frame));
        ASSERT_FALSE(pushed);
        EXPECT_EQ(pushed.error(), c.error);
        EXPECT_EQ(analysed_frame_count(analysis), 1u);
        EXPECT_EQ(latest_frame_time(analysis), 1.0);
        // A valid frame must still be accepted after the refusal.
        ASSERT_TRUE(push_analysis_frame(analysis, {1.125, {}, picture(0)}));
        EXPECT_EQ(analysed_frame_count(analysis), 2u);
        EXPECT_EQ(latest_frame_time(analysis), 1.125);
        const auto result = finish_frame_analysis(std::move(analysis));
        ASSERT_TRUE(result);
        // The refused pictures that hold data are black. Had one been kept, the run would start
        // earlier or be longer, and the first black frame would not be number 2 of 2.
        ASSERT_EQ(result->findings.size(), 1u);
        EXPECT_EQ(result->findings[0].firstFrame, 2u);
    }

    // An invalid first frame is refused too, and does not become pending.
    FrameAnalysis analysis = new_frame_analysis({}, {});
    EXPECT_EQ(push_analysis_frame(analysis, {kNaN, {}, picture(0)}).error(), invalid);
    EXPECT_EQ(analysed_frame_count(analysis), 0u);
    // Finishing without a single accepted frame is an error and not an empty result.
    EXPECT_EQ(finish_frame_analysis(std::move(analysis)).error(),
              "The scan decoded no video frames.");
}

TEST(FrameAnalysis, AnalysisSizeKeepsTheLongerSideAtMost240) {
    struct Case {
        std::uint32_t width, height;
        std::uint64_t w, h;
    };
    // The shorter side is rounded down: 2160 × 240 / 4096 = 126.56 gives 126. It never falls below
    // 1, as 3 × 1000 shows, where 0.72 becomes 1. Pictures that already fit are not enlarged. The
    // largest 32-bit width checks that the multiplication does not overflow.
    for (const Case c : {Case{1920, 1080, 240, 135},
                         {4096, 2160, 240, 126},
                         {3, 1000, 1, 240},
                         {240, 240, 240, 240},
                         {100, 50, 100, 50},
                         {1, 100000, 1, 240},
                         {4294967295u, 1, 240, 1}}) {
        const auto size = analysis_frame_size(c.width, c.height);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, c.w) << c.width << "×" << c.height;
        EXPECT_EQ(size->height, c.h) << c.width << "×" << c.height;
    }
    // Either side being 0 is enough to be refused.
    const std::uint32_t empty[][2] = {{0, 1080}, {1920, 0}, {0, 0}};
    for (const auto& [width, height] : empty)
        EXPECT_EQ(analysis_frame_size(width, height).error(),
                  "The video has empty frame dimensions.");
}

// The vectorised measures must agree exactly with the plain definitions.
TEST(PictureMeasures, MatchPlainDefinitions) {
    // A fixed seed, so a failure can be repeated with the same data.
    std::mt19937 random(3);
    auto bytes = [&](std::size_t n, int max) {
        std::vector<std::uint8_t> v(n);
        // The distribution works on int because the standard does not allow it for byte types; the
        // cast below loses nothing, as max is at most 255.
        std::uniform_int_distribution<int> d(0, max);
        for (auto& b : v)
            b = static_cast<std::uint8_t>(d(random));
        return v;
    };
    // Sizes just below, at and above 128 and 256 test the remainder that a block-wise loop leaves.
    // 32400 is 240 × 135 and 57600 is 240 × 240, the largest analysis picture.
    for (const std::size_t n : {1u, 127u, 128u, 129u, 255u, 256u, 257u, 32400u, 57600u}) {
        // Values from 0 to 12 put about half of the samples on either side of the limit of 7.
        const auto luma = bytes(n, 12);
        std::uint64_t black = 0;
        for (const auto v : luma)
            black += v < 7;
        EXPECT_EQ(interframe::count_black_luma(luma.data(), n), black) << n;

        // The second picture may be shorter or longer than the first. Only the common bytes are
        // summed, but the luma part and the divisor still follow the first picture. With n bytes,
        // only luma is compared.
        for (const std::size_t other : {3 * n, 3 * n - 1, 3 * n + 7, n}) {
            const auto a = bytes(3 * n, 255), b = bytes(other, 255);
            std::uint64_t sum = 0;
            for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
                sum += std::uint64_t(i < n ? 2 : 1) * std::uint64_t(std::abs(a[i] - b[i]));
            // Luma counts twice and the two chroma parts once, four in all, so dividing by 4n
            // keeps the result between 0 and 255. The sum is a whole number and is divided once,
            // so exact equality can be asked for.
            EXPECT_EQ(interframe::frame_distance(a, b), double(sum) / (4.0 * double(n)))
                << n << " vs " << other;
        }
    }
    // Largest possible difference over a full-size image: no lane overflows.
    const std::vector<std::uint8_t> zeros(172800, 0), full(172800, 255);
    // 172800 bytes are 57600 samples: 4 × 57600 × 255 = 58752000, divided by 230400, is 255.
    EXPECT_EQ(interframe::frame_distance(zeros, full), 255.0);
    // One sample by hand: (2 × 10 + 20 + 30) / 4 = 17.5.
    EXPECT_EQ(interframe::frame_distance(std::vector<std::uint8_t>{0, 0, 0},
                                         std::vector<std::uint8_t>{10, 20, 30}),
              17.5);
}

} // namespace
