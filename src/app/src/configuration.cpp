/*
 * Checks three parsed values, fills the one Configuration record from them and from fixed product
 * constants, then reduces that record to what the shell needs. make_configuration stops at the
 * first value that fails and returns a sentence quoting it, so no record is built from a refused
 * value. shell_settings repeats none of those checks. The record holds the page and icon maps by
 * pointer, so both must outlive it.
 */
#include "qc/app/configuration.hpp"

#include <algorithm>
#include <cctype>

#include "qc/product.hpp"
#include "qc/update_channel.hpp"

namespace qc::app {

// Both command lists are filled during static initialization. make_configuration copies them, so
// calling it from another file's static initializer could find them still empty.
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

namespace {

// A numeric core part: digits without a leading zero.
bool numeric_part(std::string_view s) {
    // The empty test comes first because front() needs a character. "0" and "10" pass, "04" does
    // not; the digits are never converted, so a long number cannot overflow.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           (s.size() == 1 || s.front() != '0');
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
bool identifiers(std::string_view s) {
    std::size_t start = 0;
    while (true) {
        std::size_t end = s.find('.', start);
        // A trailing dot leaves start equal to the size, where substr gives an empty view instead
        // of throwing. So "rc." fails on its second pass, while "rc.1" passes as "rc" and "1".
        std::string_view id = s.substr(start, end == std::string_view::npos ? end : end - start);
        if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
            })) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

// A window label: letters, digits, "-", "/", ":" and "_", at least one.
bool is_window_label(std::string_view label) {
    return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
        // The cast matters: isalnum is undefined for negative values, which a plain char can hold
        // for non-ASCII bytes.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
               c == '_';
    });
}

// An http or https address with a host.
bool is_web_address(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (url.starts_with(scheme)) {
            std::string_view rest = url.substr(scheme.size());
            return !rest.empty() && rest.front() != '/' &&
                   rest.find_first_of(" \t\r\n") == std::string_view::npos;
        }
    }
    return false;
}

} // namespace

bool is_semantic_version(std::string_view version) {
    // "1.2.3-rc.1+b5" splits into core "1.2.3" and rest "-rc.1+b5". With neither sign present the
    // core is the whole text and rest is empty.
    std::string_view core = version.substr(0, version.find_first_of("-+"));
    std::string_view rest = version.substr(core.size());
    std::size_t dot1 = core.find('.');
    std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || !numeric_part(core.substr(0, dot1)) ||
        !numeric_part(core.substr(dot1 + 1, dot2 - dot1 - 1)) ||
        !numeric_part(core.substr(dot2 + 1))) {
        return false;
    }
    std::size_t plus = rest.find('+');
    // When not empty, pre starts with the hyphen that substr(1) drops, because a rest that starts
    // with "+" makes pre empty. A bare "1.2.3-" fails on the empty identifier.
    std::string_view pre = rest.substr(0, plus);
    if (!pre.empty() && !identifiers(pre.substr(1))) {
        return false;
    }
    return plus == std::string_view::npos || identifiers(rest.substr(plus + 1));
}

qc::expected<Configuration, std::string> make_configuration(const qc::shell::AssetMap& page,
                                                            const qc::shell::AssetMap& icons,
                                                            const ParsedValues& values) {
    if (!is_semantic_version(values.version)) {
        return qc::unexpected("invalid version “" + std::string(values.version) +
                              "”: not a semantic version");
    }
    if (!is_web_address(values.dev_url)) {
        return qc::unexpected("invalid development address “" + std::string(values.dev_url) +
                              "”: not an http or https address");
    }
    if (!is_window_label(values.window_label)) {
        return qc::unexpected("invalid window label “" + std::string(values.window_label) +
                              "”: only letters, digits, -, /, : and _ may be used");
    }
    Configuration c;
    c.product_name = qc::product::kName;
    c.version = values.version;
    c.identifier = kIdentifier;
    c.window.label = values.window_label;
    c.window.url = "index.html";
    c.window.title = qc::product::kName;
    c.window.width = 1080;
    c.window.height = 800;
    c.window.min_width = 560;
    c.window.min_height = 420;
    c.content_security_policy = kContentSecurityPolicy;
    c.dev_url = values.dev_url;
    c.frontend_dist = "../dist";
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"};
    c.updater.endpoints = {std::string(qc::update_channel::kEndpoint)};
    c.updater.pubkey = qc::update_channel::kPublicKey;
    // Must stay the same label as c.window.label, or the permissions would name a different
    // window.
    c.permissions.window_label = values.window_label;
    c.permissions.origin = qc::shell::kPageOrigin;
    c.permissions.plugin_commands = kGrantedPluginCommands;
    c.permissions.app_commands = kProgramCommands;
    std::string package_name(qc::product::kName);
    for (char& ch : package_name) {
        ch = ch == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    // Filled by position, and all five members are strings, so a swapped pair would still compile.
    // The product name serves as both name and description.
    c.package = {std::string(qc::product::kName), c.version, std::string(qc::product::kName),
                 std::string(qc::maker::kCompanyName), package_name};
    c.assets = &page;
    c.icons = &icons;
    return c;
}

qc::shell::Settings shell_settings(const Configuration& c) {
    qc::shell::Settings s;
    s.product_name = c.product_name;
    s.identifier = c.identifier;
    // Taken from the package, so changing c.version after the record is built does not reach the
    // shell.
    s.version = c.package.version;
    s.window = c.window;
    s.content_security_policy = c.content_security_policy;
    s.assets = c.assets;
    s.permissions = c.permissions;
    if (c.icons != nullptr) {
        for (const char* name : {"/32x32.png", "/128x128.png", "/128x128@2x.png"}) {
            // These lookup keys start with a slash, unlike the bundle_icons paths. An icon that is
            // not found is skipped without an error.
            if (const qc::shell::Asset* icon = c.icons->find(name)) {
                s.icons.push_back(icon->bytes);
            }
        }
    }
    return s;
}

} // namespace qc::app
