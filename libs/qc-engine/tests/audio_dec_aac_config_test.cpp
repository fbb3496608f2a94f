/*
 * Checks how the bytes of an AudioSpecificConfig are parsed and which parsed configurations the
 * AAC-LC reader accepts. The inputs are literal bytes or bit fields joined by the aac_fields
 * helpers, and the same bytes go to the parser first and to make_aac_lc_reader second. That
 * separates bytes that cannot be parsed from a well-formed configuration the reader turns down,
 * because the two carry different messages.
 */
#include "decode/audio/aac_config.hpp"
#include "decode/audio/audio_decoders.hpp"

#include "audio_specific_config_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace aac_fields;

// Shared by the refused rows below. The text is compared whole, so a change of wording in the
// engine has to be made here too.
const std::string kRefused =
    "The built-in reader supports AAC-LC with standard channel layouts up to 5.1.";

TEST(AudioSpecificConfig, FrameLengthFollowsFrameLengthFlag) {
    // The bits are 00010 0011 0010 0: object type 2, frequency index 3, two channels and a clear
    // frame length flag, which means 1024 samples per frame.
    auto c = qc::parse_audio_specific_config(std::vector<std::uint8_t>{0x11, 0x90});
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(qc::aac_frame_length(*c), 1024u);
    auto short_frames = qc::parse_audio_specific_config(pack(head(2, 4, 6) + ga(true)));
    ASSERT_TRUE(short_frames);
    EXPECT_EQ(qc::aac_frame_length(*short_frames), 960u);
}

TEST(AudioSpecificConfig, TheBuiltInReaderTakesPlainAacLcUpTo51Only) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    };
    // Refused rows must still parse, since the loop asserts that first; a row with broken bytes
    // belongs in RefusesBytesThatEndEarly.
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
        // The reader gets the raw bytes, not the parsed config, so this also checks that it
        // applies the same rule as is_builtin_aac_lc.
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

TEST(AudioSpecificConfig, RefusesBytesThatEndEarly) {
    // Each entry stops inside a field. The single byte 0x11 holds the 5-bit object type and 3 of
    // the 4 bits of the frequency index; the second needs 5 + 4 + 24 = 33 bits but has 25 before
    // any padding.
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
        // rfind with position 0 matches at the very start or not at all, so this is a prefix test;
        // the cause after the prefix is left open.
        EXPECT_EQ(reader.error().rfind("Reading the AAC configuration: ", 0), 0u) << reader.error();
    }
    // No bytes at all is reported as an absent configuration, without the prefix used for bytes
    // that end early.
    auto none = qc::make_aac_lc_reader({});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "The AAC track has no decoder configuration.");
}

} // namespace
