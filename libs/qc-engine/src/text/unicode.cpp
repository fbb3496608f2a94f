#include "text/unicode.hpp"

#include <cstddef>
#include <cstdint>

namespace qc::text {
namespace {

// The code point starting at `i` and its length in bytes. A malformed sequence reads as one byte
// that is no white space.
constexpr char32_t invalid = 0xFFFFFFFF;

struct CodePoint {
    char32_t value;
    std::size_t length;
};

CodePoint decode_at(std::string_view text, std::size_t i) {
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
        return {invalid, 1};
    }
    if (i + length > text.size())
        return {invalid, 1};
    for (std::size_t k = 1; k < length; ++k) {
        const std::uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return {invalid, 1};
        value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {invalid, 1};
    return {value, length};
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

} // namespace

std::size_t skip_white(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        const CodePoint cp = decode_at(text, i);
        if (!is_white_space(cp.value))
            break;
        i += cp.length;
    }
    return i;
}

std::size_t skip_visible(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        const CodePoint cp = decode_at(text, i);
        if (is_white_space(cp.value))
            break;
        i += cp.length;
    }
    return i;
}

std::string to_valid_utf8(std::string_view text) {
    std::string valid;
    valid.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const CodePoint cp = decode_at(text, i);
        if (cp.value == invalid)
            valid += "\uFFFD";
        else
            valid.append(text.substr(i, cp.length));
        i += cp.length;
    }
    return valid;
}

bool has_visible_text(std::string_view text) {
    return skip_white(text, 0) < text.size();
}

std::string_view trim_white_space(std::string_view text) {
    const std::size_t start = skip_white(text, 0);
    std::size_t end = start;
    for (std::size_t i = start; i < text.size();) {
        const CodePoint cp = decode_at(text, i);
        i += cp.length;
        if (!is_white_space(cp.value))
            end = i;
    }
    return text.substr(start, end - start);
}

} // namespace qc::text
