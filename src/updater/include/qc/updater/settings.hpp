#pragma once
// The updater's settings, compiled into the program (qc/update_channel.hpp, which the
// configuration reads too).

#include <string>

namespace qc::updater {

// How an update is installed. Passive: without asking, showing only the download's progress.
enum class InstallMode { Passive };

struct Settings {
    std::string endpoint;               // the manifest's HTTPS address
    std::string pubkey;                 // Base64 of a Minisign public key file; blank: no updates
    bool require_signed_version = true; // the signature's trusted comment must name the version
    InstallMode install_mode = InstallMode::Passive;
};

// This build's settings: the maker's manifest unless the build names another endpoint, the
// build's key (empty by default), signed versions required.
Settings compiled_settings();

// True when the key is a text with at least one non-blank character (Unicode white space is blank).
bool channel_ready(const Settings& settings);

} // namespace qc::updater
