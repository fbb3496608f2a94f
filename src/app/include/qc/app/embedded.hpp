#pragma once
// Files compiled into the program at build time.

#include "qc/shell/assets.hpp"

namespace qc::app {

const qc::shell::AssetMap& page_assets(); // the page built from web/
const qc::shell::AssetMap& icon_assets(); // icons/: 32x32.png, 128x128.png, ...

} // namespace qc::app
