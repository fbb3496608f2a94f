// The bit reader that the container reader and the parameter sets read untrusted bytes with.
#include "qc/bit_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BitReader, ReadsExpGolombCodesWithinBounds) {
    // ue: 1 → 0, 010 → 1, 011 → 2, 00100 → 3, 00111 → 6; then 7 bits of padding.
    const Bytes codes = {0b10100110, 0b01000011, 0b10000000};
    qc::BitReader r(codes);
    for (std::uint32_t expected : {0u, 1u, 2u, 3u, 6u})
        EXPECT_EQ(*r.ue(), expected);
    EXPECT_FALSE(r.ue()); // only zeros left: the code never ends
    EXPECT_FALSE(r.bits(1));

    qc::BitReader s(codes);
    for (std::int64_t expected : {0, 1, -1, 2, -3})
        EXPECT_EQ(*s.se(), expected);

    // 31 leading zeros is the longest code (2^32 − 2); 32 is refused.
    const Bytes longest = {0, 0, 0, 1, 0xff, 0xff, 0xff, 0xfe};
    EXPECT_EQ(*qc::BitReader(longest).ue(), 0xfffffffeu);
    const Bytes too_long = {0, 0, 0, 0, 0x80, 0, 0, 0, 0};
    EXPECT_FALSE(qc::BitReader(too_long).ue());

    qc::BitReader bounded(Bytes{0xab});
    EXPECT_FALSE(bounded.bits(9));
    EXPECT_FALSE(bounded.bits(1)); // stays failed
}

} // namespace
