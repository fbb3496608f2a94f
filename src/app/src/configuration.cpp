#include "qc/app/configuration.hpp"

#include <regex>

#include "qc/backend/maker.hpp"

#ifndef QC_UPDATER_PUBKEY
#define QC_UPDATER_PUBKEY ""
#endif

namespace qc::app {

const std::vector<std::string> kGrantedPluginCommands = {
    "plugin:app|version",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:process|restart",
    "plugin:resources|close",
    "plugin:updater|check",
    "plugin:updater|download_and_install",
};

const std::vector<std::string> kProgramCommands = {
    "open_movie",
    "inspect_samples",
    "scan_movie",
    "identify_movie",
    "prepare_playback",
    "save_review",
    "cancel_scan",
    "cancel_playback_preparation",
    "open_ffmpeg_install_help",
    "update_channel_ready",
};

bool is_semantic_version(std::string_view version) {
    static const std::regex pattern(
        R"((0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
        R"((-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?)");
    return std::regex_match(version.begin(), version.end(), pattern);
}

Configuration make_configuration(const qc::shell::AssetMap& page,
                                 const qc::shell::AssetMap& icons) {
    Configuration c;
    c.product_name = kProductName;
    c.version = kVersion;
    c.identifier = kIdentifier;
    c.window.label = kMainWindowLabel;
    c.window.url = "index.html";
    c.window.title = kProductName;
    c.window.width = 1080;
    c.window.height = 800;
    c.window.min_width = 560;
    c.window.min_height = 420;
    c.content_security_policy = kContentSecurityPolicy;
    c.dev_url = "http://localhost:1422/";
    c.frontend_dist = "../dist";
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"};
    c.updater.endpoints = {std::string(qc::maker::kUpdateManifest)};
    c.updater.pubkey = QC_UPDATER_PUBKEY;
    c.permissions.window_label = kMainWindowLabel;
    c.permissions.origin = qc::shell::kPageOrigin;
    c.permissions.plugin_commands = kGrantedPluginCommands;
    c.permissions.app_commands = kProgramCommands;
    std::string package_name(kProductName);
    for (char& ch : package_name) {
        ch = ch == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    c.package = {std::string(kProductName), std::string(kVersion), std::string(kProductName),
                 std::string(qc::maker::kCompanyName), package_name};
    c.assets = &page;
    c.icons = &icons;
    // The fixed values cannot fail these checks; a failure is a programming error.
    if (!is_semantic_version(c.version) || !c.dev_url.starts_with("http://")) {
        std::abort();
    }
    return c;
}

qc::shell::Settings shell_settings(const Configuration& c) {
    qc::shell::Settings s;
    s.product_name = c.product_name;
    s.version = c.package.version;
    s.window = c.window;
    s.content_security_policy = c.content_security_policy;
    s.assets = c.assets;
    s.permissions = c.permissions;
    if (c.icons != nullptr) {
        for (const char* name : {"/32x32.png", "/128x128.png", "/128x128@2x.png"}) {
            if (const qc::shell::Asset* icon = c.icons->find(name)) {
                s.icons.push_back(icon->bytes);
            }
        }
    }
    return s;
}

} // namespace qc::app
