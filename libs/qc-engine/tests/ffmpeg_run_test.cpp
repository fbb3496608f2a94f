/*
 * Runs the video and audio scans first against shell scripts that play FFmpeg's part, then against
 * the real program. A script writes frame or block lines to its error stream and raw bytes to its
 * output; the scan has to pair the two and pass each pair to a callback. run_video and run_audio
 * keep what the callback received, so a test can check it once the scan has returned. The video
 * scan looks the program up on PATH, so a FakeFfmpeg must exist before run_video is called, while
 * the audio scan is handed the program's path. PATH belongs to the whole process, so these tests
 * must not overlap within one process.
 */
#include "ffmpeg/child_run.hpp"
#include "qc/ffmpeg.hpp"

#include "fake_ffmpeg.hpp"
#include "qc_test/fixtures.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qc_test::expect_no_children;
using qc_test::fake_sleep;
using qc_test::FakeFfmpeg;
using qc_test::sleep_long;

// What one video scan left behind. A failed run can still hold frames: those the callback received
// before the failure.
struct VideoRun {
    qc::Result<void> result;
    std::vector<qc::AnalysisFrame> frames;
    // Taken from the steady clock, so a change of the system time cannot upset it. Tests compare
    // it with half of fake_sleep, 15 s, to tell an ended child from one that slept to its end.
    std::chrono::steady_clock::duration elapsed{};
};

// Runs one scan to its end on the calling thread. With `refuse` set, the callback turns down the
// first frame with that text. A script does not open `movie`, so the default name need not exist;
// `track` is the number that ends up after "0:" in the -map argument.
VideoRun run_video(std::uint64_t width, std::uint64_t height, const qc::CancelFlag& cancel = {},
                   const fs::path& movie = "movie.mov", std::uint64_t track = 0,
                   std::optional<std::string> refuse = std::nullopt) {
    VideoRun run;
    const auto began = std::chrono::steady_clock::now();
    run.result = qc::run_ffmpeg_video_scan(movie, track, width, height, cancel,
                                           [&](qc::AnalysisFrame frame) -> qc::Result<void> {
                                               // Stored before the refusal is decided, so a refused
                                               // run still shows one frame.
                                               run.frames.push_back(std::move(frame));
                                               if (refuse)
                                                   return qc::fail(*refuse);
                                               return {};
                                           });
    run.elapsed = std::chrono::steady_clock::now() - began;
    return run;
}

// Turns the image bytes into text, so that a failed comparison prints letters. The iterators
// select the range constructor of the string, which keeps the full length even if a byte is zero.
std::string image_text(const qc::AnalysisFrame& frame) {
    return {frame.image.begin(), frame.image.end()};
}

// A 2 × 1 analysis image is 6 bytes, so printable text stands in for frames.
constexpr std::uint64_t W = 2, H = 1;

// The movie name holds a space and a semicolon, which a shell would take as a word break and the
// end of a command. It must arrive as one argument; the script prints one argument per line, so a
// split name would show up as extra entries.
TEST(FfmpegVideoRun, PassesTheCommandLineAsSeparateArguments) {
    FakeFfmpeg fake("exit 0");
    const auto run = run_video(240, 135, {}, "/movies/my movie;1.mov", 3);
    ASSERT_TRUE(run.result) << run.result.error();
    // The order counts as well as the words, since FFmpeg applies options to the file named after
    // them. yuv444p has three planes of full size, so a frame is 3 × width × height bytes;
    // passthrough neither repeats nor drops frames, which keeps one line per picture. "pipe:1" is
    // standard output, apart from the log on standard error.
    const std::vector<std::string> expected = {
        "-hide_banner",
        "-nostdin",
        "-nostats",
        "-xerror",
        "-copyts",
        "-loglevel",
        "info",
        "-protocol_whitelist",
        "file,pipe",
        "-filter_threads",
        "1",
        "-i",
        "/movies/my movie;1.mov",
        "-map",
        "0:3",
        "-an",
        "-sn",
        "-dn",
        "-vf",
        "scale=240:135:flags=neighbor:out_range=pc,format=yuv444p,showinfo=checksum=0",
        "-fps_mode",
        "passthrough",
        "-c:v",
        "rawvideo",
        "-threads:v",
        "1",
        "-f",
        "rawvideo",
        "pipe:1"};
    EXPECT_EQ(fake.arguments(), expected);
    // A program that writes nothing and exits with 0 is a successful run without frames.
    EXPECT_TRUE(run.frames.empty());
}

// The lines and the bytes travel through two separate pipes, so only their order ties them
// together. The unrelated diagnostic between two frames must not use up a place in that order.
TEST(FfmpegVideoRun, PairsEachFrameLineWithItsBytes) {
    FakeFfmpeg fake(R"(
echo '[Parsed_showinfo_0 @ 0x1] config in time_base: 1/1000, frame_rate: 25/1' >&2
echo '[Parsed_showinfo_0 @ 0x1] n:   0 pts:      0 pts_time:0 duration:     40 fmt:yuv444p' >&2
printf 'abcdef'
echo 'some diagnostic' >&2
echo '[Parsed_showinfo_0 @ 0x1] n:   1 pts:     40 pts_time:0.04 fmt:yuv444p' >&2
printf 'ghijkl'
echo '[Parsed_showinfo_0 @ 0x1] n:   2 pts:     80 pts_time:0.08 fmt:yuv444p' >&2
printf 'mnopqr'
)");
    const auto run = run_video(W, H);
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_EQ(run.frames.size(), 3u);
    EXPECT_EQ(image_text(run.frames[0]), "abcdef");
    EXPECT_EQ(image_text(run.frames[1]), "ghijkl");
    EXPECT_EQ(image_text(run.frames[2]), "mnopqr");
    EXPECT_DOUBLE_EQ(run.frames[0].time, 0.0);
    EXPECT_DOUBLE_EQ(run.frames[1].time, 0.04);
    EXPECT_DOUBLE_EQ(run.frames[2].time, 0.08);
    // 40 ticks of the 1/1000 time base announced by the config line make 0.04 s. The second
    // frame's line has no duration field, so its duration stays empty instead of being worked out
    // from the times.
    EXPECT_EQ(run.frames[0].duration, 0.04);
    EXPECT_FALSE(run.frames[1].duration);
    expect_no_children();
}

// Each case is one script with the exact error text and the number of frames delivered before the
// end. They cover which cause is reported when several are present, such as a cut frame together
// with a failing exit code.
TEST(FfmpegVideoRun, Outcomes) {
    struct Case {
        const char* name;
        std::string script;
        std::string error; // empty: done
        // Frames that reached the callback, which can be fewer than the frame lines the script
        // printed.
        std::size_t frames;
    };
    // One complete frame line for time 0. A case that wants a whole frame must follow it with
    // exactly 6 bytes; leaving them out or writing fewer is how the broken streams are made.
    const std::string frame0 = "echo '[Parsed_showinfo_0 @ 0x1] n:   0 pts:0 pts_time:0' >&2\n";
    // In the second case the blank lines are skipped and the frame line is no diagnostic, which
    // leaves d1, d2, the time-base line, d3, d4 and d5. Six lines for five places, so d1 drops
    // out. The carriage return after d4 is removed, and d5 counts although no newline ends it. In
    // the last case the script exits with 3, yet the cut frame is what gets reported.
    const Case cases[] = {
        {"no frames at all", "exit 0", "", 0},
        {"exit code 1 keeps the last five diagnostic lines, time-base line included",
         "printf 'd1\\nd2\\n\\n   \\n\\t\\n' >&2\n"
         "echo '[Parsed_showinfo_0 @ 0x1] config in time_base: 1/25, frame_rate: 25/1' >&2\n"
         "echo d3 >&2\n" +
             frame0 + "printf 'd4\\r\\nd5' >&2\nexit 1",
         "FFmpeg stopped (exit code: 1).\nd2\n[Parsed_showinfo_0 @ 0x1] config in time_base: "
         "1/25, frame_rate: 25/1\nd3\nd4\nd5",
         0},
        {"a diagnostic line that is not UTF-8 neither ends the reading nor the text",
         "printf 'title : Caf\\351\\n' >&2\n" + frame0 + "printf abcdef\nexit 1",
         "FFmpeg stopped (exit code: 1).\ntitle : Caf\uFFFD", 1},
        {"exit code 1 without diagnostics", "exit 1", "FFmpeg stopped (exit code: 1).\n", 0},
        {"ended by a signal", "echo 'crashed here' >&2\nkill -TERM $$",
         "FFmpeg stopped (signal: 15).\ncrashed here", 0},
        {"a clean stop decides over records left unread", frame0 + frame0 + "exit 0", "", 0},
        {"frame line without a usable time",
         "echo '[Parsed_showinfo_0 @ 0x1] n:   0 pts:abc pts_time:xyz' >&2\nprintf abcdef\n"
         "echo 'kept but dropped' >&2\n" +
             sleep_long(),
         "FFmpeg returned a frame without a presentation timestamp.", 0},
        {"output without frame lines", "printf abcdef\nexit 0",
         "FFmpeg stopped sending timestamps.", 0},
        {"output ends inside a frame", frame0 + "printf abc\nexit 0",
         "Reading a decoded video frame: the stream ended before the data was complete", 0},
        {"a later frame that is cut short after a good one",
         frame0 + "printf abcdef\n" + frame0 + "printf ab\nexit 3",
         "Reading a decoded video frame: the stream ended before the data was complete", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case and destroyed at the end of the pass, which puts PATH back
        // before the next script is installed.
        FakeFfmpeg fake(c.script);
        const auto run = run_video(W, H);
        // On an unexpected success the text "done" is compared instead, so error() is not called
        // on a result that has none and the failure message stays readable.
        if (c.error.empty())
            EXPECT_TRUE(run.result) << run.result.error();
        else
            EXPECT_EQ(run.result ? std::string("done") : run.result.error(), c.error);
        EXPECT_EQ(run.frames.size(), c.frames);
        // This matters for the case that sleeps after its bad frame line: there the scan has to
        // end the child itself.
        EXPECT_LT(run.elapsed, fake_sleep / 2);
        expect_no_children();
    }
}

// The script delivers one whole frame and then sleeps. sleep_long uses exec, so the sleep takes
// over the shell's process number, and ending that one process leaves no sleeper behind with the
// pipes still open.
TEST(FfmpegVideoRun, CallbackErrorEndsTheRunAndKillsFfmpeg) {
    FakeFfmpeg fake("echo '[Parsed_showinfo_0 @ 0x1] n:   0 pts:0 pts_time:0' >&2\n"
                    "printf abcdef\n" +
                    sleep_long());
    const auto run =
        run_video(W, H, {}, "movie.mov", 0, "The decoder returned an invalid picture.");
    ASSERT_FALSE(run.result);
    // The callback's text comes back unchanged, with nothing added about the child that was ended
    // by force.
    EXPECT_EQ(run.result.error(), "The decoder returned an invalid picture.");
    EXPECT_EQ(run.frames.size(), 1u);
    EXPECT_LT(run.elapsed, fake_sleep / 2);
    expect_no_children();
}

// The script writes neither lines nor bytes, so the scan has nothing to wake it but the cancel.
TEST(FfmpegVideoRun, CancelWhileBlockedOnAReadKillsFfmpegAndReturnsDone) {
    FakeFfmpeg fake(sleep_long());
    qc::CancelFlag cancel;
    // Waits for the script's process-number file, so the cancel comes when the child is known to
    // be running. Declared after `fake` and `cancel`, the thread is joined before the two objects
    // it refers to are destroyed.
    std::jthread canceller([&] {
        while (!fake.started())
            std::this_thread::sleep_for(5ms);
        cancel.set();
    });
    const auto run = run_video(W, H, cancel);
    // Cancelling is no error: the result is a success, the same as for a finished scan.
    EXPECT_TRUE(run.result) << run.result.error();
    EXPECT_LT(run.elapsed, fake_sleep / 2);
    expect_no_children();
}

// The script offers a complete frame, but with the flag already set the callback must not see it.
// The run still counts as done and leaves no child.
TEST(FfmpegVideoRun, CancelSetBeforeTheStartStillWaitsForFfmpeg) {
    FakeFfmpeg fake("echo '[Parsed_showinfo_0 @ 0x1] n:   0 pts:0 pts_time:0' >&2\n"
                    "printf abcdef\n" +
                    sleep_long());
    qc::CancelFlag cancel;
    cancel.set();
    const auto run = run_video(W, H, cancel);
    EXPECT_TRUE(run.result) << run.result.error();
    EXPECT_TRUE(run.frames.empty());
    EXPECT_LT(run.elapsed, fake_sleep / 2);
    expect_no_children();
}

// Two ways of not getting started, with different messages: no program found on PATH, and a
// program that is found but cannot be executed.
TEST(FfmpegVideoRun, StartFailures) {
    {
        qc_test::TempDir empty;
        const char* old = std::getenv("PATH");
        // Copied before PATH is changed, because setenv may invalidate the text that getenv
        // pointed to.
        const std::string saved = old ? old : "";
        setenv("PATH", empty.path().c_str(), 1);
        const auto run = run_video(W, H);
        // Put back before the checks, since a failed ASSERT leaves the function at once and would
        // pass the empty folder on to later tests. The FakeFfmpeg below also builds on this
        // restored PATH.
        setenv("PATH", saved.c_str(), 1);
        ASSERT_FALSE(run.result);
        EXPECT_EQ(run.result.error(), "FFmpeg is required for this video codec.");
    }
    FakeFfmpeg fake("exit 0");
    // An interpreter that does not exist makes the start itself fail.
    const std::string broken = "#!/nonexistent/interpreter\n";
    qc_test::write_file(fake.path(), {broken.begin(), broken.end()});
    const auto run = run_video(W, H);
    ASSERT_FALSE(run.result);
    // The system reports the missing interpreter with the same error as a missing file, although
    // the script itself is there.
    EXPECT_EQ(run.result.error(), "Starting FFmpeg: No such file or directory");
    expect_no_children();
}

// Three failures meet here: the line reader throws, the output loop returns its own error and the
// script exits with 1. Only the first may be reported, because once the reader is gone the other
// two no longer tell the whole story.
TEST(FfmpegRun, ALogReaderThatBreaksDownFailsTheRunWhateverElseHappened) {
    FakeFfmpeg fake("echo 'a line' >&2\nexit 1");
    using Channel = qc::ffmpeg_run::RecordChannel<int>;
    const auto result = qc::ffmpeg_run::run_child<int>(
        fake.path(), {}, {},
        [](std::string_view, Channel&) -> bool { throw std::runtime_error("broken"); },
        [](qc::ffmpeg_run::OutputReader& output, Channel&) -> qc::Result<void> {
            // Reads until the output closes, where fill() gives 0, or until it fails. The loop's
            // own error is therefore there to compete with the reader's.
            while (true) {
                auto got = output.fill();
                if (!got || *got == 0)
                    return qc::fail("the loop's own error");
            }
        });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Reading FFmpeg diagnostics stopped unexpectedly.");
    expect_no_children();
}

// Little-endian 32-bit floats as printf escapes: 1.0, -0.5, 0.25.
constexpr const char* one = "\\000\\000\\200\\077";
// The doubled backslashes leave single ones in the C++ string, so the script's printf turns the
// octal escapes into bytes. This is how zero bytes get into the output, which a shell argument
// could not carry.
constexpr const char* minus_half = "\\000\\000\\000\\277";
constexpr const char* quarter = "\\000\\000\\200\\076";

// `blocks` and `samples` grow together, so the same index in both means the same block.
struct AudioRun {
    qc::Result<void> result;
    std::vector<qc::AudioFrameInfo> blocks;
    std::vector<std::vector<float>> samples;
};

// `ordinal` counts sound tracks only and becomes "0:a:N", unlike the track number of run_video,
// which counts tracks of every kind.
AudioRun run_audio(const fs::path& ffmpeg, const fs::path& movie, std::uint64_t ordinal = 0) {
    AudioRun run;
    run.result = qc::run_ffmpeg_audio_scan(
        ffmpeg, movie, ordinal, {},
        [&](const qc::AudioFrameInfo& block, std::span<const float> samples) -> qc::Result<void> {
            run.blocks.push_back(block);
            // A span owns no memory, so the samples are copied for use after the callback has
            // returned.
            run.samples.emplace_back(samples.begin(), samples.end());
            return {};
        });
    return run;
}

// Both blocks are 8 bytes long but divided differently: 2 channels × 1 sample × 4 bytes, then 1
// channel × 2 samples × 4 bytes. Layout and rate change between them, so each block has to be read
// by its own line and not by the first one.
TEST(FfmpegAudioRun, PairsEachBlockWithItsSamples) {
    const std::string line = "[Parsed_ashowinfo_0 @ 0x1] n:0 pts:";
    FakeFfmpeg fake("echo '" + line +
                    "0 fmt:flt channels:2 chlayout:stereo rate:48000 nb_samples:1' >&2\n"
                    "printf '" +
                    one + minus_half +
                    "'\n"
                    "echo '" +
                    line +
                    "1 fmt:flt channels:1 chlayout:mono rate:44100 nb_samples:2' >&2\n"
                    "printf '" +
                    quarter + one + "'\n");
    const auto run = run_audio(fake.path(), "/m/a b.mov", 2);
    ASSERT_TRUE(run.result) << run.result.error();
    // aformat stands before ashowinfo, so the lines describe the float samples that are really
    // written. asettb=1/sr makes one tick one sample, which is why a pts can be compared with a
    // count of samples.
    const std::vector<std::string> expected = {"-hide_banner",
                                               "-nostdin",
                                               "-nostats",
                                               "-xerror",
                                               "-copyts",
                                               "-loglevel",
                                               "info",
                                               "-protocol_whitelist",
                                               "file,pipe",
                                               "-guess_layout_max",
                                               "2",
                                               "-i",
                                               "/m/a b.mov",
                                               "-map",
                                               "0:a:2",
                                               "-vn",
                                               "-sn",
                                               "-dn",
                                               "-af",
                                               "aformat=sample_fmts=flt,asettb=1/sr,ashowinfo",
                                               "-c:a",
                                               "pcm_f32le",
                                               "-f",
                                               "f32le",
                                               "pipe:1"};
    EXPECT_EQ(fake.arguments(), expected);
    ASSERT_EQ(run.blocks.size(), 2u);
    EXPECT_EQ(run.blocks[0].layout, qc::AudioLayout(qc::AudioLayout::Kind::Stereo));
    EXPECT_EQ(run.blocks[1].pts, 1);
    EXPECT_EQ(run.blocks[1].sampleRate, 44100u);
    EXPECT_EQ(run.samples[0], (std::vector<float>{1.0f, -0.5f}));
    EXPECT_EQ(run.samples[1], (std::vector<float>{0.25f, 1.0f}));
    expect_no_children();
}

// 16777216 mono samples × 4 bytes are 67108864 bytes, far more than a pipe holds at once. They
// must be gathered over many reads and still reach the callback as a single block.
TEST(FfmpegAudioRun, ReadsABlockOfTheLargestSize) {
    FakeFfmpeg fake("echo '[Parsed_ashowinfo_0 @ 0x1] n:0 pts:0 fmt:flt channels:1 chlayout:mono "
                    "rate:48000 nb_samples:16777216' >&2\n"
                    "head -c 67108864 /dev/zero\nexit 0");
    std::size_t blocks = 0;
    const auto result = qc::run_ffmpeg_audio_scan(
        fake.path(), "movie.mov", 0, {},
        [&](const qc::AudioFrameInfo& block, std::span<const float> samples) -> qc::Result<void> {
            ++blocks;
            EXPECT_EQ(block.byteCount, 67108864u);
            EXPECT_EQ(samples.size(), 16777216u);
            // Zero bytes read as 0.0; looking at the last sample shows that the block is usable
            // right to its end.
            EXPECT_EQ(samples.back(), 0.0f);
            return {};
        });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(blocks, 1u);
}

TEST(FfmpegAudioRun, Errors) {
    // Ends just before the sample count, so each case adds its own number and the closing quote.
    const std::string line = "echo '[Parsed_ashowinfo_0 @ 0x1] n:0 pts:0 fmt:flt channels:1 "
                             "chlayout:mono rate:48000 nb_samples:";
    struct Case {
        std::string script;
        std::string error;
    };
    // The first case announces 0 samples and is refused while the script still sleeps. The second
    // promises 2 samples, 8 bytes, and delivers 4. The third sends samples that no line announced,
    // which is an error even with exit code 0.
    const Case cases[] = {
        {line + "0' >&2\nprintf '" + one + "'\n" + sleep_long(),
         "FFmpeg returned invalid audio timing or channel data."},
        {line + "2' >&2\nprintf '" + one + "'\nexit 0",
         "Reading decoded audio samples: the stream ended before the data was complete"},
        {"printf '" + std::string(one) + "'\nexit 0", "FFmpeg stopped sending timestamps."},
        {"echo 'Invalid data found when processing input' >&2\nexit 69",
         "FFmpeg stopped (exit code: 69).\nInvalid data found when processing input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        FakeFfmpeg fake(c.script);
        const auto run = run_audio(fake.path(), "movie.mov");
        EXPECT_EQ(run.result ? std::string("done") : run.result.error(), c.error);
        expect_no_children();
    }
}

// With the real FFmpeg program.

bool is_black(const qc::AnalysisFrame& frame, std::size_t plane) {
    // Only the first plane, the brightness, is looked at. The scan asks for full-range output,
    // where black is 0, and values up to 6 still pass to allow for compression. `plane` must not
    // exceed the image size.
    std::size_t dark = 0;
    for (std::size_t i = 0; i < plane; ++i)
        dark += frame.image[i] < 7;
    // At least 99 % in whole numbers: of 43200 pixels, 42768 have to be dark.
    return 100 * dark >= 99 * plane;
}

TEST(FfmpegVideoRun, RealMovieGivesEveryFrameWithItsTimeAndPicture) {
    // 48 frames at 24 fps; frames 12 to 17 are painted black.
    const fs::path movie = qc_test::ffmpeg_movie(
        "ffmpeg-run-testsrc.mov", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=24:duration=2",
                                   "-vf", "drawbox=color=black:t=fill:enable='between(n,12,17)'",
                                   "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(movie.empty());
    const auto run = run_video(240, 180, {}, movie, 0);
    ASSERT_TRUE(run.result) << run.result.error();
    ASSERT_EQ(run.frames.size(), 48u);
    for (std::size_t n = 0; n < run.frames.size(); ++n) {
        const auto& frame = run.frames[n];
        // Frame 12, the first black one, belongs at 12 / 24 = 0.5 s.
        EXPECT_NEAR(frame.time, n / 24.0, 1e-9) << n;
        // An ASSERT, because is_black then reads the first 43200 bytes without checking the size.
        ASSERT_EQ(frame.image.size(), 3u * 240 * 180) << n;
        // Tested in both directions, so pictures shifted by a single frame against their times
        // would fail at the edges of the black stretch.
        EXPECT_EQ(is_black(frame, 240 * 180), n >= 12 && n <= 17) << n;
    }
    expect_no_children();
}

TEST(FfmpegVideoRun, RealMovieTrackIndexCountsAllTracks) {
    // The sound track comes first, so the picture is track 1.
    const fs::path movie =
        qc_test::ffmpeg_movie("ffmpeg-run-sound-first.mov",
                              {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f",
                               "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-map", "1:a",
                               "-map", "0:v", "-c:v", "mjpeg", "-c:a", "pcm_s16le"});
    ASSERT_FALSE(movie.empty());
    const auto run = run_video(64, 48, {}, movie, 1);
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(run.frames.size(), 10u);
    // A stream that does not exist makes FFmpeg fail with its own words.
    const auto missing = run_video(64, 48, {}, movie, 5);
    ASSERT_FALSE(missing.result);
    // Only the beginning is compared, as the lines after it are FFmpeg's own wording.
    EXPECT_EQ(missing.result.error().rfind("FFmpeg stopped (exit code: 1).\n", 0), 0u)
        << missing.result.error();
    expect_no_children();
}

TEST(FfmpegVideoRun, RealMovieWithALatin1TitleIsReadToTheEnd) {
    // FFmpeg prints the title's raw bytes among its diagnostics; that line is no reason to stop
    // reading them.
    const fs::path movie =
        qc_test::ffmpeg_movie("ffmpeg-run-latin1-title.mov",
                              {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                               "-metadata", "title=Caf\xe9", "-c:v", "mjpeg"});
    ASSERT_FALSE(movie.empty());
    const auto run = run_video(64, 48, {}, movie, 0);
    // The title is printed with the movie's description, ahead of the frame lines, so a reader
    // that gave up there would have no times for the pictures.
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(run.frames.size(), 10u);
}

TEST(FfmpegAudioRun, RealMovieGivesContiguousBlocksInTheTrackLayout) {
    const auto ffmpeg = qc::find_ffmpeg();
    ASSERT_TRUE(ffmpeg);
    // Each pan copies a mono tone to all channels of its track, so both tracks have the same
    // length and the same peak and differ in layout.
    const fs::path movie = qc_test::ffmpeg_movie(
        "ffmpeg-run-audio.mov",
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.5", "-f", "lavfi",
         "-i", "sine=frequency=1000:sample_rate=48000:duration=0.5", "-filter_complex",
         "[0:a]pan=stereo|c0=c0|c1=c0[two];[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[six]",
         "-map", "[two]", "-map", "[six]", "-c:a", "pcm_s16le"});
    ASSERT_FALSE(movie.empty());
    struct Case {
        std::uint64_t ordinal;
        qc::AudioLayout layout;
    };
    for (const Case c :
         {Case{0, qc::AudioLayout::Kind::Stereo}, Case{1, qc::AudioLayout::Kind::Surround5_1}}) {
        const auto run = run_audio(*ffmpeg, movie, c.ordinal);
        ASSERT_TRUE(run.result) << run.result.error();
        ASSERT_FALSE(run.blocks.empty());
        // The pts the next block must have, counted in samples per channel. A gap or an overlap
        // between blocks fails at the block where it occurs.
        std::int64_t next = 0;
        float peak = 0;
        for (std::size_t i = 0; i < run.blocks.size(); ++i) {
            const auto& block = run.blocks[i];
            EXPECT_EQ(block.pts, next);
            EXPECT_EQ(block.layout, c.layout);
            EXPECT_EQ(block.sampleRate, 48000u);
            EXPECT_EQ(run.samples[i].size() * 4, block.byteCount);
            // Bytes to samples per channel: a stereo block of 8192 bytes is 8192 / 4 / 2 = 1024.
            next += static_cast<std::int64_t>(block.byteCount / 4 / block.channels);
            for (float s : run.samples[i])
                peak = std::max(peak, std::abs(s));
        }
        // 0.5 s at 48000 samples per second, the same for two channels as for six. It shows that
        // the end of the track was not lost, which the check of each block alone would miss.
        EXPECT_EQ(next, 24000);
        EXPECT_NEAR(peak, 0.125, 0.01); // the sine source's amplitude
    }
    expect_no_children();
}

} // namespace
