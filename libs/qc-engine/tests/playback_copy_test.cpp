/*
 * Checks the making of a playable movie copy at three levels: the helpers that read encoder lists
 * and progress text, whole runs against a shell script standing in for FFmpeg, and whole runs with
 * the real program. For the scripted runs, fake_copy builds a script that answers both the encoder
 * check and the copy, and a FakeFfmpeg holding it must exist before the run begins. The script
 * leaves marker files in the fake's directory, from which a test learns how far the run got.
 * run_copy and copy_real_movie collect the result together with the progress values, which arrive
 * through a callback on another thread. Tests that start a process finish by checking that no
 * child is left behind.
 */
#include "ffmpeg/playback_copy.hpp"
#include "qc/playback_copy.hpp"

#include "fake_ffmpeg.hpp"
#include "qc_test/fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qc_test::expect_no_children;
using qc_test::fake_sleep;
using qc_test::FakeFfmpeg;
using qc_test::sleep_long;

// ---- Encoder list -----------------------------------------------------------------------------

TEST(PickPlaybackEncoder, MatchesTheNameColumnOnly) {
    // Each row sets a trap. The first has libx264 as the start of a longer name and again as the
    // first word of its description, the v4l2m2m row has it inside the description, two rows end
    // in CR LF, and the aac row has no line end at all.
    const std::string list = "Encoders:\n"
                             " V..... = Video\n"
                             " ------\n"
                             " V....D libx264rgb           libx264 H.264 RGB (codec h264)\n"
                             " V....D h264_v4l2m2m  V4L2 wrapper, not libx264 (codec h264)\r\n"
                             " V....D h264_mf              H264 via MediaFoundation\r\n"
                             " A....D aac                  AAC (Advanced Audio Coding)";
    struct Case {
        const char* name;
        bool offered;
    };
    // Only the whole second word of a row counts, compared with case. "h264" fails although it
    // starts two names, "V....D" is the first word, and "Video" is the third word of the legend
    // row, whose second word is "=". "aac" is found because the helper does not look at the kind
    // of encoder.
    for (const Case c : {Case{"libx264", false}, Case{"libx264rgb", true}, Case{"h264_mf", true},
                         Case{"H264_MF", false}, Case{"aac", true}, Case{"V....D", false},
                         Case{"Video", false}, Case{"h264", false}, Case{"", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qc::pick_playback_encoder(list, c.name), c.offered);
    }
    EXPECT_FALSE(qc::pick_playback_encoder("", "libx264"));
    // A row with a single word has no second column, so the name alone is not an offer.
    EXPECT_FALSE(qc::pick_playback_encoder("libx264\n", "libx264"));
    EXPECT_TRUE(qc::pick_playback_encoder("\t V....D\tlibx264\n", "libx264"));
    // Any Unicode white space separates words, as in the rest of FFmpeg's text.
    EXPECT_TRUE(qc::pick_playback_encoder("V....D\u00A0libx264", "libx264"));
}

// ---- Progress lines ---------------------------------------------------------------------------

TEST(PlaybackCopyProgress, ReadsSecondsFromOutTimeLinesOnly) {
    struct Case {
        const char* line;
        std::optional<double> seconds;
    };
    // The value is a count of microseconds: 2500000 / 1000000 gives 2.5. One leading plus is
    // accepted, but no minus sign, blank or trailing character. The largest accepted count is 2^64
    // - 1, and one more is refused instead of wrapping round to 0. The key must start the line and
    // match exactly, so out_time_ms is ignored even with the same digits.
    const Case cases[] = {
        {"out_time_us=2500000", 2.5},
        {"out_time_us=+2500000", 2.5},
        {"out_time_us=0", 0.0},
        {"out_time_us=18446744073709551615", 18446744073709.551615},
        {"out_time_us=18446744073709551616", std::nullopt}, // overflow
        {"out_time_us=N/A", std::nullopt},
        {"out_time_us=", std::nullopt},
        {"out_time_us=+", std::nullopt},
        {"out_time_us=-40000", std::nullopt},
        {"out_time_us=++1", std::nullopt},
        {"out_time_us= 1", std::nullopt},
        {"out_time_us=1 ", std::nullopt},
        {"out_time_us=0x10", std::nullopt},
        {"out_time_ms=2500000", std::nullopt},
        {"out_time=00:00:02.500000", std::nullopt},
        {" out_time_us=1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(qc::playback_copy::progress_seconds(c.line), c.seconds);
    }
}

// The text is the shortest one that reads back as the same double: 0.0 needs no decimal point,
// while 0.1 + 0.2 needs 17 digits because it is not the double nearest to 0.3.
TEST(PlaybackCopyProgress, MessageIsABareJsonNumber) {
    EXPECT_EQ(qc::playback_progress_message(2.5), "2.5");
    EXPECT_EQ(qc::playback_progress_message(0.0), "0");
    EXPECT_EQ(qc::playback_progress_message(1e-7), "1e-7");
    EXPECT_EQ(qc::playback_progress_message(0.1 + 0.2), "0.30000000000000004");
}

// ---- Runs with a fake FFmpeg ------------------------------------------------------------------

constexpr const char* full_list = " V....D libx264              libx264 H.264 (codec h264)\n"
                                  " V....D h264_mf              H264 via MediaFoundation\n";

// A fake whose encoder check prints `list` and exits with `list_status`, and whose copy marks
// that it started and runs `copy_body`.
std::string fake_copy(const std::string& copy_body, const std::string& list = full_list,
                      int list_status = 0) {
    // The encoder check passes -encoders as its second argument and the copy passes -nostdin
    // there, which is how the script tells them apart. The check's branch always exits, so only a
    // copy creates copy-started. The list is pasted between single quotes: a list holding a quote
    // closes the string, and what follows runs as shell commands during the check. Two tests below
    // use this and end their text with an open printf quote to keep the script well formed.
    return "here=$(dirname \"$0\")\n"
           "if [ \"$2\" = -encoders ]; then\n"
           "  printf '%s\\n' \"$@\" > \"$here/encoder-args\"\n"
           "  printf '%s' '" +
           list + "'\n  echo 'noise on standard error' >&2\n  exit " + std::to_string(list_status) +
           "\nfi\ntouch \"$here/copy-started\"\n" + copy_body;
}

bool copy_started(const FakeFfmpeg& fake) {
    return fs::exists(fake.dir() / "copy-started");
}

// The progress values a run posted, from the reader thread.
struct Posted {
    // Guards values while the run is going on, since add is called from a thread other than the
    // test's.
    std::mutex lock;
    std::vector<double> values;
    void add(double seconds) {
        std::lock_guard guard(lock);
        values.push_back(seconds);
    }
};

struct CopyRun {
    qc::Result<void> result;
    std::vector<double> posted;
    std::chrono::steady_clock::duration elapsed{};

    // Folds success and failure into one string so that a single comparison covers both and a
    // mismatch prints the error. A cancelled run also counts as "done".
    std::string outcome() const { return result ? std::string("done") : result.error(); }
};

CopyRun run_copy(const qc::CancelFlag& cancel = {}, std::uint32_t time_scale = 24000,
                 const std::function<void(double, const qc::CancelFlag&)>& sink = {}) {
    CopyRun run;
    Posted posted;
    const auto began = std::chrono::steady_clock::now();
    // The blank and the semicolon in the movie's name would split it if a shell ever saw the
    // command line. The scripts never open either path, so neither file has to exist.
    run.result = qc::run_ffmpeg_playback_copy("/movies/a b;1.mov", "/tmp/copy.mp4", 0, time_scale,
                                              cancel, [&](const double& seconds) {
                                                  // Recorded before the sink runs, so a value whose
                                                  // sink throws still appears in posted.
                                                  posted.add(seconds);
                                                  if (sink)
                                                      sink(seconds, cancel);
                                              });
    run.elapsed = std::chrono::steady_clock::now() - began;
    // Read without the lock, which relies on the run posting nothing more once it has returned.
    run.posted = posted.values;
    return run;
}

std::vector<std::string> copy_command_line(const std::vector<std::string>& encoder) {
    // The list is compared in full and in order. The track index 7 becomes "0:7" and the time
    // scale 30000 becomes "1:30000", so both must come from the inspection the test fills in. The
    // question mark in "0:a:0?" makes sound optional: without it FFmpeg would fail on a silent
    // movie. -copyts and passthrough keep the source's frame times.
    std::vector<std::string> expected = {
        "-hide_banner",
        "-nostdin",
        "-loglevel",
        "error",
        "-y",
        "-copyts",
        "-protocol_whitelist",
        "file,pipe",
        "-i",
        "/movies/a b;1.mov",
        "-map",
        "0:7",
        "-map",
        "0:a:0?",
        "-sn",
        "-dn",
        "-vf",
        "scale=w='min(1280,iw)':h='min(720,ih)':force_original_aspect_ratio=decrease:force_"
        "divisible_by=2,format=yuv420p",
        "-fps_mode",
        "passthrough",
        "-enc_time_base:v",
        "1:30000",
    };
    // The encoder's own options are the only part that differs between the two encoders, and they
    // sit between the video and the audio settings.
    expected.insert(expected.end(), encoder.begin(), encoder.end());
    // -avoid_negative_ts disabled stops the muxer from shifting the times that -copyts kept,
    // +faststart moves the index ahead of the media data, and -progress pipe:1 sends the progress
    // lines to standard output, where the run reads them. The output path has to come last.
    for (const char* tail :
         {"-c:a", "aac", "-ac", "2", "-avoid_negative_ts", "disabled", "-use_editlist", "1",
          "-movflags", "+faststart", "-write_tmcd", "0", "-progress", "pipe:1", "/out/copy 1.mp4"})
        expected.emplace_back(tail);
    return expected;
}

const std::vector<std::string> libx264 = {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "21"};
const std::vector<std::string> h264_mf = {"-c:v", "h264_mf", "-b:v", "4M"};

TEST(PlaybackCopyRun, ChecksTheEncodersThenCopiesTheInspectedTrack) {
    FakeFfmpeg fake(fake_copy("exit 0"));
    // Track 7 and time scale 30000 differ from the values run_copy uses, so a fixed number in the
    // command line would show up here.
    qc::MovieInspection inspection;
    inspection.video.emplace();
    inspection.video->trackIndex = 7;
    inspection.video->timeScale = 30000;
    const auto result =
        qc::prepare_playback_copy_with("/movies/a b;1.mov", "/out/copy 1.mp4", inspection, {}, {});
    ASSERT_TRUE(result) << result.error();
    // The script wrote one argument per line, so this also proves that the check was given nothing
    // beyond these two.
    EXPECT_EQ(FakeFfmpeg::lines_of(fake.dir() / "encoder-args"),
              (std::vector<std::string>{"-hide_banner", "-encoders"}));
    EXPECT_EQ(fake.arguments(), copy_command_line(libx264));
    expect_no_children();
}

TEST(PlaybackCopyRun, EncoderChoice) {
    struct Case {
        const char* name;
        std::string list;
        int list_status;
        std::optional<std::vector<std::string>> encoder; // nothing: no copy
    };
    // With both encoders offered, libx264 wins, and h264_mf is taken only when libx264 is absent.
    // The exit status of the check does not matter: a complete list with status 1 still leads to a
    // copy, while an empty list with status 0 does not.
    const Case cases[] = {
        {"both offered", full_list, 0, libx264},
        {"only h264_mf", " V....D h264_mf              H264 via MediaFoundation\r\n", 0, h264_mf},
        {"libx264 only in a description",
         " V....D h264_v4l2m2m         V4L2 wrapper like libx264 (codec h264)\n", 0, std::nullopt},
        {"empty list", "", 0, std::nullopt},
        {"a list from a run that failed still counts", full_list, 1, libx264},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFfmpeg fake(fake_copy("exit 0", c.list, c.list_status));
        qc::MovieInspection inspection;
        inspection.video.emplace();
        inspection.video->trackIndex = 7;
        inspection.video->timeScale = 30000;
        const auto result = qc::prepare_playback_copy_with("/movies/a b;1.mov", "/out/copy 1.mp4",
                                                           inspection, {}, {});
        if (c.encoder) {
            EXPECT_TRUE(result) << result.error();
            EXPECT_EQ(fake.arguments(), copy_command_line(*c.encoder));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "This installation cannot make a compatible playback copy.");
            // The refusal has to come from the list alone, before a copy is attempted.
            EXPECT_FALSE(copy_started(fake));
        }
        expect_no_children();
    }
}

TEST(PlaybackCopyRun, RefusalsBeforeAnyFfmpegRun) {
    // With or without FFmpeg, a time scale of 0 is refused first.
    {
        FakeFfmpeg fake(fake_copy("exit 0"));
        EXPECT_EQ(run_copy({}, 0).outcome(), "The video track has no valid time scale.");
        qc::MovieInspection no_video;
        const auto result = qc::prepare_playback_copy_with("m.mov", "o.mp4", no_video, {}, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "No video track found.");
        // Neither refusal even ran the encoder check.
        EXPECT_FALSE(fake.started());
    }
    qc_test::TempDir empty;
    // Copied into a string because the pointer from getenv may no longer be valid after setenv
    // changes the variable.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The fake of the block above is gone by now, so a PATH with one empty directory leaves no
    // FFmpeg to be found.
    setenv("PATH", empty.path().c_str(), 1);
    // The time scale is looked at before the program is searched for, so this run names the time
    // scale and only the next one names the missing reader.
    const auto zero = run_copy({}, 0);
    const auto missing = run_copy();
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(zero.outcome(), "The video track has no valid time scale.");
    EXPECT_EQ(missing.outcome(), "The compatible playback reader is unavailable.");
}

TEST(PlaybackCopyRun, StartFailures) {
    // An interpreter that does not exist makes the start itself fail.
    {
        FakeFfmpeg fake("exit 0");
        // The file exists and is found, but the kernel cannot load its interpreter and answers
        // with ENOENT. The text is that of a missing file, yet the failure belongs to the start
        // and not to the search.
        const std::string broken = "#!/nonexistent/interpreter\n";
        qc_test::write_file(fake.path(), {broken.begin(), broken.end()});
        EXPECT_EQ(run_copy().outcome(),
                  "Checking available playback encoders: No such file or directory");
    }
    {
        // The encoder check breaks the program for the copy that follows.
        FakeFfmpeg fake(fake_copy(
            "exit 0", full_list + std::string("'\nprintf '#!/nonexistent/x\\n' > \"$0.new\"\n"
                                              "chmod +x \"$0.new\"\nmv \"$0.new\" \"$0\"\n"
                                              "printf '")));
        // The check itself succeeds and offers libx264, so it is the second start that fails. The
        // script is replaced by a rename and not written in place, so the shell still running it
        // goes on reading its old file.
        EXPECT_EQ(run_copy().outcome(),
                  "Starting compatible playback preparation: No such file or directory");
    }
    expect_no_children();
}

TEST(PlaybackCopyRun, Outcomes) {
    struct Case {
        const char* name;
        std::string copy_body;
        std::string outcome;
    };
    // A failure text is the exit status, a full stop and a blank, then the last line kept from
    // standard error. In the case that is not UTF-8, the byte \351 followed by a line end is no
    // valid sequence. Reading for the message stops there, so "later" is not taken either and
    // "readable" remains.
    const Case cases[] = {
        {"clean exit", "echo 'out_time_us=1000000'\nexit 0", "done"},
        {"exit 1 ends with the last error line",
         "echo 'first error' >&2\necho 'Conversion failed!' >&2\nexit 1",
         "Preparing compatible playback failed (exit code: 1). Conversion failed!"},
        {"a blank last line leaves the text ending after the status",
         "echo 'an error' >&2\necho '' >&2\nexit 1",
         "Preparing compatible playback failed (exit code: 1). "},
        {"a last line without its line end, CR LF removed before it",
         "printf 'a\\r\\nlast' >&2\nexit 3",
         "Preparing compatible playback failed (exit code: 3). last"},
        {"a diagnostic line that is not UTF-8 keeps the line before it",
         "echo 'readable' >&2\nprintf 'Caf\\351\\nlater\\n' >&2\nexit 1",
         "Preparing compatible playback failed (exit code: 1). readable"},
        {"ended by a signal", "echo 'crashed' >&2\nkill -TERM $$",
         "Preparing compatible playback failed (signal: 15). crashed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFfmpeg fake(fake_copy(c.copy_body));
        const auto run = run_copy();
        EXPECT_EQ(run.outcome(), c.outcome);
        // Shows that the outcome comes from the copy and not from the encoder check.
        EXPECT_TRUE(copy_started(fake));
        expect_no_children();
    }
}

TEST(PlaybackCopyRun, PostsTheSecondsOfEveryUsableProgressLine) {
    FakeFfmpeg fake(fake_copy("printf 'frame=1\\nout_time_us=N/A\\nout_time_ms=N/A\\n"
                              "out_time_us=\\nout_time_us=-23220\\nprogress=continue\\n'\n"
                              "printf 'out_time_us=0\\r\\nout_time_us=2500000\\n'\n"
                              "printf 'out_time_us=+2541666\\nprogress=end\\nout_time_us=3000000'\n"
                              "exit 0"));
    const auto run = run_copy();
    ASSERT_TRUE(run.result) << run.result.error();
    // N/A, the empty value and -23220 post nothing. "0" counts once its CR is removed, +2541666
    // becomes 2.541666, and the last line counts although it has no line end and follows
    // progress=end.
    EXPECT_EQ(run.posted, (std::vector<double>{0.0, 2.5, 2.541666, 3.0}));
    expect_no_children();
}

TEST(PlaybackCopyRun, ProgressAfterALineThatIsNotUtf8IsDroppedButStillRead) {
    // FFmpeg goes on writing well past a pipe's capacity; it must neither block nor be ended by
    // a closed pipe.
    FakeFfmpeg fake(fake_copy("echo 'out_time_us=1000000'\nprintf 'bad \\377\\n'\n"
                              "i=0; while [ $i -lt 4000 ]; do\n"
                              "  echo 'out_time_us=2000000 and some padding to fill the pipe'\n"
                              "  echo 'out_time_us=2000000'; i=$((i+1)); done\nexit 0"));
    // Each of the 4000 rounds writes 54 + 20 bytes, about 296,000 in all, while a Linux pipe holds
    // 65,536 by default. If reading stopped at the bad line, the script would block. If the pipe
    // were closed, a write would fail or end it by SIGPIPE.
    const auto run = run_copy();
    EXPECT_EQ(run.outcome(), "done");
    // The later out_time_us=2000000 lines are well formed, yet nothing is posted after the bad
    // line.
    EXPECT_EQ(run.posted, (std::vector<double>{1.0}));
    expect_no_children();
}

TEST(PlaybackCopyRun, CancelEndsFfmpegAndReturnsDone) {
    const std::string progress_then_sleep = "echo 'out_time_us=500000'\n" + sleep_long();
    struct Case {
        const char* name;
        std::function<void(double, const qc::CancelFlag&)> sink;
    };
    // Only the first sink touches the flag. In the second case it is the run that must catch the
    // exception and set the flag, which the is_set check below confirms.
    const Case cases[] = {
        {"a post that fails sets the flag", [](double, const qc::CancelFlag& c) { c.set(); }},
        {"a post that throws has the flag set for it",
         [](double, const qc::CancelFlag&) { throw std::runtime_error("channel closed"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFfmpeg fake(fake_copy(progress_then_sleep));
        // A new flag for each case, because one left set would cancel the next run from the start.
        qc::CancelFlag cancel;
        const auto run = run_copy(cancel, 24000, c.sink);
        EXPECT_EQ(run.outcome(), "done");
        EXPECT_TRUE(cancel.is_set());
        EXPECT_EQ(run.posted, (std::vector<double>{0.5}));
        // The script would sleep on after its one progress line, so finishing in under half that
        // time means it was ended and not waited for.
        EXPECT_LT(run.elapsed, fake_sleep / 2);
        expect_no_children();
    }
    {
        SCOPED_TRACE("the flag set by the job while FFmpeg copies");
        FakeFfmpeg fake(fake_copy(sleep_long()));
        qc::CancelFlag cancel;
        // Declared after the fake and the flag, so it is destroyed first: its destructor joins the
        // thread while both are still alive.
        std::jthread canceller([&] {
            // Waiting for the marker makes the cancel arrive during the copy and not during the
            // encoder check.
            while (!copy_started(fake))
                std::this_thread::sleep_for(5ms);
            cancel.set();
        });
        const auto run = run_copy(cancel);
        EXPECT_EQ(run.outcome(), "done");
        EXPECT_LT(run.elapsed, fake_sleep / 2);
        expect_no_children();
    }
}

TEST(PlaybackCopyRun, FlagSetDuringTheEncoderCheckStartsNoCopy) {
    FakeFfmpeg fake(
        fake_copy(sleep_long(), full_list + std::string("'\ntouch \"$here/listing\"\nsleep 0.3\n"
                                                        "printf '")));
    qc::CancelFlag cancel;
    // The list text closes its quote, creates the "listing" marker and then sleeps 0.3 s. Polling
    // every 5 ms leaves ample time to set the flag while the check is still running.
    std::jthread canceller([&] {
        while (!fs::exists(fake.dir() / "listing"))
            std::this_thread::sleep_for(5ms);
        cancel.set();
    });
    const auto run = run_copy(cancel);
    EXPECT_EQ(run.outcome(), "done");
    // The check went on to offer libx264, so only the flag can have held the copy back. A cancel
    // at this point is reported as "done" as well.
    EXPECT_FALSE(copy_started(fake));
    expect_no_children();
}

// ---- Runs with the real FFmpeg ----------------------------------------------------------------

// The four-character types of a file's top-level boxes, in file order.
std::vector<std::string> top_level_boxes(const fs::path& file) {
    const auto bytes = qc_test::read_file(file);
    std::vector<std::string> types;
    std::uint64_t at = 0;
    // Reads `count` bytes as a big-endian number: 00 00 00 20 gives 32. It does not check the
    // range, so the caller must know that the bytes are there.
    const auto be = [&](std::uint64_t from, int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 8 | bytes[from + i];
        return value;
    };
    // A box starts with a 4-byte size, which counts the header too, and a 4-byte type. Fewer than
    // 8 bytes left cannot hold another box.
    while (at + 8 <= bytes.size()) {
        std::uint64_t size = be(at, 4);
        types.emplace_back(bytes.begin() + at + 4, bytes.begin() + at + 8);
        // Size 1 means that the real size is in the 8 bytes after the type, and size 0 means that
        // the box runs to the end of the file.
        if (size == 1 && at + 16 <= bytes.size())
            size = be(at + 8, 8);
        else if (size == 0)
            size = bytes.size() - at;
        // A size smaller than the header is malformed, and stepping by it would land inside the
        // same header. A size of 1 without room for its 64-bit field also ends here.
        if (size < 8)
            break;
        at += size;
    }
    return types;
}

nlohmann::json probe_streams(const fs::path& file) {
    const auto probe = qc_test::run_command(
        {"ffprobe", "-v", "error", "-show_entries",
         "stream=codec_type,codec_name,width,height,pix_fmt,channels,time_base", "-of", "json",
         file.string()});
    EXPECT_EQ(probe.exit_code, 0) << probe.errors;
    return nlohmann::json::parse(probe.output, nullptr, false)["streams"];
}

// streams and boxes are filled only when the copy succeeded, so a test has to assert result before
// it looks at them.
struct RealCopy {
    qc::Result<void> result;
    std::vector<double> posted;
    nlohmann::json streams;
    std::vector<std::string> boxes;
};

RealCopy copy_real_movie(const fs::path& movie, std::uint32_t time_scale) {
    qc_test::TempDir dir;
    const fs::path output = dir / "copy.mp4";
    qc_test::write_file(output, {}); // the caller makes the file; FFmpeg overwrites it
    RealCopy copy;
    Posted posted;
    copy.result = qc::run_ffmpeg_playback_copy(movie, output, 0, time_scale, {},
                                               [&](const double& s) { posted.add(s); });
    copy.posted = posted.values;
    // Probed here and not in the tests because the output lies in a directory that belongs to this
    // call.
    if (copy.result) {
        copy.streams = probe_streams(output);
        copy.boxes = top_level_boxes(output);
    }
    return copy;
}

void expect_playable_video(const nlohmann::json& video, int width, int height,
                           const char* time_base) {
    EXPECT_EQ(video["codec_type"], "video");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], width);
    EXPECT_EQ(video["height"], height);
    EXPECT_EQ(video["pix_fmt"], "yuv420p");
    EXPECT_EQ(video["time_base"], time_base); // the source track's own time scale
}

void expect_index_first(const std::vector<std::string>& boxes) {
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    // Both boxes must be present before the order means anything: with mdat missing, its iterator
    // would be end() and any moov would pass as coming first.
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);
}

// FFmpeg 5.1 reports the muxer's position, which lags behind the frames written and may stay 0
// for a short movie; only order and range are its own to keep.
void expect_progress_within(const std::vector<double>& posted, double duration) {
    // Must come before front() and back(), which are undefined on an empty vector.
    ASSERT_FALSE(posted.empty());
    EXPECT_TRUE(std::is_sorted(posted.begin(), posted.end()));
    EXPECT_GE(posted.front(), 0.0);
    EXPECT_LE(posted.back(), duration + 0.1);
}

TEST(PlaybackCopyRealFfmpeg, ProResWithSurroundSoundBecomesH264WithStereoAac) {
    // The source needs every conversion at once: ProRes to H.264, 1920 × 1080 to a smaller frame,
    // and six PCM channels, all fed from one sine tone, to stereo AAC.
    const fs::path movie = qc_test::ffmpeg_movie(
        "playback-copy-prores-5.1.mov", {"-f",
                                         "lavfi",
                                         "-i",
                                         "testsrc=size=1920x1080:rate=24:duration=2",
                                         "-f",
                                         "lavfi",
                                         "-i",
                                         "sine=sample_rate=48000:duration=2",
                                         "-filter_complex",
                                         "[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[six]",
                                         "-map",
                                         "0:v",
                                         "-map",
                                         "[six]",
                                         "-c:v",
                                         "prores_ks",
                                         "-c:a",
                                         "pcm_s24le",
                                         "-video_track_timescale",
                                         "24000"});
    ASSERT_FALSE(movie.empty());
    const auto copy = copy_real_movie(movie, 24000);
    ASSERT_TRUE(copy.result) << copy.result.error();
    ASSERT_EQ(copy.streams.size(), 2u) << copy.streams.dump();
    // The limits 1280 and 720 both scale the source by 2/3, so the frame fills them exactly.
    expect_playable_video(copy.streams[0], 1280, 720, "1/24000");
    EXPECT_EQ(copy.streams[1]["codec_type"], "audio");
    EXPECT_EQ(copy.streams[1]["codec_name"], "aac");
    EXPECT_EQ(copy.streams[1]["channels"], 2);
    expect_index_first(copy.boxes);
    expect_progress_within(copy.posted, 2.0);
    EXPECT_GT(copy.posted.back(), 0.0);
    expect_no_children();
}

// One second of ProRes at 1001 × 563, 25 fps, time scale 25,000, without sound.
fs::path silent_odd_sized_movie() {
    return qc_test::ffmpeg_movie("playback-copy-odd-silent.mov",
                                 {"-f", "lavfi", "-i", "testsrc=size=1001x563:rate=25:duration=1",
                                  "-c:v", "prores_ks", "-video_track_timescale", "25000"});
}

TEST(PlaybackCopyRealFfmpeg, MovieWithoutSoundGivesVideoOnlyInEvenSizes) {
    const fs::path movie = silent_odd_sized_movie();
    ASSERT_FALSE(movie.empty());
    const auto copy = copy_real_movie(movie, 25000);
    ASSERT_TRUE(copy.result) << copy.result.error();
    // The silent source matches nothing for the optional audio map, so the copy succeeds with one
    // stream.
    ASSERT_EQ(copy.streams.size(), 1u) << copy.streams.dump();
    // 1001 and 563 are below the limits, so min() keeps them and nothing is enlarged. Only the
    // divisible-by-2 rule acts, bringing them down to 1000 × 562, since yuv420p H.264 needs even
    // sizes.
    expect_playable_video(copy.streams[0], 1000, 562, "1/25000");
    expect_index_first(copy.boxes);
    expect_progress_within(copy.posted, 1.0);
    expect_no_children();
}

TEST(PlaybackCopyRealFfmpeg, AMissingTrackFailsWithFfmpegsLastWords) {
    const fs::path movie = silent_odd_sized_movie();
    ASSERT_FALSE(movie.empty());
    qc_test::TempDir dir;
    // The movie was made with a video stream only, so index 4 matches nothing and FFmpeg gives up
    // with exit code 1.
    const auto result = qc::run_ffmpeg_playback_copy(movie, dir / "copy.mp4", 4, 25000, {}, {});
    ASSERT_FALSE(result);
    const std::string prefix = "Preparing compatible playback failed (exit code: 1). ";
    // rfind with position 0 can match only at the start, so this tests for a prefix. What follows
    // is FFmpeg's own wording, so only its presence is checked.
    EXPECT_EQ(result.error().rfind(prefix, 0), 0u) << result.error();
    EXPECT_GT(result.error().size(), prefix.size()) << "FFmpeg's own message is missing";
    expect_no_children();
}

} // namespace
