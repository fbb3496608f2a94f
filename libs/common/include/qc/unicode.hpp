#pragma once
// UTF-8 reading and Unicode white space, one rule for every library: text from files, FFmpeg's
// log and compiled-in settings counts as blank by the same test everywhere.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qc::unicode {

// Stands for a byte that does not start a well-formed UTF-8 character.
inline constexpr char32_t kInvalid = 0xFFFFFFFF;

struct CodePoint {
    char32_t value;     // kInvalid for an ill-formed byte
    std::size_t length; // in bytes, at least 1
};

// The character starting at byte `i` (< text.size()). Overlong forms, surrogates, values past
// U+10FFFF and truncated or broken sequences read as one invalid byte.
inline CodePoint decode_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80)
        return {b0, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        return {kInvalid, 1};
    }
    if (i + length > text.size())
        return {kInvalid, 1};
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return {kInvalid, 1};
        value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {kInvalid, 1};
    return {value, length};
}

// Unicode's White_Space property.
inline bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Whether the text holds a character that is not white space (an ill-formed byte counts).
inline bool has_visible_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint cp = decode_at(text, i);
        if (!is_white_space(cp.value))
            return true;
        i += cp.length;
    }
    return false;
}

} // namespace qc::unicode
