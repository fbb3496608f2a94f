/*
 * Checks the table behind AudioLayout: a named layout fixes both its channel count and its speaker
 * order, while an unknown layout carries only a count. Two spot checks pin single positions, since
 * matching sizes alone would not reveal a swapped order.
 */
#include "qc/records.hpp"

#include <gtest/gtest.h>

namespace {

using qc::AudioLayout;
using K = AudioLayout::Kind;

TEST(AudioLayout, NamedLayoutsFixCountAndOrder) {
    struct Case {
        K kind;
        std::uint16_t channels;
    };
    for (const Case c : {Case{K::Mono, 1},
                         {K::Stereo, 2},
                         {K::Surround2_1, 3},
                         {K::Surround3_0, 3},
                         {K::Quad, 4},
                         {K::Surround4_0, 4},
                         {K::Surround5_0, 5},
                         {K::Surround5_1, 6},
                         {K::Surround7_1, 8},
                         {K::Surround7_1SurroundFirst, 8}}) {
        AudioLayout layout(c.kind);
        EXPECT_EQ(layout.channel_count(), c.channels);
        EXPECT_EQ(layout.channel_order().size(), c.channels);
    }
    // Indexes count from 0, so the LFE is the fourth channel of 5.1.
    EXPECT_EQ(AudioLayout(K::Surround5_1).channel_order()[3], qc::SpeakerPosition::Lfe);
    EXPECT_EQ(AudioLayout(K::Surround7_1SurroundFirst).channel_order()[4],
              qc::SpeakerPosition::SideLeft);
}

TEST(AudioLayout, UnknownLayoutsAreEqualOnlyWithTheSameCount) {
    EXPECT_EQ(AudioLayout::unknown(3), AudioLayout::unknown(3));
    EXPECT_NE(AudioLayout::unknown(3), AudioLayout::unknown(4));
    // Both sides have two channels, so a bare count never passes for a named layout.
    EXPECT_NE(AudioLayout::unknown(2), AudioLayout(K::Stereo));
    EXPECT_EQ(AudioLayout::unknown(12).channel_count(), 12);
    EXPECT_TRUE(AudioLayout::unknown(12).channel_order().empty());
}

} // namespace
