// Sound and picture descriptions the muxers do not write: QuickTime sound versions 1 and 2,
// ISO PCM, channel layouts, colour boxes, data references.
#include "movie_builder.hpp"

#include <isobmff/isobmff.hpp>

#include <gtest/gtest.h>

using namespace isobmff_test;

namespace {

// Wraps one sample entry in a complete movie, parses it and checks both the raw description and
// the stream summary derived from it. Each test passes a function that writes the entry, and
// one_track returns a copy of the parsed track, which therefore outlives the movie. If parsing
// fails, the failure is recorded and an empty track comes back, so the caller's first access to a
// sample entry cannot succeed. The tests are tables of cases for sound formats, channel layouts
// and colour, followed by single checks of codec configuration, data references and old PCM sample
// counts.
isobmff::Track one_track(const char* handler, std::function<void(BoxWriter&)> entries,
                         std::vector<std::uint32_t> dref_flags = {1}) {
    TrackSpec t;
    t.handler = handler;
    t.time_scale = 48000;
    t.entries = std::move(entries);
    t.dref_flags = std::move(dref_flags);
    auto movie = isobmff::parse(make_movie({t}));
    EXPECT_TRUE(movie) << movie.error();
    return movie ? movie->tracks.at(0) : isobmff::Track{};
}

TEST(SoundEntries, PcmFormatsOfEveryDescriptionForm) {
    using isobmff::PcmFormat;
    struct Case {
        const char* what;
        std::function<void(BoxWriter&)> entry;
        // The values are bits, float, signed and big-endian, in that order: {24, false, true,
        // false} is signed 24-bit little-endian.
        PcmFormat pcm;
        const char* codec;
    };
    // The returned function captures the flag by value, as it runs after this call has ended. The
    // zero at the end closes the child list of 'wave'.
    auto enda = [](bool little) {
        return [little](BoxWriter& w) {
            w.open("wave").open("frma").fourcc("in24").close();
            w.open("enda").u16(little ? 1 : 0).close().u32(0).close();
        };
    };
    // The in24 entries state 16 bits yet 24 are expected, because the format code fixes the depth.
    // For 'lpcm' the flags decide: 1 is float, 2 big-endian and 4 signed, so flags of 0 mean
    // unsigned little-endian integers.
    const Case cases[] = {
        {"v1 in24 little-endian through 'enda'",
         [&](BoxWriter& w) { write_sound_entry(w, "in24", 1, 2, 16, 48000, enda(true), 6); },
         {24, false, true, false},
         "pcm_s24le"},
        {"v1 in24 big-endian",
         [&](BoxWriter& w) { write_sound_entry(w, "in24", 1, 2, 16, 48000, enda(false), 6); },
         {24, false, true, true},
         "pcm_s24be"},
        {"v0 twos 8-bit",
         [](BoxWriter& w) { write_sound_entry(w, "twos", 0, 1, 8, 48000); },
         {8, false, true, true},
         "pcm_s8"},
        {"v0 NONE 16-bit",
         [](BoxWriter& w) { write_sound_entry(w, "NONE", 0, 2, 16, 48000); },
         {16, false, true, true},
         "pcm_s16be"},
        {"v2 lpcm float big-endian",
         [](BoxWriter& w) { write_sound_entry_v2(w, "lpcm", 2, 32, 48000.0, 1 | 2); },
         {32, true, true, true},
         "pcm_f32be"},
        {"v2 lpcm signed 24-bit little-endian",
         [](BoxWriter& w) { write_sound_entry_v2(w, "lpcm", 2, 24, 48000.0, 4); },
         {24, false, true, false},
         "pcm_s24le"},
        {"v2 lpcm unsigned 12-bit (reported, not named)",
         [](BoxWriter& w) { write_sound_entry_v2(w, "lpcm", 2, 12, 48000.0, 0); },
         {12, false, false, false},
         "unknown"},
        {"ISO ipcm little-endian 32-bit",
         [](BoxWriter& w) {
             // The first byte of 'pcmC' carries the byte order, 1 for little-endian, and the
             // second the sample size.
             write_sound_entry(w, "ipcm", 0, 2, 32, 48000,
                               [](BoxWriter& w) { w.full_box("pcmC", 0, 0).u8(1).u8(32).close(); });
         },
         {32, false, true, false},
         "pcm_s32le"},
        {"ISO fpcm big-endian 64-bit",
         [](BoxWriter& w) {
             write_sound_entry(w, "fpcm", 0, 2, 64, 48000,
                               [](BoxWriter& w) { w.full_box("pcmC", 0, 0).u8(0).u8(64).close(); });
         },
         {64, true, true, true},
         "pcm_f64be"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto track = one_track("soun", c.entry);
        const auto& sound = track.sample_entries.at(0).sound;
        // Both levels are optional and are checked before the comparison below dereferences them.
        ASSERT_TRUE(sound && sound->pcm);
        EXPECT_EQ(*sound->pcm, c.pcm);
        EXPECT_EQ(track.stream.codec_name, c.codec);
    }
}

// Version 2 keeps its rate as a double, so the entry must return 96000.4 exactly while the stream
// reports a whole 96000. Six channels without a layout box stay unknown, but two are taken as
// stereo.
TEST(SoundEntries, Version2RateAndChannelsAndVersion1Fields) {
    auto v2 =
        one_track("soun", [](BoxWriter& w) { write_sound_entry_v2(w, "lpcm", 6, 24, 96000.4, 4); });
    const auto& s2 = *v2.sample_entries[0].sound;
    EXPECT_EQ(s2.version, 2);
    EXPECT_EQ(s2.channel_count, 6);
    EXPECT_DOUBLE_EQ(*s2.sample_rate_f64, 96000.4);
    EXPECT_EQ(v2.stream.sample_rate, 96000u);
    EXPECT_EQ(v2.stream.channel_layout.code, isobmff::layout_code::kUnknown);
    EXPECT_EQ(v2.stream.channel_layout.channel_count, 6u);

    auto v1 = one_track("soun",
                        [](BoxWriter& w) { write_sound_entry(w, "sowt", 1, 2, 16, 44100, {}, 4); });
    const auto& s1 = *v1.sample_entries[0].sound;
    EXPECT_EQ(s1.version, 1);
    EXPECT_EQ(s1.bytes_per_frame, 4u);
    EXPECT_EQ(v1.stream.sample_rate, 44100u);
    EXPECT_EQ(v1.stream.channel_layout.code, isobmff::layout_code::kStereo);
}

TEST(SoundEntries, ChannelLayoutBoxes) {
    struct Case {
        // The low 16 bits of a tag are its channel count, so (121 << 16) | 6 describes six
        // channels. The tag 0x10000 means that the bitmap counts instead, one bit per channel:
        // 0x60f has six bits set and 0x63f eight.
        std::uint32_t tag, bitmap;
        std::uint16_t channels;
        std::uint32_t code;
    };
    const Case cases[] = {
        {(100u << 16) | 1, 0, 1, isobmff::layout_code::kMono},
        {(121u << 16) | 6, 0, 6, isobmff::layout_code::k5_1},
        {(128u << 16) | 8, 0, 8, isobmff::layout_code::k7_1},
        {0x10000, 0x3, 2, isobmff::layout_code::kStereo},
        {0x10000, 0x60f, 6, isobmff::layout_code::k5_1},
        {0x10000, 0x63f, 8, isobmff::layout_code::k7_1},
        {(121u << 16) | 6, 0, 2, isobmff::layout_code::kUnknown}, // count disagrees
        {(200u << 16) | 4, 0, 4, isobmff::layout_code::kUnknown}, // unknown tag
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tag) + "/" + std::to_string(c.bitmap));
        auto track = one_track("soun", [&](BoxWriter& w) {
            write_sound_entry(w, "sowt", 0, c.channels, 16, 48000, [&](BoxWriter& w) {
                w.full_box("chan", 0, 0).u32(c.tag).u32(c.bitmap).u32(0).close();
            });
        });
        const auto& chan = track.sample_entries[0].sound->chan;
        ASSERT_TRUE(chan);
        EXPECT_EQ(chan->layout_tag, c.tag);
        EXPECT_EQ(chan->bitmap, c.bitmap);
        EXPECT_EQ(track.stream.channel_layout.code, c.code);
        // The count comes from the sound entry and holds even when the tag disagrees and the
        // layout is unknown.
        EXPECT_EQ(track.stream.channel_layout.channel_count, c.channels);
    }

    auto chnl = one_track("soun", [](BoxWriter& w) {
        write_sound_entry(w, "ipcm", 0, 2, 16, 48000,
                          [](BoxWriter& w) { w.full_box("chnl", 0, 0).u8(1).u8(2).close(); });
    });
    // Only the presence of the box is checked, not a layout read from it.
    EXPECT_TRUE(chnl.sample_entries[0].sound->has_chnl);
}

TEST(SoundEntries, CodecConfigurationInsideWave) {
    // QuickTime wraps the AAC descriptor and the ALAC cookie in 'wave'.
    auto aac = one_track("soun", [](BoxWriter& w) {
        write_sound_entry(w, "mp4a", 1, 2, 16, 48000, [](BoxWriter& w) {
            w.open("wave").open("frma").fourcc("mp4a").close();
            // The lengths have to add up: 25 is 3 bytes of fields here, 19 for the descriptor with
            // tag 4 and 3 for the one with tag 6.
            w.full_box("esds", 0, 0).u8(3).u8(25).u16(0).u8(0);
            // The length 17 covers 13 bytes of fields and the four bytes of the inner descriptor
            // with tag 5, whose two data bytes are the configuration expected below.
            w.u8(4).u8(17).u8(0x40).u8(0x15).zeros(11).u8(5).u8(2).u8(0x11).u8(0x90);
            w.u8(6).u8(1).u8(2).close();
            w.u32(0).close();
        });
    });
    EXPECT_EQ(aac.stream.codec_name, "aac");
    EXPECT_EQ(aac.stream.codec_config, (std::vector<std::uint8_t>{0x11, 0x90}));
    EXPECT_EQ(aac.stream.sample_rate, 48000u);
    EXPECT_EQ(aac.stream.channel_layout.code, isobmff::layout_code::kStereo);

    auto alac = one_track("soun", [](BoxWriter& w) {
        write_sound_entry(w, "alac", 1, 2, 16, 48000, [](BoxWriter& w) {
            w.open("wave").open("frma").fourcc("alac").close();
            w.full_box("alac", 0, 0).u32(4096).zeros(20).close().close();
        });
    });
    EXPECT_EQ(alac.stream.codec_name, "alac");
    // The configuration is the whole inner box, 12 bytes of header, version and flags plus 24 of
    // payload.
    ASSERT_EQ(alac.stream.codec_config.size(), 36u);
    // The payload begins at byte 12, and 4096 is 00 00 10 00 there, so the 0x10 is at 14.
    EXPECT_EQ(alac.stream.codec_config[14], 0x10); // frame length 4096
}

TEST(VisualEntries, FieldsColourAndConfiguration) {
    struct Case {
        const char* what;
        std::function<void(BoxWriter&)> boxes;
        // Primaries, transfer, matrix and range. The range is 0 when the box does not tell, 1 for
        // limited and 2 for full; the top bit of the last 'nclx' byte selects full.
        isobmff::ColorValues color;
    };
    const Case cases[] = {
        {"nclc",
         [](BoxWriter& w) { w.open("colr").fourcc("nclc").u16(1).u16(1).u16(1).close(); },
         {1, 1, 1, 0}},
        {"nclx full range",
         [](BoxWriter& w) { w.open("colr").fourcc("nclx").u16(9).u16(16).u16(9).u8(0x80).close(); },
         {9, 16, 9, 2}},
        {"nclx limited range",
         [](BoxWriter& w) { w.open("colr").fourcc("nclx").u16(1).u16(1).u16(1).u8(0).close(); },
         {1, 1, 1, 1}},
        {"ICC profile",
         [](BoxWriter& w) { w.open("colr").fourcc("prof").zeros(20).close(); },
         {2, 2, 2, 0}},
        {"described colour wins over a profile",
         [](BoxWriter& w) {
             // The profile is written first, so a reader that simply kept the first 'colr' box
             // would fail this case.
             w.open("colr").fourcc("prof").zeros(20).close();
             w.open("colr").fourcc("nclc").u16(5).u16(6).u16(6).close();
         },
         {5, 6, 6, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto track = one_track("vide", [&](BoxWriter& w) {
            write_visual_entry(w, "apch", 1920, 1080, [&](BoxWriter& w) {
                // Written ahead of the colour box, so the parser has to go through several
                // children of the entry.
                w.open("fiel").u8(2).u8(9).close();
                c.boxes(w);
            });
        });
        const auto& v = *track.sample_entries[0].visual;
        EXPECT_EQ(v.fiel->field_count, 2);
        ASSERT_TRUE(v.colr);
        const auto& got = track.stream.color;
        EXPECT_EQ(got.primaries, c.color.primaries);
        EXPECT_EQ(got.transfer, c.color.transfer);
        EXPECT_EQ(got.matrix, c.color.matrix);
        EXPECT_EQ(got.range, c.color.range);
        EXPECT_EQ(track.stream.width, 1920u);
        // The pixel format is derived from the codec code 'apch', as the entry holds no such
        // field.
        EXPECT_EQ(track.stream.pixel_format, isobmff::PixelFormatGuess::Yuv422p10);
    }
}

TEST(DataReferences, FlagsTellWhereTheMediaLives) {
    // Two references, the first flagged as being in the same file and the second not.
    auto track =
        one_track("vide", [](BoxWriter& w) { write_visual_entry(w, "avc1", 64, 48); }, {1, 0});
    ASSERT_EQ(track.data_references.size(), 2u);
    EXPECT_TRUE(track.data_references[0].self_contained());
    EXPECT_FALSE(track.data_references[1].self_contained());
    // This index counts from 1, so it names data_references[0].
    EXPECT_EQ(track.sample_entries[0].data_reference_index, 1);
}

TEST(QuickTimePcm, NominalOneByteSamplesBecomeWholeFrames) {
    // Older QuickTime files count PCM in frames with a sample size of 1 byte.
    TrackSpec t;
    t.handler = "soun";
    t.time_scale = 48000;
    t.entries = [](BoxWriter& w) { write_sound_entry(w, "twos", 0, 2, 16, 48000); };
    t.stts = {{10, 1}};
    // The declared size of 1 byte is only nominal. Two channels of 16 bits make a frame of 4
    // bytes, and that is the size the reader must report.
    t.constant_size = 1;
    t.stsc = {{1, 5, 1}};
    t.chunk_offsets = {1000, 2000};
    auto movie = isobmff::parse(make_movie({t}));
    ASSERT_TRUE(movie) << movie.error();
    // Indexes count from 0 and a chunk holds five samples, so index 6 is the second sample of the
    // second chunk, at 2000 + 4 = 2004. Taking the nominal size would give 2001.
    auto sixth = isobmff::sample_at(movie->tracks[0], 6);
    ASSERT_TRUE(sixth) << sixth.error();
    EXPECT_EQ(sixth->size, 4u);
    EXPECT_EQ(sixth->offset, 2004u);
}

} // namespace
