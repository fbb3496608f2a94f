#pragma once
// Writing the review so that it is either wholly there or not changed at all: a file beside the
// target, written and flushed to disk, then put in the target's place at once, the folder synced.
// The file has no name while it is written (O_TMPFILE), so a program killed meanwhile leaves
// nothing; where the file system cannot do that, it is a ".tmp" file renamed over the target.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "qc/expected.hpp"

namespace qc::backend {

inline constexpr std::string_view kChooseMarkdownName = "Choose a .md filename for the review.";
inline constexpr std::string_view kInvalidSavePath = "Invalid save path.";

// The suggested name of the review of the movie at `movie`: its stem and "-qc.md"; nothing when
// the path has no last component.
std::optional<std::string> suggested_review_name(const std::filesystem::path& movie);

// Checks the chosen path and writes `text` there byte for byte. A review that replaces a file
// takes that file's permission bits; a new one gets those an ordinary new file gets (0666 less
// the umask). Errors: kChooseMarkdownName, kInvalidSavePath, the system's text (creating or
// writing the temporary file), "failed to persist temporary file: " and the system's text
// (putting it in place). No temporary file is left on any failure.
qc::Result<void> write_review_file(const std::filesystem::path& chosen, std::string_view text);

// The way taken where unnamed files cannot be made: a ".tmp" file named at once, renamed over
// `target` in `folder`. `permissions`: those of the replaced file, or nothing for a new file's.
qc::Result<void> write_review_through_named_file(const std::filesystem::path& folder,
                                                 const std::filesystem::path& target,
                                                 std::string_view text,
                                                 std::optional<mode_t> permissions);

} // namespace qc::backend
