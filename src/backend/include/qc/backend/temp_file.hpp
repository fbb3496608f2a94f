#pragma once
// A uniquely named file that is deleted when its owner lets go of it. Its owner holds a lock on
// it (flock) for as long as it lives, so that a later start can tell the files of a program that
// was killed, which nobody will delete any more, from those of a program still running.

#include <filesystem>
#include <string_view>

#include "qc/unique_fd.hpp"
#include "qc/expected.hpp"

namespace qc::backend {

class TempFile {
public:
    // Creates an empty file in `folder` named `prefix`, six random characters and `suffix`
    // (mkstemps), and locks it. The error is the system's text.
    static qc::Result<TempFile> create(const std::filesystem::path& folder, std::string_view prefix,
                                       std::string_view suffix);

    TempFile(TempFile&& other) noexcept
        : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
        other.path_.clear();
    }
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }

    // Deletes every temporary file still held anywhere in the process. The program calls it
    // when its window has closed, right before it ends without destroying anything: a
    // playback copy (gigabytes of a movie) would otherwise stay in the temporary folder.
    static void remove_all_remaining() noexcept;

    // Deletes the files in `folder` that `create` made with this prefix and suffix and that no
    // owner locks any more: a program that was killed, or crashed, left them. Files of a
    // program still running, and other users' files, stay.
    static void remove_abandoned(const std::filesystem::path& folder, std::string_view prefix,
                                 std::string_view suffix) noexcept;

private:
    TempFile(std::filesystem::path path, UniqueFd lock)
        : path_(std::move(path)), lock_(std::move(lock)) {}
    void remove() noexcept;
    std::filesystem::path path_;
    UniqueFd lock_; // open on the file, holding its lock
};

// The name pattern of playback copies in the system's temporary folder.
inline constexpr std::string_view kPlaybackCopyPrefix = "morbakuvet-qc-playback-";
inline constexpr std::string_view kPlaybackCopySuffix = ".mp4";

} // namespace qc::backend
