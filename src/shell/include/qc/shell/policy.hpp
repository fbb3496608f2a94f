#pragma once
// Pure pieces of the shell's security: the content security policy it sends with
// the page, the compiled permission check, and the paths of a drop.

#include <string>
#include <string_view>
#include <vector>

namespace qc::shell {

// The policy as sent: `base` with `media_origin` added to media-src (when not
// empty) and a script-src of 'self' plus the hash sources.
std::string compose_policy(std::string_view base, const std::vector<std::string>& script_hashes,
                           std::string_view media_origin);

struct PermissionSet {
    std::string window_label;                 // the one window allowed to call ("main")
    std::string origin;                       // the one page origin allowed ("qc-app://localhost")
    std::vector<std::string> plugin_commands; // granted "plugin:…" commands
    std::vector<std::string> app_commands;    // the program's own commands

    // Empty when the call may go on; otherwise the refusal's text.
    std::string refusal(std::string_view window_label, std::string_view origin,
                        std::string_view command) const;
};

// "scheme://host[:port]" of an absolute address, empty when it has none.
std::string origin_of(std::string_view uri);

// Local file paths of a dropped URI list; URIs that are not local files are dropped.
std::vector<std::string> paths_from_uris(const std::vector<std::string>& uris);

} // namespace qc::shell
