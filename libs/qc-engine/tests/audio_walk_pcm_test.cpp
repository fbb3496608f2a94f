// The built-in reading of uncompressed tracks: movies made by the ffmpeg program with known
// content, and small hand-written movies for the container cases.
#include "audio_walk_support.hpp"

#include <cmath>

namespace {

using namespace audio_walk_test;
using qc::AudioFindingKind;
using qc::BuiltInReaderChoice;
using qc::LoudnessState;

// Runs the built-in reader over PCM tracks and holds the frames taken, the findings and the levels
// against values known beforehand or measured by ffmpeg. Hand-written movies go through
// movie_with_data, which calls its track lambda twice, since the chunk offsets depend on the size
// of the header before the data. Most tests then use walk, which copies the state of the analysis
// before finishing it into a result; the container error and cancelling tests call the reader
// directly, to choose the path or to set the flag midway. Times are compared in seconds, so a
// frame count is multiplied by the length of one frame.
constexpr double kFrame = 1.0 / 48000;

// Left: 1 kHz at half scale with 0.5 s of silence from 1.0 s; right: the same tone throughout.
// At 48 kHz the tone is exactly 0 every 24 frames, so the silence runs from frame 48,000
// through 72,000.
const std::string kGapTone = "if(between(t,1,1.5),0,0.5*sin(2*PI*1000*t))|0.5*sin(2*PI*1000*t)";

struct PcmCase {
    // Serves as the file name given to ffmpeg_movie and as the source of the test's name, so it
    // needs a five-character prefix and a dot.
    const char* name;
    std::vector<std::string> args;
    // Decides which findings are expected: 6 adds the silent channels.
    std::uint16_t channels;
};

class PcmMovies : public ::testing::TestWithParam<PcmCase> {};

TEST_P(PcmMovies, FindingsAndLoudnessMatchFfmpeg) {
    const PcmCase& c = GetParam();
    const auto movie = qc_test::ffmpeg_movie(c.name, c.args);
    const Walked w = walk(movie, 1, BuiltInReaderChoice::Own);
    ASSERT_TRUE(w.done) << w.done.error();
    ASSERT_TRUE(w.result);
    EXPECT_EQ(w.start, 0);
    // Three seconds at 48 kHz are 144,000 frames; the position is the end of the last frame taken,
    // not its index.
    EXPECT_EQ(w.position, 3 * 48000);

    const auto reference = ffmpeg_loudness(movie);
    ASSERT_EQ(w.result->integratedLoudness.status, LoudnessState::Measured);
    // ffmpeg's summary prints levels with one decimal, so the tolerances have to leave room for
    // its rounding.
    EXPECT_NEAR(w.result->integratedLoudness.lufs, reference.lufs, 0.1);
    ASSERT_TRUE(w.result->truePeakDbtp);
    EXPECT_NEAR(*w.result->truePeakDbtp, reference.peak_dbfs, 0.15);

    // Every movie holds the gap in channel 1; the 5.1 one also silent channels 4 to 6 (silent
    // surrounds keep the meters' different surround weights out of the comparison).
    std::vector<qc::AudioFinding> expected;
    // Goes in before the dropout because the vectors are compared in order. Channels count from 1:
    // expressions 4 to 6 of the 5.1 movie are the constant 0.
    if (c.channels == 6)
        expected.push_back({AudioFindingKind::SilentChannel, 0.0, 3.0, 1, {4, 5, 6}});
    // The end is exclusive. between() includes 1.5, and the tone itself crosses zero there, so
    // frame 72,000 is still silent and the gap ends at 72,001.
    expected.push_back({AudioFindingKind::AudioDropout, 1.0, 72001 * kFrame, 1, {1}});
    EXPECT_EQ(w.result->findings, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PcmMovies,
    ::testing::Values(
        PcmCase{"walk_s16_stereo.mov",
                {"-f", "lavfi", "-i", "aevalsrc=exprs='" + kGapTone + "':s=48000:d=3", "-c:a",
                 "pcm_s16le", "-f", "mov"},
                2},
        PcmCase{"walk_s24_51.mov",
                {"-f", "lavfi", "-i",
                 "aevalsrc=exprs='if(between(t,1,1.5),0,0.5*sin(2*PI*1000*t))|0.4*sin(2*PI*500*"
                 "t)|0.3*sin(2*PI*700*t)|0|0|0':s=48000:d=3:c=5.1",
                 "-c:a", "pcm_s24le", "-f", "mov"},
                6},
        PcmCase{"walk_f32_mono.mov",
                {"-f", "lavfi", "-i",
                 "aevalsrc=exprs='if(between(t,1,1.5),0,0.5*sin(2*PI*1000*t))':s=48000:d=3", "-c:a",
                 "pcm_f32le", "-f", "mov"},
                1}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores here, so the prefix and the
        // extension are cut: "walk_s16_stereo.mov" has its dot at 15, and 10 characters from index
        // 5 give "s16_stereo".
        std::string name = info.param.name;
        return name.substr(5, name.find('.') - 5);
    });

TEST(PcmWalk, ReportsPositionsAfterPackets) {
    const auto movie =
        qc_test::ffmpeg_movie("walk_s16_stereo.mov",
                              {"-f", "lavfi", "-i", "aevalsrc=exprs='" + kGapTone + "':s=48000:d=3",
                               "-c:a", "pcm_s16le", "-f", "mov"});
    const Walked w = walk(movie, 1, BuiltInReaderChoice::Own);
    // Must stop the test when it fails, since back() on an empty vector is undefined.
    ASSERT_FALSE(w.positions.empty());
    EXPECT_TRUE(std::is_sorted(w.positions.begin(), w.positions.end()));
    EXPECT_DOUBLE_EQ(w.positions.back(), 3.0);
    // Packets stay small, so positions come at least every tenth of a second.
    for (std::size_t i = 1; i < w.positions.size(); ++i)
        EXPECT_LE(w.positions[i] - w.positions[i - 1], 0.1);
}

TEST(PcmWalk, TheMovieDurationLimitsWhatIsTaken) {
    const auto movie =
        qc_test::ffmpeg_movie("walk_s16_stereo.mov",
                              {"-f", "lavfi", "-i", "aevalsrc=exprs='" + kGapTone + "':s=48000:d=3",
                               "-c:a", "pcm_s16le", "-f", "mov"});
    // The limit of 2.0 s goes to the analysis, not to the reader. The movie holds 144,000 frames,
    // the position stops at 96,000, and the reading still counts as done.
    const Walked w = walk(movie, 1, BuiltInReaderChoice::Own, 2.0);
    ASSERT_TRUE(w.done);
    EXPECT_EQ(w.position, 2 * 48000);
}

TEST(PcmWalk, RefusesIncompleteFrames) {
    // 1,001 bytes in a stereo 16-bit track: half a frame too many.
    std::vector<std::uint8_t> data(1001, 0x10);
    auto movie = movie_with_data(
        [](std::uint64_t offset) {
            TrackSpec t = pcm_track(2, 1, offset);
            // A constant size of 0 in the sample size box means that each sample has its own
            // listed size, so the value set by pcm_track has to be cleared for the 1,001 to count.
            t.constant_size = 0;
            t.sizes = {1001};
            // A stereo 16-bit frame takes 4 bytes: 1,001 bytes are 250 whole frames, matching this
            // duration, and one byte over.
            t.stts = {{1, 250}};
            return std::vector<TrackSpec>{t};
        },
        data);
    const Walked w = write_and_walk(movie);
    ASSERT_FALSE(w.done);
    EXPECT_EQ(w.done.error(), "The PCM packet does not contain complete audio frames.");
}

TEST(PcmWalk, RefusesAChangeOfFormat) {
    std::vector<std::uint8_t> data(8, 0);
    auto movie = movie_with_data(
        [](std::uint64_t offset) {
            TrackSpec t = pcm_track(2, 2, offset);
            t.entry_count = 2;
            // Both descriptions are identical, so the refusal comes from the switch to another
            // entry and not from a difference in the format. The number written must agree with
            // entry_count.
            t.entries = [](BoxWriter& w) {
                isobmff_test::write_sound_entry(w, "sowt", 0, 2, 16, 48000);
                isobmff_test::write_sound_entry(w, "sowt", 0, 2, 16, 48000);
            };
            // Chunk 1 holds one sample of description 1, chunk 2 one sample of description 2. Each
            // sample is one 4-byte frame, hence the second offset 4 bytes on.
            t.stsc = {{1, 1, 1}, {2, 1, 2}};
            t.chunk_offsets = {offset, offset + 4};
            return std::vector<TrackSpec>{t};
        },
        data);
    const Walked w = write_and_walk(movie);
    ASSERT_FALSE(w.done);
    EXPECT_EQ(w.done.error(), "The built-in audio reader cannot scan a track that changes format.");
}

TEST(PcmWalk, ContainerErrors) {
    const auto movie = movie_with_data(
        [](std::uint64_t offset) { return std::vector<TrackSpec>{pcm_track(1, 4, offset)}; },
        std::vector<std::uint8_t>(8, 0));
    qc_test::TempDir dir;
    qc_test::write_file(dir.path() / "m.mov", movie);
    qc::CancelFlag cancel;
    // Each call gets a fresh analysis, so no state carries over from one failure to the next. An
    // empty string stands for success.
    const auto read = [&](const std::filesystem::path& path, std::uint64_t track_number) {
        qc::AudioTrackAnalysis analysis(std::nullopt, cancel);
        qc::AudioTrack track;
        track.trackNumber = track_number;
        auto done = qc::read_audio_track_builtin(path, track, BuiltInReaderChoice::Own, analysis,
                                                 cancel, {});
        return done ? std::string() : done.error();
    };
    EXPECT_EQ(read(dir.path() / "m.mov", 2), "The audio track is missing.");
    // Track numbers start at 1, so 0 finds nothing, just as 2 does in a movie with one track.
    EXPECT_EQ(read(dir.path() / "m.mov", 0), "The audio track is missing.");
    // rfind with position 0 matches only at the start of the text: the prefix is checked and the
    // detail after it left open.
    EXPECT_EQ(read(dir.path() / "gone.mov", 1).rfind("Opening the movie for audio: ", 0), 0u);
    qc_test::write_file(dir.path() / "junk.mov", {1, 2, 3});
    EXPECT_EQ(read(dir.path() / "junk.mov", 1).rfind("Reading the audio track: ", 0), 0u);

    // A sample reaching past the end of the file.
    const auto cut = std::vector<std::uint8_t>(movie.begin(), movie.end() - 2);
    qc_test::write_file(dir.path() / "cut.mov", cut);
    EXPECT_EQ(read(dir.path() / "cut.mov", 1),
              "Sample 4 points outside the movie or exceeds the packet size limit.");
}

TEST(PcmWalk, ACancelledReadingEndsAsDone) {
    const auto movie =
        qc_test::ffmpeg_movie("walk_s16_stereo.mov",
                              {"-f", "lavfi", "-i", "aevalsrc=exprs='" + kGapTone + "':s=48000:d=3",
                               "-c:a", "pcm_s16le", "-f", "mov"});
    qc::CancelFlag cancel;
    qc::AudioTrackAnalysis analysis(std::nullopt, cancel);
    qc::AudioTrack track;
    track.trackNumber = 1;
    auto done = qc::read_audio_track_builtin(movie, track, BuiltInReaderChoice::Own, analysis,
                                             cancel, [&](double s) {
                                                 // Sets the flag from within the reader's own
                                                 // progress callback, so the reader has to notice it
                                                 // between packets.
                                                 if (s >= 1.0)
                                                     cancel.set();
                                             });
    // Cancelling is not reported as an error; a caller must look at the flag to tell a cancelled
    // reading from a complete one.
    EXPECT_TRUE(done);
    // Allows 10,000 frames, about 0.2 s, beyond the 1.0 s mark before the reading has to stop,
    // well short of the full 144,000.
    EXPECT_LT(analysis.state().position, 48000 + 10000);
}

} // namespace

namespace {

// Three seconds of a half-scale square wave, silent from 1.0 s to 1.5 s, stored in chunks of
// `chunk_frames` one-frame samples (or as one sample when `one_sample`), each chunk followed by
// `junk` bytes of full-scale noise that must never be read as audio; `reversed` stores the
// chunks back to front in the file.
std::vector<std::uint8_t> laid_out_movie(std::uint32_t chunk_frames, std::size_t junk,
                                         bool reversed, bool one_sample) {
    constexpr std::uint32_t frames = 3 * 48000;
    std::vector<std::int16_t> samples(frames);
    // Even frames are negative and odd ones positive, none of them zero outside the gap. Frame
    // 72,000 is therefore already loud, and the silence ends at exactly 1.5 s.
    for (std::uint32_t f = 0; f < frames; ++f)
        samples[f] = (f >= 48000 && f < 72000) ? 0 : (f % 2 ? 16384 : -16384);
    const auto pcm = s16_bytes(samples);
    // `chunk_frames` must divide 144,000, or the remaining frames would be neither stored nor
    // given a chunk.
    const std::uint32_t chunks = frames / chunk_frames;
    // In bytes: 1,000 frames and 3,000 bytes of junk give 5,000. With 4,800 frames and 7 bytes it
    // is 9,607, so every other chunk starts at an odd distance from the first.
    const std::size_t stride = chunk_frames * 2 + junk;
    // Filling everything first leaves the junk between the chunks: two bytes of 0x7f read as
    // 32,639, close to full scale.
    std::vector<std::uint8_t> data(chunks * stride, 0x7f);
    for (std::uint32_t k = 0; k < chunks; ++k) {
        // Must stay the same formula as for the chunk offsets below. Reversed with 30 chunks,
        // chunk 0 lies in slot 29 and chunk 29 in slot 0.
        const std::size_t at = (reversed ? chunks - 1 - k : k) * stride;
        std::copy_n(pcm.begin() + k * chunk_frames * 2, chunk_frames * 2, data.begin() + at);
    }
    return movie_with_data(
        [&](std::uint64_t offset) {
            TrackSpec t = pcm_track(1, frames, offset);
            // Keeps the single chunk offset from pcm_track, so it only fits a layout of one chunk:
            // `chunk_frames` equal to all frames. The one sample is then 288,000 bytes long and
            // lasts 144,000 ticks.
            if (one_sample) {
                t.constant_size = frames * 2;
                t.stts = {{1, frames}};
                t.stsc = {{1, 1, 1}};
                return std::vector<TrackSpec>{t};
            }
            t.stsc = {{1, chunk_frames, 1}};
            t.chunk_offsets.clear();
            // Listed in playing order whatever the place in the file, so reversed offsets run
            // downwards while the timeline runs forwards.
            for (std::uint32_t k = 0; k < chunks; ++k)
                t.chunk_offsets.push_back(offset + (reversed ? chunks - 1 - k : k) * stride);
            return std::vector<TrackSpec>{t};
        },
        data);
}

TEST(PcmWalk, SamplesAnywhereInTheFileAreReadExactly) {
    struct Case {
        const char* name;
        std::uint32_t chunk_frames;
        std::size_t junk;
        bool reversed;
        bool one_sample;
    };
    const Case cases[] = {
        {"interleaved with other data", 1000, 3000, false, false},
        {"chunks back to front", 4800, 7, true, false},
        {"chunks larger than the buffer", 144000 / 2, 100000, false, false},
        {"one sample larger than the buffer", 144000, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Walked w =
            write_and_walk(laid_out_movie(c.chunk_frames, c.junk, c.reversed, c.one_sample));
        ASSERT_TRUE(w.done) << w.done.error();
        ASSERT_TRUE(w.result);
        EXPECT_EQ(w.start, 0);
        EXPECT_EQ(w.position, 144000);
        const std::vector<qc::AudioFinding> expected = {
            {AudioFindingKind::AudioDropout, 1.0, 1.5, 1, {1}}};
        EXPECT_EQ(w.result->findings, expected);
        ASSERT_TRUE(w.result->truePeakDbtp);
        // Half scale is about -6 dB and the junk about 0 dB, so the bound lies between them.
        EXPECT_LT(*w.result->truePeakDbtp, -3.0); // no full-scale junk was taken
    }
}

} // namespace

namespace {

TEST(PcmWalk, SamplesContiguousInTheFileButNotOnTheTimelineStayApart) {
    // One frame per sample, each lasting two ticks: frame k belongs at 2k, with a one-frame gap
    // after it, however closely the file packs them.
    const std::uint32_t frames = 20000;
    const auto movie = movie_with_data(
        [&](std::uint64_t offset) {
            TrackSpec t = pcm_track(1, frames, offset);
            // Replaces the one tick per sample of pcm_track; sizes and offsets stay as they are,
            // so the samples still touch in the file.
            t.stts = {{frames, 2}};
            return std::vector<TrackSpec>{t};
        },
        s16_bytes(std::vector<std::int16_t>(frames, 8000)));
    const Walked w = write_and_walk(movie);
    ASSERT_TRUE(w.done) << w.done.error();
    EXPECT_EQ(w.start, 0);
    // The last frame, 19,999, starts at 39,998 and ends at 39,999. Joining neighbours by their
    // place in the file would end at 20,000 instead.
    EXPECT_EQ(w.position, 2 * (frames - 1) + 1);
}

} // namespace
