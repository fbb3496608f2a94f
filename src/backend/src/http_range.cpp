/*
 * Turns a Range header into start and length pairs that lie within a file of the given size.
 * Elements are taken one by one between commas; a malformed one fails the whole header, while one
 * that lies beyond the file is dropped and remembered. An empty header gives no ranges and no
 * error.
 */
#include "qc/backend/http_range.hpp"

#include "qc/decimal.hpp"

#include <optional>

namespace qc::backend {
namespace {

constexpr std::string_view kUnit = "bytes=";

// Optional white space around list elements and around the "-".
std::string_view trim(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

qc::expected<std::vector<ByteRange>, RangeError> parse_http_range(std::string_view header,
                                                                  std::uint64_t size) {
    std::vector<ByteRange> ranges;
    if (header.empty())
        return ranges;
    if (!header.starts_with(kUnit))
        return qc::unexpected(RangeError::Invalid);
    std::string_view rest = header.substr(kUnit.size());
    bool beyond_size = false;
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view element = trim(rest.substr(0, comma));
        // Empty list elements are skipped, so "bytes=,0-1" gives one range and "bytes=" alone
        // gives none.
        if (!element.empty()) {
            const std::size_t dash = element.find('-');
            if (dash == std::string_view::npos)
                return qc::unexpected(RangeError::Invalid);
            const std::string_view first_text = trim(element.substr(0, dash));
            const std::string_view last_text = trim(element.substr(dash + 1));
            if (first_text.empty()) {
                // "-N": the last N bytes.
                const auto suffix = qc::parse_decimal(last_text);
                if (!suffix)
                    return qc::unexpected(RangeError::Invalid);
                // The last zero bytes select nothing, which counts as lying outside the file.
                if (*suffix == 0) {
                    beyond_size = true;
                } else {
                    // A suffix longer than the file means all of it: "-500" of 200 bytes gives
                    // start 0, length 200. For an empty file the length is 0, which the caller
                    // must be ready for.
                    const std::uint64_t length = *suffix < size ? *suffix : size;
                    ranges.push_back({size - length, length});
                }
            } else {
                const auto first = qc::parse_decimal(first_text);
                if (!first)
                    return qc::unexpected(RangeError::Invalid);
                std::optional<std::uint64_t> last;
                if (!last_text.empty()) {
                    last = qc::parse_decimal(last_text);
                    if (!last || *last < *first)
                        return qc::unexpected(RangeError::Invalid);
                }
                if (*first >= size) {
                    beyond_size = true;
                } else {
                    // The test above ensures size is at least 1, so size - 1 cannot wrap. With
                    // size 1000, "990-2000" ends at 999 and gives start 990, length 10.
                    const std::uint64_t end = last && *last < size - 1 ? *last : size - 1;
                    ranges.push_back({*first, end - *first + 1});
                }
            }
        }
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    // One range that fits is enough to succeed; NoOverlap is for a header whose well-formed
    // elements all missed the file.
    if (ranges.empty() && beyond_size)
        return qc::unexpected(RangeError::NoOverlap);
    return ranges;
}

} // namespace qc::backend
