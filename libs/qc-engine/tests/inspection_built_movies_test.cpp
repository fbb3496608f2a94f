// Inspections of small hand-built movies: durations, track choice, still targets, damaged files
// and the whole-inspection errors.
#include "qc/inspection.hpp"
#include "qc/playback_copy.hpp"

#include "movie_builder.hpp"
#include "qc_test/fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace qc;
using namespace isobmff_test;

// One 320 × 240 ProRes 422 Proxy frame as a sample holds it.
const std::vector<std::uint8_t>& prores_frame() {
    // The static local runs ffmpeg on the first call only; later calls return the same bytes. A
    // movie that can't be opened or a sample that can't be read yields an empty vector, so a test
    // has to check for emptiness before it builds on the frame.
    static const std::vector<std::uint8_t> frame = [] {
        // The setparams filter tags the picture as BT.709 for primaries, transfer and matrix. That
        // is where the codes 1, 1, 1 come from that expect_stills demands of each decoded still.
        const auto path = qc_test::ffmpeg_movie(
            "insp-built-prores-source.mov",
            {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=0.2", "-c:v", "prores_ks",
             "-profile:v", "0", "-vf",
             "setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709"});
        auto movie = isobmff::open_file(path);
        auto file = platform::ReadOnlyFile::open(path);
        if (!movie || !file)
            return std::vector<std::uint8_t>{};
        // The sample index is zero-based here, while the frame numbers and error texts checked
        // below count from 1.
        auto sample = read_track_sample(movie->tracks.at(0), *file, 0);
        return sample ? sample->bytes : std::vector<std::uint8_t>{};
    }();
    return frame;
}

// A movie of one ProRes track holding `count` copies of `frame`, 'moov' first, then 'mdat'.
std::vector<std::uint8_t> prores_movie(const std::vector<std::uint8_t>& frame, std::uint32_t count,
                                       std::vector<std::pair<std::uint32_t, std::uint32_t>> stts,
                                       std::uint64_t track_duration, std::uint32_t time_scale = 1) {
    // Chunk offsets are absolute file positions, but they sit inside the 'moov' box whose length
    // decides where the data starts. The movie is therefore built twice: once with a dummy offset
    // to measure it, then with the real one.
    TrackSpec track;
    track.time_scale = time_scale;
    track.duration = track_duration;
    track.entries = [](BoxWriter& w) { write_visual_entry(w, "apco", 320, 240); };
    track.stts = std::move(stts);
    // Each sample gets the full size of `frame`, which must match the bytes appended to 'mdat'
    // below.
    track.sizes.assign(count, std::uint32_t(frame.size()));
    // One run: from chunk 1 on, `count` samples per chunk, using sample description 1. All frames
    // thus lie back to back in a single chunk.
    track.stsc = {{1, count, 1}};
    track.chunk_offsets = {0};
    // The measured length holds for the final movie only because the two builds differ in field
    // values and not in the number of entries. The placeholder offset must stay a single entry for
    // that reason.
    const std::size_t header = make_movie({track}).size();
    // The 8 bytes are the size and type fields of the 'mdat' box, so the offset points at the
    // first byte of the first frame.
    track.chunk_offsets = {header + 8};
    // The movie header says 600 ticks at 600 per second, one second, whatever the track duration
    // is. Tests can thus tell the movie's duration from the track's.
    std::vector<std::uint8_t> bytes = make_movie({track}, 600, 600);
    BoxWriter mdat;
    mdat.open("mdat");
    for (std::uint32_t i = 0; i < count; ++i)
        mdat.raw(frame);
    mdat.close();
    const auto data = mdat.take();
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

// The path lies inside `dir`, so whoever uses the path has to keep the whole object alive.
struct Written {
    qc_test::TempDir dir;
    std::filesystem::path path;
};

std::unique_ptr<Written> write_movie(const std::vector<std::uint8_t>& bytes,
                                     const std::string& name = "movie.mov") {
    auto written = std::make_unique<Written>();
    written->path = written->dir / name;
    qc_test::write_file(written->path, bytes);
    return written;
}

// A failed inspection is recorded as a test failure and replaced by an empty result, so the test
// goes on. Callers therefore assert that `video` is present before they look into it.
MovieInspection inspect(const std::vector<std::uint8_t>& bytes, bool samples = true) {
    const auto movie = write_movie(bytes);
    auto inspection = inspect_movie_file(movie->path, samples);
    EXPECT_TRUE(inspection) << inspection.error();
    return inspection ? *inspection : MovieInspection{};
}

// The target is in seconds of the track's media time, and the frame number counts from 1.
struct Still {
    double target;
    std::optional<std::uint32_t> frame; // absent: an error
};

// The fatal checks in here end only this helper, not the test that calls it.
void expect_stills(const MovieInspection& movie, const std::vector<Still>& expected) {
    ASSERT_TRUE(movie.video);
    const auto& stills = movie.video->samples;
    // The counts have to agree before the loop indexes both lists with the same `i`.
    ASSERT_EQ(stills.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stills[i].targetSeconds, expected[i].target);
        if (expected[i].frame) {
            ASSERT_TRUE(stills[i].outcome) << stills[i].outcome.error();
            EXPECT_EQ(stills[i].outcome->frameNumber, *expected[i].frame);
            // These are the BT.709 codes that prores_frame put into the frame.
            EXPECT_EQ(stills[i].outcome->colorCodes, (std::array<std::uint8_t, 3>{1, 1, 1}));
        } else {
            EXPECT_FALSE(stills[i].outcome);
        }
    }
}

TEST(InspectionBuiltMovies, StillTargets) {
    ASSERT_FALSE(prores_frame().empty());
    // Ten frames of one tick: targets 0, 5 and 9.
    const auto ten = inspect(prores_movie(prores_frame(), 10, {{10, 1}}, 10));
    // The targets are the start, the half and nine tenths of the track's 10 seconds. With one
    // second per frame, second 5 falls on the sample with index 5, which is frame number 6.
    expect_stills(ten, {{0, 1}, {5, 6}, {9, 10}});
    EXPECT_EQ(ten.video->frameCount, 10u);
    // Ten frames over 10 ticks at one tick per second give one frame per second.
    EXPECT_EQ(ten.video->averageFps, 1.0);
    EXPECT_EQ(ten.video->profile, "ProRes 422 Proxy");
    // The first frame's header describes the picture.
    EXPECT_EQ(ten.video->picture, (PictureFacts{{}, ScanType::Progressive, 1, 1, 1, {}}));
    // This is the movie header's 600 / 600, not the 10 seconds of the track.
    EXPECT_EQ(ten.durationSeconds, 1.0);

    // One sample covering all three targets is decoded once.
    expect_stills(inspect(prores_movie(prores_frame(), 1, {{1, 10}}, 10)), {{0, 1}});
    // Two samples of 5 ticks: 0 and 5 are different samples, 9 repeats the second.
    expect_stills(inspect(prores_movie(prores_frame(), 2, {{2, 5}}, 10, 10)), {{0, 1}, {0.5, 2}});

    // Without a known duration only the first frame is taken.
    const auto unknown = inspect(prores_movie(prores_frame(), 3, {{3, 0}}, 0));
    // With every sample lasting 0 ticks there is no half or nine tenths to aim for, although the
    // track holds three frames.
    expect_stills(unknown, {{0, 1}});
    EXPECT_EQ(unknown.video->averageFps, std::nullopt);
}

TEST(InspectionBuiltMovies, StillPastTheEndOfATruncatedFile) {
    auto bytes = prores_movie(prores_frame(), 10, {{10, 1}}, 10);
    // 'mdat' is the last box, so cutting half a frame off the end damages only the tenth sample.
    // The sample table still lists all ten.
    bytes.resize(bytes.size() - prores_frame().size() / 2);
    const auto movie = inspect(bytes);
    // The stills at 0 and 5 seconds must survive: one unreadable sample fails its own still and
    // not the inspection.
    expect_stills(movie, {{0, 1}, {5, 6}, {9, {}}});
    EXPECT_EQ(movie.video->samples[2].outcome.error(),
              "Sample 10 points outside the movie or exceeds the packet size limit.");
}

TEST(InspectionBuiltMovies, UndecodableFramesAreReportedPerStill) {
    // Every sample is garbage: the first-frame header is silently missing, each still fails.
    std::vector<std::uint8_t> junk(200, 0x5A);
    const auto movie = inspect(prores_movie(junk, 10, {{10, 1}}, 10));
    ASSERT_TRUE(movie.video);
    EXPECT_EQ(movie.video->picture, PictureFacts{});
    // The targets come from the timing tables, so three stills are due even though no frame can be
    // decoded.
    ASSERT_EQ(movie.video->samples.size(), 3u);
    for (const auto& still : movie.video->samples) {
        ASSERT_FALSE(still.outcome);
        EXPECT_TRUE(still.outcome.error().starts_with("Reading the ProRes header: "))
            << still.outcome.error();
    }

    // A frame whose size field claims more than the sample holds: no header for the picture,
    // but the decoder still gets its say on the still.
    auto lying = prores_frame();
    // The size is a big-endian 32-bit number at the start of the frame. With 0x7F in its top byte
    // it claims at least 2,130,706,432 bytes.
    lying[0] = 0x7F;
    const auto lied = inspect(prores_movie(lying, 1, {{1, 1}}, 1), false);
    EXPECT_EQ(lied.video->picture, PictureFacts{});
}

TEST(InspectionBuiltMovies, MovieDuration) {
    // A sound track without sample descriptions is enough here, since the duration under test
    // comes from the movie header.
    TrackSpec sound;
    sound.handler = "soun";
    sound.entry_count = 0;
    const auto with = [&](std::uint32_t scale, std::uint64_t duration) {
        return inspect(make_movie({sound}, scale, duration), false).durationSeconds;
    };
    EXPECT_EQ(with(600, 600), 1.0);
    // A time scale of 0 leaves the duration unknown instead of dividing by zero.
    EXPECT_EQ(with(0, 600), std::nullopt);
    // Truncated to whole microseconds: 89,478,485,312.5 µs.
    EXPECT_EQ(with(48000, 0xFFFFFFFF), 89478485312 / 1e6);

    // Version 1 header: D × 1,000,000 needs more than 64 bits.
    const auto v1 = [](std::uint32_t scale, std::uint64_t duration) {
        // The version 1 header widens both time stamps and the duration to 64 bits and keeps the
        // time scale at 32. The field order and widths must stay exact, or the duration is read
        // from the wrong bytes.
        BoxWriter w;
        write_ftyp(w, "mp42");
        w.open("moov");
        w.full_box("mvhd", 1, 0).u64(0).u64(0).u32(scale).u64(duration);
        w.u32(0x10000).u16(0x100).zeros(10).zeros(36).zeros(24).u32(2).close();
        w.close();
        return inspect(w.take(), false);
    };
    // At 1,000,000 ticks per second the tick count already is the number of microseconds. The
    // result of 2^62 fits 64 bits even though the intermediate product does not.
    const auto large = v1(1'000'000, std::uint64_t{1} << 62);
    EXPECT_EQ(large.durationSeconds, double(std::uint64_t{1} << 62) / 1e6);
    EXPECT_EQ(large.brand, "mp42");
    // At one tick per second the same count would be 2^62 × 1,000,000 microseconds, which 64 bits
    // can't hold, so no duration is reported.
    EXPECT_EQ(v1(1, std::uint64_t{1} << 62).durationSeconds, std::nullopt);
    EXPECT_EQ(v1(1'000'000, std::numeric_limits<std::uint64_t>::max()).durationSeconds,
              std::nullopt);
}

TEST(InspectionBuiltMovies, VideoTrackChoice) {
    // In the track flags, bit 1 means enabled and bit 2 means used in the movie, so only 3 has
    // both. An entry count of 0 leaves the track without a sample description.
    const auto video = [](std::uint32_t id, std::uint32_t flags, const char* handler = "vide") {
        TrackSpec t;
        t.id = id;
        t.flags = flags;
        t.handler = handler;
        t.entry_count = 0;
        return t;
    };
    // Only disabled video tracks: no video, but two of them still ask for a copy.
    auto movie = inspect(make_movie({video(1, 0), video(2, 2)}), false);
    EXPECT_FALSE(movie.video);
    EXPECT_TRUE(movie.requiresPlaybackCopy);
    // Enabled but not in the movie does not count; the next enabled one is taken.
    movie = inspect(make_movie({video(1, 1), video(2, 0, "soun"), video(3, 3)}), false);
    ASSERT_TRUE(movie.video);
    // The index counts all tracks from 0, the sound track included, so the third track has index
    // 2.
    EXPECT_EQ(movie.video->trackIndex, 2u);
    EXPECT_EQ(movie.video->timeScale, 600u);
    EXPECT_TRUE(movie.requiresPlaybackCopy);
    // No sample description: no code, no profile, no facts.
    EXPECT_EQ(movie.video->fourcc, std::nullopt);
    EXPECT_FALSE(movie.video->nativeAv);
    EXPECT_FALSE(movie.video->builtInScan);
    EXPECT_EQ(movie.video->frameCount, 0u);
    EXPECT_EQ(movie.video->averageFps, std::nullopt);
    ASSERT_EQ(movie.audio.size(), 1u);
    // Sound tracks are numbered from 1 among all tracks. This one is listed although its flags are
    // 0.
    EXPECT_EQ(movie.audio[0].trackNumber, 2u);

    // A video track without a media time scale has no frame rate.
    TrackSpec untimed = video(1, 3);
    // Duration and sample times are filled in, so the zero time scale is the only thing that keeps
    // the frame rate from being computed.
    untimed.time_scale = 0;
    untimed.duration = 10;
    untimed.entry_count = 1;
    untimed.entries = [](BoxWriter& w) { write_visual_entry(w, "avc1", 64, 64); };
    untimed.stts = {{2, 5}};
    untimed.sizes = {4, 4};
    untimed.stsc = {{1, 2, 1}};
    // The offset needs no real data behind it because this movie is inspected without samples.
    untimed.chunk_offsets = {0};
    movie = inspect(make_movie({untimed}), false);
    ASSERT_TRUE(movie.video);
    EXPECT_EQ(movie.video->frameCount, 2u);
    EXPECT_EQ(movie.video->timeScale, 0u);
    EXPECT_EQ(movie.video->averageFps, std::nullopt);
    EXPECT_EQ(movie.video->profile, "H.264");
}

TEST(InspectionBuiltMovies, WholeInspectionErrors) {
    qc_test::TempDir dir;
    const auto missing = inspect_movie(dir / "missing.mov");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Opening the file: No such file or directory");

    // Each call overwrites the same file. An unexpected success returns an empty string, so the
    // prefix check at the caller fails as well instead of reading an absent error.
    const auto container_error = [&](const std::vector<std::uint8_t>& bytes) {
        qc_test::write_file(dir / "bad.mov", bytes);
        const auto result = inspect_movie_samples(dir / "bad.mov");
        EXPECT_FALSE(result);
        return result ? std::string() : result.error();
    };
    const std::string prefix = "Reading the QuickTime or MP4 container: ";
    EXPECT_TRUE(container_error(std::vector<std::uint8_t>(64, 0xEE)).starts_with(prefix));
    // An empty file can be opened, so it is reported as a bad container and not as an opening
    // error.
    EXPECT_TRUE(container_error({}).starts_with(prefix));
    // An ffmpeg movie with its 'moov' at the end, cut short.
    auto cut = qc_test::read_file(qc_test::ffmpeg_movie(
        "insp-built-cut-source.mov",
        {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=25:duration=0.2", "-c:v", "mjpeg"}));
    // As 'moov' is the last box, the 40 missing bytes come out of it and its declared size runs
    // past the end of the file.
    cut.resize(cut.size() - 40);
    EXPECT_TRUE(container_error(cut).starts_with(prefix));

    // The playback copy passes the inspection's error on unchanged.
    const auto copy = prepare_playback_copy(dir / "missing.mov", dir / "out.mp4", CancelFlag{},
                                            ProgressSink<double>{});
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error(), "Opening the file: No such file or directory");
    TrackSpec sound;
    sound.handler = "soun";
    sound.entry_count = 0;
    // The file is a readable movie, so the copy gets past the inspection and fails for lack of a
    // video track.
    qc_test::write_file(dir / "sound.mov", make_movie({sound}));
    const auto no_video = prepare_playback_copy(dir / "sound.mov", dir / "out.mp4", CancelFlag{},
                                                ProgressSink<double>{});
    ASSERT_FALSE(no_video);
    EXPECT_EQ(no_video.error(), "No video track found.");
}

TEST(InspectionBuiltMovies, FileNameIsTheLastComponentAsText) {
    TrackSpec sound;
    sound.handler = "soun";
    sound.entry_count = 0;
    // The byte 0xFF can't occur in UTF-8. The name reported as text must carry U+FFFD in its
    // place, which is EF BF BD in UTF-8, while the file itself is still opened by its raw name.
    const auto movie = write_movie(make_movie({sound}), "clip\xff.mov");
    const auto inspection = inspect_movie(movie->path);
    ASSERT_TRUE(inspection) << inspection.error();
    EXPECT_EQ(inspection->fileName, "clip\xEF\xBF\xBD.mov");
    EXPECT_EQ(inspection->fileBytes, std::filesystem::file_size(movie->path));
    EXPECT_FALSE(inspection->requiresPlaybackCopy);
    EXPECT_EQ(inspection->brand, "qt");
}

} // namespace
