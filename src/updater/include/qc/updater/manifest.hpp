#pragma once
// The update manifest the release host serves:
//   {"version": "0.5.0", "notes": "…", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<Base64 of .minisig>"}}}
// "notes" and "pub_date" may be absent or null; the rest is required.

#include <optional>
#include <string>
#include <string_view>

#include "qc/expected.hpp"
#include "qc/updater/version.hpp"

namespace qc::updater {

struct ManifestEntry {
    std::string version_text; // as announced
    Version version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;       // https only
    std::string signature; // Base64 of the Minisign signature file
    std::string raw_json;  // the whole manifest text as received
};

// This build's key in "platforms", e.g. "linux-x86_64".
std::string_view platform_key();

// Reads the manifest and picks the entry for `platform`.
qc::expected<ManifestEntry, std::string> parse_manifest(std::string_view json_text,
                                                        std::string_view platform);

} // namespace qc::updater
