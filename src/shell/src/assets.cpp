/*
 * Finds an embedded file by binary search; `files` must be sorted by path, or existing entries can
 * be missed.
 */
#include "qc/shell/assets.hpp"

#include <algorithm>

namespace qc::shell {

const Asset* AssetMap::find(std::string_view path) const {
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const Asset& a, std::string_view p) { return a.path < p; });
    return it != files.end() && it->path == path ? &*it : nullptr;
}

} // namespace qc::shell
