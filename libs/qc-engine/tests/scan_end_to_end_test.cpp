// Whole scans of generated movies with known content: from the file through inspect_movie and
// scan_movie_file to the ScanReport, with every method, with FFmpeg on PATH and without.
#include "qc/inspection.hpp"
#include "qc/scan.hpp"

#include "fake_ffmpeg.hpp"
#include "qc_test/fixtures.hpp"

#include <isobmff/isobmff.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qc::AudioFinding;
using qc::AudioFindingKind;
using qc::ScanDecoder;
using qc::ScanMethod;
using qc::ScanProgress;
using qc::ScanReport;
using qc::VideoFinding;
using qc::VideoFindingKind;

using qc_test::NoFfmpegOnPath;

struct Scan {
    qc::ScanOutcome outcome;
    std::vector<ScanProgress> messages;

    // Returns a reference into `outcome`, so the Scan has to outlive it. After a failure the
    // engine's error is logged first, because std::get then throws std::bad_variant_access and the
    // text would be lost. A cancelled run throws as well, without a logged error.
    const ScanReport& report() const {
        if (const auto* failed = std::get_if<qc::ScanFailed>(&outcome))
            ADD_FAILURE() << failed->error;
        return std::get<ScanReport>(outcome);
    }
};

qc::MovieInspection inspect(const fs::path& movie) {
    auto inspection = qc::inspect_movie(movie);
    EXPECT_TRUE(inspection.has_value()) << (inspection ? "" : inspection.error());
    return *inspection;
}

// Inspects the movie, scans it with that inspection and records the messages. `cancel` goes on by
// reference, so a flag set from inside `also` is the same one the running scan was given. `also`
// receives the message and the number of messages so far.
Scan scan(const fs::path& movie, ScanMethod method, const qc::CancelFlag& cancel = {},
          const std::function<void(const ScanProgress&, std::size_t)>& also = {}) {
    const auto inspection = inspect(movie);
    Scan run;
    const qc::ProgressSink<ScanProgress> sink = [&](const ScanProgress& message) {
        // Stored before `also` is called, so the count passed on includes this message: the first
        // one gives 1. EndToEndCancel relies on that for its `after` values.
        run.messages.push_back(message);
        if (also)
            also(message, run.messages.size());
    };
    run.outcome = qc::scan_movie_file(movie, inspection, method, cancel, sink);
    return run;
}

std::vector<VideoFinding> video_findings(const ScanReport& report) {
    std::vector<VideoFinding> found;
    for (const auto& finding : report.findings)
        if (const auto* video = std::get_if<VideoFinding>(&finding))
            found.push_back(*video);
    return found;
}

std::vector<AudioFinding> audio_findings(const ScanReport& report) {
    std::vector<AudioFinding> found;
    for (const auto& finding : report.findings)
        if (const auto* audio = std::get_if<AudioFinding>(&finding))
            found.push_back(*audio);
    return found;
}

// 100 frames at 25 fps: black at 0-4, 40-44 and 95-99, a white flash at frame 60, a two-frame
// flash at 70-71, and white and grey frames taking turns at 80-84.
fs::path picture_movie(const std::string& name, const std::vector<std::string>& codec) {
    // The filter numbers frames from 0 in `n`. Adding between() terms works as an or, because the
    // ranges do not overlap. In 80-84 the parity picks the box: frame 82 has mod(n,2) = 0 and is
    // painted white, frame 83 has 1 and is painted grey.
    std::vector<std::string> args = {
        "-f",
        "lavfi",
        "-i",
        "testsrc2=s=320x180:r=25:d=4",
        "-vf",
        "drawbox=c=black:t=fill:enable='between(n,0,4)+between(n,40,44)+between(n,95,99)',"
        "drawbox=c=white:t=fill:enable='eq(n,60)+between(n,70,71)+"
        "between(n,80,84)*not(mod(n,2))',"
        "drawbox=c=gray:t=fill:enable='between(n,80,84)*mod(n,2)'"};
    args.insert(args.end(), codec.begin(), codec.end());
    return qc_test::ffmpeg_movie(name, args);
}

// One encoder setting for picture_movie. `name` ends up in the test name, so it may hold only
// letters, digits and underscores and must be unique; `file` differs per entry to keep the movies
// apart.
struct Codec {
    const char* name;
    const char* file;
    std::vector<std::string> args;
};

// Built on first use, so the list is ready whichever caller comes first. EndToEndCancel takes
// entry 0 for its picture movie, so a new first entry changes what the cancel cases scan.
const std::vector<Codec>& codecs() {
    static const std::vector<Codec> all = {
        {"ProRes", "e2e-picture2-prores.mov", {"-c:v", "prores_ks", "-profile:v", "2"}},
        {"H264", "e2e-picture2-h264.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "18"}},
        {"HEVC",
         "e2e-picture2-hevc.mp4",
         {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-crf", "18", "-tag:v", "hvc1", "-x265-params",
          "log-level=error"}},
        {"MotionJpeg", "e2e-picture2-mjpeg.mov", {"-c:v", "mjpeg", "-q:v", "3"}},
    };
    return all;
}

// The picture findings every path must give for picture_movie.
std::vector<VideoFinding> expected_picture_findings() {
    // Length of one frame, 0.04 s. The two-frame flash at filter frames 70-71 has no entry below,
    // so a finding reported for it makes the comparison fail on the number of findings.
    const double f = 1.0 / 25;
    // Turns a frame number counted from 1 into times, with the end at the end of the last frame:
    // black(41, 5, false) covers 40 / 25 = 1.6 s to 45 / 25 = 1.8 s.
    auto black = [&](std::uint64_t first, std::uint64_t count, bool boundary) {
        return VideoFinding{VideoFindingKind::BlackPicture,
                            (first - 1) * f,
                            (first - 1 + count) * f,
                            first,
                            count,
                            boundary};
    };
    // Same arithmetic with the boundary flag fixed to false: glitch(82, 3) runs from 81 / 25 =
    // 3.24 s to 84 / 25 = 3.36 s, which is filter frames 81 to 83.
    auto glitch = [&](std::uint64_t first, std::uint64_t count) {
        return VideoFinding{VideoFindingKind::PossibleGlitch,
                            (first - 1) * f,
                            (first - 1 + count) * f,
                            first,
                            count,
                            false};
    };
    // Frame numbers count from 1: frame n of the filter is finding frame n + 1.
    // Of the turns, the first and the last frame border the moving picture: only the three
    // between them have alike neighbours.
    return {black(1, 5, true), black(41, 5, false), glitch(61, 1), glitch(82, 3),
            black(96, 5, true)};
}

// Compares in order, so the right findings in the wrong sequence fail as well. Frame numbers must
// match exactly, while times may be off by 2 ms, one twentieth of a frame, too little to hide a
// shift by one frame.
void expect_same_findings(const std::vector<VideoFinding>& actual,
                          const std::vector<VideoFinding>& expected) {
    std::string listed;
    for (const auto& f : actual)
        listed += std::to_string(static_cast<int>(f.kind)) + " " + std::to_string(f.firstFrame) +
                  "+" + std::to_string(f.frameCount) + (f.atBoundary ? " boundary; " : "; ");
    ASSERT_EQ(actual.size(), expected.size()) << listed;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("finding " + std::to_string(i));
        EXPECT_EQ(actual[i].kind, expected[i].kind);
        EXPECT_EQ(actual[i].firstFrame, expected[i].firstFrame);
        EXPECT_EQ(actual[i].frameCount, expected[i].frameCount);
        EXPECT_EQ(actual[i].atBoundary, expected[i].atBoundary);
        EXPECT_NEAR(actual[i].startSeconds, expected[i].startSeconds, 0.002);
        EXPECT_NEAR(actual[i].endSeconds, expected[i].endSeconds, 0.002);
    }
}

struct MethodCase {
    const char* name;
    ScanMethod method;
    bool ffmpeg_on_path;
    ScanDecoder decoder;
};

// Only the automatic method depends on PATH: it takes FFmpeg when it is there and the built-in
// decoder otherwise. The built-in method must keep its own decoder in both situations.
const std::vector<MethodCase> method_cases = {
    {"automatic with FFmpeg", ScanMethod::Automatic, true, ScanDecoder::Ffmpeg},
    {"automatic without FFmpeg", ScanMethod::Automatic, false, ScanDecoder::NativeAv},
    {"builtIn with FFmpeg", ScanMethod::BuiltIn, true, ScanDecoder::NativeAv},
    {"builtIn without FFmpeg", ScanMethod::BuiltIn, false, ScanDecoder::NativeAv},
    {"compatibility", ScanMethod::Compatibility, true, ScanDecoder::Ffmpeg},
};

class EndToEndPicture : public testing::TestWithParam<Codec> {};

// One movie serves all cases of a codec. It is generated before the loop, while FFmpeg is still on
// PATH; a case that hides the program could not make it.
TEST_P(EndToEndPicture, EveryMethodFindsTheSameBlackAndGlitchFrames) {
    const auto movie = picture_movie(GetParam().file, GetParam().args);
    for (const auto& c : method_cases) {
        SCOPED_TRACE(c.name);
        // Hides FFmpeg for one case. The optional is destroyed at the end of the iteration, so the
        // next case, which may need the program, starts with PATH as it was.
        std::optional<NoFfmpegOnPath> hidden;
        if (!c.ffmpeg_on_path)
            hidden.emplace();
        const auto run = scan(movie, c.method);
        const auto& report = run.report();
        EXPECT_EQ(report.decoder, c.decoder);
        EXPECT_FALSE(report.videoToolbox);
        EXPECT_EQ(report.frames, 100u);
        EXPECT_NEAR(report.durationSeconds, 4.0, 0.002);
        expect_same_findings(video_findings(report), expected_picture_findings());
        EXPECT_EQ(report.audio, qc::AudioSummary{});
        // Each message has to name the final decoder, so a run that began with one decoder and
        // fell back to another fails here even if its findings are right.
        for (const auto& message : run.messages) {
            EXPECT_EQ(message.decoder, c.decoder);
            EXPECT_FALSE(message.audioTrack.has_value());
            EXPECT_EQ(message.audioTrackCount, 0u);
        }
        qc_test::expect_no_children();
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, EndToEndPicture, testing::ValuesIn(codecs()),
                         [](const auto& info) { return std::string(info.param.name); });

// Video opening on five black frames, then three audio tracks (numbers 2, 3 and 4):
//  2: PCM stereo, channel 1 silent from 1.0 s to 1.5 s;
//  3: AAC-LC stereo, channel 2 silent throughout;
//  4: ALAC stereo tone.
fs::path audio_movie() {
    // The order of the -map options sets the track numbers: the video becomes track 1 and the
    // three tones 2, 3 and 4. The index in -c:a:0 counts audio outputs only, so it means track 2.
    // In aevalsrc, `|` separates the channels, and the factor not(between(t,1,1.5)) is 0 during
    // the gap and 1 elsewhere.
    return qc_test::ffmpeg_movie(
        "e2e-audio-tracks2.mov",
        {"-f",
         "lavfi",
         "-i",
         "testsrc2=s=64x36:r=25:d=4,drawbox=c=black:t=fill:enable='lt(n,5)'",
         "-f",
         "lavfi",
         "-i",
         "aevalsrc=exprs='0.5*sin(2*PI*440*t)*not(between(t,1,1.5))|0.5*sin(2*PI*550*t)':s=48000:d="
         "4",
         "-f",
         "lavfi",
         "-i",
         "aevalsrc=exprs='0.5*sin(2*PI*440*t)|0':s=48000:d=4",
         "-f",
         "lavfi",
         "-i",
         "aevalsrc=exprs='0.5*sin(2*PI*330*t)|0.5*sin(2*PI*440*t)':s=48000:d=4",
         "-map",
         "0:v",
         "-map",
         "1:a",
         "-map",
         "2:a",
         "-map",
         "3:a",
         "-c:v",
         "prores_ks",
         "-c:a:0",
         "pcm_s16le",
         "-c:a:1",
         "aac",
         "-b:a:1",
         "192k",
         "-c:a:2",
         "alac"});
}

// Findings are expected by start time and not by track: the silent channel of track 3 starts at 0
// and so precedes the gap of track 2, which starts at 1.0 s. Channels count from 1.
void expect_audio_findings(const ScanReport& report) {
    const auto found = audio_findings(report);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].kind, AudioFindingKind::SilentChannel);
    EXPECT_EQ(found[0].trackNumber, 3u);
    EXPECT_EQ(found[0].channels, std::vector<std::uint64_t>{2});
    EXPECT_EQ(found[1].kind, AudioFindingKind::AudioDropout);
    EXPECT_EQ(found[1].trackNumber, 2u);
    EXPECT_EQ(found[1].channels, std::vector<std::uint64_t>{1});
    EXPECT_NEAR(found[1].startSeconds, 1.0, 0.001);
    EXPECT_NEAR(found[1].endSeconds, 1.5, 0.001);
}

TEST(EndToEndAudio, TracksOfEachClassAreReadAsTheAttemptOrderSays) {
    const auto movie = audio_movie();
    struct Case {
        const char* name;
        ScanMethod method;
        bool ffmpeg_on_path;
        std::vector<std::uint64_t> ffmpeg_tracks;
    };
    // The AAC track goes to FFmpeg first only when the picture did.
    const std::vector<Case> cases = {
        {"builtIn without FFmpeg", ScanMethod::BuiltIn, false, {}},
        {"builtIn with FFmpeg", ScanMethod::BuiltIn, true, {}},
        {"automatic with FFmpeg", ScanMethod::Automatic, true, {3}},
        {"compatibility", ScanMethod::Compatibility, true, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<NoFfmpegOnPath> hidden;
        if (!c.ffmpeg_on_path)
            hidden.emplace();
        const auto run = scan(movie, c.method);
        const auto& report = run.report();
        EXPECT_EQ(report.audio.checkedTracks, (std::vector<std::uint64_t>{2, 3, 4}));
        EXPECT_EQ(report.audio.ffmpegTracks, c.ffmpeg_tracks);
        // The ALAC track is listed here in all four cases. The PCM track 2 is in neither this list
        // nor the FFmpeg one although it was checked, so the two lists together do not cover all
        // checked tracks.
        EXPECT_EQ(report.audio.nativeAudioTracks, std::vector<std::uint64_t>{4});
        EXPECT_TRUE(report.audio.skippedTracks.empty());
        ASSERT_EQ(report.audio.measurements.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(report.audio.measurements[i].trackNumber, i + 2);
        expect_audio_findings(report);
        // The opening black and the silent channel both start at 0: the picture finding first.
        ASSERT_EQ(report.findings.size(), 3u);
        const auto* black = std::get_if<VideoFinding>(&report.findings[0]);
        ASSERT_NE(black, nullptr);
        EXPECT_EQ(black->kind, VideoFindingKind::BlackPicture);
        EXPECT_EQ(black->startSeconds, 0);
        EXPECT_EQ(black->frameCount, 5u);

        // One start message per track, its index counted from 1, its number among all tracks.
        std::vector<std::uint64_t> started;
        // Picture messages carry the audio track count too, so it is checked on all of them. A
        // start message is one that names a track and has 0 s scanned; messages with time already
        // scanned are passed over.
        for (const auto& message : run.messages) {
            EXPECT_EQ(message.audioTrackCount, 3u);
            if (message.audioTrack && message.scannedSeconds == 0) {
                started.push_back(*message.audioTrack);
                EXPECT_EQ(*message.audioTrackIndex, *message.audioTrack - 1);
                EXPECT_EQ(message.frames, 100u);
                ASSERT_TRUE(message.durationSeconds.has_value());
                EXPECT_NEAR(*message.durationSeconds, 4.0, 0.002);
            }
        }
        // Each track appears once: a second attempt would send another start message, as in the
        // fallback test below.
        EXPECT_EQ(started, (std::vector<std::uint64_t>{2, 3, 4}));
        qc_test::expect_no_children();
    }
}

TEST(EndToEndAudio, AnAacTrackFallsBackToItsOwnReaderWhenFfmpegCannotReadIt) {
    // Has to come before the fake program: generating this movie is a run that keeps audio, which
    // the fake answers with exit 1. The fake starts the real program by its full path, since a
    // lookup on PATH would find the fake again.
    const auto movie = audio_movie();
    // Passes the picture run (it drops audio) to the real program, fails every audio run.
    qc_test::FakeFfmpeg fake(
        "for a in \"$@\"; do [ \"$a\" = -an ] && exec /usr/bin/ffmpeg \"$@\"; done\nexit 1");
    const auto run = scan(movie, ScanMethod::Compatibility);
    const auto& report = run.report();
    EXPECT_EQ(report.decoder, ScanDecoder::Ffmpeg);
    EXPECT_EQ(report.audio.checkedTracks, (std::vector<std::uint64_t>{2, 3, 4}));
    EXPECT_TRUE(report.audio.ffmpegTracks.empty());
    EXPECT_EQ(report.audio.nativeAudioTracks, std::vector<std::uint64_t>{4});
    expect_audio_findings(report);
    std::vector<std::uint64_t> started;
    for (const auto& message : run.messages)
        if (message.audioTrack && message.scannedSeconds == 0)
            started.push_back(*message.audioTrack);
    // Track 3 starts twice, first for the FFmpeg attempt and then for its own reader. Tracks 2 and
    // 4 do not go to FFmpeg and start once.
    EXPECT_EQ(started, (std::vector<std::uint64_t>{2, 3, 3, 4}));
    qc_test::expect_no_children();
}

// 0.2 s at 25 frames per second gives five frames but only two messages: one with 0 frames before
// decoding and one for the first frame, which is shown at time 0. The other four frames send none.
TEST(EndToEndProgress, AShortQuickScanSendsTheFirstMessageAndOneForTheFirstFrame) {
    const auto movie = qc_test::ffmpeg_movie(
        "e2e-short.mov", {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=0.2", "-c:v", "prores_ks"});
    NoFfmpegOnPath hidden;
    const auto run = scan(movie, ScanMethod::BuiltIn);
    EXPECT_EQ(run.report().frames, 5u);
    ASSERT_EQ(run.messages.size(), 2u);
    const auto& first = run.messages[0];
    EXPECT_EQ(first.frames, 0u);
    EXPECT_EQ(first.scannedSeconds, 0);
    ASSERT_TRUE(first.durationSeconds.has_value());
    EXPECT_NEAR(*first.durationSeconds, 0.2, 0.002);
    EXPECT_FALSE(first.optimizing);
    EXPECT_FALSE(first.retrying);
    EXPECT_FALSE(first.audioTrack.has_value());
    EXPECT_EQ(run.messages[1].frames, 1u);
    EXPECT_EQ(run.messages[1].scannedSeconds, 0);
    EXPECT_FALSE(run.messages[1].optimizing);
}

TEST(EndToEndProgress, OnlyTheFirstMessageOfALongProResScanSaysOptimizing) {
    // The expectation for the automatic method holds only with at least two decode workers.
    if (qc::decode_worker_count() < 2)
        GTEST_SKIP() << "one processor";
    const auto movie = qc_test::ffmpeg_movie("e2e-long-prores.mov",
                                             {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=24:d=30",
                                              "-c:v", "prores_ks", "-profile:v", "0"});
    // Keeps the automatic method on the built-in decoder; with FFmpeg on PATH it would choose that
    // instead.
    NoFfmpegOnPath hidden;
    for (const auto method : {ScanMethod::Automatic, ScanMethod::BuiltIn}) {
        const auto run = scan(movie, method);
        EXPECT_EQ(run.report().frames, 720u);
        ASSERT_GE(run.messages.size(), 2u);
        EXPECT_EQ(run.messages[0].optimizing, method == ScanMethod::Automatic);
        for (std::size_t i = 1; i < run.messages.size(); ++i)
            EXPECT_FALSE(run.messages[i].optimizing);
    }
}

TEST(EndToEndCancel, ASinkThatSetsTheFlagEndsTheScanAsCancelled) {
    const auto picture = picture_movie(codecs()[0].file, codecs()[0].args);
    // The audio cases set the flag at message 3, counting on two picture messages before it, the
    // opening one and the one for the first frame. If the picture reports more often, the flag no
    // longer falls on an audio start.
    const auto audio = audio_movie();
    struct Case {
        const char* name;
        fs::path movie;
        ScanMethod method;
        std::size_t after; // messages delivered before the flag is set
    };
    // The first message that cannot be delivered, a picture message later on, and the start
    // message of an audio track.
    const std::vector<Case> cases = {
        {"first message, FFmpeg picture", picture, ScanMethod::Compatibility, 1},
        {"first message, built-in picture", picture, ScanMethod::BuiltIn, 1},
        {"picture message", picture, ScanMethod::BuiltIn, 2},
        {"audio start, FFmpeg audio", audio, ScanMethod::Compatibility, 3},
        {"audio start, built-in audio", audio, ScanMethod::BuiltIn, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qc::CancelFlag cancel;
        const auto run = scan(c.movie, c.method, cancel, [&](const ScanProgress&, std::size_t n) {
            if (n == c.after)
                cancel.set();
        });
        EXPECT_TRUE(std::holds_alternative<qc::ScanCancelled>(run.outcome));
        qc_test::expect_no_children();
    }
}

TEST(EndToEndFailure, AMovieWithoutVideoIsRefused) {
    const auto movie = qc_test::ffmpeg_movie("e2e-sound-only.m4a",
                                             {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac"});
    qc::CancelFlag cancel;
    // Set before the scan starts, and yet the outcome must be a failure and not a cancellation:
    // the missing video track takes precedence over the flag.
    cancel.set();
    const auto run = scan(movie, ScanMethod::Automatic, cancel);
    const auto* failed = std::get_if<qc::ScanFailed>(&run.outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error, "No video track found.");
    EXPECT_TRUE(run.messages.empty());
}

// Where a movie cut at a quarter of its length ends: inside the video sample that holds the
// quarter mark, or right before it, so that no sample is cut through and FFmpeg sees nothing
// wrong with what is left.
std::uint64_t cut_point(const fs::path& movie, bool at_sample_start) {
    // Example with a quarter mark of 1000: a sample at offset 940 with 100 bytes ends at 1040 and
    // is the one chosen, giving 940 or 1000. A sample that ends at exactly 1000 is whole in the
    // cut file and is passed over.
    const std::uint64_t quarter = fs::file_size(movie) / 4;
    auto parsed = isobmff::open_file(movie);
    EXPECT_TRUE(parsed) << parsed.error();
    for (const auto& track : parsed->tracks) {
        if (track.handler_type != isobmff::FourCC("vide"))
            continue;
        isobmff::SampleWalk walk(track);
        isobmff::Sample sample;
        while (walk.next(sample).value_or(false))
            if (sample.offset + sample.size > quarter)
                return at_sample_start ? sample.offset : quarter;
    }
    ADD_FAILURE() << "no video sample reaches the quarter mark";
    return quarter;
}

// A movie cut short, its header at the front, fails every method with the refusal of its first
// missing sample. FFmpeg alone scans the frames that are left and, when the cut falls between
// samples, passes the broken movie as clean; automatic and compatibility go through FFmpeg here.
TEST(EndToEndFailure, AMovieCutShortFailsEveryMethodAlike) {
    for (const auto& [file, codec] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"e2e-cut-prores.mov", {"-c:v", "prores_ks", "-profile:v", "0"}},
             {"e2e-cut-h264.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}}}) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=4",
                                         "-f", "lavfi", "-i", "sine=d=4"};
        args.insert(args.end(), codec.begin(), codec.end());
        // faststart moves the movie box to the front. At the end of the file it would be cut away,
        // and the scan would fail for lack of a header instead of a missing sample.
        args.insert(args.end(), {"-c:a", "aac", "-movflags", "+faststart"});
        const auto whole = qc_test::ffmpeg_movie(file, args);
        for (const bool at_sample_start : {true, false}) {
            SCOPED_TRACE(file + (at_sample_start ? " cut before a sample" : " cut in a sample"));
            qc_test::TempDir dir;
            const auto cut = dir / file;
            fs::copy_file(whole, cut);
            fs::resize_file(cut, cut_point(whole, at_sample_start));

            // Takes the error of the first method, the built-in one, and becomes the text that the
            // other two must repeat word for word.
            std::optional<std::string> refusal;
            for (const ScanMethod method :
                 {ScanMethod::BuiltIn, ScanMethod::Automatic, ScanMethod::Compatibility}) {
                const auto run = scan(cut, method);
                const auto* failed = std::get_if<qc::ScanFailed>(&run.outcome);
                ASSERT_NE(failed, nullptr) << static_cast<int>(method);
                if (!refusal)
                    refusal = failed->error;
                EXPECT_EQ(failed->error, *refusal) << static_cast<int>(method);
            }
            // Only the text around the sample number is fixed, because the number depends on how
            // the encoder sized its samples.
            EXPECT_TRUE(refusal->starts_with("Sample ")) << *refusal;
            EXPECT_TRUE(
                refusal->ends_with(" points outside the movie or exceeds the packet size limit."))
                << *refusal;
        }
    }
    qc_test::expect_no_children();
}

} // namespace
