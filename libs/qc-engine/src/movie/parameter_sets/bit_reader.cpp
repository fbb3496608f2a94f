/*
 * Turns an escaped NAL payload into plain bytes and reads bits, flags and exp-Golomb numbers from
 * such bytes, highest bit first. unescape_rbsp has to run before the reader is given the data. The
 * number readers all go through bits, which advances one shared position; running out of data
 * moves it to the end, so later reads of one or more bits fail too.
 */
#include "movie/parameter_sets/bit_reader.hpp"

namespace qc::parameter_sets {

std::vector<std::uint8_t> unescape_rbsp(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(payload.size());
    int zeros = 0;
    for (std::uint8_t b : payload) {
        // The bytes 00 00 03 01 come out as 00 00 01. The count restarts at the dropped byte, so
        // zeros on either side of it are not added together.
        if (zeros >= 2 && b == 0x03) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

Result<std::uint32_t> BitReader::bits(unsigned count) {
    // A count of 0 passes and yields 0, which ue needs for the one-bit code.
    if (count > 32 || count > bits_left()) {
        position_ = bytes_.size() * 8;
        return fail("end of data");
    }
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i, ++position_)
        value = value << 1 | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
    return value;
}

Result<bool> BitReader::flag() {
    auto bit = bits(1);
    if (!bit)
        return fail(bit.error());
    return *bit != 0;
}

Result<void> BitReader::skip(std::size_t count) {
    if (count > bits_left()) {
        position_ = bytes_.size() * 8;
        return fail("end of data");
    }
    position_ += count;
    return {};
}

Result<std::uint32_t> BitReader::ue() {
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
    // The code 00101 has two leading zeros and the suffix 01, giving 4 - 1 + 1 = 4.
    auto suffix = bits(leading_zeros);
    if (!suffix)
        return fail(suffix.error());
    const std::uint64_t value = (std::uint64_t{1} << leading_zeros) - 1 + *suffix;
    if (value > UINT32_MAX - 1)
        return fail("exp-Golomb code too long");
    return static_cast<std::uint32_t>(value);
}

Result<std::int64_t> BitReader::se() {
    auto code = ue();
    if (!code)
        return fail(code.error());
    const std::int64_t k = *code;
    // Odd codes are positive and even ones negative or zero: 1, 2, 3, 4 become 1, -1, 2, -2.
    return k % 2 == 1 ? (k + 1) / 2 : -(k / 2);
}

std::string truncated(const char* field) {
    return std::string("The parameter set is malformed or cut short at ") + field + ".";
}

} // namespace qc::parameter_sets
