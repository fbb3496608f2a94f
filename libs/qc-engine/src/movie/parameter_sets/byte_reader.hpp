// Byte-aligned reading of a configuration record, bounds-checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qc::parameter_sets {

// Cursor over bytes owned by the caller, which must outlive it. A read that does not fit returns
// nothing and leaves at_ in place, so a shorter read can still succeed.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::optional<std::uint8_t> u8() {
        if (left() < 1)
            return std::nullopt;
        return bytes_[at_++];
    }
    std::optional<std::uint16_t> u16() {
        if (left() < 2)
            return std::nullopt;
        // Big-endian, so bytes 0x01 0x02 give 258.
        const auto v = static_cast<std::uint16_t>(bytes_[at_] << 8 | bytes_[at_ + 1]);
        at_ += 2;
        return v;
    }
    // Returns a copy that outlives the span; a count of 0 gives an empty vector, not nullopt.
    std::optional<std::vector<std::uint8_t>> take(std::size_t count) {
        if (left() < count)
            return std::nullopt;
        std::vector<std::uint8_t> out(bytes_.begin() + at_, bytes_.begin() + at_ + count);
        at_ += count;
        return out;
    }
    bool skip(std::size_t count) {
        if (left() < count)
            return false;
        at_ += count;
        return true;
    }
    // Cannot wrap, because at_ moves only after a check against this value.
    std::size_t left() const { return bytes_.size() - at_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

} // namespace qc::parameter_sets
