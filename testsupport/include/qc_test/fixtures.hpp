// Fixtures for tests: movies made by the ffmpeg program on first use and kept in the build tree,
// temporary folders, and running a program to read its output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qc_test {

// Makes (once per build tree) a movie named `name` by running
// `ffmpeg -y -hide_banner -loglevel error <args...> <fixture dir>/<name>` and returns its path.
// The arguments are part of the cache key, so changing them remakes the file.
// Fails the calling test (ADD_FAILURE) and returns an empty path when ffmpeg fails.
std::filesystem::path ffmpeg_movie(const std::string& name, const std::vector<std::string>& args);

// The folder where fixture movies live; created on first use.
std::filesystem::path fixture_dir();

struct CommandResult {
    int exit_code = -1; // -1 when the program could not be started or was killed
    std::string output; // standard output
    std::string errors; // standard error
};

// Runs a program with an argument vector (no shell) and collects both output streams.
CommandResult run_command(const std::vector<std::string>& argv);

// A fresh folder under the system temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes bytes to a file, replacing it.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

} // namespace qc_test
