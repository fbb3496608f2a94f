// The Range parser on arbitrary header bytes: the first 8 bytes pick the resource size, the
// rest is the header. Every range it answers must lie inside the size and be non-empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "qc/backend/http_range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t resource = 0;
    if (size >= sizeof resource) {
        std::memcpy(&resource, data, sizeof resource);
        data += sizeof resource;
        size -= sizeof resource;
        // Small sizes are where the edges are; keep most inputs there.
        if (resource & 1)
            resource = (resource >> 1) % 4096;
    }
    const std::string_view header(reinterpret_cast<const char*>(data), size);
    const auto ranges = qc::backend::parse_http_range(header, resource);
    if (!ranges)
        return 0;
    for (const auto& range : *ranges) {
        if (range.length == 0 && resource != 0)
            std::abort();
        if (range.start > resource || range.length > resource - range.start)
            std::abort();
    }
    return 0;
}
