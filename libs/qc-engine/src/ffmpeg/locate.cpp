/*
 * Finds the FFmpeg program by walking the entries of a PATH value in order and taking the first
 * match. Only absolute entries count, so the result does not depend on the current directory. One
 * search reads this process's own PATH and checks the files itself; the Windows one gets the value
 * and the file test as arguments and works on plain strings, without any system call of its own.
 */
#include "qc/ffmpeg.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qc {
namespace {

bool is_user_executable_file(const std::filesystem::path& candidate) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // AT_EACCESS tests with the effective user and group, which also decide whether the program
    // can be run. Directories can carry the execute bit too, hence the regular file test before
    // this.
    return ::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0;
}

bool is_windows_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A drive path ("C:\…") or a UNC or device path ("\\server\share", "\\?\…").
bool is_windows_absolute(std::string_view entry) {
    // The separator is required: "C:tools" is relative to the current directory of drive C.
    if (entry.size() >= 3 && is_ascii_letter(entry[0]) && entry[1] == ':' &&
        is_windows_separator(entry[2]))
        return true;
    return entry.size() >= 2 && is_windows_separator(entry[0]) && is_windows_separator(entry[1]);
}

} // namespace

std::optional<std::filesystem::path> find_ffmpeg() {
    const char* value = std::getenv("PATH");
    if (value == nullptr)
        return std::nullopt;
    const std::string_view path(value);
    std::size_t start = 0;
    // For "/a:/b", of size 5, the entries start at 0 and 3; `start` then becomes 6 and ends the
    // loop.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view entry = path.substr(start, end - start);
        // Relative entries (including the empty one, which shells read as ".") never count.
        if (!entry.empty() && entry.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(entry) / "ffmpeg";
            if (is_user_executable_file(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool ffmpeg_available() {
    return find_ffmpeg().has_value();
}

std::optional<std::string>
find_ffmpeg_windows(std::string_view path_value,
                    const std::function<bool(const std::string& candidate)>& is_regular_file) {
    // Begins with one empty entry so that back() is valid. Quotes are dropped and protect
    // semicolons: "C:\a;b";D:\c gives C:\a;b and D:\c.
    std::vector<std::string> entries(1);
    bool quoted = false;
    for (const char c : path_value) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            entries.emplace_back();
        else
            entries.back() += c;
    }
    for (const std::string& entry : entries) {
        if (!is_windows_absolute(entry))
            continue;
        std::string candidate = entry;
        // back() is valid here, as an absolute entry has at least two characters.
        if (!is_windows_separator(candidate.back()))
            candidate += '\\';
        candidate += "ffmpeg.exe";
        if (is_regular_file(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace qc
