// prepare_playback with the real FFmpeg behind a wrapper that counts its runs, and the playback
// copy's life: served as "preview-" and the key number, kept until another movie opens, never
// left behind after a cancel.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "support.hpp"

namespace qc_backend_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string progress_args(std::uint64_t id) {
    return json{{"progress", json::parse(channel(id))}}.dump();
}

// An "ffmpeg" first on PATH that notes each run and then runs the real one.
class CountingFfmpeg {
public:
    explicit CountingFfmpeg(const fs::path& folder) : folder_(folder) {
        const auto real = qc_test::run_command({"sh", "-c", "command -v ffmpeg"}).output;
        const std::string script = "#!/bin/sh\necho \"$*\" >> '" + (folder / "runs").string() +
                                   "'\nexec '" + real.substr(0, real.find('\n')) + "' \"$@\"\n";
        std::ofstream(folder / "ffmpeg") << script;
        chmod((folder / "ffmpeg").c_str(), 0755);
        old_path_ = std::getenv("PATH");
        setenv("PATH", (folder.string() + ":" + old_path_).c_str(), 1);
    }
    ~CountingFfmpeg() { setenv("PATH", old_path_.c_str(), 1); }
    // Runs that made a copy (the encoder list is asked for first, each time).
    std::size_t copies() const {
        std::ifstream in(folder_ / "runs");
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.find("-progress") != std::string::npos;
        return count;
    }

private:
    fs::path folder_;
    std::string old_path_;
};

using Playback = BackendTest;

TEST_F(Playback, TheCopyIsMadeOnceAndServedAsPreview) {
    CountingFfmpeg ffmpeg(dir.path());
    open(prores_movie(), "movie-1");
    EXPECT_EQ(media(*backend, "GET", "/preview-1").status, 404) << "no copy yet";
    expect_ok(call(*backend, "prepare_playback", progress_args(1)), "\"preview-1\"");
    EXPECT_EQ(ffmpeg.copies(), 1u);
    const auto copies = playback_copies(temp_folder);
    ASSERT_EQ(copies.size(), 1u);
    const auto name = copies.front().filename().string();
    EXPECT_EQ(name.size(), std::string("morbakuvet-qc-playback-XXXXXX.mp4").size());
    EXPECT_TRUE(name.ends_with(".mp4"));
    for (const auto& message : desktop.messages(1))
        EXPECT_TRUE(json::parse(message).is_number()) << message;

    const auto served = media(*backend, "GET", "/preview-1", "bytes=0-11");
    EXPECT_EQ(served.status, 206);
    EXPECT_EQ(header(served, "Content-Type"), "video/mp4");
    EXPECT_EQ(served.body.substr(4, 4), "ftyp");

    // Asked again, even during another job: the same key at once, without FFmpeg.
    desktop.hold(2);
    auto identify = start(*backend, "identify_movie", progress_args(2));
    desktop.wait_for_messages(2, 1);
    expect_ok(call(*backend, "prepare_playback", progress_args(3)), "\"preview-1\"");
    expect_ok(call(*backend, "cancel_scan"), "true");
    desktop.release(2);
    expect_ok(finish(identify), "null");
    EXPECT_EQ(ffmpeg.copies(), 1u);

    // Another movie drops the copy (its file goes) and needs a new one.
    open(h264_movie(), "movie-2");
    EXPECT_TRUE(playback_copies(temp_folder).empty());
    EXPECT_EQ(media(*backend, "GET", "/preview-1").status, 404);
    EXPECT_EQ(media(*backend, "GET", "/preview-2").status, 404);
    expect_ok(call(*backend, "prepare_playback", progress_args(4)), "\"preview-2\"");
    EXPECT_EQ(ffmpeg.copies(), 2u);
    EXPECT_EQ(media(*backend, "HEAD", "/preview-2").status, 200);
}

TEST_F(Playback, ACancelledPreparationLeavesNoFileBehind) {
    open(prores_movie(), "movie-1");
    // Cancelled from within its first progress post: FFmpeg may well have finished by the time
    // the flag is read, and the answer is still null.
    desktop.set_on_post([&] { call(*backend, "cancel_playback_preparation"); });
    expect_ok(call(*backend, "prepare_playback", progress_args(1)), "null");
    desktop.set_on_post({});
    EXPECT_TRUE(playback_copies(temp_folder).empty());
    EXPECT_EQ(media(*backend, "GET", "/preview-1").status, 404);
    // A page that is gone cancels it the same way.
    desktop.fail(2);
    expect_ok(call(*backend, "prepare_playback", progress_args(2)), "null");
    EXPECT_TRUE(playback_copies(temp_folder).empty());
    // During a preparation cancel_scan answers false and changes nothing.
    desktop.hold(3);
    auto prepare = start(*backend, "prepare_playback", progress_args(3));
    desktop.wait_for_messages(3, 1);
    expect_ok(call(*backend, "cancel_scan"), "false");
    desktop.release(3);
    expect_ok(finish(prepare), "\"preview-1\"");
}

TEST_F(Playback, FailuresBeforeTheCopyLeaveNoFileBehind) {
    const auto movie = copy_of(prores_movie(), "movie.mov");
    open(movie, "movie-1");
    std::ofstream(movie, std::ios::binary | std::ios::app) << "tail";
    expect_error(call(*backend, "prepare_playback", progress_args(1)),
                 "The movie changed on disk. Reopen it before continuing.");
    EXPECT_TRUE(playback_copies(temp_folder).empty());
    // No FFmpeg on PATH: the engine's own text.
    open(movie, "movie-2");
    const std::string old_path = std::getenv("PATH");
    setenv("PATH", dir.path().c_str(), 1);
    expect_error(call(*backend, "prepare_playback", progress_args(2)),
                 "The compatible playback reader is unavailable.");
    setenv("PATH", old_path.c_str(), 1);
    EXPECT_TRUE(playback_copies(temp_folder).empty());
    // No temporary folder to make the copy in.
    setenv("TMPDIR", (dir / "missing").c_str(), 1);
    const auto answer = call(*backend, "prepare_playback", progress_args(3));
    setenv("TMPDIR", temp_folder.c_str(), 1);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("Creating a temporary playback file: ")) << answer.text;
}

} // namespace
} // namespace qc_backend_test
