// The built-in reading of AAC and ALAC tracks, checked against what the ffmpeg program decodes
// from the same files, and AAC access units re-wrapped with hand-written timing.
#include "audio_walk_support.hpp"

#include <isobmff/sample_table.hpp>

namespace {

using namespace audio_walk_test;
using qc::AudioLayout;
using qc::BuiltInReaderChoice;
using qc::LoudnessState;

// Stereo at 48 kHz: a 1 kHz tone on the left with a half-second gap from 1.0 s, a quieter
// 440 Hz tone on the right; 2.5 s long, so the track does not end on a whole AAC unit.
std::vector<std::string> tone_args(const std::vector<std::string>& codec) {
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",
        "aevalsrc=exprs='if(between(t,1,1.5),0,0.5*sin(2*PI*1000*t))|0.25*sin(2*PI*440*t)':s="
        "48000:d=2.5"};
    args.insert(args.end(), codec.begin(), codec.end());
    return args;
}

std::filesystem::path aac_movie() {
    return qc_test::ffmpeg_movie("walk_aac_stereo.mp4",
                                 tone_args({"-c:a", "aac", "-b:a", "192k", "-f", "mp4"}));
}

std::filesystem::path alac_movie() {
    return qc_test::ffmpeg_movie("walk_alac_stereo.m4a", tone_args({"-c:a", "alac", "-f", "mp4"}));
}

void expect_matches_ffmpeg(const std::filesystem::path& movie, BuiltInReaderChoice choice) {
    const Walked w = walk(movie, 1, choice);
    ASSERT_TRUE(w.done) << w.done.error();
    ASSERT_TRUE(w.result);
    const Reference ref = ffmpeg_reference(movie, AudioLayout::Kind::Stereo, 48000, 2.5);
    // The same stretch of the timeline: the encoder delay skipped through the edit, the padding
    // of the last unit dropped by its duration.
    EXPECT_EQ(w.start, 0);
    EXPECT_EQ(w.position, ref.frames);
    EXPECT_EQ(w.position, 120000);
    ASSERT_EQ(w.result->integratedLoudness.status, LoudnessState::Measured);
    ASSERT_EQ(ref.result.integratedLoudness.status, LoudnessState::Measured);
    EXPECT_NEAR(w.result->integratedLoudness.lufs, ref.result.integratedLoudness.lufs, 0.05);
    ASSERT_TRUE(w.result->truePeakDbtp && ref.result.truePeakDbtp);
    EXPECT_NEAR(*w.result->truePeakDbtp, *ref.result.truePeakDbtp, 0.1);
    ASSERT_EQ(w.result->findings.size(), 1u);
    EXPECT_EQ(w.result->findings[0].kind, qc::AudioFindingKind::AudioDropout);
    EXPECT_NEAR(w.result->findings[0].startSeconds, 1.0, 0.01);
    EXPECT_NEAR(w.result->findings[0].endSeconds, 1.5, 0.01);
}

TEST(CodecWalk, AacLcAgreesWithFfmpeg) {
    expect_matches_ffmpeg(aac_movie(), BuiltInReaderChoice::Own);
}

TEST(CodecWalk, NativeAudioAacAgreesWithFfmpeg) {
    expect_matches_ffmpeg(aac_movie(), BuiltInReaderChoice::NativeAudio);
}

TEST(CodecWalk, AlacAgreesWithFfmpeg) {
    expect_matches_ffmpeg(alac_movie(), BuiltInReaderChoice::NativeAudio);
}

TEST(CodecWalk, TheOwnReaderRefusesAlac) {
    const Walked w = walk(alac_movie(), 1, BuiltInReaderChoice::Own);
    ASSERT_FALSE(w.done);
    EXPECT_EQ(w.done.error(), "The AAC track has no decoder configuration.");
}

// The access units and configuration of the ffmpeg-made AAC track.
struct AacUnits {
    std::vector<std::uint8_t> config;
    std::vector<std::vector<std::uint8_t>> units;
};

AacUnits aac_units() {
    const auto path = aac_movie();
    auto movie = isobmff::open_file(path);
    EXPECT_TRUE(movie);
    const auto bytes = qc_test::read_file(path);
    const isobmff::Track& track = movie->tracks.at(0);
    AacUnits out;
    out.config = track.sample_entries.at(0).sound->esds_decoder_config;
    isobmff::SampleWalk samples(track);
    isobmff::Sample s;
    while (*samples.next(s))
        out.units.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(s.offset),
                               bytes.begin() + static_cast<std::ptrdiff_t>(s.offset + s.size));
    return out;
}

// The units in a new movie with the given durations and edits (48 kHz media and movie).
std::vector<std::uint8_t> rewrap(const AacUnits& aac,
                                 std::vector<std::pair<std::uint32_t, std::uint32_t>> stts,
                                 std::optional<std::vector<EditSpec>> edits) {
    std::vector<std::uint8_t> data;
    std::vector<std::uint32_t> sizes;
    for (const auto& unit : aac.units) {
        data.insert(data.end(), unit.begin(), unit.end());
        sizes.push_back(static_cast<std::uint32_t>(unit.size()));
    }
    return movie_with_data(
        [&](std::uint64_t offset) {
            TrackSpec t;
            t.handler = "soun";
            t.time_scale = 48000;
            t.entries = [&](BoxWriter& w) {
                isobmff_test::write_sound_entry(w, "mp4a", 0, 2, 16, 48000, [&](BoxWriter& w) {
                    const auto n = static_cast<std::uint8_t>(aac.config.size());
                    w.full_box("esds", 0, 0).u8(3).u8(23 + n).u16(0).u8(0);
                    w.u8(4).u8(15 + n).u8(0x40).u8(0x15).zeros(11).u8(5).u8(n);
                    w.raw(aac.config);
                    w.u8(6).u8(1).u8(2).close();
                });
            };
            t.stts = stts;
            t.sizes = sizes;
            t.stsc = {{1, static_cast<std::uint32_t>(sizes.size()), 1}};
            t.chunk_offsets = {offset};
            t.edits = edits;
            return std::vector<TrackSpec>{t};
        },
        data);
}

TEST(CodecWalk, EncoderDelayEditAndShortLastUnit) {
    const AacUnits aac = aac_units();
    const auto n = static_cast<std::uint32_t>(aac.units.size());
    ASSERT_GT(n, 10u);
    const std::int64_t all = std::int64_t{n - 1} * 1024 + 600;

    // The last unit lasts 600 ticks: only 600 of its frames are read. Without an edit the
    // decoders' own start differs: FAAD2 gives nothing for the first unit.
    auto movie = rewrap(aac, {{n - 1, 1024}, {1, 600}}, std::nullopt);
    Walked w = write_and_walk(movie, BuiltInReaderChoice::Own);
    ASSERT_TRUE(w.done) << w.done.error();
    EXPECT_EQ(w.start, 1024);
    EXPECT_EQ(w.position, all);
    w = write_and_walk(movie, BuiltInReaderChoice::NativeAudio);
    ASSERT_TRUE(w.done) << w.done.error();
    EXPECT_EQ(w.start, 0);
    EXPECT_EQ(w.position, all);

    // An edit skipping 2,112 frames of encoder delay puts the first kept frame at the edit's
    // timeline start, for both decoders.
    movie = rewrap(aac, {{n - 1, 1024}, {1, 600}},
                   std::vector<EditSpec>{{24000, -1, 0x10000},
                                         {static_cast<std::uint64_t>(all - 2112), 2112, 0x10000}});
    for (auto choice : {BuiltInReaderChoice::Own, BuiltInReaderChoice::NativeAudio}) {
        w = write_and_walk(movie, choice);
        ASSERT_TRUE(w.done) << w.done.error();
        EXPECT_EQ(w.start, 24000);
        EXPECT_EQ(w.position, 24000 + all - 2112);
    }
}

TEST(CodecWalk, OpeningReadersFromSampleDescriptions) {
    isobmff::SampleEntry entry;
    entry.format = isobmff::FourCC("mp4a");
    entry.sound.emplace();
    const auto own_error = [&] {
        auto r = qc::open_builtin_audio_reader(entry);
        return r ? std::string() : r.error();
    };
    EXPECT_EQ(own_error(), "The AAC track has no decoder configuration.");
    // HE-AAC (explicit SBR, object type 5) and 7.1 AAC-LC (channel configuration 7).
    const std::string refused =
        "The built-in reader supports AAC-LC with standard channel layouts up to 5.1.";
    entry.sound->esds_decoder_config = {0x2b, 0x11, 0x88, 0x00};
    EXPECT_EQ(own_error(), refused);
    entry.sound->esds_decoder_config = {0x11, 0xb8};
    EXPECT_EQ(own_error(), refused);
    // The general decoder takes both.
    EXPECT_TRUE(qc::open_audio_decoder(entry));
    entry.sound->esds_decoder_config = {0x2b, 0x11, 0x88, 0x00};
    EXPECT_TRUE(qc::open_audio_decoder(entry));

    entry.sound->esds_decoder_config = {0x11, 0x90};
    auto aac = qc::open_builtin_audio_reader(entry);
    ASSERT_TRUE(aac);
    EXPECT_EQ(aac->kind(), qc::BuiltInAudioReader::Kind::AacLc);

    entry.sound->pcm = isobmff::PcmFormat{24, false, true, true};
    entry.sound->channel_count = 2;
    entry.sound->sample_rate = 44100;
    entry.sound->sample_rate_f64 = 47999.5;
    auto pcm = qc::open_builtin_audio_reader(entry);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(pcm->kind(), qc::BuiltInAudioReader::Kind::Pcm);
    const std::uint8_t frame[6] = {0x7f, 0xff, 0xff, 0x80, 0x00, 0x00};
    auto packet = qc::read_audio_packet(*pcm, 0, 0, 1, frame);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->rate, 48000u);
    EXPECT_EQ(packet->layout, AudioLayout(AudioLayout::Kind::Stereo));

    entry.format = isobmff::FourCC("ac-3");
    auto native = qc::open_audio_decoder(entry);
    ASSERT_FALSE(native);
    EXPECT_EQ(native.error(), "This audio format is not supported by NativeAudio.");
    entry.format = isobmff::FourCC("alac");
    native = qc::open_audio_decoder(entry);
    ASSERT_FALSE(native);
    EXPECT_EQ(native.error(), "The audio track is missing its decoder configuration.");
}

} // namespace
