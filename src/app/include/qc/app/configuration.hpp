#pragma once
// The application configuration, compiled into the program: identity, the one
// window, the content security policy, build and bundle settings, the updater's
// settings, the permission set and the embedded page files.

#include <string>
#include <string_view>
#include <vector>

#include "qc/expected.hpp"
#include "qc/shell/shell.hpp"

namespace qc::app {

inline constexpr std::string_view kVersion = "0.4.0";
inline constexpr std::string_view kIdentifier = "com.morbakuvet.qc";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kDevUrl = "http://localhost:1422/";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; img-src 'self' data:; "
    "media-src "
    "'self' qc-media: http://qc-media.localhost; object-src 'none'; base-uri 'none'";

struct PackageInfo {
    std::string name;
    std::string version;
    std::string description;
    std::string authors;
    std::string package_name; // lower case
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey; // Base64 Minisign public key; empty: no in-app updates
    bool require_signed_version = true;
    std::string windows_install_mode = "passive";
};

struct Configuration {
    std::string product_name;
    std::string version;
    std::string identifier;
    qc::shell::WindowSettings window;
    std::string content_security_policy;
    std::string dev_url;       // only a development build would use it
    std::string frontend_dist; // the page folder whose files are embedded
    std::vector<std::string> bundle_icons;
    UpdaterSettings updater;
    qc::shell::PermissionSet permissions;
    PackageInfo package;
    const qc::shell::AssetMap* assets = nullptr;
    const qc::shell::AssetMap* icons = nullptr;
};

// The seven shell commands the page may call, and the program's ten commands.
extern const std::vector<std::string> kGrantedPluginCommands;
extern const std::vector<std::string> kProgramCommands;

// True when `version` is a semantic version (major.minor.patch[-pre][+build]).
bool is_semantic_version(std::string_view version);

// The values parsed while the configuration is built. The program's are fixed and parse; other
// values are for tests of the failure path.
struct ParsedValues {
    std::string_view version = kVersion;
    std::string_view dev_url = kDevUrl;
    std::string_view window_label = kMainWindowLabel;
};

// The configuration over the given embedded files (the page, the icons folder), or the reason
// one of the parsed values is not valid.
qc::expected<Configuration, std::string> make_configuration(const qc::shell::AssetMap& page,
                                                            const qc::shell::AssetMap& icons,
                                                            const ParsedValues& values = {});

// What the shell runs with.
qc::shell::Settings shell_settings(const Configuration& configuration);

} // namespace qc::app
