// Checked arithmetic: every size, offset and count from the file goes through these.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace isobmff::detail {

__extension__ typedef __int128 int128;
__extension__ typedef unsigned __int128 uint128;

inline std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return std::nullopt;
    return r;
}

inline std::int64_t saturate_i64(int128 v) {
    if (v > std::numeric_limits<std::int64_t>::max())
        return std::numeric_limits<std::int64_t>::max();
    if (v < std::numeric_limits<std::int64_t>::min())
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Floor division for a positive divisor.
inline int128 floor_div(int128 a, int128 b) {
    int128 q = a / b;
    if ((a % b != 0) && (a < 0))
        --q;
    return q;
}

} // namespace isobmff::detail
