// libcurl is opened the first time a transfer needs it (curl_library.cpp).
#pragma once

#include <string>

namespace qc::updater {

// Why libcurl could not be opened; empty when it was (opens it if no transfer has yet).
std::string http_client_error();

} // namespace qc::updater
