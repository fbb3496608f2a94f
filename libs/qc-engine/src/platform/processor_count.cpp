/*
 * Turns the standard library's 0, meaning an unknown count, into an empty optional.
 */
#include "platform/processor_count.hpp"

#include <thread>

namespace qc::platform {

std::optional<unsigned> processor_count() {
    const unsigned count = std::thread::hardware_concurrency();
    if (count == 0)
        return std::nullopt;
    return count;
}

} // namespace qc::platform
