// A movie file opened for reading only. On Linux an ordinary read-only open already lets other
// programs read, write and delete the file meanwhile (on Windows this is FILE_SHARE_READ |
// FILE_SHARE_WRITE | FILE_SHARE_DELETE). Reads are positioned, so one handle can serve
// several readers in turn without a shared file position.
#pragma once

#include "qc/expected.hpp"
#include "qc/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

namespace qc::platform {

class ReadOnlyFile {
public:
    // Errors are the system's text ("No such file or directory").
    static Result<ReadOnlyFile> open(const std::filesystem::path& path);

    // The current length of the file.
    Result<std::uint64_t> size() const;
    // Reads exactly out.size() bytes at `offset`; a file that ends first is an error.
    Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // Reads up to out.size() bytes at `offset`; answers how many (0 at the end of the file).
    Result<std::size_t> read_some_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
    // A second handle on the same open file.
    Result<ReadOnlyFile> duplicate() const;

    int descriptor() const { return fd_.get(); }

private:
    explicit ReadOnlyFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// The system's text for the last failed call.
std::string last_system_error();

} // namespace qc::platform
