/*
 * Finds the end of an HTTP request's head in raw bytes, judges whether the request has a body to
 * refuse, and takes the path out of its first line. The head that whole_request_head() cuts out is
 * what the other two functions can read: a request line, then header lines. Most of the work is
 * done on views into the caller's bytes, so these must stay in place while a returned view is
 * used; the path is returned as a copy. Nothing is kept between calls.
 */
#include "qc/shell/request_head.hpp"

#include <algorithm>
#include <cstddef>

namespace qc::shell {
namespace {

constexpr unsigned kBadRequest = 400;
constexpr unsigned kContentTooLarge = 413;

// Header names and transfer codings are matched whatever their case (ASCII only).
bool same_token(std::string_view a, std::string_view b) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trimmed(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    // Some character other than a blank exists by now, so the second search cannot fail. For " a "
    // both searches give 1, and the length is 1 + 1 - 1 = 1.
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

} // namespace

// No value means that the blank line has not arrived yet and more bytes are needed. Line breaks
// before the request are skipped, and the blank line itself is left out: "GET / HTTP/1.1\r\n\r\n"
// has its first line feed at 15 and gives 16 bytes.
std::optional<std::string_view> whole_request_head(std::string_view bytes) {
    std::size_t start = bytes.find_first_not_of("\r\n");
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    for (std::size_t at = bytes.find('\n', start); at != std::string_view::npos;
         at = bytes.find('\n', at + 1)) {
        std::string_view rest = bytes.substr(at + 1);
        if (rest.starts_with("\n") || rest.starts_with("\r\n")) {
            return bytes.substr(start, at + 1 - start);
        }
    }
    return std::nullopt;
}

// Answers the status to refuse with, or no value when the request has no body. Framing that is
// contradictory or malformed gives 400; a readable body gives 413, however small.
std::optional<unsigned> request_body_refusal(std::string_view header) {
    std::optional<std::string_view> length; // digits, without leading zeros
    std::optional<std::string_view> last_coding;
    bool unreadable = false;
    bool in_framing = false; // the line before was a Content-Length or Transfer-Encoding
    // Starting at the first line feed skips the request line. When the last line has no line feed,
    // `end` is npos: substr() stops at the end of the text and the loop ends after that line.
    std::size_t next = header.find('\n');
    while (next != std::string_view::npos && next + 1 < header.size()) {
        std::size_t end = header.find('\n', next + 1);
        std::string_view line = header.substr(next + 1, end - next - 1);
        next = end;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // A line that starts with a space goes on the value above: on a length or a coding, it
        // makes one we cannot trust.
        if (line.starts_with(' ') || line.starts_with('\t')) {
            unreadable = unreadable || in_framing;
            continue;
        }
        std::size_t colon = line.find(':');
        std::string_view name = line.substr(0, colon);
        std::string_view bare_name = name.substr(0, name.find_last_not_of(" \t") + 1);
        in_framing =
            colon != std::string_view::npos &&
            (same_token(bare_name, "Content-Length") || same_token(bare_name, "Transfer-Encoding"));
        if (!in_framing) {
            continue;
        }
        // A space before the colon leaves it in doubt which header this is.
        unreadable = unreadable || bare_name.size() != name.size();
        std::string_view value = trimmed(line.substr(colon + 1));
        if (same_token(bare_name, "Transfer-Encoding")) {
            // Without a comma rfind() gives npos, and adding 1 wraps to 0, so the whole value is
            // taken; "gzip, chunked" gives "chunked". A later Transfer-Encoding line replaces the
            // coding of an earlier one.
            last_coding = trimmed(value.substr(value.rfind(',') + 1));
            continue;
        }
        bool digits =
            !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
        // Lengths are compared as text, so a huge one cannot overflow. "05" and "5" both become
        // "5" and agree, "5" and "6" contradict each other, and "000" becomes empty, which stands
        // for no body.
        std::string_view number =
            value.substr(std::min(value.find_first_not_of('0'), value.size()));
        unreadable = unreadable || !digits || (length && *length != number);
        length = number;
    }
    // Only a body whose last coding is chunked has an end that can be found.
    if (unreadable || (last_coding && !same_token(*last_coding, "chunked"))) {
        return kBadRequest;
    }
    if (last_coding || (length && !length->empty())) {
        return kContentTooLarge;
    }
    return std::nullopt;
}

std::string request_target_path(std::string_view header) {
    std::string_view line = header.substr(0, header.find_first_of("\r\n"));
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return {};
    }
    std::string_view target = line.substr(space + 1);
    target = target.substr(0, target.find(' '));
    if (std::size_t scheme = target.find("://");
        !target.starts_with('/') && scheme != std::string_view::npos) {
        std::size_t path = target.find_first_of("/?", scheme + 3);
        target = path == std::string_view::npos ? "/" : target.substr(path);
        if (target.starts_with('?')) {
            return "/";
        }
    }
    // Forms without a path, such as "*", give an empty string. Percent escapes in a path are
    // returned undecoded.
    if (!target.starts_with('/')) {
        return {};
    }
    return std::string(target.substr(0, target.find('?')));
}

} // namespace qc::shell
