// Builds AudioSpecificConfig bytes field by field, for the tests of its reader and of the
// engine's AAC readers.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace aac_fields {

using Field = std::pair<std::uint32_t, unsigned>; // value, bit count
using Fields = std::vector<Field>;

inline Fields operator+(Fields a, const Fields& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Packs fields most significant bit first, zero-padding the last byte.
inline std::vector<std::uint8_t> pack(const Fields& fields) {
    std::vector<std::uint8_t> bytes;
    unsigned used = 0;
    for (const auto& [value, count] : fields) {
        for (unsigned i = count; i-- > 0; ++used) {
            if (used % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1u)
                bytes.back() |= static_cast<std::uint8_t>(0x80u >> (used % 8));
        }
    }
    return bytes;
}

// audioObjectType, with the escape for types above 30.
inline Fields type(std::uint32_t t) {
    return t < 31 ? Fields{{t, 5}} : Fields{{31, 5}, {t - 32, 6}};
}
// Object type, sampling-frequency index and channel configuration.
inline Fields head(std::uint32_t t, std::uint32_t index, std::uint32_t channels) {
    return type(t) + Fields{{index, 4}, {channels, 4}};
}
// GASpecificConfig: frameLengthFlag, dependsOnCoreCoder (0), extensionFlag (0).
inline Fields ga(bool short_frames = false) {
    return {{short_frames, 1}, {0, 1}, {0, 1}};
}
// Explicit SBR (5) or PS (29): 24 kHz core, stereo, 48 kHz output, AAC-LC core.
inline Fields explicit_extension(std::uint32_t t) {
    return head(t, 6, 2) + Fields{{3, 4}} + type(2) + ga();
}
// The backward-compatible sync extension announcing SBR at 48 kHz.
inline Fields sync_sbr() {
    return Fields{{0x2b7, 11}} + type(5) + Fields{{1, 1}, {3, 4}};
}
// A program configuration with one front channel pair and a comment of `comment` bytes, of
// which `present` follow. It comes after 16 bits of header and GASpecificConfig.
inline Fields pce(std::uint32_t comment, std::uint32_t present) {
    Fields f = {{0, 4},      {1, 2}, {3, 4}, // tag, object type, frequency index
                {1, 4},      {0, 4}, {0, 4}, // front, side, back elements
                {0, 2},      {0, 3}, {0, 4}, // lfe, assoc data, coupling elements
                {0, 3},                      // no mixdowns
                {1, 1},      {0, 4},         // the front element: a pair
                {0, 1},                      // byte alignment: 16 + 39 bits so far
                {comment, 8}};
    for (std::uint32_t i = 0; i < present; ++i)
        f.push_back({'x', 8});
    return f;
}

inline std::vector<std::uint8_t> lc(std::uint32_t index, std::uint32_t channels) {
    return pack(head(2, index, channels) + ga());
}

} // namespace aac_fields
