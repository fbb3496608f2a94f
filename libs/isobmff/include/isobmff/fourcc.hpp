// Four-character codes: box types, sample entry formats, handler types, brands.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace isobmff {

// A four-character code as stored in the file: four bytes, packed big-endian into `value` so that
// FourCC("avc1").value == 0x61766331.
struct FourCC {
    std::uint32_t value = 0;

    constexpr FourCC() = default;
    constexpr explicit FourCC(std::uint32_t packed) : value(packed) {}
    // From a literal such as "avc1" (exactly four characters).
    constexpr FourCC(const char (&text)[5])
        : value(std::uint32_t(std::uint8_t(text[0])) << 24 |
                std::uint32_t(std::uint8_t(text[1])) << 16 |
                std::uint32_t(std::uint8_t(text[2])) << 8 | std::uint32_t(std::uint8_t(text[3]))) {}

    // The four bytes in file order.
    constexpr std::array<std::uint8_t, 4> bytes() const {
        return {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8),
                std::uint8_t(value)};
    }
    // The four bytes as they are, for messages and logs; bytes outside printable ASCII become '?'.
    std::string printable() const {
        std::string text;
        for (std::uint8_t b : bytes())
            text += (b >= 0x20 && b < 0x7f) ? char(b) : '?';
        return text;
    }

    friend constexpr bool operator==(FourCC, FourCC) = default;
};

// The ProRes sample entry formats, from 422 Proxy to 4444 XQ.
inline constexpr std::array<FourCC, 6> kProResFormats = {
    FourCC("apco"), FourCC("apcs"), FourCC("apcn"), FourCC("apch"), FourCC("ap4h"), FourCC("ap4x")};

constexpr bool is_prores_format(FourCC format) {
    for (FourCC prores : kProResFormats)
        if (format == prores)
            return true;
    return false;
}

} // namespace isobmff
