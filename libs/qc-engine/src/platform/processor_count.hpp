// How many processors the system offers, for sizing decode work.
#pragma once

#include <optional>

namespace qc::platform {

// The number of processors the operating system reports; nothing when it cannot tell.
std::optional<unsigned> processor_count();

} // namespace qc::platform
