/*
 * Checks the AudioSpecificConfig parser against configurations packed bit by bit with the
 * aac_fields helpers, so that each test states the fields instead of raw bytes. The first two
 * tests cover the full parser, on plain AAC-LC and on both ways of announcing SBR and PS. The last
 * one runs the head parser and the full parser on the same bytes to show where they differ: the
 * head parser accepts data that ends early, provided its leading fields are complete.
 */
#include "isobmff/audio_specific_config.hpp"

#include "audio_specific_config_fields.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace aac_fields;

TEST(AudioSpecificConfig, ReadsTheFieldsOfPlainAacLc) {
    // Type 2 in 5 bits, index 3 and channels 2 in 4 bits each, then three zero bits: 00010 0011
    // 0010 000 is 0x11 0x90. Comparing lc() with it checks the packing helper too.
    const std::vector<std::uint8_t> stereo48k = {0x11, 0x90};
    EXPECT_EQ(lc(3, 2), stereo48k);
    auto c = isobmff::parse_audio_specific_config(stereo48k);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->audio_object_type, 2);
    EXPECT_EQ(c->sampling_frequency_index, 3);
    EXPECT_EQ(c->sampling_frequency, 48000u);
    EXPECT_EQ(c->channel_configuration, 2);
    EXPECT_TRUE(c->has_ga_specific_config);
    EXPECT_FALSE(c->sbr_present || c->ps_present || c->frame_length_flag ||
                 c->depends_on_core_coder);

    auto short_frames = isobmff::parse_audio_specific_config(pack(head(2, 4, 6) + ga(true)));
    ASSERT_TRUE(short_frames);
    EXPECT_EQ(short_frames->sampling_frequency, 44100u);
    EXPECT_EQ(short_frames->channel_configuration, 6);

    // Index 15 is the escape for a rate outside the table: the rate itself follows in 24 bits,
    // ahead of the channel configuration.
    auto explicit_rate = isobmff::parse_audio_specific_config(
        pack(type(2) + Fields{{15, 4}, {44056, 24}, {2, 4}} + ga()));
    ASSERT_TRUE(explicit_rate);
    EXPECT_EQ(explicit_rate->sampling_frequency_index, 15);
    EXPECT_EQ(explicit_rate->sampling_frequency, 44056u);
}

TEST(AudioSpecificConfig, ReadsExplicitAndBackwardCompatibleSbrAndPs) {
    auto he = isobmff::parse_audio_specific_config(pack(explicit_extension(5)));
    ASSERT_TRUE(he) << he.error();
    // With explicit signalling the extension's type is reported as the object type and the AAC-LC
    // core separately.
    EXPECT_EQ(he->audio_object_type, 5);
    EXPECT_EQ(he->core_object_type, 2);
    EXPECT_TRUE(he->sbr_present);
    EXPECT_FALSE(he->ps_present);
    EXPECT_EQ(he->sampling_frequency, 24000u);
    EXPECT_EQ(he->extension_sampling_frequency, 48000u);

    auto ps = isobmff::parse_audio_specific_config(pack(explicit_extension(29)));
    ASSERT_TRUE(ps) << ps.error();
    EXPECT_TRUE(ps->sbr_present && ps->ps_present);

    // AAC-LC, then the sync extension for SBR, then 0x548 announcing PS.
    auto compatible = isobmff::parse_audio_specific_config(
        pack(head(2, 6, 2) + ga() + sync_sbr() + Fields{{0x548, 11}, {1, 1}}));
    ASSERT_TRUE(compatible) << compatible.error();
    // Here the leading type stays 2, since SBR and PS are announced only after the core
    // configuration.
    EXPECT_EQ(compatible->audio_object_type, 2);
    EXPECT_TRUE(compatible->sbr_present && compatible->ps_present);
    EXPECT_EQ(compatible->extension_sampling_frequency, 48000u);

    // The sync extension is found after a program configuration with a comment.
    auto after_pce =
        isobmff::parse_audio_specific_config(pack(head(2, 6, 0) + ga() + pce(2, 2) + sync_sbr()));
    // Channel configuration 0 calls for a program configuration. The reader has to step over its 2
    // comment bytes exactly, or it would look for the 11-bit sync pattern at the wrong bit.
    ASSERT_TRUE(after_pce) << after_pce.error();
    EXPECT_TRUE(after_pce->sbr_present);
    EXPECT_EQ(after_pce->extension_sampling_frequency, 48000u);
}

// The container reader takes the output rate and channels from the leading fields alone, so a
// configuration cut short after them still gives them.
TEST(AudioSpecificConfig, HeadGivesTheOutputRateAndChannels) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t rate;
        std::uint8_t channels;
        bool whole_config_reads;
    };
    // The last case declares 200 comment bytes but holds one, so the full parser fails while the
    // head still gives 48000 from index 3.
    const Case cases[] = {
        {"plain AAC-LC", lc(3, 2), 48000, 2, true},
        {"explicit SBR runs at the extension's rate", pack(explicit_extension(5)), 48000, 2, true},
        {"explicit PS", pack(explicit_extension(29)), 48000, 2, true},
        {"a reserved extension index gives no rate", pack(head(5, 6, 2) + Fields{{13, 4}}), 0, 2,
         true},
        {"cut short in the program configuration", pack(head(2, 3, 0) + ga() + pce(200, 1)),
         48000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = isobmff::parse_audio_specific_config_head(c.bytes);
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(isobmff::output_sampling_frequency(*config), c.rate);
        EXPECT_EQ(config->channel_configuration, c.channels);
        EXPECT_EQ(bool(isobmff::parse_audio_specific_config(c.bytes)), c.whole_config_reads);
    }
    // These end within the leading fields. The last has 5 + 4 + 4 = 13 bits padded to 16, which
    // leaves 3 bits for the 4-bit extension index.
    for (const auto& cut : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0x11},
                            pack(head(5, 6, 2))})
        EXPECT_FALSE(isobmff::parse_audio_specific_config_head(cut));
}

} // namespace
