// Placing samples on the movie timeline through edits.
#include "movie_builder.hpp"

#include <isobmff/isobmff.hpp>

#include <gtest/gtest.h>

using namespace isobmff_test;
using isobmff::Edit;
using isobmff::EditKind;

namespace {

// Sets the three fields that decide where a sample lands. All are media ticks, and the sample is
// presented at decode time plus offset, so sample(0, 1000, 1000) covers ticks 1000 to 2000.
isobmff::Sample sample(std::uint64_t decode, std::int32_t offset, std::uint32_t duration) {
    isobmff::Sample s;
    s.decode_time = decode;
    s.composition_offset = offset;
    s.duration = duration;
    return s;
}

// Movie time scale 600, media time scale 24000: one movie unit is 40 media ticks.
TEST(EditMapping, OneEdit) {
    // Edits are written as segment length in movie units, media time in ticks, and rate in 16.16
    // fixed point, where 0x10000 is normal speed. The expected placement is shown, time, duration,
    // the last two in media ticks on the movie timeline.
    struct Case {
        const char* what;
        Edit edit;
        std::uint64_t edit_start; // movie units
        isobmff::Sample s;
        isobmff::EditPlacement expected;
    };
    // A 600-unit segment lasts 600 * 40 = 24000 ticks. An edit start of 300 adds 12000, so a
    // sample at 1000 lands at 13000. In the clipped row, media time 500 cuts the sample covering 0
    // to 1000 down to 500 ticks placed at 0. The dwell row starts at 600 * 40 = 24000 and lasts
    // 300 * 40 = 12000, whatever the sample's own duration.
    const Case cases[] = {
        {"normal edit, sample inside",
         {600, 0, 0x10000},
         0,
         sample(1000, 0, 1000),
         {true, 1000, 1000}},
        {"edit start shifts the sample",
         {600, 0, 0x10000},
         300,
         sample(1000, 0, 1000),
         {true, 13000, 1000}},
        {"media time skips the first ticks",
         {600, 2000, 0x10000},
         0,
         sample(3000, 0, 1000),
         {true, 1000, 1000}},
        {"sample before the media time",
         {600, 2000, 0x10000},
         0,
         sample(0, 0, 1000),
         {false, 0, 0}},
        {"sample straddling the start is clipped",
         {600, 500, 0x10000},
         0,
         sample(0, 0, 1000),
         {true, 0, 500}},
        {"sample after the segment", {600, 0, 0x10000}, 0, sample(24000, 0, 1000), {false, 0, 0}},
        {"composition offset counts",
         {600, 1000, 0x10000},
         0,
         sample(0, 1000, 1000),
         {true, 0, 1000}},
        {"half speed doubles times",
         {600, 0, 0x8000},
         0,
         sample(1000, 0, 1000),
         {true, 2000, 2000}},
        {"double speed halves times",
         {600, 0, 0x20000},
         0,
         sample(1000, 0, 1000),
         {true, 500, 500}},
        {"empty edit shows nothing", {600, -1, 0x10000}, 0, sample(0, 0, 1000), {false, 0, 0}},
        {"negative rate shows nothing", {600, 0, -0x10000}, 0, sample(0, 0, 1000), {false, 0, 0}},
        {"dwell shows the sample holding the media time for the whole segment",
         {300, 1500, 0},
         600,
         sample(1000, 0, 1000),
         {true, 24000, 12000}},
        {"dwell skips other samples", {300, 1500, 0}, 0, sample(0, 0, 1000), {false, 0, 0}},
        {"zero-length segment shows nothing",
         {0, 0, 0x10000},
         0,
         sample(0, 0, 1000),
         {false, 0, 0}},
        {"whole-track edit",
         {isobmff::kToEndOfMedia, 0, 0x10000},
         0,
         sample(1u << 30, 5, 1),
         {true, (1 << 30) + 5, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = isobmff::map_through_edit(c.edit, c.edit_start, 600, 24000, c.s);
        EXPECT_EQ(got.shown, c.expected.shown);
        // A wrong flag is already reported above, and the times of a hidden sample are not
        // compared.
        if (got.shown && c.expected.shown) {
            EXPECT_EQ(got.time, c.expected.time);
            EXPECT_EQ(got.duration, c.expected.duration);
        }
    }
    // Extreme values stay defined: a 2^64-unit segment at the fastest rate and finest scale.
    auto extreme = isobmff::map_through_edit({~0ull - 1, 0, 0x7fffffff}, ~0ull - 1, 1, 0xffffffff,
                                             sample(~0ull >> 1, 0x7fffffff, 0xffffffff));
    // The edit start alone, nearly 2^64 units of 2^32 - 1 ticks each, is far beyond 64 bits. The
    // expected time is therefore the largest signed value: the result saturates and does not wrap.
    EXPECT_TRUE(extreme.shown);
    EXPECT_EQ(extreme.time, INT64_MAX);
    // With either time scale at zero there is no ratio between units and ticks, so the sample
    // counts as not shown.
    EXPECT_FALSE(isobmff::map_through_edit({600, 0, 0x10000}, 0, 0, 24000, sample(0, 0, 1)).shown);
    EXPECT_FALSE(isobmff::map_through_edit({600, 0, 0x10000}, 0, 600, 0, sample(0, 0, 1)).shown);
}

// Edits play one after another, so in ticks these three start at 0, 24000 and 48000. The sample at
// 0 appears in both the second and the third, and the earliest placement wins.
TEST(EditMapping, WholeList) {
    // An empty second, a second of media from 0, then a dwell on media time 0.
    const std::vector<Edit> edits = {{600, -1, 0x10000}, {600, 0, 0x10000}, {600, 0, 0}};
    auto first = isobmff::map_through_edits(edits, 600, 24000, sample(0, 0, 1000));
    EXPECT_TRUE(first.shown);
    EXPECT_EQ(first.time, 24000); // after the empty edit; the dwell's later showing is not it
    // 24000 + 23000 = 47000, the last whole sample in the segment. The next one, at 24000, begins
    // on the segment's exclusive end and does not hold the dwell's media time 0, so no edit shows
    // it.
    auto later = isobmff::map_through_edits(edits, 600, 24000, sample(23000, 0, 1000));
    EXPECT_EQ(later.time, 47000);
    EXPECT_FALSE(isobmff::map_through_edits(edits, 600, 24000, sample(24000, 0, 1000)).shown);

    // A segment of 0 shows nothing by itself.
    const std::vector<Edit> open_ended = {{600, -1, 0x10000}, {0, 0, 0x10000}};
    EXPECT_FALSE(isobmff::map_through_edits(open_ended, 600, 24000, sample(0, 0, 1000)).shown);
}

TEST(EditLists, AZeroLastEditLastsToTheEndOnlyInAFragmentedMovie) {
    isobmff::Movie movie;
    movie.has_movie_header = true;
    movie.time_scale = 600;
    isobmff::Track track;
    track.media_time_scale = 24000;
    track.has_edit_list = true;
    track.edits = {{600, -1, 0x10000}, {0, 1000, 0x10000}};
    movie.tracks = {track};
    // About 41 seconds into the media, so it can be shown only if the last edit has no practical
    // end.
    const auto far = sample(1000000, 0, 1000);

    // Not fragmented: the list stays as written, and the zero edit shows nothing.
    auto edits = isobmff::effective_edits(movie, movie.tracks[0]);
    ASSERT_EQ(edits.size(), 2u);
    EXPECT_EQ(edits[1].segment_duration, 0u);
    EXPECT_FALSE(isobmff::map_through_edits(edits, 600, 24000, far).shown);

    // With 'mvex', or with fragment samples, it runs to the end of the media.
    for (int way = 0; way < 2; ++way) {
        // A fresh copy for each pass, so that each sign of fragmentation is tested without the
        // other.
        isobmff::Movie fragmented = movie;
        if (way == 0)
            fragmented.has_movie_extends = true;
        else
            fragmented.tracks[0].fragment_samples.resize(1);
        SCOPED_TRACE(way);
        // The index names the edit being asked about. Index 1 is the last edit and has length 0;
        // index 0 has a real length and is followed by another edit.
        ASSERT_TRUE(isobmff::lasts_to_end_of_media(fragmented, track.edits, 1));
        EXPECT_FALSE(isobmff::lasts_to_end_of_media(fragmented, track.edits, 0));
        edits = isobmff::effective_edits(fragmented, fragmented.tracks[0]);
        EXPECT_EQ(edits[1].segment_duration, isobmff::kToEndOfMedia);
        // The empty edit takes 24000 ticks, and media time 1000 is subtracted from the sample's
        // position, giving 1023000.
        auto placed = isobmff::map_through_edits(edits, 600, 24000, far);
        EXPECT_TRUE(placed.shown);
        EXPECT_EQ(placed.time, 24000 + 1000000 - 1000);
    }

    // Only the last edit, and only a normal one, is open-ended.
    movie.has_movie_extends = true;
    // The movie now counts as fragmented, so each refusal below comes from the edit itself: one is
    // followed by another edit, one has rate 0, one has media time -1.
    const std::vector<Edit> zero_then_more = {{0, 0, 0x10000}, {600, 0, 0x10000}};
    EXPECT_FALSE(isobmff::lasts_to_end_of_media(movie, zero_then_more, 0));
    const std::vector<Edit> dwell = {{0, 0, 0}};
    EXPECT_FALSE(isobmff::lasts_to_end_of_media(movie, dwell, 0));
    const std::vector<Edit> empty = {{0, -1, 0x10000}};
    EXPECT_FALSE(isobmff::lasts_to_end_of_media(movie, empty, 0));
}

// Sends edits through a written file and back. The second track is the same but has no edit list,
// which shows the default that effective_edits supplies.
TEST(EditLists, ReadFromTheFileAndDefaultedWhenMissing) {
    TrackSpec t;
    t.entries = [](BoxWriter& w) { write_visual_entry(w, "apcn", 64, 48); };
    t.time_scale = 24000;
    t.stts = {{2, 1000}};
    t.sizes = {1, 1};
    t.stsc = {{1, 2, 1}};
    t.chunk_offsets = {100};
    // Version 1 stores 64-bit durations; the 1 << 33 below would not fit the 32-bit fields of
    // version 0.
    t.elst_version = 1;
    t.edits = std::vector<EditSpec>{{300, -1, 0x10000}, {1ull << 33, 1000, 0}, {60, 0, 0x10000}};
    TrackSpec no_edits = t;
    no_edits.id = 2;
    no_edits.edits.reset();
    auto movie = isobmff::parse(make_movie({t, no_edits}));
    ASSERT_TRUE(movie) << movie.error();
    const auto& edits = movie->tracks[0].edits;
    ASSERT_EQ(edits.size(), 3u);
    EXPECT_EQ(edits[0].kind(), EditKind::Empty);
    EXPECT_EQ(edits[1].kind(), EditKind::Dwell);
    EXPECT_EQ(edits[1].segment_duration, 1ull << 33);
    EXPECT_EQ(edits[2].kind(), EditKind::Normal);
    EXPECT_EQ(edits[2].media_rate, isobmff::kRateOne);

    EXPECT_FALSE(movie->tracks[1].has_edit_list);
    auto defaults = isobmff::effective_edits(*movie, movie->tracks[1]);
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_EQ(defaults[0].segment_duration, isobmff::kToEndOfMedia);
    // Indexes count from 0, so this is the second sample, at decode time 1000. The default edit
    // starts at media time 0 and leaves it there.
    auto s = isobmff::sample_at(movie->tracks[1], 1);
    ASSERT_TRUE(s);
    auto placed = isobmff::map_through_edits(defaults, movie->time_scale, 24000, *s);
    EXPECT_TRUE(placed.shown);
    EXPECT_EQ(placed.time, 1000);

    // Without a usable movie time scale no list can be placed on the timeline, so even the default
    // edit is withheld.
    movie->time_scale = 0;
    EXPECT_TRUE(isobmff::effective_edits(*movie, movie->tracks[1]).empty());
    // Track 0 has three edits of its own, and they are withheld as well.
    movie->has_movie_header = false;
    EXPECT_TRUE(isobmff::effective_edits(*movie, movie->tracks[0]).empty());
}

} // namespace
