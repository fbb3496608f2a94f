#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

namespace qc::updater {

// Updates travel over HTTPS only; the scheme is case-insensitive.
inline bool is_https_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    return url.size() > scheme.size() &&
           std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace qc::updater
