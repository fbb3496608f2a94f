#pragma once
// Paths as the user sees them: the last component, its stem and extension, and text made
// from the path's bytes. A path ending in "/", "/." is read as naming its last real component;
// one ending in ".." or at the root has no last component.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qc::backend {

// The bytes of the path's last component, or nothing ("/", "..", "a/..", ".").
std::optional<std::string> last_component(const std::filesystem::path& path);

// The text after the last dot of the last component; nothing without a dot, and for a name
// whose only dot is its first character.
std::optional<std::string> path_extension(const std::filesystem::path& path);

// The last component without its final extension (the part before the last dot, except that a
// name whose only dot is its first character is taken whole).
std::optional<std::string> path_stem(const std::filesystem::path& path);

// UTF-8 text from arbitrary bytes: every ill-formed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The movie's name in error texts: its last component, or the whole path without one.
std::string movie_display_name(const std::filesystem::path& path);

bool ascii_iequals(std::string_view a, std::string_view b);

} // namespace qc::backend
