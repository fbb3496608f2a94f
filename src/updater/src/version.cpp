/*
 * Parses semantic versions and puts them in order. parse_version() cuts the text from the back,
 * first build, then prerelease, then the three numbers, and rejects whatever breaks the rules. The
 * comparison relies on that: it treats numeric identifiers as text of known length, which works
 * only because leading zeros were refused. Build metadata is stored but plays no part in the
 * order.
 */
#include "qc/updater/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace qc::updater {
namespace {

// Empty text is not a number. The ranges are compared directly, so the locale has no influence.
bool is_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

// Refuses leading zeros, so "0" passes and "01" does not. A number too large for 64 bits fails
// through from_chars and does not wrap around.
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) {
        return false;
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && end == s.data() + s.size();
}

// Returns at least one part, and keeps empty ones: "" gives one empty part and "1..2" gives three.
// The callers' checks then reject those. The parts are views into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? s.npos : at - start));
        if (at == std::string_view::npos) {
            return parts;
        }
        start = at + 1;
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_num = is_digits(a);
    bool b_num = is_digits(b);
    if (a_num && b_num) {
        // Both free of leading zeros (checked when parsed), so length orders first.
        if (a.size() != b.size()) {
            // "9" is less than "10" because it is shorter. Working on the text also orders numbers
            // too long for any integer type.
            return a.size() <=> b.size();
        }
        return a.compare(b) <=> 0;
    }
    if (a_num != b_num) {
        // A numeric identifier ranks below one with letters: 1.0.0-1 comes before 1.0.0-alpha.
        return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

} // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch);
        c != 0) {
        return c;
    }
    if (a.prerelease.empty() || b.prerelease.empty()) {
        // A release ranks above its prereleases. For 1.0.0-rc against 1.0.0 this compares false
        // with true, which gives less.
        return a.prerelease.empty() <=> b.prerelease.empty();
    }
    std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(a.prerelease[i], b.prerelease[i]); c != 0) {
            return c;
        }
    }
    // When all shared identifiers are equal, the longer list is greater: 1.0.0-rc comes before
    // 1.0.0-rc.1.
    return a.prerelease.size() <=> b.prerelease.size();
}

qc::expected<Version, std::string> parse_version(std::string_view text) {
    auto bad = [&] {
        return qc::unexpected("“" + std::string(text) + "” is not a semantic version");
    };
    Version v;
    std::string_view rest = text;
    // The build part must go first because it may contain hyphens itself. In "1.2.3-rc.1+b-7" it
    // is "b-7", which leaves "1.2.3-rc.1" for the next step.
    if (auto plus = rest.find('+'); plus != rest.npos) {
        std::string_view build = rest.substr(plus + 1);
        for (std::string_view id : split(build, '.')) {
            if (!is_identifier(id)) {
                return bad();
            }
        }
        v.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // The first hyphen starts the prerelease; later ones belong to its identifiers, as in
    // "1.0.0-x-y".
    if (auto dash = rest.find('-'); dash != rest.npos) {
        for (std::string_view id : split(rest.substr(dash + 1), '.')) {
            // Leading zeros are refused only in purely numeric identifiers: "01" is bad, "0a" is
            // fine.
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) {
                return bad();
            }
            v.prerelease.emplace_back(id);
        }
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
        !parse_number(core[2], v.patch)) {
        return bad();
    }
    return v;
}

} // namespace qc::updater
