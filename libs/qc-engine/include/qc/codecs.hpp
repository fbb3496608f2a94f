// The built-in decoders (libavcodec) are opened when first used, not when the program starts.
#pragma once

#include <string>

#include "qc/expected.hpp"

namespace qc {

// Opens the decoder libraries now, on the calling thread, unless that is done already; the
// program calls it in the background once its window is up, so a first open does not wait.
// Fails with "libavcodec could not be opened: " (or libavutil) and the loader's reason when
// they cannot be opened; every decode then fails with that text after its own step.
qc::expected<void, std::string> load_codecs();

} // namespace qc
