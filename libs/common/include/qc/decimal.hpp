#pragma once
// Strict decimal numbers from untrusted text (logs, HTTP headers).

#include <cstdint>
#include <optional>
#include <string_view>

namespace qc {

// One or more digits and nothing else, at most `limit`; no sign, no blanks.
inline std::optional<std::uint64_t> parse_decimal(std::string_view digits,
                                                  std::uint64_t limit = UINT64_MAX) {
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace qc
