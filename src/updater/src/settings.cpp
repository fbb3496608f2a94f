#include "qc/updater/settings.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "qc/backend/maker.hpp"

namespace qc::updater {

Settings compiled_settings() {
    constexpr std::string_view endpoint = QC_UPDATER_ENDPOINT;
    Settings settings;
    settings.endpoint =
        endpoint.empty() ? std::string(qc::maker::kUpdateManifest) : std::string(endpoint);
    settings.pubkey = QC_UPDATER_PUBKEY;
    settings.require_signed_version = true;
    settings.install_mode = InstallMode::Passive;
    return settings;
}

bool channel_ready(const Settings& settings) {
    return std::any_of(settings.pubkey.begin(), settings.pubkey.end(),
                       [](unsigned char c) { return !std::isspace(c); });
}

} // namespace qc::updater
