// libcurl is opened the first time a transfer needs it (curl_library.cpp).
#pragma once

#include <string>

#include "qc/expected.hpp"

namespace qc::updater {

// Opens libcurl now unless that is done already. Fails with "libcurl could not be opened: "
// and the loader's reason; every transfer then fails too.
qc::expected<void, std::string> load_http_client();

} // namespace qc::updater
