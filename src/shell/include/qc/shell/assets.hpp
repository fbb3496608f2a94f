#pragma once
// Files compiled into the program: a read-only map from absolute path to bytes,
// generated at build time by qc-embed-assets.

#include <span>
#include <string_view>

namespace qc::shell {

struct Asset {
    std::string_view path; // "/index.html"
    std::string_view mime;
    std::span<const unsigned char> bytes;
};

struct AssetMap {
    std::span<const Asset> files; // sorted by path
    // Content-security-policy hash sources ("'sha256-…'") of the script modules.
    std::span<const std::string_view> script_hashes;

    const Asset* find(std::string_view path) const;
};

} // namespace qc::shell
