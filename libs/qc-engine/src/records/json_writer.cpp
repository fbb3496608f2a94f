#include "records/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace qc::json {

void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        append_null(out);
        return;
    }
    // Shortest round-trip digits in scientific form ("-1.2345e+02"), then laid out the way
    // JavaScript's Number-to-String does, so the page sees the text its own writer would make.
    char sci[32];
    const auto [sci_end, ec] =
        std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    if (ec != std::errc{}) { // cannot happen for a finite double in 32 bytes
        append_null(out);
        return;
    }
    const char* p = sci;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[20];
    int k = 0;
    for (; p < sci_end && *p != 'e'; ++p)
        if (*p != '.')
            digits[k++] = *p;
    // p is at the 'e'; a sign and at least two digits follow.
    const bool negative_exponent = p[1] == '-';
    int exponent = 0;
    for (const char* e = p + 2; e < sci_end; ++e)
        exponent = exponent * 10 + (*e - '0');
    if (negative_exponent)
        exponent = -exponent;
    const std::string_view d(digits, static_cast<std::size_t>(k));
    const int n = exponent + 1; // position of the decimal point relative to the digits

    if (k <= n && n <= 21) {
        out += d;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += d.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += d.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += d;
    } else {
        out += d[0];
        if (k > 1) {
            out += '.';
            out += d.substr(1);
        }
        out += n - 1 < 0 ? "e-" : "e+";
        append_unsigned(out, static_cast<std::uint64_t>(std::abs(n - 1)));
    }
}

void append_unsigned(std::string& out, std::uint64_t value) {
    char buffer[20];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_u128(std::string& out, u128 value) {
    char buffer[40]; // 2^128 - 1 has 39 digits
    char* p = buffer + sizeof buffer;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    out.append(p, buffer + sizeof buffer);
}

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at text[i] (lead byte at least 0x80), or, when it is
// ill-formed, 0 and in `skip` the length of its maximal subpart, which one U+FFFD replaces.
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& skip) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            second_low = 0xA0; // overlong
        else if (lead == 0xED)
            second_high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            second_low = 0x90; // overlong
        else if (lead == 0xF4)
            second_high = 0x8F; // above U+10FFFF
    } else {
        skip = 1;
        return 0;
    }
    std::size_t matched = 1;
    while (matched < length && i + matched < text.size()) {
        const unsigned char c = byte(i + matched);
        const bool ok = matched == 1 ? c >= second_low && c <= second_high : is_continuation(c);
        if (!ok)
            break;
        ++matched;
    }
    if (matched == length)
        return length;
    skip = matched;
    return 0;
}

} // namespace

void append_string(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        // Copy the longest run of printable ASCII that needs no escape in one step.
        std::size_t run = i;
        while (run < text.size()) {
            const auto c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
                break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size())
            break;

        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t skip = 0;
            if (const std::size_t length = utf8_sequence(text, i, skip)) {
                out.append(text.data() + i, length);
                i += length;
            } else {
                out += kReplacement;
                i += skip;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
        ++i;
    }
    out += '"';
}

} // namespace qc::json
