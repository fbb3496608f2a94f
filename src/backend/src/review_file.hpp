#pragma once
// Writing the review so that it is either wholly there or not changed at all: a ".tmp" file
// beside the target, written and flushed to disk, renamed over the target, the folder synced.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qc/expected.hpp"

namespace qc::backend {

inline constexpr std::string_view kChooseMarkdownName = "Choose a .md filename for the review.";
inline constexpr std::string_view kInvalidSavePath = "Invalid save path.";

// The suggested name of the review of the movie at `movie`: its stem and "-qc.md"; nothing when
// the path has no last component.
std::optional<std::string> suggested_review_name(const std::filesystem::path& movie);

// Checks the chosen path and writes `text` there byte for byte. The file gets the permissions an
// ordinary new file gets (0666 less the umask). Errors: kChooseMarkdownName, kInvalidSavePath,
// the system's text (creating or writing the temporary file), "failed to persist temporary
// file: " and the system's text (the rename). No temporary file is left on any failure.
qc::Result<void> write_review_file(const std::filesystem::path& chosen, std::string_view text);

} // namespace qc::backend
