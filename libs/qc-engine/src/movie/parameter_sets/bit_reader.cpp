/*
 * Strips the escape bytes from H.264 and H.265 NAL payloads and words the error for an unreadable
 * field.
 */
#include "movie/parameter_sets/bit_reader.hpp"

namespace qc::parameter_sets {

std::vector<std::uint8_t> unescape_rbsp(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out;
    out.reserve(payload.size());
    int zeros = 0;
    for (std::uint8_t b : payload) {
        if (zeros >= 2 && b == 0x03) {
            // Without this reset, 00 00 03 03 would lose both 03 bytes, not just the first.
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

std::string truncated(const char* field) {
    return std::string("The parameter set is malformed or cut short at ") + field + ".";
}

} // namespace qc::parameter_sets
