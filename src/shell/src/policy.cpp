/*
 * Text rules for the page and its callers: a content security policy is extended with script
 * hashes and the media origin, a command is checked against the window, origin and permission
 * lists, and URIs are cut down to origins or local paths. The functions change no shared state and
 * hand refusals back as text.
 */
#include "qc/shell/policy.hpp"

#include <algorithm>

#include <glib.h>

namespace qc::shell {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

// The base is split at semicolons and rejoined with "; ", dropping empty directives. With hash H
// and media origin O, "script-src 'self';; media-src 'self'" becomes "script-src 'self' H;
// media-src 'self' O".
std::string compose_policy(std::string_view base, const std::vector<std::string>& script_hashes,
                           std::string_view media_origin) {
    std::string out;
    bool has_script_src = false;
    std::size_t start = 0;
    while (start <= base.size()) {
        std::size_t end = base.find(';', start);
        if (end == std::string_view::npos) {
            end = base.size();
        }
        std::string directive(trim(base.substr(start, end - start)));
        start = end + 1;
        if (directive.empty()) {
            continue;
        }
        // This view points into `directive`, so it must not be read once text has been appended,
        // which may move the string.
        std::string_view name = std::string_view(directive).substr(0, directive.find(' '));
        if (name == "media-src" && !media_origin.empty()) {
            directive += " ";
            directive += media_origin;
        } else if (name == "script-src") {
            has_script_src = true;
            for (const auto& h : script_hashes) {
                directive += " " + h;
            }
        }
        if (!out.empty()) {
            out += "; ";
        }
        out += directive;
    }
    // A script-src directive takes the place of default-src for scripts, so hashes alone would
    // shut out script files from the page's own origin.
    if (!has_script_src && !script_hashes.empty()) {
        out += "; script-src 'self'";
        for (const auto& h : script_hashes) {
            out += " " + h;
        }
    }
    return out;
}

// An empty result means the command is allowed. Window and origin are checked first, so a caller
// that fails there is not told whether the command exists.
std::string PermissionSet::refusal(std::string_view label, std::string_view caller_origin,
                                   std::string_view command) const {
    std::string cmd(command);
    if (label != window_label || caller_origin != origin) {
        return "Command " + cmd + " not allowed on window \"" + std::string(label) +
               "\" with origin " + (caller_origin.empty() ? "(none)" : std::string(caller_origin));
    }
    if (contains(plugin_commands, command) || contains(app_commands, command)) {
        return {};
    }
    if (command.starts_with("plugin:")) {
        return "Command " + cmd + " not allowed by the permission set";
    }
    return "Command " + cmd + " not found";
}

std::string origin_of(std::string_view uri) {
    auto scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
        return {};
    }
    auto host_end = uri.find_first_of("/?#", scheme_end + 3);
    return std::string(uri.substr(0, host_end));
}

std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        if (uri.empty() || uri.front() == '#') { // text/uri-list comment lines
            continue;
        }
        gchar* host = nullptr;
        // Gives NULL for anything but a valid file URI; such an entry is left out and the rest
        // still count.
        gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        // A file on another host is no local path.
        if (path != nullptr && (host == nullptr || g_strcmp0(host, "localhost") == 0)) {
            paths.emplace_back(path);
        }
        g_free(path);
        g_free(host);
    }
    return paths;
}

} // namespace qc::shell
