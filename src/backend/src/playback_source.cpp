/*
 * Opens a movie or playback copy as a shared source that is read by byte range, and later tells
 * whether a path still names that same, unaltered file. Opening records the device, inode, size
 * and write time from the descriptor itself. The check opens the path afresh and compares those
 * values with the source's, which is how the movie jobs notice a change before or after their
 * work.
 */
#include "qc/backend/playback_source.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "path_text.hpp"

namespace qc::backend {
namespace {

std::string system_error_text(int error) {
    return std::system_category().message(error);
}

struct OpenedFile {
    UniqueFd fd;
    struct stat metadata {};
};

// Opens a regular file for reading. The name is looked at first so that a FIFO or a device is
// refused before an open could block on it; the descriptor is then checked again, as the name
// may have changed in between.
qc::Result<OpenedFile> open_regular_file(const std::filesystem::path& path) {
    struct stat named {};
    // Follows links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &named) != 0)
        return qc::fail(system_error_text(errno));
    if (!S_ISREG(named.st_mode))
        return qc::fail(std::string(kRegularFileRequired));
    OpenedFile opened;
    opened.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!opened.fd)
        return qc::fail(system_error_text(errno));
    if (::fstat(opened.fd.get(), &opened.metadata) != 0)
        return qc::fail(system_error_text(errno));
    if (!S_ISREG(opened.metadata.st_mode))
        return qc::fail(std::string(kRegularFileRequired));
    // Non-blocking mode was wanted for the open alone. The other flags are kept, and a failure
    // here does not refuse the file.
    const int flags = ::fcntl(opened.fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(opened.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return opened;
}

FileTime last_write_of(const struct stat& metadata) {
    return {static_cast<std::int64_t>(metadata.st_mtim.tv_sec),
            static_cast<std::int64_t>(metadata.st_mtim.tv_nsec)};
}

// The identity read through a second descriptor of the same open file.
qc::Result<std::pair<UniqueFd, FileIdentity>> identity_of(const UniqueFd& fd) {
    // Handed back along with the identity: an inode number can be reused once a deleted file is no
    // longer open, so the pair is sure to mean this file only while a descriptor is held.
    UniqueFd second(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!second)
        return qc::fail(system_error_text(errno));
    struct stat metadata {};
    if (::fstat(second.get(), &metadata) != 0)
        return qc::fail(system_error_text(errno));
    const FileIdentity identity{static_cast<std::uint64_t>(metadata.st_dev),
                                static_cast<std::uint64_t>(metadata.st_ino)};
    return std::pair{std::move(second), identity};
}

} // namespace

// Fills the whole of `out` or fails; after a failure part of it may already be overwritten. An
// empty `out` succeeds without reading.
qc::Result<void> PlaybackSource::read_at(std::uint64_t offset, std::span<char> out) const {
    // Held for the whole loop, so reads of one source run one after another.
    const std::lock_guard lock(file_mutex_);
    std::size_t done = 0;
    while (done < out.size()) {
        // One call may return less than asked: for 100 bytes at offset 1000, a first read of 60 is
        // followed by one for 40 at 1060.
        const ssize_t n = ::pread(file_.get(), out.data() + done, out.size() - done,
                                  static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return qc::fail(system_error_text(errno));
        }
        if (n == 0)
            return qc::fail("The file ended before the data was complete.");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::string_view playback_mime_type(const std::filesystem::path& path) {
    // Case does not matter, so "clip.MOV" is QuickTime; any other extension, or none, is served as
    // MP4.
    const auto extension = path_extension(path);
    if (extension && ascii_iequals(*extension, "mov"))
        return "video/quicktime";
    return "video/mp4";
}

qc::Result<std::shared_ptr<PlaybackSource>>
open_playback_source(const std::filesystem::path& path) {
    auto opened = open_regular_file(path);
    if (!opened)
        return qc::fail(std::move(opened.error()));
    auto identity = identity_of(opened->fd);
    if (!identity)
        return qc::fail(std::move(identity.error()));
    // Size and time come from the opened descriptor, so they describe the file being read even if
    // the path has since been given to another.
    return std::make_shared<PlaybackSource>(
        std::move(opened->fd), std::move(identity->first), identity->second,
        static_cast<std::uint64_t>(opened->metadata.st_size), last_write_of(opened->metadata),
        std::string(playback_mime_type(path)));
}

qc::Result<void> check_movie_unchanged(const PlaybackSource& source,
                                       const std::filesystem::path& path) {
    // A path that cannot be opened, or is no longer a regular file, gets the same answer as a
    // changed movie; the system's reason is dropped.
    const auto changed = [] { return qc::fail(std::string(kMovieChanged)); };
    auto opened = open_regular_file(path);
    if (!opened)
        return changed();
    const auto identity = identity_of(opened->fd);
    if (!identity)
        return changed();
    // Device and inode reveal another file put at the path, even one of equal size; size and time
    // reveal a rewrite in place. A source without a recorded write time never passes.
    const bool same = identity->second == source.identity() &&
                      static_cast<std::uint64_t>(opened->metadata.st_size) == source.size() &&
                      source.last_write() &&
                      *source.last_write() == last_write_of(opened->metadata);
    if (!same)
        return changed();
    return {};
}

} // namespace qc::backend
