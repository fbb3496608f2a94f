/*
 * Fills the updater settings from constants compiled into the program, requiring a signed version,
 * and tells whether a key set can be used for updates.
 */
#include "qc/updater/settings.hpp"

#include "qc/update_channel.hpp"

namespace qc::updater {

Settings compiled_settings() {
    Settings settings;
    settings.endpoint = qc::update_channel::kEndpoint;
    settings.pubkey = qc::update_channel::kPublicKey;
    settings.require_signed_version = true;
    settings.install_mode = InstallMode::Passive;
    return settings;
}

bool channel_ready(const Settings& settings) {
    return qc::update_channel::key_is_set(settings.pubkey);
}

} // namespace qc::updater
