// Sound tracks: codec, channels and layout names from the reader's facts, and PCM peaks.
#include "qc/inspection.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

namespace {

using namespace qc;
using isobmff::FourCC;

// Builds, in memory, the track that the tests below start from: one 'soun' track with a single
// sample description. The description holds the four-character code, the declared count and, for
// PCM only, the sample format; the stream facts hold the codec name. The rate and the time base
// are fixed at 48000 and 1/48000, so one tick is one audio frame. The channel layout stays at its
// default, and a test that needs one sets it afterwards.
isobmff::Track sound_track(const char (&code)[5], std::string codec_name, std::uint16_t declared,
                           std::optional<isobmff::PcmFormat> pcm = std::nullopt) {
    isobmff::Track track;
    track.handler_type = FourCC("soun");
    isobmff::SampleEntry entry;
    entry.format = FourCC(code);
    entry.sound.emplace();
    entry.sound->channel_count = declared;
    entry.sound->pcm = pcm;
    track.sample_entries.push_back(entry);
    track.stream.codec_name = std::move(codec_name);
    track.stream.sample_rate = 48000;
    track.stream.time_base = {1, 48000};
    return track;
}

// Fills the file parameter of describe_audio_tracks. The static opens once, on the first call, and
// lives until the program ends, so the returned reference stays valid.
const platform::ReadOnlyFile& no_file() {
    static const auto file = platform::ReadOnlyFile::open("/dev/null");
    return *file;
}

// The fields run bits, floating point, signed, big endian; the format cases further down use the
// same order.
constexpr isobmff::PcmFormat kS16Le{16, false, true, false};

TEST(InspectionAudio, CodecChannelsAndLayoutNames) {
    struct Case {
        const char* what;
        isobmff::Track track;
        // The layout code and the optional channel count. It is kept apart from the track because
        // the loop below copies it into the stream facts.
        isobmff::ChannelLayout reader;
        std::optional<std::string> codec;
        std::optional<std::uint16_t> channels;
        // An empty value means the track must report no layout at all, not an empty string.
        std::optional<std::string> layout;
        AudioReaderClass reader_class;
    };
    // `change` receives the sound entry by reference, so a case can add a 'chnl' or 'chan' box to
    // otherwise equal PCM tracks. With the reader's layout at {1, 2}, the untouched entry is named
    // "stereo", while has_chnl takes the name away and leaves the count of 2.
    auto pcm_with = [](std::uint16_t declared, auto change) {
        auto track = sound_track("sowt", "pcm_s16le", declared, kS16Le);
        change(*track.sample_entries[0].sound);
        return track;
    };
    const auto none = [](isobmff::SoundEntry&) {};
    // A layout name needs a code that fits the channel count. Code 8 with six declared channels
    // gives "5.1"; the same code with two keeps "aac" and the count 2 but gives no name. A count
    // of zero is reported as no count.
    const std::vector<Case> cases = {
        {"aac 5.1 by code",
         sound_track("mp4a", "aac", 6),
         {8, std::nullopt},
         "aac",
         6,
         "5.1",
         AudioReaderClass::Aac},
        {"count differs from the code's",
         sound_track("mp4a", "aac", 2),
         {8, 2},
         "aac",
         2,
         {},
         AudioReaderClass::Aac},
        {"reader-only code",
         sound_track("alac", "alac", 2),
         {13, 2},
         "alac",
         2,
         "loro",
         AudioReaderClass::Alac},
        {"code 6 is 4.1",
         sound_track("alac", "alac", 5),
         {6, std::nullopt},
         "alac",
         5,
         "4.1",
         AudioReaderClass::Alac},
        {"unknown code carries its count",
         sound_track("ac-3", "ac3", 3),
         {15, 3},
         "ac3",
         3,
         {},
         AudioReaderClass::Other},
        {"unknown code without a count",
         sound_track("ac-3", "ac3", 0),
         {15, std::nullopt},
         "ac3",
         {},
         {},
         AudioReaderClass::Other},
        {"no layout",
         sound_track("ac-3", "ac3", 2),
         {65535, 2},
         "ac3",
         2,
         {},
         AudioReaderClass::Other},
        {"code 65534 is none too",
         sound_track("ac-3", "ac3", 1),
         {65534, 1},
         "ac3",
         1,
         {},
         AudioReaderClass::Other},
        {"zero count",
         sound_track("ac-3", "ac3", 0),
         {1, 0},
         "ac3",
         {},
         {},
         AudioReaderClass::Other},
        {"unknown codec name shows the code",
         sound_track("Qclp", "unknown", 1),
         {0, 1},
         "Qclp",
         1,
         "mono",
         AudioReaderClass::Other},
        {"pcm stereo", pcm_with(2, none), {1, 2}, "pcm_s16le", 2, "stereo", AudioReaderClass::Pcm},
        {"pcm stereo with a chnl box",
         pcm_with(2, [](auto& s) { s.has_chnl = true; }),
         {1, 2},
         "pcm_s16le",
         2,
         {},
         AudioReaderClass::Pcm},
        // The 'chan' box decides for PCM, whatever the reader's code says.
        {"pcm 7.1 surround first",
         pcm_with(8,
                  [](auto& s) {
                      // The second number, 1599, is 0x63F, which has eight bits set, as many as
                      // the declared channels. The reader's code 15 yields no name in the ac-3
                      // cases above, so "7.1" can come only from this box.
                      s.chan = {{65536, 1599, 0}};
                  }),
         {15, 8},
         "pcm_s16le",
         8,
         "7.1",
         AudioReaderClass::Pcm},
        {"pcm 5.1 by tag",
         pcm_with(6,
                  [](auto& s) {
                      // 7929862 is 121 * 65536 + 6, so its low 16 bits hold 6, equal to the
                      // declared count.
                      s.chan = {{7929862, 0, 0}};
                  }),
         {15, 6},
         "pcm_s16le",
         6,
         "5.1",
         AudioReaderClass::Pcm},
        {"pcm tag against the declared count",
         pcm_with(2,
                  [](auto& s) {
                      // The same tag now says six channels against two declared. The name is
                      // dropped, with no fallback to the "stereo" that {1, 2} gives when there is
                      // no box.
                      s.chan = {{7929862, 0, 0}};
                  }),
         {1, 2},
         "pcm_s16le",
         2,
         {},
         AudioReaderClass::Pcm},
    };
    isobmff::Movie movie;
    // A video track in first place shows that it yields no entry but still takes a track number.
    movie.tracks.emplace_back().handler_type = FourCC("vide");
    for (const Case& c : cases) {
        movie.tracks.push_back(c.track);
        movie.tracks.back().stream.channel_layout = c.reader;
    }
    const auto tracks = describe_audio_tracks(movie, no_file(), false);
    // Must stop the test on a mismatch, as the loop indexes both lists with the same i.
    ASSERT_EQ(tracks.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const AudioTrack& t = tracks[i];
        SCOPED_TRACE(c.what);
        // Numbers count from 1 over all tracks of the movie: the video is 1, so case 0 is track 2.
        EXPECT_EQ(t.trackNumber, i + 2);
        EXPECT_EQ(t.codec, c.codec);
        EXPECT_EQ(t.sampleRate, 48000u);
        EXPECT_EQ(t.channels, c.channels);
        EXPECT_EQ(t.layout, c.layout);
        EXPECT_EQ(t.readerClass, c.reader_class);
        // The last argument was false, so no PCM sample is measured.
        EXPECT_FALSE(t.sample);
    }
}

TEST(InspectionAudio, TrackDetailsWithoutDescriptions) {
    isobmff::Movie movie;
    isobmff::Track bare;
    bare.handler_type = FourCC("soun");
    // A rate of 0 must come out as no rate, and the track must still be listed although it has no
    // sample description.
    bare.stream.sample_rate = 0;
    movie.tracks.push_back(bare);
    // A later PCM description makes the track a PCM one.
    auto mixed = sound_track("mp4a", "aac", 2);
    // The first description stays AAC, so looking only at that one would give the class Aac.
    mixed.sample_entries.push_back(sound_track("sowt", "pcm_s16le", 2, kS16Le).sample_entries[0]);
    movie.tracks.push_back(mixed);
    const auto tracks = describe_audio_tracks(movie, no_file(), false);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].codec, std::nullopt);
    EXPECT_EQ(tracks[0].sampleRate, std::nullopt);
    EXPECT_EQ(tracks[0].channels, std::nullopt);
    EXPECT_EQ(tracks[0].readerClass, AudioReaderClass::Other);
    EXPECT_EQ(tracks[1].readerClass, AudioReaderClass::Pcm);
}

// Writes each float low byte first, whatever the byte order of the host: 1.5f is 0x3FC00000 and
// becomes 00 00 C0 3F.
std::vector<std::uint8_t> bytes_of(std::initializer_list<float> values) {
    std::vector<std::uint8_t> out;
    for (float v : values) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            out.push_back(std::uint8_t(bits >> (8 * i)));
    }
    return out;
}

TEST(InspectionAudio, PcmPeaks) {
    struct Case {
        const char* what;
        std::uint16_t channels;
        isobmff::PcmFormat format;
        std::vector<std::uint8_t> bytes;
        std::uint64_t frames;
        // One absolute peak per channel, with full scale at 1.0.
        std::vector<double> peaks;
    };
    const std::uint8_t f64_one_half_be[] = {0xBF, 0xE0, 0, 0, 0, 0, 0, 0}; // -0.5
    // Signed integers are divided by 2^(bits - 1), so 0x4000 in 16 bits is 16384 / 32768 = 0.5.
    // Unsigned ones are centred first: in u8, 0x80 is 0, 0xC0 is 0.5 and 0x00 is -1.0, hence the
    // peak 1.0. Floats are not clamped, so 1.5 stays 1.5.
    const std::vector<Case> cases = {
        {"s16le stereo",
         2,
         kS16Le,
         {0x00, 0x40, 0x00, 0xC0, 0xFF, 0x7F, 0x00, 0x00},
         2,
         {32767.0 / 32768, 0.5}},
        // 6 bytes a frame: two frames.
        {"s24le stereo",
         2,
         {24, false, true, false},
         {0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0x00, 0x00, 0xE0, 0x00, 0x00, 0x20},
         2,
         {0.5, 1.0}},
        {"s32be", 1, {32, false, true, true}, {0x80, 0, 0, 0, 0x20, 0, 0, 0}, 2, {1.0}},
        {"u8", 1, {8, false, false, false}, {0x80, 0xC0, 0x00}, 3, {1.0}},
        {"s8", 1, {8, false, true, false}, {0x40, 0x00}, 2, {0.5}},
        {"u16be", 1, {16, false, false, true}, {0xC0, 0x00}, 1, {0.5}},
        {"f32le above full scale",
         2,
         {32, true, true, false},
         bytes_of({1.5f, -0.25f}),
         1,
         {1.5, 0.25}},
        {"f64be", 1, {64, true, true, true}, {f64_one_half_be, f64_one_half_be + 8}, 1, {0.5}},
        {"s64le", 1, {64, false, true, false}, {0, 0, 0, 0, 0, 0, 0, 0xC0}, 1, {0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto track = sound_track("lpcm", "pcm", c.channels, c.format);
        SampleLocation at;
        // Description indexes start at 1.
        at.descriptionIndex = 1;
        at.decodeTime = 48000;
        at.compositionOffset = 24000;
        const auto sample = measure_pcm_sample(track, at, c.bytes);
        ASSERT_TRUE(sample) << sample.error();
        // (48000 + 24000) / 48000 = 1.5: the composition offset counts, as the decode time alone
        // would give 1.0.
        EXPECT_EQ(sample->mediaSeconds, 1.5);
        EXPECT_EQ(sample->frames, c.frames);
        // Exact comparison works because these peaks are fractions over powers of two, which a
        // double holds without rounding.
        EXPECT_EQ(sample->peaks, c.peaks);
    }
}

TEST(InspectionAudio, PcmSampleMessages) {
    struct Case {
        std::uint32_t description;
        std::uint16_t channels;
        std::optional<isobmff::PcmFormat> format;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    // Each row breaks one rule. With a single description, indexes 0 and 2 both miss. Eight bytes
    // make a whole 64-bit sample, so it is the unsigned format that is refused, not the length.
    // Six bytes of 16-bit stereo are one and a half frames, and an empty packet gets the same
    // message. One infinity after a valid 0.5 fails the whole packet.
    const std::vector<Case> cases = {
        {2, 2, kS16Le, {0, 0, 0, 0}, "The audio sample description is missing."},
        {0, 2, kS16Le, {0, 0, 0, 0}, "The audio sample description is missing."},
        {1, 2, std::nullopt, {0, 0, 0, 0}, "The selected audio sample is not PCM."},
        {1, 0, kS16Le, {0, 0, 0, 0}, "The audio sample has no declared channel count."},
        {1,
         1,
         isobmff::PcmFormat{12, false, true, false},
         {0, 0},
         "Unsupported 12-bit PCM layout."},
        {1, 1, isobmff::PcmFormat{64, false, false, false}, std::vector<std::uint8_t>(8),
         "Unsupported 64-bit PCM layout."},
        {1, 1, isobmff::PcmFormat{16, true, true, false}, {0, 0}, "Unsupported 16-bit PCM layout."},
        {1, 2, kS16Le, {0, 0, 0, 0, 0, 0}, "PCM packet does not contain complete audio frames."},
        {1, 2, kS16Le, {}, "PCM packet does not contain complete audio frames."},
        {1, 1, isobmff::PcmFormat{32, true, true, false},
         bytes_of({0.5f, std::numeric_limits<float>::infinity()}),
         "PCM packet contains a non-finite audio sample."},
        {1, 1, isobmff::PcmFormat{32, true, true, false},
         bytes_of({std::numeric_limits<float>::quiet_NaN()}),
         "PCM packet contains a non-finite audio sample."},
    };
    for (const Case& c : cases) {
        const auto track = sound_track("lpcm", "pcm", c.channels, c.format);
        SampleLocation at;
        at.descriptionIndex = c.description;
        const auto sample = measure_pcm_sample(track, at, c.bytes);
        ASSERT_FALSE(sample) << c.message;
        EXPECT_EQ(sample.error(), c.message);
    }
}

} // namespace
