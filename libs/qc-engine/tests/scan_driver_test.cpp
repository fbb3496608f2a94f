/*
 * Tests how the scan driver picks a picture path, reports progress, handles cancellation and
 * errors, and orders findings, with fake paths in place of real decoders. Fake supplies the
 * callbacks; run_scan calls one of them, which pushes synthetic frames back through onFrame, and
 * the result is a report, a failure or a cancellation. The scan() helper collects the progress
 * messages on the way. Tests that need a special path or sink call run_scan themselves, and a few
 * call the sorting, audio progress and worker count functions directly.
 */
#include "scan/driver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace qc;
using qc::scan::AudioPhaseInput;
using qc::scan::AudioPhaseResult;
using qc::scan::PicturePathInput;
using qc::scan::ScanPaths;

// By default a 10 second movie without audio tracks. nativeAv is what leads the driver to the
// ProRes path, and builtInScan lets the automatic method scan without ffmpeg. Tests change these
// fields to reach the other paths.
MovieInspection prores_movie(double seconds = 10, std::uint32_t width = 1920,
                             std::uint32_t height = 1080) {
    MovieInspection movie;
    movie.fileName = "m.mov";
    movie.durationSeconds = seconds;
    VideoTrack video;
    video.nativeAv = true;
    video.builtInScan = true;
    video.width = width;
    video.height = height;
    video.averageFps = 24;
    video.trackIndex = 0;
    movie.video = video;
    return movie;
}

// The buffer holds three full-size planes one after another. The first is luma and gets the given
// value; the other two stay at 128, which is neutral chroma, so the picture is plain grey or
// black.
AnalysisFrame frame(double time, std::uint8_t luma, std::uint64_t w = 240, std::uint64_t h = 135) {
    AnalysisFrame f;
    f.time = time;
    f.image.assign(3 * w * h, 128);
    std::fill_n(f.image.begin(), w * h, luma);
    return f;
}

// Records which path ran and feeds it a few frames.
struct Fake {
    std::string ran;
    unsigned workers = 0;
    int ffmpeg_lookups = 0;
    int audio_lookups = 0;
    bool ffmpeg_found = false;
    int frames = 3;
    std::vector<AudioFinding> audio_findings;

    // The callbacks hold a pointer to this Fake and write their counts into it, so it must outlive
    // the returned paths and must not be moved meanwhile.
    ScanPaths paths() {
        // Builds one picture callback for each path name. The inner lambda copies the name,
        // because the outer parameter is gone by the time the driver calls it.
        auto picture = [this](std::string name) {
            return [this, name](const PicturePathInput& in) -> Result<void> {
                ran = name;
                workers = in.workers;
                // Frame i is at i/24 seconds. The first has luma 0 and the rest 100, so a run
                // gives one black picture finding at the start. An error from onFrame ends the
                // feed at once and is passed back to the driver.
                for (int i = 0; i < frames; ++i)
                    if (auto r = in.onFrame(
                            frame(i / 24.0, i == 0 ? 0 : 100, in.analysisWidth, in.analysisHeight));
                        !r)
                        return r;
                return {};
            };
        };
        ScanPaths p;
        // Counted apart from findFfmpeg below: this one is asked while the picture path is chosen,
        // the other for the audio tracks.
        p.ffmpegAvailable = [this] {
            ++ffmpeg_lookups;
            return ffmpeg_found;
        };
        p.findFfmpeg = [this]() -> std::optional<std::filesystem::path> {
            ++audio_lookups;
            if (ffmpeg_found)
                return std::filesystem::path("/usr/bin/ffmpeg");
            return std::nullopt;
        };
        p.ffmpegPicture = picture("ffmpeg");
        p.proresPicture = picture("prores");
        p.builtinPicture = picture("builtin");
        // Returns the prepared findings whatever the input, so a test decides what the audio phase
        // found.
        p.audioPhase = [this](const AudioPhaseInput&) {
            return AudioPhaseResult{{}, audio_findings};
        };
        // A fixed count keeps the worker tests independent of the machine's processor.
        p.workerCount = [] { return 4u; };
        return p;
    }
};

struct ScanRun {
    ScanOutcome outcome;
    std::vector<ScanProgress> messages;
};

// The sink writes into the local run, so it must not be called after run_scan has returned.
ScanRun scan(Fake& fake, const MovieInspection& movie, ScanMethod method, CancelFlag cancel = {}) {
    ScanRun run;
    ProgressSink<ScanProgress> sink = [&](const ScanProgress& p) { run.messages.push_back(p); };
    run.outcome = scan::run_scan(fake.paths(), "m.mov", movie, method, cancel, sink);
    return run;
}

// Gives a fixed text for any other outcome, so a wrong result appears as a readable mismatch
// instead of an exception from std::get.
std::string failure(const ScanOutcome& outcome) {
    if (auto* f = std::get_if<ScanFailed>(&outcome))
        return f->error;
    return "(not failed)";
}

// Also fixes the order of the checks. With the flag already set, a missing track still reports its
// error, but a missing width gives a cancelled scan. So the track is checked first, then the flag,
// then the dimensions.
TEST(ScanDriver, RefusesMoviesItCannotScanBeforeAnyWork) {
    Fake fake;
    CancelFlag cancelled;
    cancelled.set();
    MovieInspection no_video = prores_movie();
    no_video.video.reset();
    EXPECT_EQ(failure(scan(fake, no_video, ScanMethod::Automatic, cancelled).outcome),
              "No video track found.");

    MovieInspection no_width = prores_movie();
    no_width.video->width.reset();
    EXPECT_TRUE(std::holds_alternative<ScanCancelled>(
        scan(fake, no_width, ScanMethod::BuiltIn, cancelled).outcome));
    EXPECT_EQ(failure(scan(fake, no_width, ScanMethod::BuiltIn).outcome),
              "The video width is missing.");
    MovieInspection no_height = prores_movie();
    no_height.video->height.reset();
    EXPECT_EQ(failure(scan(fake, no_height, ScanMethod::BuiltIn).outcome),
              "The video height is missing.");
    // A width of zero is present but unusable, so it has its own message, apart from the one for a
    // missing width.
    MovieInspection empty = prores_movie(10, 0, 1080);
    EXPECT_EQ(failure(scan(fake, empty, ScanMethod::BuiltIn).outcome),
              "The video has empty frame dimensions.");
    // The same Fake served all the calls above, so an empty name shows that none of them reached a
    // picture path.
    EXPECT_TRUE(fake.ran.empty());
}

TEST(ScanDriver, ChoosesThePicturePathByMethodCodecAndFfmpeg) {
    struct Case {
        ScanMethod method;
        bool prores;
        bool built_in;
        bool ffmpeg_found;
        const char* path;
        ScanDecoder decoder;
        int lookups;
    };
    // Automatic asks for ffmpeg only when there is a built-in alternative: found, it wins; not
    // found, the movie goes to "prores" or "builtin". With no alternative it takes ffmpeg without
    // asking, hence 0 lookups. BuiltIn ignores an ffmpeg that is there, and Compatibility takes
    // that path even when it is not found.
    const Case cases[] = {
        {ScanMethod::Automatic, true, true, true, "ffmpeg", ScanDecoder::Ffmpeg, 1},
        {ScanMethod::Automatic, true, true, false, "prores", ScanDecoder::NativeAv, 1},
        {ScanMethod::Automatic, false, true, false, "builtin", ScanDecoder::NativeAv, 1},
        {ScanMethod::Automatic, false, false, false, "ffmpeg", ScanDecoder::Ffmpeg, 0},
        {ScanMethod::BuiltIn, false, false, true, "builtin", ScanDecoder::NativeAv, 0},
        {ScanMethod::BuiltIn, true, true, true, "prores", ScanDecoder::NativeAv, 0},
        {ScanMethod::Compatibility, true, true, false, "ffmpeg", ScanDecoder::Ffmpeg, 0},
    };
    for (const Case& c : cases) {
        // A new Fake for each case, because the lookup counts add up over its life.
        Fake fake;
        fake.ffmpeg_found = c.ffmpeg_found;
        MovieInspection movie = prores_movie();
        movie.video->nativeAv = c.prores;
        movie.video->builtInScan = c.built_in;
        ScanRun run = scan(fake, movie, c.method);
        ASSERT_TRUE(std::holds_alternative<ScanReport>(run.outcome)) << failure(run.outcome);
        EXPECT_EQ(fake.ran, c.path);
        EXPECT_EQ(std::get<ScanReport>(run.outcome).decoder, c.decoder);
        EXPECT_EQ(fake.ffmpeg_lookups, c.lookups);
        for (const auto& m : run.messages)
            EXPECT_EQ(m.decoder, c.decoder);
    }
}

TEST(ScanDriver, UsesSeveralProResWorkersOnlyForLongMoviesOfModerateSize) {
    struct Case {
        double seconds;
        std::uint32_t width;
        std::uint32_t height;
        ScanMethod method;
        unsigned workers;
    };
    // The rows sit on the limits: 30.0 seconds gets four workers and 29.9 one, and 4096x2160 gets
    // four while one more column gets one. The built-in method stays at one worker even for a long
    // movie.
    const Case cases[] = {
        {30.0, 1920, 1080, ScanMethod::Automatic, 4}, {29.9, 1920, 1080, ScanMethod::Automatic, 1},
        {60.0, 4096, 2160, ScanMethod::Automatic, 4}, {60.0, 4097, 2160, ScanMethod::Automatic, 1},
        {60.0, 1920, 1080, ScanMethod::BuiltIn, 1},
    };
    for (const Case& c : cases) {
        Fake fake;
        ScanRun run = scan(fake, prores_movie(c.seconds, c.width, c.height), c.method);
        EXPECT_EQ(fake.workers, c.workers) << c.seconds << " s " << c.width;
        ASSERT_FALSE(run.messages.empty());
        // Only the first message may say "optimizing", and only with at least two workers; after
        // it the flag must be off.
        EXPECT_EQ(run.messages[0].optimizing, c.workers >= 2);
        for (std::size_t i = 1; i < run.messages.size(); ++i)
            EXPECT_FALSE(run.messages[i].optimizing);
    }
}

TEST(ScanDriver, AQuickScanSendsTheFirstMessageAndOneForTheFirstFrame) {
    Fake fake;
    ScanRun run = scan(fake, prores_movie(), ScanMethod::BuiltIn);
    // The path feeds three frames, but only the start and the first frame send a message; the
    // other two are just counted in the report. Both messages show 0 seconds, since the first
    // frame is at time 0.
    ASSERT_EQ(run.messages.size(), 2u);
    EXPECT_EQ(run.messages[0], (ScanProgress{ScanDecoder::NativeAv, false, 0, 0, 10.0, false, false,
                                             std::nullopt, std::nullopt, 0}));
    EXPECT_EQ(run.messages[1], (ScanProgress{ScanDecoder::NativeAv, false, 1, 0, 10.0, false, false,
                                             std::nullopt, std::nullopt, 0}));
    const auto& report = std::get<ScanReport>(run.outcome);
    EXPECT_EQ(report.frames, 3u);
    // The duration comes from the movie, not from the frames, the last of which is at 2/24
    // seconds.
    EXPECT_EQ(report.durationSeconds, 10.0);
    ASSERT_EQ(report.findings.size(), 1u); // the black first frame
    EXPECT_EQ(fake.audio_lookups, 0);      // no audio tracks, no lookup
}

TEST(ScanDriver, CancellationWinsOverEveryOtherOutcome) {
    {
        // A sink that cannot deliver sets the flag; the scan then ends as cancelled.
        Fake fake;
        CancelFlag cancel;
        ProgressSink<ScanProgress> sink = [&](const ScanProgress&) { cancel.set(); };
        auto outcome = scan::run_scan(fake.paths(), "m.mov", prores_movie(), ScanMethod::BuiltIn,
                                      cancel, sink);
        EXPECT_TRUE(std::holds_alternative<ScanCancelled>(outcome));
    }
    {
        Fake fake;
        CancelFlag cancel;
        auto paths = fake.paths();
        // Sets the flag and then fails, so both a cancellation and an error are pending; the
        // cancellation must win and the error text is dropped.
        paths.proresPicture = [&](const PicturePathInput&) -> Result<void> {
            cancel.set();
            return fail("Decoding ProRes: broken");
        };
        auto outcome = scan::run_scan(paths, "m.mov", prores_movie(), ScanMethod::BuiltIn, cancel,
                                      [](const ScanProgress&) {});
        EXPECT_TRUE(std::holds_alternative<ScanCancelled>(outcome));
    }
}

TEST(ScanDriver, PathAndAnalysisErrorsFailTheScan) {
    Fake fake;
    // The path then succeeds without delivering a frame, which must count as a failure and not as
    // an empty report.
    fake.frames = 0;
    EXPECT_EQ(failure(scan(fake, prores_movie(), ScanMethod::BuiltIn).outcome),
              "The scan decoded no video frames.");

    auto paths = fake.paths();
    // The second frame is earlier than the first (0.5 after 1.0). onFrame refuses it, and the path
    // hands that error back as its own result.
    paths.builtinPicture = [](const PicturePathInput& in) -> Result<void> {
        if (auto r = in.onFrame(frame(1.0, 50, in.analysisWidth, in.analysisHeight)); !r)
            return r;
        return in.onFrame(frame(0.5, 50, in.analysisWidth, in.analysisHeight));
    };
    MovieInspection movie = prores_movie();
    // Without this the built-in method would take the ProRes path and never call the replaced
    // callback.
    movie.video->nativeAv = false;
    auto outcome =
        scan::run_scan(paths, "m.mov", movie, ScanMethod::BuiltIn, {}, [](const ScanProgress&) {});
    EXPECT_EQ(failure(outcome), "The decoder changed frame size or returned frames out of order.");
}

TEST(ScanDriver, SortsFindingsByStartTimePictureBeforeAudio) {
    Fake fake;
    fake.ffmpeg_found = true;
    // The dropout is listed second, so its first place in the report must come from the sort. A
    // plain < treats -0.0 and 0.0 as equal and would not move it forward.
    fake.audio_findings = {
        {AudioFindingKind::SilentChannel, 0.0, 10.0, 2, {1}},
        {AudioFindingKind::AudioDropout, -0.0, 1.0, 2, {1, 2}},
    };
    MovieInspection movie = prores_movie();
    // The driver looks for ffmpeg for the audio only when the movie has an audio track, so this
    // one is needed for the lookup count of 1 below.
    movie.audio.push_back(
        AudioTrack{2, "aac", 48000, 2, "stereo", std::nullopt, AudioReaderClass::Aac});
    ScanRun run = scan(fake, movie, ScanMethod::BuiltIn);
    const auto& report = std::get<ScanReport>(run.outcome);
    ASSERT_EQ(report.findings.size(), 3u);
    // -0 orders before +0; the picture finding at +0 comes before the audio one at +0.
    EXPECT_EQ(std::get<AudioFinding>(report.findings[0]).kind, AudioFindingKind::AudioDropout);
    EXPECT_TRUE(std::holds_alternative<VideoFinding>(report.findings[1]));
    EXPECT_EQ(std::get<AudioFinding>(report.findings[2]).kind, AudioFindingKind::SilentChannel);
    EXPECT_EQ(fake.audio_lookups, 1);
    EXPECT_EQ(run.messages[0].audioTrackCount, 1u);
}

TEST(ScanDriver, SortPutsNotANumberLastAndKeepsEqualStartsInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // firstFrame tells the findings apart. The NaN start comes first in the input and must end up
    // last, though NaN compares false with everything. The two that start at 2, frames 5 and 6,
    // must keep their order.
    std::vector<Finding> findings = {
        VideoFinding{VideoFindingKind::BlackPicture, nan, 1, 1, 1, false},
        VideoFinding{VideoFindingKind::BlackPicture, 2, 3, 5, 1, false},
        VideoFinding{VideoFindingKind::PossibleGlitch, 2, 3, 6, 1, false},
        VideoFinding{VideoFindingKind::BlackPicture, 1, 2, 3, 1, false},
    };
    scan::sort_findings(findings);
    EXPECT_EQ(std::get<VideoFinding>(findings[0]).firstFrame, 3u);
    EXPECT_EQ(std::get<VideoFinding>(findings[1]).firstFrame, 5u);
    EXPECT_EQ(std::get<VideoFinding>(findings[2]).firstFrame, 6u);
    EXPECT_TRUE(std::isnan(std::get<VideoFinding>(findings[3]).startSeconds));
}

TEST(ScanDriver, AudioPositionsReportEveryQuarterSecond) {
    MovieInspection movie = prores_movie();
    movie.audio.push_back(
        AudioTrack{1, "pcm_s16le", 48000, 2, "stereo", std::nullopt, AudioReaderClass::Pcm});
    movie.audio.push_back(
        AudioTrack{3, "aac", 48000, 2, "stereo", std::nullopt, AudioReaderClass::Aac});
    std::vector<ScanProgress> messages;
    ProgressSink<ScanProgress> sink = [&](const ScanProgress& p) { messages.push_back(p); };
    AudioProgressContext context{sink, ScanDecoder::Ffmpeg, false, 240, 10.5, movie};
    double last = 0;
    // The index 1 counts from zero and means the second track, number 3. A position is sent once
    // it is at least 0.25 past the last one sent: 0.1 and 0.2499 are too early, 0.25 is sent, 0.3
    // is only 0.05 further, NaN is skipped without changing last, and 0.5 and 2.0 are sent. The
    // jump to 2.0 gives one message, not one per quarter.
    for (double position : {0.1, 0.2499, 0.25, 0.3, std::nan(""), 0.5, 2.0})
        on_audio_progress(context, last, 1, position);
    ASSERT_EQ(messages.size(), 3u);
    // The last three values are track number 3, second position, of two tracks.
    EXPECT_EQ(messages[0],
              (ScanProgress{ScanDecoder::Ffmpeg, false, 240, 0.25, 10.5, false, false, 3, 2, 2}));
    EXPECT_EQ(messages[1].scannedSeconds, 0.5);
    EXPECT_EQ(messages[2].scannedSeconds, 2.0);
    EXPECT_EQ(last, 2.0);
}

TEST(ScanDriver, DecodeWorkerCountIsBetweenOneAndFour) {
    // The result depends on the machine, so only its range can be checked.
    const unsigned workers = decode_worker_count();
    EXPECT_GE(workers, 1u);
    EXPECT_LE(workers, 4u);
}

} // namespace
