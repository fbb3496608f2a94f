// A stand-in "ffmpeg" for tests of the FFmpeg runs: a shell script put first on PATH, and the
// checks every such test makes afterwards.
#pragma once

#include "qc_test/fixtures.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace qc_test {

// A shell script named "ffmpeg" first on PATH for one test. It notes its process number and
// its arguments, then runs `body`.
class FakeFfmpeg {
public:
    explicit FakeFfmpeg(const std::string& body) {
        const std::string script = "#!/bin/sh\necho $$ > '" + (dir_ / "pid").string() +
                                   "'\nprintf '%s\\n' \"$@\" > '" + (dir_ / "args").string() +
                                   "'\n" + body + "\n";
        write_file(dir_ / "ffmpeg", {script.begin(), script.end()});
        chmod((dir_ / "ffmpeg").c_str(), 0755);
        if (const char* old = std::getenv("PATH"))
            old_path_ = old;
        const std::string path = dir_.path().string() + (old_path_ ? ":" + *old_path_ : "");
        setenv("PATH", path.c_str(), 1);
    }
    ~FakeFfmpeg() {
        if (old_path_)
            setenv("PATH", old_path_->c_str(), 1);
        else
            unsetenv("PATH");
    }
    FakeFfmpeg(const FakeFfmpeg&) = delete;
    FakeFfmpeg& operator=(const FakeFfmpeg&) = delete;

    std::filesystem::path path() const { return dir_ / "ffmpeg"; }
    // The script's own folder, for any further files it writes.
    const std::filesystem::path& dir() const { return dir_.path(); }
    bool started() const { return std::filesystem::exists(dir_ / "pid"); }
    // The arguments of the latest start, one per entry.
    std::vector<std::string> arguments() const { return lines_of(dir_ / "args"); }

    static std::vector<std::string> lines_of(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    TempDir dir_;
    std::optional<std::string> old_path_;
};

// PATH for one test, restored afterwards: a folder without ffmpeg.
class NoFfmpegOnPath {
public:
    NoFfmpegOnPath() {
        if (const char* old = std::getenv("PATH"))
            old_ = old;
        setenv("PATH", dir_.path().c_str(), 1);
    }
    ~NoFfmpegOnPath() {
        if (old_)
            setenv("PATH", old_->c_str(), 1);
        else
            unsetenv("PATH");
    }
    NoFfmpegOnPath(const NoFfmpegOnPath&) = delete;
    NoFfmpegOnPath& operator=(const NoFfmpegOnPath&) = delete;

private:
    TempDir dir_;
    std::optional<std::string> old_;
};

// Every child of this test process has been reaped and none is left running.
inline void expect_no_children() {
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The fake programs that must be ended by the run sleep this long; a run that lasts anywhere
// near it waited for FFmpeg instead of ending it.
constexpr auto fake_sleep = std::chrono::seconds(30);
inline std::string sleep_long() {
    return "exec sleep " + std::to_string(fake_sleep.count());
}

} // namespace qc_test
