// Movie fragments: defaults from 'trex' and 'tfhd', data offsets, decode times without 'tfdt',
// the 'mehd' duration and where a track's samples end.
#include "movie_builder.hpp"

#include <isobmff/isobmff.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace isobmff_test;

namespace {

// Builds small movies in memory, some with 'moof' boxes after the movie box, parses them and
// checks what the fragments and the 'mvex' box add to the track. The first test appends two
// fragments to a track with two table samples and compares each fragment sample both through
// SampleWalk and through sample_at. The second test varies the contents of 'mvex' through
// movie_with_extends and checks the duration hint. The writer's position just before a 'moof' is
// opened has to be saved, because the expected file offsets are counted from it.
TEST(Fragments, SamplesResolveAgainstTheirDefaults) {
    TrackSpec t;
    t.entries = [](BoxWriter& w) { write_visual_entry(w, "avc1", 64, 48); };
    // Two samples of 100 end at 200, which is where the first fragment must start since it carries
    // no decode time.
    t.stts = {{2, 100}};
    t.sizes = {10, 10};
    t.stsc = {{1, 2, 1}};
    t.chunk_offsets = {0};
    BoxWriter w;
    write_ftyp(w, "iso6");
    w.open("moov");
    write_mvhd(w, 600, 0);
    write_trak(w, t);
    // trex: description 1, duration 50, size 7, flags non-sync.
    w.open("mvex").full_box("trex", 0, 0).u32(1).u32(1).u32(50).u32(7).u32(0x10000).close();
    w.close().close();

    // First fragment: no 'tfdt', base is the moof, data offset 100; the first sample is sync.
    const std::size_t moof1 = w.size();
    w.open("moof").open("traf").full_box("tfhd", 0, 0x20000).u32(1).close();
    // Flag 0x1 announces the data offset and 0x4 a flags word for the first sample alone. That
    // word is 0, so it lacks the non-sync bit 0x10000 that the other two samples inherit from
    // 'trex'.
    w.full_box("trun", 0, 0x1 | 0x4).u32(3).i32(100).u32(0).close();
    w.close().close();
    // Second fragment: 'tfdt' and per-sample sizes and signed composition offsets.
    const std::size_t moof2 = w.size();
    // Flag 0x8 adds a default duration, so 40 replaces the 50 of 'trex' in this fragment.
    w.open("moof").open("traf").full_box("tfhd", 0, 0x20000 | 0x8).u32(1).u32(40).close();
    w.full_box("tfdt", 1, 0).u64(5000).close();
    // The run gives sizes (0x200) and composition offsets (0x800) but no sample flags, so both
    // samples fall back to the non-sync default of 'trex'.
    w.full_box("trun", 1, 0x1 | 0x200 | 0x800).u32(2).i32(16);
    w.u32(3).i32(-40).u32(4).i32(40).close();
    w.close().close();

    auto movie = isobmff::parse(w.take());
    ASSERT_TRUE(movie) << movie.error();
    const auto& track = movie->tracks[0];
    ASSERT_EQ(track.fragment_samples.size(), 5u);
    ASSERT_EQ(isobmff::total_sample_count(track), 7u);

    struct Expect {
        std::uint64_t offset, decode;
        std::uint32_t size, duration;
        std::int32_t cto;
        bool sync;
    };
    // Offsets grow by the size of the sample before: 100, 107 and 114 for sizes of 7, then 16 and
    // 19 after a size of 3. Decode times grow by the duration, 200, 250 and 300, then restart at
    // 5000.
    const Expect expected[] = {
        {moof1 + 100, 200, 7, 50, 0, true},   {moof1 + 107, 250, 7, 50, 0, false},
        {moof1 + 114, 300, 7, 50, 0, false},  {moof2 + 16, 5000, 3, 40, -40, false},
        {moof2 + 19, 5040, 4, 40, 40, false},
    };
    isobmff::SampleWalk walk(track);
    isobmff::Sample s;
    // Steps over the two table samples, which come before the fragment samples in the walk.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(*walk.next(s));
    for (const Expect& e : expected) {
        ASSERT_TRUE(*walk.next(s));
        SCOPED_TRACE(s.index);
        EXPECT_EQ(s.offset, e.offset);
        EXPECT_EQ(s.decode_time, e.decode);
        EXPECT_EQ(s.size, e.size);
        EXPECT_EQ(s.duration, e.duration);
        EXPECT_EQ(s.composition_offset, e.cto);
        EXPECT_EQ(s.sync, e.sync);
        EXPECT_EQ(s.description_index, 1u);
        auto direct = isobmff::sample_at(track, s.index);
        ASSERT_TRUE(direct);
        EXPECT_EQ(direct->offset, s.offset);
    }
    EXPECT_FALSE(*walk.next(s));
    EXPECT_EQ(isobmff::samples_end_time(track), 5080u);
    EXPECT_EQ(track.stream.duration, 5080u); // media header says 0: end of the last sample
    // Indexes count from 0, so 7 is one past the last of seven samples.
    EXPECT_FALSE(isobmff::sample_at(track, 7));
    EXPECT_TRUE(movie->has_movie_extends);
    EXPECT_FALSE(movie->fragment_duration);
    EXPECT_TRUE(isobmff::is_fragmented(*movie));
}

// A movie with only table samples and the given 'mvex' contents (none: no 'mvex' at all).
std::vector<std::uint8_t> movie_with_extends(const std::function<void(BoxWriter&)>& mvex) {
    TrackSpec t;
    t.entries = [](BoxWriter& w) { write_visual_entry(w, "avc1", 64, 48); };
    // The samples last 2 * 100 + 30 = 230, the end time expected whatever 'mvex' says.
    t.stts = {{2, 100}, {1, 30}};
    t.sizes = {1, 1, 1};
    t.stsc = {{1, 3, 1}};
    t.chunk_offsets = {0};
    BoxWriter w;
    write_ftyp(w, "iso6");
    w.open("moov");
    write_mvhd(w, 1000, 0);
    write_trak(w, t);
    // An empty function leaves the box out, while a function that writes nothing still gives an
    // 'mvex' holding only 'trex'.
    if (mvex) {
        w.open("mvex");
        mvex(w);
        w.full_box("trex", 0, 0).u32(1).u32(1).u32(0).u32(0).u32(0).close();
        w.close();
    }
    w.close();
    return w.take();
}

TEST(Fragments, MovieExtendsHeaderGivesTheWholeDuration) {
    struct Case {
        const char* name;
        std::function<void(BoxWriter&)> mvex;
        bool extends;
        // Empty when no usable 'mehd' is expected. The value 1 << 40 needs the 64-bit field of
        // version 1.
        std::optional<std::uint64_t> duration;
    };
    const std::vector<Case> cases = {
        {"no mvex", {}, false, std::nullopt},
        {"mvex without mehd", [](BoxWriter&) {}, true, std::nullopt},
        {"mehd version 0", [](BoxWriter& w) { w.full_box("mehd", 0, 0).u32(4000).close(); }, true,
         4000},
        {"mehd version 1", [](BoxWriter& w) { w.full_box("mehd", 1, 0).u64(1ull << 40).close(); },
         true, 1ull << 40},
        // A broken or empty hint is left out rather than refusing the movie.
        {"mehd cut short", [](BoxWriter& w) { w.full_box("mehd", 1, 0).u32(7).close(); }, true,
         std::nullopt},
        {"mehd version 2", [](BoxWriter& w) { w.full_box("mehd", 2, 0).u32(7).close(); }, true,
         std::nullopt},
        {"mehd of 0", [](BoxWriter& w) { w.full_box("mehd", 0, 0).u32(0).close(); }, true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto movie = isobmff::parse(movie_with_extends(c.mvex));
        ASSERT_TRUE(movie) << movie.error();
        EXPECT_EQ(movie->has_movie_extends, c.extends);
        EXPECT_EQ(isobmff::is_fragmented(*movie), c.extends);
        EXPECT_EQ(movie->fragment_duration, c.duration);
        EXPECT_EQ(isobmff::samples_end_time(movie->tracks[0]), 230u);
    }
}

} // namespace
