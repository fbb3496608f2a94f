/*
 * Finds the word that follows a key in a log line and returns it as a view into the caller's text,
 * valid only as long as that text.
 */
#include "ffmpeg/log_text.hpp"

#include "text/unicode.hpp"

namespace qc::ffmpeg_log {

std::optional<std::string_view> field_word(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::size_t start = text::skip_white(line, at + key.size());
    const std::size_t end = text::skip_visible(line, start);
    if (end == start)
        return std::nullopt;
    return line.substr(start, end - start);
}

} // namespace qc::ffmpeg_log
