/*
 * Read-only file access over POSIX descriptors, with failures returned as the system's text for
 * errno. Reads carry their own offset through pread, so the descriptor's file position is neither
 * used nor moved, and read_at builds complete reads out of the partial ones from read_some_at.
 */
#include "qc/platform/file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qc::platform {

std::string last_system_error() {
    return std::system_category().message(errno);
}

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(last_system_error());
    return ReadOnlyFile(std::move(fd));
}

Result<std::uint64_t> ReadOnlyFile::size() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        return fail(last_system_error());
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> ReadOnlyFile::read_some_at(std::uint64_t offset,
                                               std::span<std::uint8_t> out) const {
    // off_t is signed, so a larger offset would turn negative in the cast; it counts as past the
    // end instead.
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return std::size_t{0};
    for (;;) {
        const ssize_t n = ::pread(fd_.get(), out.data(), out.size(), static_cast<off_t>(offset));
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return fail(last_system_error());
    }
}

Result<void> ReadOnlyFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        auto n = read_some_at(offset + done, out.subspan(done));
        if (!n)
            return fail(n.error());
        // Zero bytes while `out` still has room means end of file; without this check the loop
        // would not end.
        if (*n == 0)
            return fail("The file ended before the data was complete.");
        done += *n;
    }
    return {};
}

Result<ReadOnlyFile> ReadOnlyFile::duplicate() const {
    UniqueFd fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!fd)
        return fail(last_system_error());
    return ReadOnlyFile(std::move(fd));
}

} // namespace qc::platform
