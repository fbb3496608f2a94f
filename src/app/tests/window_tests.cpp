// Real windows under Xvfb (xvfb-run -a): the shell with a test page (commands,
// channels, events, permissions, policy, media server, video, drop, dialogs, menu),
// and the real program without a display.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "qc_test/fixtures.hpp"

namespace {

std::vector<std::string> under_xvfb(const qc_test::TempDir& home, std::vector<std::string> argv) {
    // GTK and WebKit keep caches alive until exit, which LeakSanitizer would report; the
    // suppressions cover JavaScriptCore's RTTI-less objects in our shared_ptr code. The web
    // view's data and cache go to the test's own folder, not the user's.
    std::vector<std::string> full = {
        "env",
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "ASAN_OPTIONS=detect_leaks=0",
        "UBSAN_OPTIONS=print_stacktrace=1:suppressions=" QC_UBSAN_SUPPRESSIONS,
        "xvfb-run",
        "-a",
        "-s",
        "-screen 0 1280x1024x24 -noreset"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

TEST(Window, TestPageChecksEveryShellFacility) {
    auto prores = qc_test::ffmpeg_movie(
        "window-prores-hq-pcm24.mov",
        {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=24:duration=3", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "prores_ks", "-profile:v", "3",
         "-c:a", "pcm_s24le"});
    auto h264 = qc_test::ffmpeg_movie("window-h264-aac.mp4",
                                      {"-f", "lavfi", "-i",
                                       "testsrc2=size=640x360:rate=25:duration=3", "-f", "lavfi",
                                       "-i", "sine=frequency=440:sample_rate=48000:duration=3",
                                       "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"});
    // Larger than the back end's 4 MiB answers: the index at the end (as ffmpeg writes it
    // by default) and at the start.
    auto large_end_index = qc_test::ffmpeg_movie(
        "window-prores-hq-720p-index-at-end.mov",
        {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=24:duration=4", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "prores_ks", "-profile:v", "3",
         "-c:a", "pcm_s24le"});
    auto large_faststart =
        qc_test::ffmpeg_movie("window-h264-720p-faststart.mp4",
                              {"-f",        "lavfi",
                               "-i",        "testsrc2=size=1280x720:rate=25:duration=4",
                               "-f",        "lavfi",
                               "-i",        "sine=frequency=440:sample_rate=48000:duration=4",
                               "-vf",       "noise=alls=12:allf=t",
                               "-c:v",      "libx264",
                               "-preset",   "veryfast",
                               "-crf",      "23",
                               "-pix_fmt",  "yuv420p",
                               "-c:a",      "aac",
                               "-movflags", "+faststart"});
    ASSERT_FALSE(prores.empty());
    ASSERT_FALSE(h264.empty());
    ASSERT_FALSE(large_end_index.empty());
    ASSERT_FALSE(large_faststart.empty());
    ASSERT_GT(std::filesystem::file_size(large_end_index), 8u << 20);
    ASSERT_GT(std::filesystem::file_size(large_faststart), 8u << 20);
    qc_test::TempDir home;
    auto result = qc_test::run_command(under_xvfb(
        home, {QC_WINDOW_HARNESS, "--movie", "prores=" + prores.string(), "--movie",
               "h264=" + h264.string(), "--movie", "large-index-at-end=" + large_end_index.string(),
               "--movie", "large-faststart=" + large_faststart.string()}));
    std::string lines;
    for (std::size_t start = 0; start < result.output.size();) {
        std::size_t end = result.output.find('\n', start);
        std::string line = result.output.substr(start, end - start);
        if (line.starts_with("PASS ") || line.starts_with("FAIL ") || line.starts_with("DONE ") ||
            line.starts_with("TIMEOUT") || line.starts_with("failed")) {
            lines += line + "\n";
        }
        start = end == std::string::npos ? result.output.size() : end + 1;
    }
    // Every check's line, with the restarts each video needed.
    std::cout << lines;
    EXPECT_EQ(result.exit_code, 0) << lines << result.errors;
    EXPECT_NE(lines.find("DONE "), std::string::npos) << result.output << result.errors;
    EXPECT_EQ(lines.find("FAIL "), std::string::npos) << lines;
}

TEST(Program, WithoutADisplayEndsWithStatus101AndTheFatalText) {
    auto result = qc_test::run_command({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                        "ASAN_OPTIONS=detect_leaks=0", QC_PROGRAM});
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_TRUE(result.errors.starts_with("failed to run Morbakuvet QC: cannot open display"))
        << result.errors;
}

} // namespace
