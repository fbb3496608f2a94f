#pragma once
// Minisign signatures: the public key and signature files, and their verification.
//
// A public key file is an untrusted comment line and the Base64 of "Ed", an 8-byte key id and
// the 32-byte Ed25519 key. A signature file is an untrusted comment line, the Base64 of the
// algorithm ("ED": the signed message is the file's BLAKE2b-512 hash; "Ed", the legacy form:
// the file itself), the key id and the 64-byte signature, then a "trusted comment: " line and
// the Base64 of a global signature over the signature bytes followed by the trusted comment.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qc/expected.hpp"

namespace qc::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false; // "ED" (BLAKE2b-512 of the file) or "Ed" (the file itself)
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Reads the text of a public key file.
qc::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view file_text);
// Reads the text of a signature file.
qc::expected<MinisignSignature, std::string> parse_signature(std::string_view file_text);

// Standard Base64 with padding; no line breaks or blanks inside.
qc::expected<std::string, std::string> decode_base64(std::string_view text);

// The version a trusted comment names: the one whitespace-separated word "version:X" among its
// words gives X. None when no word names a version; an error when several do.
qc::expected<std::optional<std::string>, std::string>
signed_version(std::string_view trusted_comment);

// Checks `data` against the signature: same key id, valid signature, valid global signature.
// With `required_version`, the trusted comment must name exactly that version.
qc::expected<void, std::string> verify(std::span<const std::uint8_t> data,
                                       const MinisignSignature& signature,
                                       const MinisignPublicKey& key,
                                       std::optional<std::string_view> required_version);

} // namespace qc::updater
