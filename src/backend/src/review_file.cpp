#include "review_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "path_text.hpp"
#include "qc/backend/playback_source.hpp"

namespace qc::backend {
namespace {

std::string system_error_text(int error) {
    return std::system_category().message(error);
}

// The process's umask, read without changing it (umask(2) would, for every thread at once).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Umask:"))
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

// The chosen path without trailing separators, so that its parent is the folder it names.
std::filesystem::path without_trailing_separators(const std::filesystem::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

qc::Result<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return qc::fail(system_error_text(errno));
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0)
        return qc::fail(system_error_text(errno));
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

} // namespace

std::optional<std::string> suggested_review_name(const std::filesystem::path& movie) {
    const auto stem = path_stem(movie);
    if (!stem)
        return std::nullopt;
    return lossy_utf8(*stem) + "-qc.md";
}

qc::Result<void> write_review_file(const std::filesystem::path& chosen, std::string_view text) {
    const auto extension = path_extension(chosen);
    if (!extension || !ascii_iequals(*extension, "md"))
        return qc::fail(std::string(kChooseMarkdownName));
    const std::filesystem::path target = without_trailing_separators(chosen);
    if (!last_component(target))
        return qc::fail(std::string(kInvalidSavePath));
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";

    std::string temporary = (folder / ".tmpXXXXXX").string();
    const UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd)
        return qc::fail(system_error_text(errno));
    if (auto written = write_all(fd.get(), text); !written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // mkstemp made it 0600; a saved review is an ordinary file.
    ::fchmod(fd.get(), 0666 & ~current_umask());
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return qc::fail("failed to persist temporary file: " + system_error_text(error));
    }
    sync_folder(folder);
    return {};
}

} // namespace qc::backend
