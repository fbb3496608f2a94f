// The texts an update server hands us: the manifest, and the Base64 signature file inside it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qc/updater/manifest.hpp"
#include "qc/updater/minisign.hpp"
#include "qc/updater/version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)qc::updater::parse_manifest(text, "linux-x86_64");
    (void)qc::updater::parse_version(text);
    if (auto decoded = qc::updater::decode_base64(text)) {
        (void)qc::updater::parse_signature(*decoded);
    }
    if (auto signature = qc::updater::parse_signature(text)) {
        (void)qc::updater::signed_version(signature->trusted_comment);
    }
    (void)qc::updater::parse_public_key(text);
    return 0;
}
