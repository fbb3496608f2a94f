// A big-endian bit reader over untrusted bytes that never reads past their end: the container
// reader's and the engine's codec configurations (AudioSpecificConfig, H.264 and H.265
// parameter sets) are read with it.
#pragma once

#include "qc/expected.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qc {

// Every read fails, rather than reading on, at the end of the data; once a read has failed the
// reader stays at the end, so every later read fails too.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Up to 32 bits, most significant first.
    Result<std::uint32_t> bits(unsigned count) {
        if (count > 32 || count > bits_left())
            return at_end();
        std::uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i, ++position_)
            value = value << 1 | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
        return value;
    }

    Result<bool> flag() {
        auto bit = bits(1);
        if (!bit)
            return fail(bit.error());
        return *bit != 0;
    }

    Result<void> skip(std::size_t count) {
        if (count > bits_left())
            return at_end();
        position_ += count;
        return {};
    }

    // Exp-Golomb ue(v), up to 2^32 − 2; longer codes are refused.
    Result<std::uint32_t> ue() {
        unsigned leading_zeros = 0;
        for (;;) {
            auto bit = bits(1);
            if (!bit)
                return fail(bit.error());
            if (*bit)
                break;
            if (++leading_zeros > 31)
                return fail("exp-Golomb code too long");
        }
        auto suffix = bits(leading_zeros);
        if (!suffix)
            return fail(suffix.error());
        const std::uint64_t value = (std::uint64_t{1} << leading_zeros) - 1 + *suffix;
        if (value > UINT32_MAX - 1)
            return fail("exp-Golomb code too long");
        return static_cast<std::uint32_t>(value);
    }

    // Exp-Golomb se(v).
    Result<std::int64_t> se() {
        auto code = ue();
        if (!code)
            return fail(code.error());
        const std::int64_t k = *code;
        return k % 2 == 1 ? (k + 1) / 2 : -(k / 2);
    }

    // Bits read so far, from the first byte's most significant bit.
    std::size_t position() const { return position_; }
    std::size_t bits_left() const { return bytes_.size() * 8 - position_; }

private:
    unexpected<std::string> at_end() {
        position_ = bytes_.size() * 8;
        return fail("end of data");
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0; // in bits
};

} // namespace qc
