// Movies written by the ffmpeg program, read by us and checked against what ffprobe reports.
#include <isobmff/isobmff.hpp>
#include <qc_test/fixtures.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>

namespace {

using Args = std::vector<std::string>;

// Half a second at 24 frames per second is 12 frames, a count that later tests rely on. The tone
// is as long: 24000 samples at 48000 Hz.
const Args kVideo = {"-f", "lavfi", "-i", "testsrc=size=128x96:rate=24:duration=0.5"};
const Args kSine = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.5"};

// Keeps the parts in the order given. That matters to ffmpeg, where an option applies to the next
// input or output named after it: "-itsoffset" has to stand before the input it delays, and codec
// options after the inputs.
Args join(std::initializer_list<Args> parts) {
    Args out;
    for (const Args& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The name serves as the movie's file name, as the key for fixture() and, with punctuation
// replaced, as the test's name, so it must be unique.
struct Fixture {
    const char* name;
    Args args;
};

// Each entry runs through the ffprobe comparison, and the tests further down open some by name.
// The table is built at start-up from kVideo and kSine, which must stay above it in this source:
// globals of one source are initialized in order, and join() would otherwise read vectors not yet
// constructed.
const Fixture kFixtures[] = {
    {"prores.mov",
     join({kVideo, {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le"}})},
    {"h264_aac.mp4",
     join({kVideo, kSine, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}})},
    {"hevc.mp4", join({kVideo,
                       {"-c:v", "libx265", "-x265-params", "log-level=error", "-tag:v", "hvc1",
                        "-pix_fmt", "yuv420p10le"}})},
    {"mjpeg_pcm.mov",
     join({kVideo, kSine, {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-c:a", "pcm_s16le"}})},
    {"pcm_s16be.mov", join({kSine, {"-c:a", "pcm_s16be"}})},
    {"pcm_s24le.mov", join({kSine, {"-c:a", "pcm_s24le", "-ac", "2"}})},
    {"pcm_s32le.mov", join({kSine, {"-c:a", "pcm_s32le"}})},
    {"pcm_f32le.mov", join({kSine, {"-c:a", "pcm_f32le"}})},
    {"pcm_f64be.mov", join({kSine, {"-c:a", "pcm_f64be"}})},
    {"pcm_u8.mov", join({kSine, {"-c:a", "pcm_u8"}})},
    {"alac.mov", join({kSine, {"-c:a", "alac"}})},
    {"aac_51.mp4", join({kSine, {"-c:a", "aac", "-ac", "6"}})},
    {"timecode.mov", join({kVideo, {"-c:v", "prores_ks", "-timecode", "01:00:00:00"}})},
    {"tracks.mov", join({kVideo,
                         kSine,
                         kSine,
                         {"-map", "0", "-map", "1", "-map", "2", "-c:v", "mjpeg", "-pix_fmt",
                          "yuvj420p", "-c:a:0", "aac", "-c:a:1", "pcm_s24le"}})},
    {"delayed_audio.mov", join({kVideo,
                                {"-itsoffset", "0.25"},
                                kSine,
                                {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-c:a", "pcm_s16le"}})},
    {"bframes_trimmed.mp4",
     join({{"-ss", "0.1"}, kVideo, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "2"}})},
    {"fragmented.mp4", join({kVideo,
                             kSine,
                             {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "4", "-c:a", "aac",
                              "-movflags", "frag_keyframe+empty_moov"}})},
};

// GoogleTest finds this by argument lookup and prints the movie's name for a parameter, where it
// would otherwise dump the raw bytes of the struct.
void PrintTo(const Fixture& f, std::ostream* os) {
    *os << f.name;
}

using Stream = std::map<std::string, std::string>;

// Returns one key-to-value map per stream, in ffprobe's order. The output format has no section
// wrappers, just key=value lines, so a stream's start has to be recognized from its "index" line.
// Values stay as text and are compared as text.
std::vector<Stream> ffprobe_streams(const std::filesystem::path& path) {
    auto r = qc_test::run_command({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                   "stream=index,codec_name,width,height,time_base,"
                                   "nb_read_packets,sample_rate,channels,pix_fmt",
                                   "-of", "default=nw=1", path.string()});
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    std::vector<Stream> streams;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first '=' only: "time_base=1/24000" gives the key "time_base" and the
        // value "1/24000".
        auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        // ffprobe prints the index first for each stream, so this opens a new map before the
        // stream's other keys arrive.
        if (key == "index")
            streams.emplace_back();
        // Lines ahead of the first index belong to no stream and are dropped; back() on an empty
        // vector would be undefined.
        if (!streams.empty())
            streams.back()[key] = line.substr(eq + 1);
    }
    return streams;
}

// Maps a name from the table to the path of its movie. An unknown name is recorded as a failure
// and gives an empty path, since the fatal assertions of GoogleTest can't be used in a function
// that returns a value.
std::filesystem::path fixture(const std::string& name) {
    for (const Fixture& f : kFixtures)
        if (name == f.name)
            return qc_test::ffmpeg_movie(f.name, f.args);
    ADD_FAILURE() << "no fixture " << name;
    return {};
}

// Reads a movie for the tests that look at particular facts. A parse failure is recorded here and
// gives an empty Movie, so callers that index tracks check their number first where it is in
// question.
isobmff::Movie open(const std::string& name) {
    auto movie = isobmff::open_file(fixture(name));
    EXPECT_TRUE(movie) << name << ": " << movie.error();
    return movie ? std::move(*movie) : isobmff::Movie{};
}

// Collects a track's samples in walking order. next() has three outcomes: an error, false at the
// end, or true with s filled in. An error is recorded and also ends the loop, so the samples read
// before it are still returned.
std::vector<isobmff::Sample> walk_all(const isobmff::Track& track) {
    std::vector<isobmff::Sample> out;
    isobmff::SampleWalk walk(track);
    isobmff::Sample s;
    for (;;) {
        auto more = walk.next(s);
        // The message is evaluated only when the check fails, so error() is not called on a good
        // result.
        EXPECT_TRUE(more.has_value()) << more.error();
        if (!more || !*more)
            break;
        out.push_back(s);
    }
    return out;
}

// Translates our guess into ffprobe's spelling so the two can be compared as text. The 10 and
// 12-bit names carry ffmpeg's "le" suffix for byte order, and the "yuvj" names are its full-range
// 8-bit forms.
std::string pixel_format_name(isobmff::PixelFormatGuess f) {
    using P = isobmff::PixelFormatGuess;
    switch (f) {
    case P::Yuv420p:
        return "yuv420p";
    case P::Yuv422p:
        return "yuv422p";
    case P::Yuv444p:
        return "yuv444p";
    case P::Yuvj420p:
        return "yuvj420p";
    case P::Yuvj422p:
        return "yuvj422p";
    case P::Yuvj444p:
        return "yuvj444p";
    case P::Gray8:
        return "gray";
    case P::Yuv420p10:
        return "yuv420p10le";
    case P::Yuv422p10:
        return "yuv422p10le";
    case P::Yuv444p10:
        return "yuv444p10le";
    case P::Yuv420p12:
        return "yuv420p12le";
    case P::Yuv422p12:
        return "yuv422p12le";
    case P::Yuv444p12:
        return "yuv444p12le";
    case P::Yuva444p12:
        return "yuva444p12le";
    // The switch has no default, so compilers that check enum switches can point out a value added
    // later.
    case P::Unknown:
        break;
    }
    return "unknown";
}

class FfmpegMovie : public testing::TestWithParam<Fixture> {};

// Compares each track with the ffprobe stream at the same position, then walks its samples and
// checks that they lie within the file and follow one another in time.
TEST_P(FfmpegMovie, AgreesWithFfprobe) {
    const Fixture& f = GetParam();
    auto path = qc_test::ffmpeg_movie(f.name, f.args);
    ASSERT_FALSE(path.empty());
    auto movie = isobmff::open_file(path);
    ASSERT_TRUE(movie) << movie.error();
    auto streams = ffprobe_streams(path);
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(movie->tracks.size(), streams.size());
    const auto file_size = std::filesystem::file_size(path);
    for (std::size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE("track " + std::to_string(i));
        const isobmff::Track& t = movie->tracks[i];
        // Not const, because operator[] on a map may insert. A key ffprobe did not print reads as
        // empty text and fails the comparison.
        Stream& s = streams[i];
        const auto& p = t.stream;
        EXPECT_EQ("1/" + std::to_string(t.media_time_scale), s["time_base"]);
        EXPECT_EQ(p.time_base.num, 1u);
        EXPECT_EQ(p.time_base.den, t.media_time_scale);
        // Codec names are compared for picture and sound alone; timecode.mov also has a timecode
        // track.
        if (t.handler_type == isobmff::FourCC("vide") ||
            t.handler_type == isobmff::FourCC("soun")) {
            EXPECT_EQ(p.codec_name, s["codec_name"]);
        }
        // Unknown means no guess was made, so there is nothing to compare.
        if (p.pixel_format != isobmff::PixelFormatGuess::Unknown) {
            EXPECT_EQ(pixel_format_name(p.pixel_format), s["pix_fmt"]);
        }
        // Tested with count(), which does not insert the key. If ffprobe reports a width and we
        // have none, value_or(0) turns that into a mismatch with "0".
        if (s.count("width")) {
            EXPECT_EQ(std::to_string(p.width.value_or(0)), s["width"]);
            EXPECT_EQ(std::to_string(p.height.value_or(0)), s["height"]);
        }
        if (s.count("sample_rate")) {
            EXPECT_EQ(std::to_string(p.sample_rate.value_or(0)), s["sample_rate"]);
            // A layout may state its channel count or just a code that implies it; the stated
            // count is used first.
            const auto& layout = p.channel_layout;
            auto channels =
                layout.channel_count.value_or(isobmff::layout_code_channels(layout.code));
            EXPECT_EQ(std::to_string(channels), s["channels"]);
        }
        auto samples = walk_all(t);
        EXPECT_EQ(samples.size(), isobmff::total_sample_count(t));
        // ffmpeg merges raw PCM frames into larger packets, so only compressed tracks compare.
        if (p.codec_name.rfind("pcm_", 0) != 0) {
            EXPECT_EQ(std::to_string(samples.size()), s["nb_read_packets"]);
        }
        // Holds the end of the sample before, in decode time. After a sample at 0 lasting 1000,
        // the next may start at 1000 or later: gaps pass, overlaps and backward steps do not.
        std::uint64_t previous_end = 0;
        for (const auto& sample : samples) {
            ASSERT_LE(sample.offset + sample.size, file_size);
            ASSERT_GE(sample.decode_time, previous_end);
            previous_end = sample.decode_time + sample.duration;
        }
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, so "aac_51.mp4" becomes
// "aac_51_mp4". The cast is needed because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Movies, FfmpegMovie, testing::ValuesIn(kFixtures), [](const auto& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
});

// Reads n bytes from where the sample starts, whatever the sample's own size. If the file ends
// before that, the result is empty, which callers see as a wrong length or content.
std::vector<std::uint8_t> first_bytes(const std::filesystem::path& path, const isobmff::Sample& s,
                                      std::size_t n) {
    auto all = qc_test::read_file(path);
    if (s.offset + n > all.size())
        return {};
    return {all.begin() + std::ptrdiff_t(s.offset), all.begin() + std::ptrdiff_t(s.offset + n)};
}

TEST(FfmpegMovies, SampleOffsetsPointAtTheFrames) {
    // ProRes frames start with their size and "icpf"; JPEG pictures with FF D8.
    auto movie = open("prores.mov");
    ASSERT_EQ(movie.tracks.size(), 1u);
    for (const auto& s : walk_all(movie.tracks[0])) {
        auto head = first_bytes(fixture("prores.mov"), s, 8);
        // Fatal, because the checks below read all eight bytes.
        ASSERT_EQ(head.size(), 8u);
        EXPECT_EQ(std::memcmp(head.data() + 4, "icpf", 4), 0);
        // The size is big-endian and counts the whole frame: bytes 00 00 12 34 mean 0x1234, or
        // 4660, which has to equal the size in the sample tables.
        EXPECT_EQ(std::uint32_t(head[0] << 24 | head[1] << 16 | head[2] << 8 | head[3]), s.size);
    }
    auto mjpeg = open("mjpeg_pcm.mov");
    for (const auto& s : walk_all(mjpeg.tracks[0])) {
        auto head = first_bytes(fixture("mjpeg_pcm.mov"), s, 2);
        EXPECT_EQ(head, (std::vector<std::uint8_t>{0xff, 0xd8}));
    }
}

TEST(FfmpegMovies, VideoFacts) {
    auto prores = open("prores.mov");
    // Brands are four characters, so "qt" is padded with two spaces.
    EXPECT_EQ(prores.brand, isobmff::FourCC("qt  "));
    EXPECT_TRUE(prores.has_movie_header);
    const auto& pt = prores.tracks[0];
    EXPECT_EQ(pt.sample_entries[0].format, isobmff::FourCC("apcn"));
    EXPECT_TRUE(pt.enabled() && pt.in_movie());
    EXPECT_EQ(pt.stream.pixel_format, isobmff::PixelFormatGuess::Yuv422p10);
    // 12 frames at 24 per second, in media ticks: a time scale of 12288 gives 12 * 12288 / 24 =
    // 6144. The product comes first because 12 / 24 alone is 0 in integers.
    EXPECT_EQ(pt.stream.duration, 12 * pt.media_time_scale / 24);

    auto h264 = open("h264_aac.mp4");
    EXPECT_EQ(h264.brand, isobmff::FourCC("isom"));
    const auto& ht = h264.tracks[0];
    EXPECT_EQ(ht.stream.codec_config.at(0), 1); // avcC configurationVersion
    EXPECT_EQ(ht.stream.pixel_format, isobmff::PixelFormatGuess::Yuv420p);
    // x264 output has frames that depend on others, so the file must list which are sync samples.
    // Without such a table, every sample would count as one.
    EXPECT_TRUE(ht.tables.has_sync_table);

    auto hevc = open("hevc.mp4");
    EXPECT_EQ(hevc.tracks[0].sample_entries[0].visual->config_type, isobmff::FourCC("hvcC"));
    EXPECT_EQ(hevc.tracks[0].stream.pixel_format, isobmff::PixelFormatGuess::Yuv420p10);

    auto mjpeg = open("mjpeg_pcm.mov");
    EXPECT_TRUE(isobmff::is_full_range_8bit_ycbcr(mjpeg.tracks[0].stream.pixel_format));
}

TEST(FfmpegMovies, SoundDescriptions) {
    // Going by the rows, the first PCM value is bits per sample and the next is true for the float
    // formats. The third is false for the unsigned one, and the last is true for the two "be"
    // files and for 8-bit data, where byte order has no effect.
    struct Case {
        const char* name;
        isobmff::PcmFormat pcm;
        std::uint32_t channels;
    };
    const Case cases[] = {
        {"pcm_s16be.mov", {16, false, true, true}, 1},
        {"pcm_s24le.mov", {24, false, true, false}, 2},
        {"pcm_s32le.mov", {32, false, true, false}, 1},
        {"pcm_f32le.mov", {32, true, true, false}, 1},
        {"pcm_f64be.mov", {64, true, true, true}, 1},
        {"pcm_u8.mov", {8, false, false, true}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto movie = open(c.name);
        ASSERT_EQ(movie.tracks.size(), 1u);
        const auto& sound = *movie.tracks[0].sample_entries.at(0).sound;
        ASSERT_TRUE(sound.pcm);
        EXPECT_EQ(*sound.pcm, c.pcm);
        EXPECT_EQ(sound.channel_count, c.channels);
        // Every sample is whole audio frames.
        const std::uint32_t frame = c.channels * c.pcm.bits / 8;
        for (const auto& s : walk_all(movie.tracks[0]))
            ASSERT_EQ(s.size % frame, 0u);
    }

    auto alac = open("alac.mov");
    const auto& cookie = alac.tracks[0].stream.codec_config;
    // The length is checked first because the comparison reads bytes 4 to 7, where the "alac" type
    // code follows a four-byte field.
    ASSERT_EQ(cookie.size(), 36u);
    EXPECT_EQ(std::memcmp(cookie.data() + 4, "alac", 4), 0);

    auto aac = open("aac_51.mp4");
    EXPECT_EQ(aac.tracks[0].stream.channel_layout.code, isobmff::layout_code::k5_1);
    // An AAC decoder configuration takes at least two bytes.
    EXPECT_GE(aac.tracks[0].stream.codec_config.size(), 2u);
}

// One video input gives two tracks here, because the "-timecode" option makes ffmpeg add a
// timecode track that the picture track refers to.
TEST(FfmpegMovies, TimecodeReferenceAndTrackOrder) {
    auto movie = open("timecode.mov");
    ASSERT_EQ(movie.tracks.size(), 2u);
    EXPECT_TRUE(isobmff::references_timecode_track(movie, movie.tracks[0]));
    EXPECT_EQ(movie.tracks[1].handler_type, isobmff::FourCC("tmcd"));

    // The "-map" options fix the order as video, AAC, PCM, and our track list has to keep it.
    auto tracks = open("tracks.mov");
    ASSERT_EQ(tracks.tracks.size(), 3u);
    EXPECT_EQ(tracks.tracks[1].stream.codec_name, "aac");
    EXPECT_EQ(tracks.tracks[2].stream.codec_name, "pcm_s24le");
}

TEST(FfmpegMovies, EditListsPlaceSamplesOnTheTimeline) {
    // The delayed audio starts with an empty edit of 0.25 s; its first sample lands there.
    auto movie = open("delayed_audio.mov");
    const auto& audio = movie.tracks.at(1);
    ASSERT_TRUE(audio.has_edit_list);
    auto edits = isobmff::effective_edits(movie, audio);
    // The empty edit by itself shows nothing, so at least one more must follow to play the media.
    ASSERT_GE(edits.size(), 2u);
    EXPECT_EQ(edits[0].kind(), isobmff::EditKind::Empty);
    auto first = isobmff::sample_at(audio, 0);
    ASSERT_TRUE(first);
    auto placed =
        isobmff::map_through_edits(edits, movie.time_scale, audio.media_time_scale, *first);
    EXPECT_TRUE(placed.shown);
    // The tolerance of 0.01 s is 480 ticks at 48000 Hz and leaves room for rounding between the
    // movie and media time scales.
    EXPECT_NEAR(double(placed.time) / audio.media_time_scale, 0.25, 0.01);

    // B-frames: the edit skips the composition delay so the first frame shows at time 0.
    auto trimmed = open("bframes_trimmed.mp4");
    const auto& video = trimmed.tracks.at(0);
    auto video_edits = isobmff::effective_edits(trimmed, video);
    ASSERT_FALSE(video_edits.empty());
    // Samples come in decode order, which B-frames make different from display order, so the
    // earliest has to be searched for. If no sample were shown, this start value would remain and
    // fail the check at the end.
    std::int64_t earliest = INT64_MAX;
    for (const auto& s : walk_all(video)) {
        auto p =
            isobmff::map_through_edits(video_edits, trimmed.time_scale, video.media_time_scale, s);
        if (p.shown)
            earliest = std::min(earliest, p.time);
    }
    EXPECT_EQ(earliest, 0);
}

// With "empty_moov" the header's sample tables hold nothing and all 12 frames come from fragments.
// The duration and the sample walk must therefore take fragment samples into account.
TEST(FfmpegMovies, FragmentedMovieListsItsSamplesAfterTheTables) {
    auto movie = open("fragmented.mp4");
    ASSERT_EQ(movie.tracks.size(), 2u);
    const auto& video = movie.tracks[0];
    EXPECT_EQ(video.tables.sample_count, 0u);
    EXPECT_EQ(video.fragment_samples.size(), 12u);
    EXPECT_EQ(video.stream.duration, 12u * video.media_time_scale / 24);
    auto samples = walk_all(video);
    ASSERT_EQ(samples.size(), 12u);
    // "-g 4" allows at most four frames from one keyframe to the next, so with the first at 0,
    // samples 0 and 4 are sync samples and sample 1 depends on others.
    EXPECT_TRUE(samples[0].sync);
    EXPECT_TRUE(samples[4].sync);
    EXPECT_FALSE(samples[1].sync);
    // No edit list: the default edit shows every sample at its presentation time.
    auto edits = isobmff::effective_edits(movie, video);
    ASSERT_EQ(edits.size(), 1u);
    auto placed =
        isobmff::map_through_edits(edits, movie.time_scale, video.media_time_scale, samples[3]);
    EXPECT_TRUE(placed.shown);
    EXPECT_EQ(placed.time, samples[3].presentation_time());
}

} // namespace
