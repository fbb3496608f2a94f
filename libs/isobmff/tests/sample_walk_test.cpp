/*
 * Builds small movies in memory, parses them and checks the samples that a walk over the first
 * track yields. One track description with five samples in three chunks serves both tests: the
 * first checks each field against hand-worked values and against direct lookup by index, the
 * second swaps in compact sizes and 64-bit chunk offsets. Both collect their samples through one
 * helper that runs the walk to its end.
 */
#include "movie_builder.hpp"

#include <isobmff/isobmff.hpp>

#include <gtest/gtest.h>

using namespace isobmff_test;

namespace {

std::vector<isobmff::Sample> walk_all(const isobmff::Track& track) {
    std::vector<isobmff::Sample> out;
    isobmff::SampleWalk walk(track);
    isobmff::Sample s;
    for (;;) {
        auto more = walk.next(s);
        // ASSERT_TRUE needs a void function, so a failure is recorded here and the next test ends
        // the loop. An error therefore returns the samples gathered so far.
        EXPECT_TRUE(more.has_value()) << more.error();
        if (!more || !*more)
            break;
        out.push_back(s);
    }
    return out;
}

TrackSpec three_chunk_track() {
    TrackSpec t;
    t.entries = [](BoxWriter& w) { write_visual_entry(w, "avc1", 64, 48); };
    t.entry_count = 1;
    t.stts = {{3, 10}, {2, 20}};
    t.ctts = {{1, 20}, {1, -10}, {3, 0}};
    // Sample numbers here count from 1, so the sync samples are indexes 0 and 3.
    t.stss = std::vector<std::uint32_t>{1, 4};
    t.sizes = {100, 200, 300, 400, 500};
    // Chunks 1 and 2 hold two samples each and chunk 3 holds one. Sample 3 thus starts at 5000 +
    // 300 = 5300.
    t.stsc = {{1, 2, 1}, {3, 1, 1}};
    t.chunk_offsets = {1000, 5000, 9000};
    return t;
}

TEST(SampleWalk, YieldsTableSamplesWithTheirOffsetsTimesAndFlags) {
    auto movie = isobmff::parse(make_movie({three_chunk_track()}));
    ASSERT_TRUE(movie) << movie.error();
    auto samples = walk_all(movie->tracks[0]);
    ASSERT_EQ(samples.size(), 5u);
    struct Expect {
        std::uint64_t offset, size, decode;
        std::uint32_t duration;
        std::int32_t cto;
        bool sync;
    };
    const Expect expected[] = {{1000, 100, 0, 10, 20, true},
                               {1100, 200, 10, 10, -10, false},
                               {5000, 300, 20, 10, 0, false},
                               {5300, 400, 30, 20, 0, true},
                               {9000, 500, 50, 20, 0, false}};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(samples[i].offset, expected[i].offset);
        EXPECT_EQ(samples[i].size, expected[i].size);
        EXPECT_EQ(samples[i].decode_time, expected[i].decode);
        EXPECT_EQ(samples[i].duration, expected[i].duration);
        EXPECT_EQ(samples[i].composition_offset, expected[i].cto);
        EXPECT_EQ(samples[i].sync, expected[i].sync);
        EXPECT_EQ(samples[i].index, i);
        EXPECT_EQ(samples[i].description_index, 1u);
        auto direct = isobmff::sample_at(movie->tracks[0], std::uint32_t(i));
        ASSERT_TRUE(direct) << direct.error();
        EXPECT_EQ(direct->offset, samples[i].offset);
        EXPECT_EQ(direct->decode_time, samples[i].decode_time);
        EXPECT_EQ(direct->composition_offset, samples[i].composition_offset);
        EXPECT_EQ(direct->sync, samples[i].sync);
    }
}

TEST(SampleWalk, CompactSizeFieldsAndWideOffsets) {
    for (int bits : {4, 8, 16}) {
        SCOPED_TRACE(bits);
        TrackSpec t = three_chunk_track();
        // Every size must fit the narrowest field: 15 is the largest 4-bit value.
        t.sizes = {1, 15, 3, 4, 5};
        t.stz2_field_bits = bits;
        t.co64 = true;
        // These offsets exceed 32 bits, so truncation would show.
        t.chunk_offsets = {1ull << 40, 5ull << 40, 9ull << 40};
        auto movie = isobmff::parse(make_movie({t}));
        ASSERT_TRUE(movie) << movie.error();
        auto samples = walk_all(movie->tracks[0]);
        ASSERT_EQ(samples.size(), 5u);
        EXPECT_EQ(samples[1].offset, (1ull << 40) + 1);
        EXPECT_EQ(samples[1].size, 15u);
        EXPECT_EQ(samples[4].offset, 9ull << 40);
        EXPECT_EQ(samples[4].size, 5u);
    }
}

} // namespace
