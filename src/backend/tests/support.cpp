/*
 * Fixture movies, leak counters and the fixture that brackets each back-end test. SetUp points
 * TMPDIR at a folder of the test's own before building the back end, then records the thread
 * count. TearDown compares against that count while the back end still exists, and looks for
 * leftover playback copies only once it is destroyed.
 */
#include "support.hpp"

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

namespace qc_backend_test {
namespace fs = std::filesystem;

fs::path prores_movie() {
    return qc_test::ffmpeg_movie("backend-prores.mov",
                                 {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=2", "-f", "lavfi",
                                  "-i", "sine=d=2:sample_rate=48000", "-c:v", "prores_ks",
                                  "-profile:v", "0", "-c:a", "pcm_s16le", "-shortest"});
}

fs::path h264_movie() {
    return qc_test::ffmpeg_movie("backend-h264.mp4",
                                 {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=1", "-c:v",
                                  "libx264", "-pix_fmt", "yuv420p"});
}

// Linux lists one entry per live thread in this folder, the calling thread included, so only
// differences between two counts matter.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

std::vector<fs::path> playback_copies(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("morbakuvet-qc-playback-"))
            found.push_back(entry.path());
    return found;
}

void BackendTest::SetUp() {
    temp_folder = dir / "tmp";
    fs::create_directory(temp_folder);
    if (const char* old = std::getenv("TMPDIR"))
        old_tmpdir_ = old;
    // Must precede the back end's construction, so that its threads never run while the
    // environment is being changed.
    setenv("TMPDIR", temp_folder.c_str(), 1);
    backend.emplace(desktop);
    // The back end's pools start their threads with it; none may be added per command.
    threads_before_ = thread_count();
}

void BackendTest::TearDown() {
    backend->wait_until_idle();
    EXPECT_EQ(thread_count(), threads_before_) << "a thread outlived its command";
    errno = 0;
    // With WNOHANG, -1 means there is no child at all; 0 would mean one still running, and a
    // positive id one that had ended but was never reaped.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child process outlived its command";
    backend.reset();
    EXPECT_TRUE(playback_copies(temp_folder).empty()) << "a playback copy outlived the back end";
    if (old_tmpdir_)
        setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
        unsetenv("TMPDIR");
}

fs::path BackendTest::copy_of(const fs::path& movie, const std::string& name) {
    const fs::path target = dir / name;
    fs::copy_file(movie, target, fs::copy_options::overwrite_existing);
    return target;
}

void BackendTest::open(const fs::path& movie, const std::string& key) {
    const auto answer =
        call(*backend, "open_movie", nlohmann::json{{"droppedPath", movie.string()}}.dump());
    // A failed assertion returns from this helper only; the calling test carries on.
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto json = nlohmann::json::parse(answer.text);
    EXPECT_EQ(json.at("playbackKey"), key);
}

} // namespace qc_backend_test
