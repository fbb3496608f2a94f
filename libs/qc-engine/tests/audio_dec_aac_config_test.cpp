#include "qc/aac_config.hpp"
#include "qc/audio_decoders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Field = std::pair<std::uint32_t, unsigned>; // value, bit count
using Fields = std::vector<Field>;

Fields operator+(Fields a, const Fields& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Packs fields most significant bit first, zero-padding the last byte.
std::vector<std::uint8_t> pack(const Fields& fields) {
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
Fields type(std::uint32_t t) {
    return t < 31 ? Fields{{t, 5}} : Fields{{31, 5}, {t - 32, 6}};
}
// Object type, sampling-frequency index and channel configuration.
Fields head(std::uint32_t t, std::uint32_t index, std::uint32_t channels) {
    return type(t) + Fields{{index, 4}, {channels, 4}};
}
// GASpecificConfig: frameLengthFlag, dependsOnCoreCoder (0), extensionFlag (0).
Fields ga(bool short_frames = false) {
    return {{short_frames, 1}, {0, 1}, {0, 1}};
}
// Explicit SBR (5) or PS (29): 24 kHz core, stereo, 48 kHz output, AAC-LC core.
Fields explicit_extension(std::uint32_t t) {
    return head(t, 6, 2) + Fields{{3, 4}} + type(2) + ga();
}
// The backward-compatible sync extension announcing SBR at 48 kHz.
Fields sync_sbr() {
    return Fields{{0x2b7, 11}} + type(5) + Fields{{1, 1}, {3, 4}};
}
// A program configuration with one front channel pair and a comment of `comment` bytes, of
// which `present` follow. It comes after 16 bits of header and GASpecificConfig.
Fields pce(std::uint32_t comment, std::uint32_t present) {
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

std::vector<std::uint8_t> lc(std::uint32_t index, std::uint32_t channels) {
    return pack(head(2, index, channels) + ga());
}

const std::string kRefused =
    "The built-in reader supports AAC-LC with standard channel layouts up to 5.1.";

TEST(AudioSpecificConfig, ReadsTheFieldsOfPlainAacLc) {
    const std::vector<std::uint8_t> stereo48k = {0x11, 0x90};
    EXPECT_EQ(lc(3, 2), stereo48k);
    auto c = qc::parse_audio_specific_config(stereo48k);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->audio_object_type, 2);
    EXPECT_EQ(c->sampling_frequency_index, 3);
    EXPECT_EQ(c->sampling_frequency, 48000u);
    EXPECT_EQ(c->channel_configuration, 2);
    EXPECT_TRUE(c->has_ga_specific_config);
    EXPECT_FALSE(c->sbr_present || c->ps_present || c->frame_length_flag ||
                 c->depends_on_core_coder);
    EXPECT_EQ(qc::aac_frame_length(*c), 1024u);

    auto short_frames = qc::parse_audio_specific_config(pack(head(2, 4, 6) + ga(true)));
    ASSERT_TRUE(short_frames);
    EXPECT_EQ(short_frames->sampling_frequency, 44100u);
    EXPECT_EQ(short_frames->channel_configuration, 6);
    EXPECT_EQ(qc::aac_frame_length(*short_frames), 960u);

    auto explicit_rate = qc::parse_audio_specific_config(
        pack(type(2) + Fields{{15, 4}, {44056, 24}, {2, 4}} + ga()));
    ASSERT_TRUE(explicit_rate);
    EXPECT_EQ(explicit_rate->sampling_frequency_index, 15);
    EXPECT_EQ(explicit_rate->sampling_frequency, 44056u);
}

TEST(AudioSpecificConfig, ReadsExplicitAndBackwardCompatibleSbrAndPs) {
    auto he = qc::parse_audio_specific_config(pack(explicit_extension(5)));
    ASSERT_TRUE(he) << he.error();
    EXPECT_EQ(he->audio_object_type, 5);
    EXPECT_EQ(he->core_object_type, 2);
    EXPECT_TRUE(he->sbr_present);
    EXPECT_FALSE(he->ps_present);
    EXPECT_EQ(he->sampling_frequency, 24000u);
    EXPECT_EQ(he->extension_sampling_frequency, 48000u);

    auto ps = qc::parse_audio_specific_config(pack(explicit_extension(29)));
    ASSERT_TRUE(ps) << ps.error();
    EXPECT_TRUE(ps->sbr_present && ps->ps_present);

    // AAC-LC, then the sync extension for SBR, then 0x548 announcing PS.
    auto compatible = qc::parse_audio_specific_config(
        pack(head(2, 6, 2) + ga() + sync_sbr() + Fields{{0x548, 11}, {1, 1}}));
    ASSERT_TRUE(compatible) << compatible.error();
    EXPECT_EQ(compatible->audio_object_type, 2);
    EXPECT_TRUE(compatible->sbr_present && compatible->ps_present);
    EXPECT_EQ(compatible->extension_sampling_frequency, 48000u);

    // The sync extension is found after a program configuration with a comment.
    auto after_pce =
        qc::parse_audio_specific_config(pack(head(2, 6, 0) + ga() + pce(2, 2) + sync_sbr()));
    ASSERT_TRUE(after_pce) << after_pce.error();
    EXPECT_TRUE(after_pce->sbr_present);
    EXPECT_EQ(after_pce->extension_sampling_frequency, 48000u);
}

TEST(AudioSpecificConfig, TheBuiltInReaderTakesPlainAacLcUpTo51Only) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"stereo 48 kHz", lc(3, 2), true},
        {"mono 8 kHz", lc(11, 1), true},
        {"5.1 at 96 kHz", lc(0, 6), true},
        // What the ffmpeg program writes: a sync extension that says SBR is absent.
        {"sync extension without SBR", {0x11, 0x90, 0x56, 0xe5, 0x00}, true},
        {"960-sample frames", pack(head(2, 3, 2) + ga(true)), true},
        {"sync extension with SBR", pack(head(2, 6, 2) + ga() + sync_sbr()), false},
        {"explicit SBR", pack(explicit_extension(5)), false},
        {"explicit PS", pack(explicit_extension(29)), false},
        {"AAC Main", pack(head(1, 3, 2) + ga()), false},
        {"escaped object type 42", pack(head(42, 3, 2) + Fields{{0, 8}}), false},
        {"7.1 (configuration 7)", lc(3, 7), false},
        {"configuration 0 with a program configuration", pack(head(2, 3, 0) + ga() + pce(0, 0)),
         false},
        {"explicit 48000 Hz", pack(type(2) + Fields{{15, 4}, {48000, 24}, {2, 4}} + ga()), false},
        {"reserved frequency index 13", lc(13, 2), false},
        {"depends on a core coder", pack(head(2, 3, 2) + Fields{{0, 1}, {1, 1}, {0, 14}, {0, 1}}),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = qc::parse_audio_specific_config(c.bytes);
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(qc::is_builtin_aac_lc(*config), c.accepted);
        auto reader = qc::make_aac_lc_reader(c.bytes);
        if (c.accepted)
            EXPECT_TRUE(reader) << reader.error();
        else
            EXPECT_EQ(reader ? std::string("opened") : reader.error(), kRefused);
    }

    // Index 12 (7350 Hz) passes the rule, but FAAD2 has no tables for it.
    EXPECT_TRUE(qc::is_builtin_aac_lc(*qc::parse_audio_specific_config(lc(12, 2))));
    EXPECT_EQ(qc::make_aac_lc_reader(lc(12, 2)).error(),
              "Decoding AAC audio: the decoder refused the configuration.");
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
        EXPECT_EQ(bool(qc::parse_audio_specific_config(c.bytes)), c.whole_config_reads);
    }
    for (const auto& cut : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{0x11},
                            pack(head(5, 6, 2))})
        EXPECT_FALSE(isobmff::parse_audio_specific_config_head(cut));
}

TEST(AudioSpecificConfig, RefusesBytesThatEndEarly) {
    const std::vector<std::uint8_t> cases[] = {
        {0x11},                                                   // frequency index cut short
        pack(type(2) + Fields{{15, 4}, {48000, 16}}),             // explicit frequency cut short
        pack(Fields{{31, 5}, {0, 3}}),                            // escaped object type cut short
        pack(head(5, 6, 2)),                                      // extension fields missing
        pack(head(2, 3, 0) + ga() + pce(200, 1)),                 // comment runs past the end
        pack(head(2, 6, 2) + ga() + Fields{{0x2b7, 11}} + type(5) // sync extension whose explicit
             + Fields{{1, 1}, {15, 4}, {0, 8}}),                  // SBR frequency is cut short
    };
    for (const auto& bytes : cases) {
        EXPECT_FALSE(qc::parse_audio_specific_config(bytes));
        auto reader = qc::make_aac_lc_reader(bytes);
        ASSERT_FALSE(reader);
        EXPECT_EQ(reader.error().rfind("Reading the AAC configuration: ", 0), 0u) << reader.error();
    }
    auto none = qc::make_aac_lc_reader({});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "The AAC track has no decoder configuration.");
}

} // namespace
