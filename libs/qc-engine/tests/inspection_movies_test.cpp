// Inspections of movies made by the ffmpeg program, checked against what ffprobe reports.
#include "qc/inspection.hpp"
#include "qc/records_json.hpp"

#include "qc_test/fixtures.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace qc;

// These are input arguments only, so callers can append codec options or a second input after
// them. std::to_string writes six decimals, so 2 becomes "duration=2.000000". At 25 pictures per
// second the default second holds 25 frames, the number several checks below rest on.
std::vector<std::string> picture_source(const std::string& size = "320x240", double seconds = 1) {
    return {"-f", "lavfi", "-i",
            "testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(seconds)};
}

// The left side is taken by value, so src and kTone are copied and stay unchanged when a case adds
// its own options to them.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Unless a case adds "-ac" or a channel layout filter, the tone is mono, which is why the plain
// cases expect one channel.
const std::vector<std::string> kTone = {"-f", "lavfi", "-i", "sine=frequency=1000:duration=1"};

// ffprobe's comma-separated values of `entries` for one stream.
std::vector<std::string> probe(const std::filesystem::path& movie, const std::string& stream,
                               const std::string& entries) {
    // "p=0" drops the leading section name, so the first value belongs to the first entry. ffprobe
    // prints fields in its own order and not in the order asked for, so callers must list the
    // entries in ffprobe's order.
    const auto result =
        qc_test::run_command({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                              "stream=" + entries, "-of", "csv=p=0", movie.string()});
    // An ASSERT macro returns without a value and cannot be used in a function that returns one. A
    // failed run is therefore recorded here, and the callers' ASSERT on the number of values ends
    // the test.
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    std::vector<std::string> values;
    // Only the first line is split. If there is no line break, find returns npos and substr takes
    // the whole output.
    std::stringstream line(result.output.substr(0, result.output.find('\n')));
    // Empty output ends this loop at once and gives an empty vector rather than one empty value.
    for (std::string value; std::getline(line, value, ',');)
        values.push_back(value);
    return values;
}

// Unwraps the result for the tests. A failed inspection is recorded and an empty MovieInspection
// is returned, so callers must ASSERT that a track exists before they dereference it. error() is
// reached only when the check fails, because gtest evaluates the message only then.
MovieInspection inspect(const std::filesystem::path& movie, bool samples = false) {
    auto inspection = inspect_movie_file(movie, samples);
    EXPECT_TRUE(inspection) << inspection.error();
    return inspection ? *inspection : MovieInspection{};
}

// Two seconds of 4:4:4 ProRes with stereo 24-bit PCM.
std::filesystem::path prores_samples_movie() {
    // The picture input comes first and the tone second. "-ac 2" copies the mono sine into both
    // channels, which is what makes the two peaks equal in the test that uses this movie. Two
    // seconds at 25 per second give 50 frames.
    return qc_test::ffmpeg_movie(
        "insp-prores-samples.mov",
        picture_source("320x240", 2) +
            std::vector<std::string>{"-f", "lavfi", "-i", "sine=frequency=1000:duration=2", "-ac",
                                     "2", "-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt",
                                     "yuv444p10le", "-c:a", "pcm_s24le"});
}

using Facts = PictureFacts;
// One-letter names keep the expected facts in the case table on one short line.
constexpr auto P = ScanType::Progressive;
constexpr auto I = ScanType::Interlaced;

// Every case encodes one second of test picture, inspects it without samples, and checks the
// result twice: against the expected values in the table, and against what ffprobe reads from the
// same file.
TEST(InspectionMovies, VideoTracksMatchFfprobe) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* fourcc;
        // A null profile means that the inspection must report no profile at all.
        const char* profile;
        bool builtIn;
        // The values stand in this order: bit depth, scan type, colour primaries, transfer,
        // matrix, full range. An empty pair of braces expects the fact to be absent, which differs
        // from false or 0. For example {10, P, 9, 16, 9, true} is 10-bit progressive BT.2020 with
        // PQ in full range.
        Facts picture;
    };
    // Shared by all cases, so they differ only in the encoder options and the container that the
    // file name selects.
    const auto src = picture_source();
    const std::vector<Case> cases = {
        {"insp-prores-proxy.mov",
         src + std::vector<std::string>{"-c:v", "prores_ks", "-profile:v", "0"},
         "apco",
         "ProRes 422 Proxy",
         true,
         {{}, P, {}, {}, {}, {}}},
        {"insp-prores-hq-709.mov",
         src + std::vector<std::string>{"-c:v", "prores_ks", "-profile:v", "3", "-color_primaries",
                                        "bt709", "-color_trc", "bt709", "-colorspace", "bt709"},
         "apch",
         "ProRes 422 HQ",
         true,
         {{}, P, 1, 1, 1, {}}},
        {"insp-prores-4444-alpha.mov",
         src + std::vector<std::string>{"-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt",
                                        "yuva444p10le"},
         "ap4h",
         "ProRes 4444",
         true,
         {{}, P, {}, {}, {}, {}}},
        {"insp-prores-interlaced.mov",
         src + std::vector<std::string>{"-c:v", "prores_ks", "-profile:v", "2", "-flags", "+ildct",
                                        "-field_order", "tt"},
         "apcn",
         "ProRes 422",
         true,
         {{}, I, {}, {}, {}, {}}},
        {"insp-h264.mp4",
         src + std::vector<std::string>{"-c:v", "libx264"},
         "avc1",
         "H.264",
         true,
         {8, P, {}, {}, {}, {}}},
        {"insp-h264-full-709.mp4",
         src + std::vector<std::string>{"-c:v", "libx264", "-color_primaries", "bt709",
                                        "-color_trc", "bt709", "-colorspace", "bt709",
                                        "-color_range", "pc"},
         "avc1",
         "H.264",
         true,
         {8, P, 1, 1, 1, true}},
        // 'colr' nclx agrees with the VUI and adds the limited range the VUI also states.
        {"insp-h264-colr.mp4",
         src + std::vector<std::string>{"-c:v", "libx264", "-color_primaries", "bt709",
                                        "-color_trc", "bt709", "-colorspace", "bt709", "-movflags",
                                        "write_colr"},
         "avc1",
         "H.264",
         true,
         {8, P, 1, 1, 1, false}},
        // Interlaced coding: frame_mbs_only_flag is 0, so the SPS says nothing about the scan.
        {"insp-h264-interlaced.mov",
         src + std::vector<std::string>{"-c:v", "libx264", "-flags", "+ildct+ilme", "-field_order",
                                        "tt"},
         "avc1",
         "H.264",
         true,
         {8, {}, {}, {}, {}, {}}},
        {"insp-hevc.mp4",
         src + std::vector<std::string>{"-c:v", "libx265", "-tag:v", "hvc1", "-x265-params",
                                        "log-level=none"},
         "hvc1",
         "HEVC",
         true,
         {8, P, {}, {}, {}, false}},
        {"insp-hevc-pq-full.mp4",
         src + std::vector<std::string>{"-c:v", "libx265", "-x265-params", "log-level=none",
                                        "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020",
                                        "-color_trc", "smpte2084", "-colorspace", "bt2020nc",
                                        "-color_range", "pc"},
         "hev1",
         "HEVC",
         true,
         {10, P, 9, 16, 9, true}},
        // The muxer writes a 'fiel' box of one field for Motion JPEG.
        {"insp-mjpeg.mov",
         src + std::vector<std::string>{"-c:v", "mjpeg"},
         "jpeg",
         "Motion JPEG",
         true,
         {{}, P, {}, {}, {}, {}}},
        {"insp-mpeg4.mp4",
         src + std::vector<std::string>{"-c:v", "mpeg4"},
         "mp4v",
         nullptr,
         false,
         {}},
    };
    // SCOPED_TRACE adds the case name to any failure below, since the line numbers are the same
    // for all cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = qc_test::ffmpeg_movie(c.name, c.args);
        const MovieInspection movie = inspect(path);
        // The next line dereferences the track, so a missing one must stop here. ASSERT leaves the
        // whole test function, and the remaining cases are then not run.
        ASSERT_TRUE(movie.video);
        const VideoTrack& v = *movie.video;
        EXPECT_EQ(v.fourcc, c.fourcc);
        // The null pointer must be turned into nullopt first, because a std::string cannot be
        // built from it.
        EXPECT_EQ(v.profile, c.profile ? std::optional<std::string>(c.profile) : std::nullopt);
        // In this table only the ProRes codes start with "ap": apco, apch, ap4h and apcn. All
        // other codes must give false.
        EXPECT_EQ(v.nativeAv, std::string(c.fourcc).starts_with("ap"));
        EXPECT_EQ(v.builtInScan, c.builtIn);
        // Compares all facts at once, so a fact that is reported without being expected fails just
        // like a wrong one.
        EXPECT_EQ(v.picture, c.picture);
        EXPECT_TRUE(v.samples.empty());
        EXPECT_EQ(v.trackIndex, 0u);
        EXPECT_FALSE(v.hasTimecode);
        // One enabled video track is the ordinary case; the next test has the movies that do need
        // the copy.
        EXPECT_FALSE(movie.requiresPlaybackCopy);

        // These names are already in ffprobe's output order, so the indexes 0 to 3 below match
        // them.
        const auto probed = probe(path, "v:0", "codec_tag_string,width,height,nb_frames");
        ASSERT_EQ(probed.size(), 4u);
        EXPECT_EQ(probed[0], c.fourcc);
        // ffprobe's values are text, so the numbers are turned into text for the comparison and
        // nothing has to be parsed.
        EXPECT_EQ(std::to_string(*v.width), probed[1]);
        EXPECT_EQ(std::to_string(*v.height), probed[2]);
        EXPECT_EQ(std::to_string(v.frameCount), probed[3]);
        // 25 frames over exactly one second. Both 25.0 and 1.0 are exact in a double, so plain
        // equality holds here and on the next line.
        EXPECT_EQ(v.averageFps, 25.0);
        EXPECT_EQ(movie.durationSeconds, 1.0);
        EXPECT_EQ(movie.fileName, c.name);
        EXPECT_EQ(movie.fileBytes, std::filesystem::file_size(path));
    }
}

// Covers what depends on the container and not on the codec: the brand, a timecode track, and
// which video track is chosen when there are two.
TEST(InspectionMovies, BrandTimecodeAndTrackChoice) {
    const auto src = picture_source();
    // The same file name and encoder options appear in two other tests. Keep them equal, so that
    // one name stands for one movie.
    const auto mp4 = inspect(
        qc_test::ffmpeg_movie("insp-h264.mp4", src + std::vector<std::string>{"-c:v", "libx264"}));
    EXPECT_EQ(mp4.brand, "isom");

    const auto timecode = inspect(qc_test::ffmpeg_movie(
        "insp-timecode.mov",
        src + std::vector<std::string>{"-c:v", "prores_ks", "-timecode", "01:00:00:00"}));
    // The brand is four characters in the file, "qt" followed by two spaces. The expected value
    // shows that the padding is not kept.
    EXPECT_EQ(timecode.brand, "qt");
    ASSERT_TRUE(timecode.video);
    EXPECT_TRUE(timecode.video->hasTimecode);
    // The timecode is a track of its own in the movie and must not be listed as sound.
    EXPECT_TRUE(timecode.audio.empty());

    // The muxer enables only the first video track: the copy is still required.
    const auto two = inspect(qc_test::ffmpeg_movie(
        "insp-two-video.mov",
        src + src + std::vector<std::string>{"-map", "0:v", "-map", "1:v", "-c:v", "prores_ks"}));
    // Both "-map" options above are needed: by default ffmpeg keeps a single video stream, and the
    // movie would then be an ordinary one.
    ASSERT_TRUE(two.video);
    EXPECT_EQ(two.video->trackIndex, 0u);
    EXPECT_TRUE(two.requiresPlaybackCopy);

    // The first video track is disabled: the second one is chosen.
    const auto second = inspect(qc_test::ffmpeg_movie(
        "insp-first-disabled.mov",
        src + src + kTone +
            std::vector<std::string>{"-map", "2:a", "-map", "0:v", "-map", "1:v", "-c:v", "libx264",
                                     "-c:a", "aac", "-disposition:v:0", "0", "-disposition:v:1",
                                     "default"}));
    ASSERT_TRUE(second.video);
    // trackIndex counts all tracks from 0, not just video tracks. The "-map" order puts the sound
    // at 0, the disabled picture at 1 and the enabled one at 2.
    EXPECT_EQ(second.video->trackIndex, 2u);
    // ffmpeg's muxer doubles the frame rate until it reaches at least 10000: 25 doubled eight
    // times is 6400, and nine times is 12800.
    EXPECT_EQ(second.video->timeScale, 12800u);
    EXPECT_TRUE(second.requiresPlaybackCopy);
    ASSERT_EQ(second.audio.size(), 1u);
    // trackNumber starts at 1, unlike trackIndex, so the sound track at index 0 has number 1.
    EXPECT_EQ(second.audio[0].trackNumber, 1u);
}

// The sound counterpart of the video test: one second of tone per case, checked against the table
// and against ffprobe. These movies have no picture.
TEST(InspectionMovies, SoundTracksMatchFfprobe) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* codec;
        std::uint16_t channels;
        std::optional<std::string> layout;
        AudioReaderClass reader;
    };
    // Needs no capture because kTone is a namespace constant. The tone input always comes first,
    // so the options in a case apply to the output.
    const auto tone = [](std::vector<std::string> more) { return kTone + more; };
    // "-ac 2" gives stereo from the mono tone, and the aformat filter is used where the layout
    // itself must be named, as for 5.1. Where neither is given, the layout expected is "mono".
    const std::vector<Case> cases = {
        {"insp-s16le-stereo.mov", tone({"-ac", "2", "-c:a", "pcm_s16le"}), "pcm_s16le", 2, "stereo",
         AudioReaderClass::Pcm},
        {"insp-s24le.mov", tone({"-c:a", "pcm_s24le"}), "pcm_s24le", 1, "mono",
         AudioReaderClass::Pcm},
        {"insp-s32be.mov", tone({"-c:a", "pcm_s32be"}), "pcm_s32be", 1, "mono",
         AudioReaderClass::Pcm},
        {"insp-f32le.mov", tone({"-c:a", "pcm_f32le"}), "pcm_f32le", 1, "mono",
         AudioReaderClass::Pcm},
        {"insp-s16le-5.1.mov", tone({"-af", "aformat=channel_layouts=5.1", "-c:a", "pcm_s16le"}),
         "pcm_s16le", 6, "5.1", AudioReaderClass::Pcm},
        {"insp-aac.mp4", tone({"-ac", "2", "-c:a", "aac"}), "aac", 2, "stereo",
         AudioReaderClass::Aac},
        {"insp-aac-5.1.mp4", tone({"-af", "aformat=channel_layouts=5.1", "-c:a", "aac"}), "aac", 6,
         "5.1", AudioReaderClass::Aac},
        {"insp-alac.m4a", tone({"-c:a", "alac"}), "alac", 1, "mono", AudioReaderClass::Alac},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = qc_test::ffmpeg_movie(c.name, c.args);
        const MovieInspection movie = inspect(path);
        EXPECT_FALSE(movie.video);
        EXPECT_FALSE(movie.requiresPlaybackCopy);
        // The checks below index the only track, so the count has to be certain first.
        ASSERT_EQ(movie.audio.size(), 1u);
        const AudioTrack& a = movie.audio[0];
        EXPECT_EQ(a.trackNumber, 1u);
        EXPECT_EQ(a.codec, c.codec);
        EXPECT_EQ(a.channels, c.channels);
        EXPECT_EQ(a.layout, c.layout);
        EXPECT_EQ(a.readerClass, c.reader);
        // The inspection was made without samples, so the optional must be empty, not hold an
        // error.
        EXPECT_FALSE(a.sample);
        const auto probed = probe(path, "a:0", "codec_name,sample_rate,channels");
        ASSERT_EQ(probed.size(), 3u);
        EXPECT_EQ(probed[0], c.codec);
        // The table has no sample rate; ffprobe's value is the only reference for it.
        EXPECT_EQ(std::to_string(*a.sampleRate), probed[1]);
        EXPECT_EQ(std::to_string(*a.channels), probed[2]);
    }
}

// The only test here that checks the content of the stills and of the sound sample, and not just
// how many stills there are or which frames they show.
TEST(InspectionMovies, SamplesGiveStillsAndPcmPeaks) {
    // Two seconds of ProRes: stills at 0, 1 and 1.8 seconds, one sample each.
    const auto path = prores_samples_movie();
    const MovieInspection movie = inspect(path, true);
    ASSERT_TRUE(movie.video);
    const auto& stills = movie.video->samples;
    ASSERT_EQ(stills.size(), 3u);
    // Start, middle and nine tenths of the two seconds. Frame numbers start at 1, so at 25 per
    // second the target 1.8 falls on 1.8 × 25 + 1 = 46.
    const double targets[] = {0, 1, 1.8};
    const std::uint32_t frames[] = {1, 26, 46};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stills[i].targetSeconds, targets[i]);
        // A still has its own outcome, so one that fails to decode leaves the others and the
        // inspection itself valid.
        ASSERT_TRUE(stills[i].outcome) << stills[i].outcome.error();
        const InspectedFrame& f = *stills[i].outcome;
        EXPECT_EQ(f.frameNumber, frames[i]);
        // Frame 46 starts at 45 / 25 = 1.8 seconds. The value may carry rounding, so it is
        // compared within a few units in the last place.
        EXPECT_DOUBLE_EQ(f.mediaSeconds, targets[i]);
        EXPECT_EQ(f.width, 320);
        EXPECT_EQ(f.height, 240);
        EXPECT_EQ(f.chroma, "4:4:4");
        // The encoder was given 10-bit pictures, so this number is not the depth of the source.
        EXPECT_EQ(f.outputBits, 12);
        EXPECT_LT(f.lumaMin, f.lumaMax);
        EXPECT_TRUE(f.preview.starts_with("data:image/png;base64,iVBOR"));
    }

    ASSERT_EQ(movie.audio.size(), 1u);
    // The sample is wrapped twice. The outer optional tells whether one was taken, and the inner
    // result tells whether reading it succeeded, so both are checked before use.
    ASSERT_TRUE(movie.audio[0].sample);
    const auto& sample = *movie.audio[0].sample;
    ASSERT_TRUE(sample) << sample.error();
    // QuickTime PCM stores one audio frame per sample; the sample at half the track is read.
    EXPECT_EQ(sample->frames, 1u);
    EXPECT_DOUBLE_EQ(sample->mediaSeconds, 1.0);
    ASSERT_EQ(sample->peaks.size(), 2u);
    // Both channels come from the same mono tone.
    EXPECT_EQ(sample->peaks[0], sample->peaks[1]);
    // One audio frame can fall anywhere on the sine wave, so only the upper bound is known. The
    // small margin allows for rounding.
    EXPECT_LE(sample->peaks[0], 0.125 + 1e-6); // the sine source's amplitude is 1/8

    // Without samples neither is made; an H.264 track never has stills.
    const MovieInspection plain = inspect(path, false);
    EXPECT_TRUE(plain.video->samples.empty());
    EXPECT_FALSE(plain.audio[0].sample);
    const MovieInspection h264 = inspect(
        qc_test::ffmpeg_movie("insp-h264.mp4",
                              picture_source() + std::vector<std::string>{"-c:v", "libx264"}),
        true);
    EXPECT_TRUE(h264.video->samples.empty());
}

// With "empty_moov" the movie header lists no samples, so the frame count and the stills must come
// from the fragments. "-frag_duration" is in microseconds: 500000 is half a second of a two-second
// movie.
TEST(InspectionMovies, FragmentedMovieCountsAndReadsFragmentSamples) {
    const MovieInspection movie =
        inspect(qc_test::ffmpeg_movie("insp-fragmented-prores.mov",
                                      picture_source("64x64", 2) +
                                          std::vector<std::string>{"-c:v", "prores_ks", "-movflags",
                                                                   "frag_keyframe+empty_moov",
                                                                   "-frag_duration", "500000"}),
                true);
    ASSERT_TRUE(movie.video);
    // Two seconds at 25 per second. A count taken from the movie header alone would be 0.
    EXPECT_EQ(movie.video->frameCount, 50u);
    EXPECT_EQ(movie.video->averageFps, 25.0);
    const auto& stills = movie.video->samples;
    ASSERT_EQ(stills.size(), 3u);
    // The same frames as in the unfragmented movie of equal length, so the frame choice does not
    // depend on how the samples are stored.
    const std::uint32_t frames[] = {1, 26, 46};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(stills[i].outcome) << stills[i].outcome.error();
        EXPECT_EQ(stills[i].outcome->frameNumber, frames[i]);
    }
}

} // namespace
