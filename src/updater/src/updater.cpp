/*
 * Checks for, downloads, verifies and installs updates. check() fetches the manifest and returns
 * an Update only for a newer version; download_and_install() takes that Update, loads its file
 * into memory, passes it through verify_update() and only then writes it over the program. Both
 * turn down unusable key settings before they touch the network. Failures come back as messages,
 * but a stop request is an error in check() and the outcome Cancelled in download_and_install().
 */
#include "qc/updater/updater.hpp"

#include "http.hpp"
#include "qc/updater/manifest.hpp"
#include "qc/updater/minisign.hpp"
#include "qc/updater/version.hpp"
#include "url.hpp"

namespace qc::updater {
namespace {

// The setting is Base64 around the whole key file. It is unwrapped here, and parse_public_key()
// then decodes the key line inside, so there are two layers.
qc::expected<MinisignPublicKey, std::string> configured_key(const Settings& settings) {
    if (!channel_ready(settings)) {
        return qc::unexpected(std::string("This build has no update key: in-app updates are off."));
    }
    auto text = decode_base64(settings.pubkey);
    if (!text) {
        return qc::unexpected("The update public key is " + text.error() + ".");
    }
    return parse_public_key(*text);
}

} // namespace

qc::expected<std::optional<Update>, std::string>
check(const Settings& settings, std::string_view current_version,
      std::optional<std::chrono::milliseconds> timeout, std::stop_token stop) {
    if (!is_https_url(settings.endpoint)) {
        return qc::unexpected("The update endpoint is not HTTPS: " + settings.endpoint);
    }
    // The key is not used in this function; testing it now avoids offering an update that could
    // not be verified later.
    if (auto key = configured_key(settings); !key) {
        return qc::unexpected(key.error());
    }
    // Parsed before the fetch, so a bad version of our own is reported without any network
    // traffic.
    auto current = parse_version(current_version);
    if (!current) {
        return qc::unexpected("This program’s version is bad: " + current.error());
    }
    FetchOptions options;
    options.timeout = timeout;
    options.max_bytes = kMaxManifestBytes;
    options.stop = std::move(stop);
    auto fetched = fetch(settings.endpoint, options);
    if (!fetched) {
        return qc::unexpected("Could not fetch the update manifest: " + fetched.error());
    }
    if (fetched->cancelled) {
        return qc::unexpected(std::string("The update check was stopped."));
    }
    auto entry = parse_manifest(fetched->body, platform_key());
    if (!entry) {
        return qc::unexpected(entry.error());
    }
    // The same or an older version gives an empty optional, meaning that there is nothing to
    // update; it is not an error. With 1.2.0 running, 1.2.0 and 1.1.9 both end here.
    if (!(entry->version > *current)) {
        return std::optional<Update>{};
    }
    // Keeps the manifest's version as text, since verify_update() compares exactly this text with
    // the signed one.
    return std::optional<Update>{Update{
        .current_version = std::string(current_version),
        .version = entry->version_text,
        .date = entry->pub_date,
        .body = entry->notes,
        .raw_json = entry->raw_json,
        .download_url = entry->url,
        .signature = entry->signature,
    }};
}

qc::expected<void, std::string> verify_update(const Settings& settings, const Update& update,
                                              std::span<const std::uint8_t> bytes) {
    auto key = configured_key(settings);
    if (!key) {
        return qc::unexpected(key.error());
    }
    // Like the key, the signature is a whole Minisign file wrapped in Base64.
    auto text = decode_base64(update.signature);
    if (!text) {
        return qc::unexpected("The update signature is " + text.error() + ".");
    }
    auto signature = parse_signature(*text);
    if (!signature) {
        return qc::unexpected(signature.error());
    }
    // Requiring the announced version stops a correctly signed older file from being passed off as
    // a new one. The view points into update, which outlives the call to verify().
    std::optional<std::string_view> required;
    if (settings.require_signed_version) {
        required = update.version;
    }
    return verify(bytes, *signature, *key, required);
}

qc::expected<InstallOutcome, std::string>
download_and_install(const Settings& settings, const Update& update,
                     const std::filesystem::path& program, const DownloadEvents& events,
                     std::stop_token stop, const DownloadOptions& download) {
    // A build without a usable key refuses before spending a download on it.
    if (auto key = configured_key(settings); !key) {
        return qc::unexpected(key.error());
    }
    FetchOptions options;
    options.timeout = download.timeout;
    options.stall_limit = download.stall_limit;
    options.max_bytes = kMaxUpdateBytes;
    // Copied and not moved, because the token is asked again after verification.
    options.stop = stop;
    // The callbacks capture events by reference; that holds because fetch() returns before this
    // function does.
    options.on_start = [&](std::optional<std::uint64_t> length) {
        if (events.started) {
            events.started(length);
        }
    };
    options.on_chunk = [&](std::span<const std::uint8_t> chunk) {
        if (events.progress) {
            // Reports the size of this chunk, not a running total; the listener has to add them
            // up.
            events.progress(chunk.size());
        }
    };
    auto fetched = fetch(update.download_url, options);
    if (!fetched) {
        return qc::unexpected("Could not download the update: " + fetched.error());
    }
    if (fetched->cancelled) {
        return InstallOutcome::Cancelled;
    }
    // Means only that the download is complete: verification and installation can still fail after
    // it.
    if (events.finished) {
        events.finished();
    }
    // A view of the downloaded body without a copy, so fetched must stay alive and unchanged until
    // the installation is done. The bytes verified are thus the very bytes installed.
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(fetched->body.data()),
                                        fetched->body.size());
    if (auto verified = verify_update(settings, update, bytes); !verified) {
        return qc::unexpected(verified.error());
    }
    // Last chance to cancel: the installation gets no stop token and runs to its end.
    if (stop.stop_requested()) {
        return InstallOutcome::Cancelled;
    }
    if (auto installed = install_program_file(program, bytes); !installed) {
        return qc::unexpected(installed.error());
    }
    return InstallOutcome::Installed;
}

} // namespace qc::updater
