// Reads audio packets from the movie through one 256 KiB buffer, so that audio samples lying
// between video samples do not cost a system read each.
#pragma once

#include "qc/expected.hpp"
#include "qc/platform/file.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace qc::audio {

class AudioFileReader {
public:
    static constexpr std::size_t kBufferSize = 262144;

    explicit AudioFileReader(const platform::ReadOnlyFile& file)
        : file_(file), buffer_(kBufferSize) {}

    // Exactly `size` bytes at `offset`, valid until the next call. Served from the buffer when
    // they lie inside it; otherwise the buffer is refilled from `offset` (packets larger than the
    // buffer are read on their own).
    Result<std::span<const std::uint8_t>> read(std::uint64_t offset, std::size_t size) {
        if (offset >= start_ && offset - start_ <= length_ && size <= length_ - (offset - start_))
            return std::span<const std::uint8_t>(buffer_.data() + (offset - start_), size);
        if (size > buffer_.size()) {
            large_.resize(size);
            if (auto ok = file_.read_at(offset, large_); !ok)
                return fail("Reading an audio packet: " + ok.error());
            return std::span<const std::uint8_t>(large_);
        }
        start_ = offset;
        length_ = 0;
        while (length_ < buffer_.size()) {
            auto got = file_.read_some_at(offset + length_, std::span(buffer_).subspan(length_));
            if (!got)
                return fail("Reading an audio packet: " + got.error());
            if (*got == 0)
                break;
            length_ += *got;
        }
        if (length_ < size)
            return fail("Reading an audio packet: The file ended before the data was complete.");
        return std::span<const std::uint8_t>(buffer_.data(), size);
    }

private:
    const platform::ReadOnlyFile& file_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> large_;
    std::uint64_t start_ = 0;
    std::size_t length_ = 0;
};

} // namespace qc::audio
