/*
 * Cuts a container's payload into child boxes and builds the error sentences for box problems. The
 * splitter walks the payload header by header and returns views into the caller's bytes, so those
 * bytes must outlive the boxes. The lookup then searches such a list and returns a pointer into
 * it, which is valid only while that vector stays alive and unchanged.
 */
#include "box.hpp"

#include "byte_reader.hpp"

namespace isobmff::detail {

std::string quoted(FourCC type) {
    std::string text(1, '\'');
    text += type.printable();
    text += '\'';
    return text;
}

std::string truncated(FourCC type) {
    return "The " + quoted(type) + " box is truncated.";
}

std::string unsupported_version(FourCC type, unsigned version) {
    return "The " + quoted(type) + " box has version " + std::to_string(version) +
           ", which is not supported.";
}

std::string missing_child(FourCC parent, FourCC child) {
    return "The " + quoted(parent) + " box has no " + quoted(child) + " box.";
}

std::string duplicate_child(FourCC parent, FourCC child) {
    return "The " + quoted(parent) + " box holds more than one " + quoted(child) + " box.";
}

qc::Result<std::vector<Box>> children(FourCC parent, std::span<const std::uint8_t> payload,
                                      std::uint64_t payload_offset, int depth) {
    // The depth is only compared here, so callers must count it up as they descend; 16 passes and
    // 17 fails.
    if (depth > kMaxBoxDepth)
        return qc::fail("The boxes are nested more than " + std::to_string(kMaxBoxDepth) +
                        " levels deep.");
    std::vector<Box> boxes;
    std::size_t pos = 0;
    while (pos < payload.size()) {
        std::size_t left = payload.size() - pos;
        if (left < 8) {
            bool zeros = true;
            for (std::size_t i = pos; i < payload.size(); ++i)
                zeros = zeros && payload[i] == 0;
            if (zeros)
                break;
            return qc::fail("The " + quoted(parent) + " box ends with a truncated box header.");
        }
        const std::uint8_t* p = payload.data() + pos;
        std::uint64_t size = load_u32(p);
        FourCC type(load_u32(p + 4));
        std::uint32_t header = 8;
        if (size == 1) {
            if (left < 16)
                return qc::fail("The " + quoted(type) + " box header is truncated.");
            size = load_u64(p + 8);
            header = 16;
        } else if (size == 0) {
            size = left;
        }
        // This also guarantees that each turn advances by at least 8 bytes, so the loop ends, and
        // that the payload length below cannot wrap.
        if (size < header)
            return qc::fail("The " + quoted(type) + " box has an invalid size of " +
                            std::to_string(size) + " bytes.");
        // Comparing with the bytes left avoids computing pos + size, which a 64-bit size could
        // overflow.
        if (size > left)
            return qc::fail("The " + quoted(type) + " box is larger than its parent " +
                            quoted(parent) + " box.");
        // With payload_offset 100, pos 24, an 8-byte header and size 20, the box starts at file
        // offset 124 and its payload is the 12 bytes from position 32.
        boxes.push_back(Box{type, payload_offset + pos, header,
                            payload.subspan(pos + header, std::size_t(size) - header)});
        pos += std::size_t(size);
    }
    return boxes;
}

qc::Result<const Box*> unique_child(FourCC parent, const std::vector<Box>& boxes, FourCC type) {
    const Box* found = nullptr;
    for (const Box& b : boxes) {
        if (b.type != type)
            continue;
        if (found)
            return qc::fail(duplicate_child(parent, type));
        found = &b;
    }
    return found;
}

} // namespace isobmff::detail
