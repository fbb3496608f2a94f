// Appends JSON values to one growing text. No DOM: the record writers emit keys and punctuation
// themselves, in their fixed order, and call these for the values.
#pragma once

#include "qc/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qc::json {

// A finite double as JavaScript writes it (shortest round-trip digits, "1e+21" style exponents);
// NaN and ±inf as null.
void append_double(std::string& out, double value);
void append_unsigned(std::string& out, std::uint64_t value);
void append_u128(std::string& out, u128 value);
// A JSON string. Quotes, backslashes and control characters are escaped; valid UTF-8 passes
// through; each ill-formed UTF-8 sequence (maximal subpart) becomes U+FFFD.
void append_string(std::string& out, std::string_view text);

inline void append_bool(std::string& out, bool value) {
    out += value ? "true" : "false";
}
inline void append_null(std::string& out) {
    out += "null";
}

inline void append_optional_double(std::string& out, const std::optional<double>& value) {
    if (value)
        append_double(out, *value);
    else
        append_null(out);
}

template <class T> void append_optional_unsigned(std::string& out, const std::optional<T>& value) {
    if (value)
        append_unsigned(out, *value);
    else
        append_null(out);
}

inline void append_optional_string(std::string& out, const std::optional<std::string>& value) {
    if (value)
        append_string(out, *value);
    else
        append_null(out);
}

} // namespace qc::json
