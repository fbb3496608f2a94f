#pragma once
// A uniquely named file that is deleted when its owner lets go of it.

#include <filesystem>
#include <string_view>

#include "qc/expected.hpp"

namespace qc::backend {

class TempFile {
public:
    // Creates an empty file in `folder` named `prefix`, six random characters and `suffix`
    // (mkstemps). The error is the system's text.
    static qc::Result<TempFile> create(const std::filesystem::path& folder, std::string_view prefix,
                                       std::string_view suffix);

    TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const { return path_; }

    // Deletes every temporary file still held anywhere in the process. The program calls it
    // when its window has closed, right before it ends without destroying anything: a
    // playback copy (gigabytes of a movie) would otherwise stay in the temporary folder.
    static void remove_all_remaining() noexcept;

private:
    explicit TempFile(std::filesystem::path path) : path_(std::move(path)) {}
    void remove() noexcept;
    std::filesystem::path path_;
};

// The name pattern of playback copies in the system's temporary folder.
inline constexpr std::string_view kPlaybackCopyPrefix = "morbakuvet-qc-playback-";
inline constexpr std::string_view kPlaybackCopySuffix = ".mp4";

} // namespace qc::backend
