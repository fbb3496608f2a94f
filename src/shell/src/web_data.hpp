#pragma once
// Where the web view keeps its data (local storage among it) and its cache: folders named by the
// program's identifier under the user's XDG data and cache homes, whatever the executable's file
// is called, so that a renamed copy of the program sees the same stored choices.

#include <filesystem>
#include <string_view>

#include <webkit2/webkit2.h>

#include "qc/expected.hpp"

namespace qc::shell {

// Whether `name` can name one folder: not empty, not "." or "..", no "/" and no NUL.
bool is_folder_name(std::string_view name);

// Earlier builds let WebKit name the data folder after the executable (data home / program
// name). When the identifier's folder does not exist yet and the program name's holds WebKit's
// storage, copies it into place (through a temporary folder renamed at the end), so that stored
// choices carry over; the old folder stays as it was. Answers whether it copied, or why the copy
// failed (the identifier's folder is then still absent).
qc::expected<bool, std::string> adopt_previous_web_data(const std::filesystem::path& data_home,
                                                        std::string_view identifier,
                                                        std::string_view program_name);

// A web context whose data and cache live under the identifier's folders; the data of the
// executable's earlier folder is carried over first (a failure is reported on standard error).
WebKitWebContext* new_web_context(std::string_view identifier);

} // namespace qc::shell
