// Text helpers for FFmpeg's log: UTF-8 checks and Unicode white space.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qc::ffmpeg_log {

// `text` with every byte that does not belong to well-formed UTF-8 (overlong forms, surrogates
// and values past U+10FFFF included) replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Whether the text holds a character outside the Unicode White_Space set.
bool has_visible_text(std::string_view text);

// `text` without the Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// The first word after the first occurrence of `key` in `line`: leading white space skipped, the
// word ending at the next white space or the end of the line. Nothing when the key does not occur
// or no word follows it.
std::optional<std::string_view> field_word(std::string_view line, std::string_view key);

} // namespace qc::ffmpeg_log
