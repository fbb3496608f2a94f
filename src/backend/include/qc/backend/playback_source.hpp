#pragma once
// A movie or playback copy opened for the player: the open file, what it was when opened (identity,
// size, last-write time) and its MIME type. Shared by the session, a running job and each media
// request in progress; the file closes, and a playback copy's temporary file is deleted, with the
// last holder.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qc/backend/temp_file.hpp"
#include "qc/unique_fd.hpp"
#include "qc/expected.hpp"

namespace qc::backend {

// Which file on which file system: st_dev and st_ino.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A file's last-write time with its nanoseconds (st_mtim).
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    friend bool operator==(const FileTime&, const FileTime&) = default;
};

inline constexpr std::string_view kRegularFileRequired = "Playback requires a regular movie file.";
inline constexpr std::string_view kMovieChanged =
    "The movie changed on disk. Reopen it before continuing.";

class PlaybackSource {
public:
    PlaybackSource(UniqueFd file, UniqueFd identity_file, FileIdentity identity, std::uint64_t size,
                   std::optional<FileTime> last_write, std::string mime_type)
        : file_(std::move(file)), identity_file_(std::move(identity_file)), identity_(identity),
          size_(size), last_write_(last_write), mime_type_(std::move(mime_type)) {}

    const FileIdentity& identity() const { return identity_; }
    std::uint64_t size() const { return size_; }
    const std::optional<FileTime>& last_write() const { return last_write_; }
    const std::string& mime_type() const { return mime_type_; }

    // Reads exactly out.size() bytes at `offset` under the file's own lock; a file that ends
    // first is an error.
    qc::Result<void> read_at(std::uint64_t offset, std::span<char> out) const;

    // A playback copy's temporary file: deleted when this source is released.
    void adopt_temporary_file(TempFile file) { temporary_ = std::move(file); }
    const std::optional<TempFile>& temporary_file() const { return temporary_; }

private:
    mutable std::mutex file_mutex_; // "selected movie playback file"
    UniqueFd file_;
    UniqueFd identity_file_; // kept open with the identity, never read
    FileIdentity identity_;
    std::uint64_t size_ = 0;
    std::optional<FileTime> last_write_;
    std::string mime_type_;
    std::optional<TempFile> temporary_;
};

// "video/quicktime" for a final name whose extension is "mov" in any letter case, otherwise
// "video/mp4" (also without an extension, and for a name whose only dot is its first character).
std::string_view playback_mime_type(const std::filesystem::path& path);

// Opens `path` (links followed) for the player. Anything but a regular file fails with
// kRegularFileRequired, without ever blocking on a FIFO or a device; other failures are the
// system's text.
qc::Result<std::shared_ptr<PlaybackSource>> open_playback_source(const std::filesystem::path& path);

// Whether `path` still names the file `source` opened, with the same size and last-write time.
// Fails with kMovieChanged otherwise, also when the path can no longer be opened.
qc::Result<void> check_movie_unchanged(const PlaybackSource& source,
                                       const std::filesystem::path& path);

} // namespace qc::backend
