#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qc/expected.hpp"

namespace qc::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease; // dot-separated identifiers; empty for a release
    std::string build;                   // build metadata; ignored by precedence

    // Precedence: numbers first, a pre-release below its release, identifiers compared
    // numerically when both are numbers, numbers below text, more identifiers above fewer.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// Strict: no leading "v", no leading zeros in numbers, no empty identifiers.
qc::expected<Version, std::string> parse_version(std::string_view text);

} // namespace qc::updater
