#include "review_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <variant>

#include "path_text.hpp"
#include "qc/backend/playback_source.hpp"
#include "qc/unique_fd.hpp"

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

// The permission bits of the file the review replaces (links followed), so that replacing a
// review its owner made private keeps it private; nothing when there is no such file.
std::optional<mode_t> replaced_permissions(const std::filesystem::path& target) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode))
        return std::nullopt;
    return existing.st_mode & 0777;
}

std::string persist_failure(int error) {
    return "failed to persist temporary file: " + system_error_text(error);
}

// "<folder>/.tmp" and six random characters.
std::filesystem::path random_temporary_name(const std::filesystem::path& folder) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i)
        name += kAlphabet[::arc4random_uniform(static_cast<std::uint32_t>(kAlphabet.size()))];
    return folder / name;
}

// Gives the unnamed file `fd` the name `path`; fails with errno set (EEXIST when it is taken).
bool link_unnamed(int fd, const std::filesystem::path& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    // Without /proc: the direct form, which needs the privilege to open files by handle.
    return errno == ENOENT && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// What the unnamed write ended with: done, a failure to answer, or the file system cannot make
// or name unnamed files, so the named way must be taken.
struct NotPossible {};
using UnnamedOutcome = std::variant<qc::Result<void>, NotPossible>;

// The review written to a file without a name in the target's folder (O_TMPFILE), which only
// gets one once it is whole: a program killed while writing leaves nothing behind. It is linked
// as the target when there is none, else under a temporary name that is renamed over the target
// at once.
UnnamedOutcome write_unnamed(const std::filesystem::path& folder,
                             const std::filesystem::path& target, std::string_view text,
                             std::optional<mode_t> permissions) {
    // A new review gets what any new file gets: 0666 less the umask (or the folder's default
    // access list).
    const UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!fd) {
        if (errno == EOPNOTSUPP || errno == EISDIR)
            return NotPossible{};
        return qc::fail(system_error_text(errno));
    }
    if (auto written = write_all(fd.get(), text); !written)
        return written;
    if (permissions && ::fchmod(fd.get(), *permissions) != 0)
        return qc::fail(system_error_text(errno));
    if (link_unnamed(fd.get(), target)) {
        sync_folder(folder);
        return qc::Result<void>();
    }
    if (errno != EEXIST)
        return errno == ENOENT || errno == EPERM ? UnnamedOutcome(NotPossible{})
                                                 : qc::fail(persist_failure(errno));
    std::filesystem::path temporary;
    for (;;) {
        temporary = random_temporary_name(folder);
        if (link_unnamed(fd.get(), temporary))
            break;
        if (errno != EEXIST)
            return qc::fail(persist_failure(errno));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return qc::fail(persist_failure(error));
    }
    sync_folder(folder);
    return qc::Result<void>();
}

} // namespace

qc::Result<void> write_review_through_named_file(const std::filesystem::path& folder,
                                                 const std::filesystem::path& target,
                                                 std::string_view text,
                                                 std::optional<mode_t> permissions) {
    std::string temporary = (folder / ".tmpXXXXXX").string();
    const UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd)
        return qc::fail(system_error_text(errno));
    if (auto written = write_all(fd.get(), text); !written) {
        ::unlink(temporary.c_str());
        return written;
    }
    // mkstemp made it 0600.
    ::fchmod(fd.get(), permissions.value_or(0666 & ~current_umask()));
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return qc::fail(persist_failure(error));
    }
    sync_folder(folder);
    return {};
}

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

    const auto permissions = replaced_permissions(target);
    auto unnamed = write_unnamed(folder, target, text, permissions);
    if (auto* outcome = std::get_if<qc::Result<void>>(&unnamed))
        return std::move(*outcome);
    return write_review_through_named_file(folder, target, text, permissions);
}

} // namespace qc::backend
