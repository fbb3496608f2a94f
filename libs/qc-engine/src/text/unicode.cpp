/*
 * Walks UTF-8 text one decoded code point at a time to skip, trim or repair it. Each loop advances
 * by the length decode_at reports, so an index that starts on a character boundary stays on one.
 */
#include "text/unicode.hpp"

#include <cstddef>

#include "qc/unicode.hpp"

namespace qc::text {
namespace {

using unicode::CodePoint;
using unicode::decode_at;
using unicode::is_white_space;
constexpr char32_t invalid = unicode::kInvalid;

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
    // Only a first estimate: U+FFFD takes three bytes, so replacements can make the result longer
    // than the input.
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
    return unicode::has_visible_text(text);
}

std::string_view trim_white_space(std::string_view text) {
    const std::size_t start = skip_white(text, 0);
    // Starting at `start` makes text of nothing but white space come out empty.
    std::size_t end = start;
    // `end` moves only past visible characters, so inner white space stays: " a b " gives start 1,
    // end 4 and "a b".
    for (std::size_t i = start; i < text.size();) {
        const CodePoint cp = decode_at(text, i);
        i += cp.length;
        if (!is_white_space(cp.value))
            end = i;
    }
    return text.substr(start, end - start);
}

} // namespace qc::text
