// Untrusted ProRes samples through the frame container and header parser and the decoded-memory
// estimate. The decoder itself is libavcodec's and not fuzzed here.
#include "qc/prores.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (auto header = qc::parse_prores_frame(bytes))
        (void)qc::prores_decoded_memory_estimate(*header);
    (void)qc::parse_prores_frame_header(bytes);
    return 0;
}
