/*
 * Covers the parts of the FFmpeg-backed audio reader that need no media: turning an
 * AVChannelLayout into an engine layout, bringing ALAC cookies into one form, and the errors on
 * opening a reader. The layouts and cookies are built by hand, so each test controls the exact
 * channel order, count or bytes that the conversion sees.
 */
#include "decode/audio/audio_decoders.hpp"
#include "decode/audio/native_audio.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qc::AudioLayout;
using K = AudioLayout::Kind;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A layout made from
// a mask owns no memory, so callers need not uninitialise it.
AVChannelLayout from_mask(std::uint64_t mask) {
    AVChannelLayout layout{};
    EXPECT_EQ(av_channel_layout_from_mask(&layout, mask), 0);
    return layout;
}

TEST(NativeAudioLayout, DecoderChannelDescriptionsMapToEngineLayouts) {
    struct Case {
        const char* what;
        std::uint64_t mask;
        AudioLayout expected;
    };
    // Back and side surrounds map to one engine layout. The match is on positions, not on the
    // count: 7.1 wide has eight channels but becomes unknown(8), and a lone front left is not
    // mono, which is front centre.
    const Case cases[] = {
        {"stereo", AV_CH_LAYOUT_STEREO, K::Stereo},
        {"mono", AV_CH_LAYOUT_MONO, K::Mono},
        {"3.0", AV_CH_LAYOUT_SURROUND, K::Surround3_0},
        {"4.0", AV_CH_LAYOUT_4POINT0, K::Surround4_0},
        {"5.0 back", AV_CH_LAYOUT_5POINT0_BACK, K::Surround5_0},
        {"5.0 side", AV_CH_LAYOUT_5POINT0, K::Surround5_0},
        {"5.1 back", AV_CH_LAYOUT_5POINT1_BACK, K::Surround5_1},
        {"5.1 side", AV_CH_LAYOUT_5POINT1, K::Surround5_1},
        {"7.1", AV_CH_LAYOUT_7POINT1, K::Surround7_1},
        {"2.1 is not in the table", AV_CH_LAYOUT_2POINT1, AudioLayout::unknown(3)},
        {"quad", AV_CH_LAYOUT_QUAD, AudioLayout::unknown(4)},
        {"7.1 wide", AV_CH_LAYOUT_7POINT1_WIDE_BACK, AudioLayout::unknown(8)},
        {"left only", AV_CH_FRONT_LEFT, AudioLayout::unknown(1)},
    };
    for (const Case& c : cases) {
        const AVChannelLayout layout = from_mask(c.mask);
        auto mapped = qc::audio::layout_from_channel_layout(layout);
        ASSERT_TRUE(mapped) << c.what;
        EXPECT_EQ(*mapped, c.expected) << c.what;
    }
}

TEST(NativeAudioLayout, CustomUnspecifiedAndAmbisonicDescriptions) {
    AVChannelCustom stereo[] = {{AV_CHAN_FRONT_LEFT, {}, nullptr},
                                {AV_CHAN_FRONT_RIGHT, {}, nullptr}};
    AVChannelLayout custom{};
    custom.order = AV_CHANNEL_ORDER_CUSTOM;
    custom.nb_channels = 2;
    // The map points at a local array, so this layout must not be passed to
    // av_channel_layout_uninit, which would try to free it.
    custom.u.map = stereo;
    EXPECT_EQ(*qc::audio::layout_from_channel_layout(custom), AudioLayout(K::Stereo));
    // The samples come in the decoder's order, so swapped positions are no named layout.
    std::swap(stereo[0], stereo[1]);
    // The swap needs no second assignment, because custom.u.map still points at the same array.
    EXPECT_EQ(*qc::audio::layout_from_channel_layout(custom), AudioLayout::unknown(2));

    AVChannelLayout unspec{};
    unspec.order = AV_CHANNEL_ORDER_UNSPEC;
    // 65535 is the largest count accepted; one more has to give an error instead of wrapping to 0
    // in 16 bits.
    unspec.nb_channels = 65535;
    EXPECT_EQ(*qc::audio::layout_from_channel_layout(unspec), AudioLayout::unknown(65535));
    unspec.nb_channels = 65536;
    EXPECT_EQ(qc::audio::layout_from_channel_layout(unspec).error(),
              "Invalid audio channel count.");

    AVChannelLayout ambisonic{};
    ambisonic.order = AV_CHANNEL_ORDER_AMBISONIC;
    ambisonic.nb_channels = 16; // third order
    EXPECT_EQ(*qc::audio::layout_from_channel_layout(ambisonic), AudioLayout::unknown(16));
    // 65536 is a square, as a full ambisonic set requires (order 255), so it is the size of the
    // count that gets it refused.
    ambisonic.nb_channels = 256 * 256;
    EXPECT_EQ(qc::audio::layout_from_channel_layout(ambisonic).error(),
              "Invalid audio channel count.");
}

TEST(NativeAudioConfiguration, AlacCookieInEveryUsualForm) {
    // The bytes run from 1 to 24, all different, so a copy that starts at the wrong offset cannot
    // pass.
    std::vector<std::uint8_t> config(24);
    for (std::size_t i = 0; i < config.size(); ++i)
        config[i] = static_cast<std::uint8_t>(i + 1);
    // The expected form: 4 bytes of size, the type, 4 zero bytes and the 24 of configuration,
    // which makes the 36 in the size field.
    std::vector<std::uint8_t> box = {0, 0, 0, 36, 'a', 'l', 'a', 'c', 0, 0, 0, 0};
    box.insert(box.end(), config.begin(), config.end());

    // The content of the box without its size and type.
    std::vector<std::uint8_t> payload = {0, 0, 0, 0};
    payload.insert(payload.end(), config.begin(), config.end());
    std::vector<std::uint8_t> after_frma = {0, 0, 0, 12, 'f', 'r', 'm', 'a', 'a', 'l', 'a', 'c'};
    after_frma.insert(after_frma.end(), box.begin(), box.end());
    after_frma.insert(after_frma.end(), {0, 0, 0, 8, 0, 0, 0, 0}); // terminator box
    std::vector<std::uint8_t> longer_box = box;
    // A further box header behind the first one must be cut off, so the result again ends after 36
    // bytes.
    longer_box.insert(longer_box.end(), {0, 0, 0, 24, 'c', 'h', 'a', 'n'});

    for (const auto& cookie : {box, config, payload, after_frma, longer_box})
        EXPECT_EQ(qc::audio::alac_extradata(cookie), box);
    // One byte short of the 24-byte configuration gives an empty result, not an error.
    EXPECT_TRUE(qc::audio::alac_extradata(std::vector<std::uint8_t>(23, 1)).empty());
}

TEST(NativeAudioReader, OpeningErrors) {
    const std::vector<std::uint8_t> aac_config = {0x11, 0x90};
    struct Case {
        const char* fourcc;
        std::vector<std::uint8_t> config;
        std::string error; // a prefix when it ends in ": "
    };
    // An unsupported fourcc is refused even with a configuration present, and an empty
    // configuration is reported before the decoder is opened. Ten bytes of ALAC get past that
    // check and fail in the opening itself.
    const Case cases[] = {
        {"sowt", aac_config, "This audio format is not supported by NativeAudio."},
        {"ac-3", aac_config, "This audio format is not supported by NativeAudio."},
        {"mp4a", {}, "The audio track is missing its decoder configuration."},
        {"alac", {}, "The audio track is missing its decoder configuration."},
        {"alac", std::vector<std::uint8_t>(10, 1), "Opening the audio decoder: "},
        // Object type 0 is no audio object type at all.
        {"mp4a", {0x00, 0x00}, "Opening the audio decoder: "},
    };
    for (const Case& c : cases) {
        auto reader = qc::make_native_audio_reader(c.fourcc, c.config);
        ASSERT_FALSE(reader) << c.fourcc;
        if (c.error.ends_with(": "))
            EXPECT_EQ(reader.error().rfind(c.error, 0), 0u) << reader.error();
        else
            EXPECT_EQ(reader.error(), c.error);
    }
}

} // namespace
