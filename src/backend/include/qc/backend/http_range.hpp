#pragma once
// The HTTP Range header of a media request, read the way RFC 9110 writes byte ranges:
// "bytes=" and a comma-separated list of "first-last", "first-" and "-suffix" ranges.
// A pure function of the header's bytes and the resource's size; it never touches a file.

#include <cstdint>
#include <string_view>
#include <vector>

#include "qc/expected.hpp"

namespace qc::backend {

// One satisfiable range: `length` bytes from `start`, already clipped to the size.
struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeError {
    Invalid,   // not "bytes=", a range without "-", a number that is not digits, last < first
    NoOverlap, // every range starts at or beyond the size (or asks for a 0-byte suffix)
};

// The satisfiable ranges of `header` over a resource of `size` bytes, in the header's order,
// neither merged nor sorted. An empty header, or one that lists no range ("bytes=", "bytes=,"),
// gives no range. Ranges that lie wholly beyond the size are left out; when that leaves none
// of a non-empty list, the answer is NoOverlap.
qc::expected<std::vector<ByteRange>, RangeError> parse_http_range(std::string_view header,
                                                                  std::uint64_t size);

} // namespace qc::backend
