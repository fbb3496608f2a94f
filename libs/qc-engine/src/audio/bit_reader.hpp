// A big-endian bit reader over a byte span that never reads past its end: every read reports
// whether the bits were there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qc::audio {

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }
    std::size_t bits_left() const { return bytes_.size() * 8 - position_; }

    // Reads `count` bits (0 to 32) most significant first. Returns false, reading nothing, when
    // fewer bits are left.
    bool read(unsigned count, std::uint32_t& value) {
        if (count > 32 || count > bits_left())
            return false;
        std::uint32_t v = 0;
        for (unsigned i = 0; i < count; ++i) {
            const std::uint8_t byte = bytes_[position_ >> 3];
            v = (v << 1) | ((byte >> (7 - (position_ & 7))) & 1u);
            ++position_;
        }
        value = v;
        return true;
    }

    bool skip(std::size_t count) {
        if (count > bits_left())
            return false;
        position_ += count;
        return true;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

} // namespace qc::audio
