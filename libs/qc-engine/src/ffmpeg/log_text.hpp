// Text helpers for FFmpeg's log: UTF-8 checks and Unicode white space.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/unicode.hpp"

namespace qc::ffmpeg_log {

using text::has_visible_text;
using text::to_valid_utf8;
using text::trim_white_space;

// The first word after the first occurrence of `key` in `line`: leading white space skipped, the
// word ending at the next white space or the end of the line. Nothing when the key does not occur
// or no word follows it.
std::optional<std::string_view> field_word(std::string_view line, std::string_view key);

} // namespace qc::ffmpeg_log
