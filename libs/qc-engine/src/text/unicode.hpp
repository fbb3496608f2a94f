// Unicode helpers for text that comes from outside: files, FFmpeg's log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qc::text {

// `text` with every byte that does not belong to well-formed UTF-8 (overlong forms, surrogates
// and values past U+10FFFF included) replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Whether the text holds a character outside the Unicode White_Space set.
bool has_visible_text(std::string_view text);

// `text` without the Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Index of the first character at or after `i` that is not Unicode white space.
std::size_t skip_white(std::string_view text, std::size_t i);
// Index of the first Unicode white space character at or after `i` (the end when none).
std::size_t skip_visible(std::string_view text, std::size_t i);

} // namespace qc::text
