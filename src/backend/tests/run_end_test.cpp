// How a run ends while a playback copy is being made: quitting leaves no FFmpeg and no copy, and
// the copy of a run that was killed is removed by the next start, not the copy of a run that is
// still going. The program is played by qc-backend-copy-helper, in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "qc/platform/process.hpp"
#include "support.hpp"

namespace qc_backend_test {
namespace {

namespace fs = std::filesystem;
using qc::platform::Process;

// A 20-second 720p movie, whose copy takes a few seconds.
fs::path long_movie() {
    return qc_test::ffmpeg_movie("backend-long-h264.mp4",
                                 {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=20", "-c:v",
                                  "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

// The processes other than this one whose command line names something in `folder`: an
// FFmpeg writing a copy there.
std::vector<std::string> processes_naming(const fs::path& folder) {
    std::vector<std::string> found;
    const std::string self = std::to_string(getpid());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string command{std::istreambuf_iterator<char>(in), {}};
        if (command.find(folder.string()) != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

// Waits (ten seconds at most) until no process names `folder`.
bool processes_gone(const fs::path& folder) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!processes_naming(folder).empty()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

Process start_helper(const char* mode, const fs::path& movie) {
    auto started = Process::start(QC_COPY_HELPER, {mode, movie.string()});
    EXPECT_TRUE(started) << started.error();
    return std::move(*started);
}

// The helper's first line of output, once it has written one.
std::string first_line(Process& helper) {
    auto out = helper.take_stdout();
    std::string text;
    std::byte buffer[64];
    while (text.find('\n') == std::string::npos) {
        auto got = out->read(buffer);
        if (!got || *got == 0)
            break;
        text.append(reinterpret_cast<const char*>(buffer), *got);
    }
    return text;
}

using RunEnd = BackendTest;

TEST_F(RunEnd, QuittingDuringACopyLeavesNoFfmpegAndNoCopy) {
    const auto movie = long_movie();
    for (int round = 1; round <= 10; ++round) {
        Process helper = start_helper("quit", movie);
        const auto status = helper.wait();
        ASSERT_TRUE(status && status->success()) << "round " << round;
        // FFmpeg was ended before the copy was removed, so nothing can make it again later.
        EXPECT_EQ(processes_naming(temp_folder), std::vector<std::string>{}) << "round " << round;
        EXPECT_EQ(playback_copies(temp_folder), std::vector<fs::path>{}) << "round " << round;
    }
}

TEST_F(RunEnd, TheNextStartRemovesTheCopyOfAKilledRunOnly) {
    const auto movie = long_movie();
    Process killed = start_helper("hold", movie);
    ASSERT_EQ(first_line(killed), "copying\n");
    ASSERT_TRUE(killed.kill());
    ASSERT_TRUE(killed.wait());
    // Its FFmpeg ends with it; the copy stays, with nobody left to remove it.
    EXPECT_TRUE(processes_gone(temp_folder));
    ASSERT_EQ(playback_copies(temp_folder).size(), 1u);

    Process running = start_helper("hold", movie);
    ASSERT_EQ(first_line(running), "copying\n");
    const auto copies = playback_copies(temp_folder);
    ASSERT_EQ(copies.size(), 1u) << "the helper's own start removed the killed run's copy";

    // A start now leaves the running helper's copy alone.
    backend.reset();
    backend.emplace(desktop);
    EXPECT_EQ(playback_copies(temp_folder), copies);

    ASSERT_TRUE(running.kill());
    ASSERT_TRUE(running.wait());
    EXPECT_TRUE(processes_gone(temp_folder));
    backend.reset();
    backend.emplace(desktop);
    EXPECT_EQ(playback_copies(temp_folder), std::vector<fs::path>{});
}

} // namespace
} // namespace qc_backend_test
