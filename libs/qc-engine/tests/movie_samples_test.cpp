/*
 * Checks how a media time is turned into a sample's position in a movie file, and how that sample
 * is then bounds-checked and read. The tracks are built in memory with tiny tables whose offsets
 * can be worked out by hand, so the lookup runs without a file; the read test adds a temporary
 * file whose bytes equal their own positions. Smaller tests cover the text form of four-character
 * codes, the choice of a PCM channel layout and the saturation of presentation times.
 */
#include "qc/movie_samples.hpp"

#include "qc_test/fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qc;

// A track of `count` samples of `size` bytes and 1 tick each, all in one chunk at `offset`.
isobmff::Track table_track(std::uint32_t count, std::uint32_t size = 4,
                           std::uint64_t offset = 100) {
    isobmff::Track track;
    // One tick per second, so the seconds given to read_track_sample equal the ticks given to
    // find_sample_at.
    track.media_time_scale = 1;
    track.tables.sample_count = count;
    track.tables.constant_sample_size = size;
    // A single run: from chunk 1 on, each chunk holds `count` samples that use description 1.
    // Chunks and descriptions count from 1, while the sample indexes in these tests count from 0.
    track.tables.sample_to_chunk = {{1, count, 1}};
    track.tables.chunk_offsets = {offset};
    track.tables.time_to_sample = {{count, 1}};
    track.sample_entries.push_back({});
    // Points at the first data reference, but the list of references stays empty; the bounds check
    // accepts such a track as holding its own media.
    track.sample_entries.back().data_reference_index = 1;
    return track;
}

// Takes the time first, whereas the structure starts with the offset. The other values are the
// same for each fragment, so lookups differ by start time and position alone.
isobmff::FragmentSample fragment(std::uint64_t decode_time, std::uint64_t offset) {
    return {offset, decode_time, 4, 10, 0, 1, true};
}

TEST(FindSampleAt, WalksTheDecodeTimeTable) {
    isobmff::Track track = table_track(10);
    struct Case {
        std::uint64_t ticks;
        std::uint32_t index;
    };
    // Sample 9 is the last one, covering tick 9. Later ticks such as 10 and 1000 still give sample
    // 9 and not an error.
    for (const Case c : {Case{0, 0}, {5, 5}, {9, 9}, {10, 9}, {1000, 9}}) {
        auto at = find_sample_at(track, c.ticks);
        ASSERT_TRUE(at) << at.error();
        EXPECT_EQ(at->index, c.index) << c.ticks;
        // Samples of 4 bytes lie back to back from 100, so index 5 is at 120.
        EXPECT_EQ(at->offset, 100u + 4u * c.index);
        EXPECT_EQ(at->decodeTime, c.index);
    }

    // Two runs: 4 samples of 10 ticks, then 6 of 1 tick; the table never counts past 8 samples.
    track = table_track(8);
    // The first run covers ticks 0 to 39, hence 39 / 10 gives index 3. The second starts at tick
    // 40, so 41 gives 4 + 1 = 5. Tick 45 would give 4 + 5 = 9, which the count of 8 samples limits
    // to index 7.
    track.tables.time_to_sample = {{4, 10}, {6, 1}};
    EXPECT_EQ(find_sample_at(track, 39)->index, 3u);
    EXPECT_EQ(find_sample_at(track, 41)->index, 5u);
    EXPECT_EQ(find_sample_at(track, 45)->index, 7u);
}

TEST(FindSampleAt, RefusesBrokenOrEmptyTables) {
    isobmff::Track no_runs = table_track(10);
    // Ten samples are still declared, so the missing runs make the table invalid, not empty.
    no_runs.tables.time_to_sample.clear();
    EXPECT_EQ(find_sample_at(no_runs, 0).error(), "The track has an invalid sample table.");
    isobmff::Track no_chunk = table_track(10);
    no_chunk.tables.chunk_offsets.clear();
    EXPECT_EQ(find_sample_at(no_chunk, 3).error(), "The track has an invalid sample table.");
    // A default track declares no samples and has no fragments, which gets a message of its own.
    EXPECT_EQ(find_sample_at(isobmff::Track{}, 0).error(), "The track contains no samples.");
}

TEST(FindSampleAt, FallsBackToFragmentSamples) {
    isobmff::Track fragmented;
    // No sample table here, so the indexes count the fragment samples from 0. Two of them start at
    // 30 to settle which one wins.
    fragmented.fragment_samples = {fragment(20, 1000), fragment(30, 2000), fragment(30, 3000)};
    EXPECT_EQ(find_sample_at(fragmented, 0)->offset, 1000u);  // before everything: earliest
    EXPECT_EQ(find_sample_at(fragmented, 25)->offset, 1000u); // latest start at or before
    EXPECT_EQ(find_sample_at(fragmented, 35)->offset, 3000u); // later one on equal starts
    EXPECT_EQ(find_sample_at(fragmented, 35)->index, 2u);

    // The table covers ticks 0 to 9 and the fragments go on from 10. Tick 9 is therefore still in
    // the table, at 100 + 9 × 4 = 136.
    isobmff::Track mixed = table_track(10);
    mixed.fragment_samples = {fragment(10, 5000), fragment(20, 6000)};
    EXPECT_EQ(find_sample_at(mixed, 9)->offset, 136u);
    auto after = find_sample_at(mixed, 12);
    EXPECT_EQ(after->offset, 5000u);
    EXPECT_EQ(after->index, 10u); // fragment samples count on after the table's
}

TEST(SampleBounds, RefusesSamplesOutsideTheMovie) {
    isobmff::Track track = table_track(3);
    // One past the last byte: the third sample takes bytes 108 to 111, so a movie of 112 bytes
    // just holds it and one of 111 does not.
    const std::uint64_t end = 100 + 3 * 4;
    SampleLocation last = *find_sample_at(track, 2);
    EXPECT_TRUE(check_sample_bounds(track, last, end));
    // Messages count samples from 1, so index 2 is reported as sample 3.
    const std::string message =
        "Sample 3 points outside the movie or exceeds the packet size limit.";
    EXPECT_EQ(check_sample_bounds(track, last, end - 1).error(), message);

    // With the movie length at its maximum, only the packet size limit can refuse this sample.
    SampleLocation huge = last;
    huge.size = kPacketSizeLimit + 1;
    EXPECT_EQ(check_sample_bounds(track, huge, UINT64_MAX).error(), message);
    // Offset plus size wraps round to 2, which looks like a valid end. The check must refuse the
    // sample all the same.
    SampleLocation wraps = last;
    wraps.offset = UINT64_MAX - 1;
    EXPECT_EQ(check_sample_bounds(track, wraps, UINT64_MAX - 1).error(), message);

    // Media in another file: the description's data reference is not self-contained. A
    // description index of 0 counts as the first description.
    track.data_references = {{isobmff::FourCC("alis"), 0}};
    last.descriptionIndex = 0;
    EXPECT_EQ(check_sample_bounds(track, last, end).error(), message);
    // Flag 1 marks the media as being in the movie file itself; nothing else changes, and the same
    // sample is now accepted.
    track.data_references[0].flags = 1;
    EXPECT_TRUE(check_sample_bounds(track, last, end));
}

TEST(SampleReads, ReadExactlyTheSampleBytes) {
    qc_test::TempDir dir;
    // Exactly 100 + 3 × 4 bytes, so the third sample ends with the file.
    std::vector<std::uint8_t> bytes(112);
    // Each byte holds its own position, so the values read back show where the read took place.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    qc_test::write_file(dir / "movie.bin", bytes);
    auto file = platform::ReadOnlyFile::open(dir / "movie.bin");
    ASSERT_TRUE(file);

    isobmff::Track track = table_track(3);
    auto sample = read_track_sample(track, *file, -5); // negative times count as 0
    ASSERT_TRUE(sample) << sample.error();
    EXPECT_EQ(sample->bytes, (std::vector<std::uint8_t>{100, 101, 102, 103}));
    // Second 2 is the third sample, bytes 108 to 111.
    EXPECT_EQ(read_track_sample(track, *file, 2)->bytes[3], 111);

    isobmff::Track beyond = table_track(4); // the fourth sample ends after the file
    EXPECT_EQ(read_track_sample(beyond, *file, 3).error(),
              "Sample 4 points outside the movie or exceeds the packet size limit.");
    EXPECT_EQ(platform::ReadOnlyFile::open(dir / "missing").error(), "No such file or directory");
}

TEST(FourccText, DecodesAndTrimsTrailingWhiteSpace) {
    EXPECT_EQ(fourcc_text(isobmff::FourCC("raw ")), "raw");
    EXPECT_EQ(fourcc_text(isobmff::FourCC("apch")), "apch");
    // Only trailing spaces go; a leading one is part of the code.
    EXPECT_EQ(fourcc_text(isobmff::FourCC(" ab ")), " ab");
    // The byte 0xFF cannot occur in UTF-8, so it becomes the replacement character and the letters
    // around it stay.
    EXPECT_EQ(fourcc_text(isobmff::FourCC(0x61FF6263)), "a\uFFFDbc");
}

TEST(PcmChannelLayout, FollowsTheChannelLayoutBox) {
    using K = AudioLayout::Kind;
    struct Case {
        std::uint16_t declared;
        std::optional<std::uint32_t> tag;
        std::uint32_t bitmap;
        bool chnl;
        AudioLayout expected;
    };
    // Without a tag, one channel is mono and two are stereo, unless has_chnl is set; other counts
    // stay unknown. With a tag, the layout must fit the declared channels: 7929862 is 121 × 65536
    // + 6, so it suits six channels and not two. Tag 65536 hands the choice to the bitmap: 1551
    // has six bits set and gives 5.1, while 1599 has eight and is refused for six channels. Bitmap
    // 5 has the right number of bits for two channels but matches no known pair.
    const Case cases[] = {
        {1, std::nullopt, 0, false, K::Mono},
        {2, std::nullopt, 0, false, K::Stereo},
        {2, std::nullopt, 0, true, AudioLayout::unknown(2)},
        {6, std::nullopt, 0, false, AudioLayout::unknown(6)},
        {1, 6553601, 0, false, K::Mono},
        {2, 6619138, 0, false, K::Stereo},
        {3, 7405571, 0, false, K::Surround3_0},
        {4, 7536644, 0, false, K::Surround4_0},
        {5, 7667717, 0, false, K::Surround5_0},
        {6, 7929862, 0, false, K::Surround5_1},
        {8, 8388616, 0, false, K::Surround7_1},
        {2, 7929862, 0, false, AudioLayout::unknown(2)}, // 5.1 tag on two channels
        {2, 65536, 3, false, K::Stereo},
        {1, 65536, 4, false, K::Mono},
        {6, 65536, 63, false, K::Surround5_1},
        {6, 65536, 1551, false, K::Surround5_1},
        {8, 65536, 1599, false, K::Surround7_1SurroundFirst},
        {6, 65536, 1599, false, AudioLayout::unknown(6)},
        {2, 65536, 5, false, AudioLayout::unknown(2)},
        {2, 0, 0, false, AudioLayout::unknown(2)},
    };
    for (const Case& c : cases) {
        isobmff::SoundEntry sound;
        sound.channel_count = c.declared;
        sound.has_chnl = c.chnl;
        // Set only when the case has a tag, since a missing box and a box with tag 0 give
        // different results for two channels.
        if (c.tag)
            sound.chan = isobmff::ChannelLayoutBox{*c.tag, c.bitmap, 0};
        EXPECT_EQ(pcm_channel_layout(sound), c.expected)
            << c.declared << " channels, tag " << c.tag.value_or(0) << " bitmap " << c.bitmap;
    }
}

// The composition offset is signed, so 10 − 20 gives −10. A sum beyond the signed 64-bit range
// stops at INT64_MAX and does not wrap to a negative time.
TEST(SampleLocation, PresentationTimeSaturates) {
    SampleLocation s;
    s.decodeTime = 10;
    s.compositionOffset = -20;
    EXPECT_EQ(s.presentation_time(), -10);
    s.decodeTime = UINT64_MAX;
    s.compositionOffset = 5;
    EXPECT_EQ(s.presentation_time(), INT64_MAX);
}

} // namespace
