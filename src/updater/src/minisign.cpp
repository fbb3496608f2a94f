/*
 * Reads Minisign public keys and signatures and checks data against them with libsodium. The
 * parsers split the text into lines, decode the Base64 ones and cut the bytes at fixed offsets
 * into key id and key or signature. verify() then works through a fixed order: key id, signature
 * over the data, global signature over the trusted comment, and last the version named in that
 * comment. The comment is used for a decision only after its signature has matched.
 */
#include "qc/updater/minisign.hpp"

#include <cstring>
#include <vector>

#include <sodium.h>

#include "sodium_init.hpp"

namespace qc::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kVersionField = "version:";

// The lines of a text file, "\n" or "\r\n" ended; a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = end == text.npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

// N comes from the destination array. Nothing is checked here: callers must first make sure that
// bytes holds at least offset + N bytes.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes, std::size_t offset) {
    std::memcpy(out.data(), bytes.data() + offset, N);
}

} // namespace

qc::expected<std::string, std::string> decode_base64(std::string_view text) {
    ensure_sodium();
    // Four characters carry three bytes; the extra 3 leave room for an incomplete last group. The
    // string is cut to the real length after decoding.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are skipped, so spaces and line breaks are refused. Given an end pointer,
    // libsodium may succeed after stopping at a foreign character; comparing end with the end of
    // the text catches that.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return qc::unexpected(std::string("not valid Base64"));
    }
    out.resize(length);
    return out;
}

qc::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view file_text) {
    auto bad = [](std::string_view why) {
        return qc::unexpected("The update public key is not a Minisign public key: " +
                              std::string(why));
    };
    auto lines = lines_of(file_text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
        return bad("expected a comment line and a key line");
    }
    auto bytes = decode_base64(lines[1]);
    if (!bytes) {
        return bad("the key line is " + bytes.error());
    }
    // 42 bytes: the algorithm at 0, the key id at 2 and the key at 10. This exact size check is
    // what keeps the two copies below in bounds, as 10 + 32 = 42.
    if (bytes->size() != 2 + 8 + 32 || !bytes->starts_with("Ed")) {
        return bad("the key line is not an Ed25519 key");
    }
    MinisignPublicKey key;
    copy_into(key.key_id, *bytes, 2);
    copy_into(key.key, *bytes, 10);
    return key;
}

qc::expected<MinisignSignature, std::string> parse_signature(std::string_view file_text) {
    auto bad = [](std::string_view why) {
        return qc::unexpected("The update signature is not a Minisign signature: " +
                              std::string(why));
    };
    auto lines = lines_of(file_text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix)) {
        return bad("expected four lines: two comments, each followed by a signature");
    }
    auto sig = decode_base64(lines[1]);
    // 74 bytes: two for the algorithm, eight for the key id and 64 for the signature, which starts
    // at 10.
    if (!sig || sig->size() != 2 + 8 + 64) {
        return bad("the signature line is malformed");
    }
    MinisignSignature out;
    // Case matters: "ED" signs a hash of the file, "Ed" the file itself. verify() picks the
    // message by this flag.
    if (sig->starts_with("ED")) {
        out.prehashed = true;
    } else if (!sig->starts_with("Ed")) {
        return bad("unknown signature algorithm");
    }
    copy_into(out.key_id, *sig, 2);
    copy_into(out.signature, *sig, 10);
    // Stored without its prefix, because the global signature covers only the text after it.
    // Trimming or changing it here would make that check fail.
    out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    auto global = decode_base64(lines[3]);
    if (!global || global->size() != 64) {
        return bad("the global signature line is malformed");
    }
    copy_into(out.global_signature, *global, 0);
    return out;
}

// Looks for a word starting with "version:" among words separated by spaces or tabs. "file:a
// version:1.2.0" gives "1.2.0"; a comment without such a word gives an empty optional, which is
// not an error.
qc::expected<std::optional<std::string>, std::string>
signed_version(std::string_view trusted_comment) {
    std::optional<std::string> found;
    auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t i = 0;
    while (i < trusted_comment.size()) {
        while (i < trusted_comment.size() && is_blank(trusted_comment[i])) {
            ++i;
        }
        std::size_t start = i;
        while (i < trusted_comment.size() && !is_blank(trusted_comment[i])) {
            ++i;
        }
        std::string_view word = trusted_comment.substr(start, i - start);
        if (word.starts_with(kVersionField)) {
            // Two versions are refused even when they are equal, so there is never a choice of
            // which one counts.
            if (found) {
                return qc::unexpected(
                    std::string("The update signature names more than one version."));
            }
            found = std::string(word.substr(kVersionField.size()));
        }
    }
    return found;
}

qc::expected<void, std::string> verify(std::span<const std::uint8_t> data,
                                       const MinisignSignature& signature,
                                       const MinisignPublicKey& key,
                                       std::optional<std::string_view> required_version) {
    ensure_sodium();
    // The id only tells which key was meant and gives a clearer message; the proof is in the
    // signature checks that follow.
    if (signature.key_id != key.key_id) {
        return qc::unexpected(
            std::string("The update was signed with another key than this program trusts."));
    }
    // Declared outside the branch because message may point into it until the signature is
    // checked.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<const std::uint8_t> message = data;
    if (signature.prehashed) {
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        message = digest;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0) {
        return qc::unexpected(std::string("The update’s signature does not match its file."));
    }
    // The global signature is made over the 64 signature bytes followed directly by the trusted
    // comment. This ties the comment to this one signature, so it cannot be moved to another file.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return qc::unexpected(
            std::string("The update signature’s trusted comment has been altered."));
    }
    // Without a required version the comment's content is not looked at.
    if (required_version) {
        auto named = signed_version(signature.trusted_comment);
        if (!named) {
            return qc::unexpected(named.error());
        }
        if (!*named) {
            return qc::unexpected(std::string("The update signature names no version."));
        }
        // Compared as text and not by version order, so "1.2.0" and "1.2.0+a" do not match
        // although they rank the same.
        if (**named != *required_version) {
            return qc::unexpected("The update signature is for version " + **named +
                                  ", not for the announced " + std::string(*required_version) +
                                  ".");
        }
    }
    return {};
}

} // namespace qc::updater
