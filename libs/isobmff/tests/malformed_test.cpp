// Broken files: each is refused with a sentence that names the box, never a crash.
#include "movie_builder.hpp"

#include <isobmff/isobmff.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace isobmff_test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The sound starting point that the broken movies are made from: two samples of 5 and 7 bytes in
// one chunk, so they lie at 100 and 105. Cases either change a field here before the movie is
// written or patch the finished bytes through with(). The room for 1 or 2 entries named in the
// expected messages comes from these tables.
TrackSpec small_track() {
    TrackSpec t;
    t.entries = [](BoxWriter& w) { write_visual_entry(w, "avc1", 64, 48); };
    t.stts = {{2, 10}};
    t.sizes = {5, 7};
    t.stsc = {{1, 2, 1}};
    t.chunk_offsets = {100};
    return t;
}

// Offset of the size field of the first box of `type`.
std::size_t find_box(const Bytes& b, const char (&type)[5]) {
    // Stops at type + 4 to leave out the literal's closing zero. The match is on the type, and the
    // size field sits in the four bytes before it.
    auto it = std::search(b.begin(), b.end(), type, type + 4);
    EXPECT_NE(it, b.end()) << type;
    return std::size_t(it - b.begin()) - 4;
}

// Writes big-endian, the byte order of box fields: 0x10000 becomes 00 01 00 00. The four bytes at
// `at` must already exist, since nothing is inserted and the boxes around them keep their sizes.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

// The bytes come from a function so that they are built while the test runs, and an expectation
// that fails in find_box is then reported under the name of the case.
struct Case {
    const char* what;
    std::function<Bytes()> make;
    const char* error;
};

Bytes with(const std::function<void(Bytes&)>& change, TrackSpec t = small_track()) {
    Bytes b = make_movie({t});
    change(b);
    return b;
}

// The first loop opens each box inside the one before and the second closes them all. The sound
// entry already lies seven boxes deep, counting 'moov', so a depth of 20 reaches 27 levels.
Bytes nested_waves(int depth) {
    TrackSpec t = small_track();
    t.handler = "soun";
    t.entries = [depth](BoxWriter& w) {
        write_sound_entry(w, "mp4a", 0, 2, 16, 48000, [depth](BoxWriter& w) {
            for (int i = 0; i < depth; ++i)
                w.open("wave");
            for (int i = 0; i < depth; ++i)
                w.close();
        });
    };
    return make_movie({t});
}

// Patches count from the size field that find_box returns: +4 is the type, +8 the version byte,
// +12 the first field after version and flags. In 'stsz' that first field is the constant size, so
// its count is at +16. The 'stts' count 0x20000000 is chosen with care: times 8 bytes per entry it
// is 2^32, which a 32-bit product would turn into 0 and let through.
const Case kCases[] = {
    {"no movie box",
     [] {
         BoxWriter w;
         write_ftyp(w, "isom");
         return w.take();
     },
     "The file has no 'moov' box."},
    {"movie box cut short", [] { return with([](Bytes& b) { b.erase(b.end() - 10, b.end()); }); },
     "The 'moov' box is truncated."},
    {"child larger than its parent",
     [] { return with([](Bytes& b) { put32(b, find_box(b, "mvhd"), 0x10000); }); },
     "The 'mvhd' box is larger than its parent 'moov' box."},
    {"size smaller than the header",
     [] { return with([](Bytes& b) { put32(b, find_box(b, "mvhd"), 4); }); },
     "The 'mvhd' box has an invalid size of 4 bytes."},
    {"movie header too short",
     [] {
         BoxWriter w;
         // Only the first time field is present, so the box ends before its time scale.
         w.open("moov").full_box("mvhd", 0, 0).u32(0).close().close();
         return w.take();
     },
     "The 'mvhd' box is truncated."},
    {"movie header of an unknown version",
     [] { return with([](Bytes& b) { b[find_box(b, "mvhd") + 8] = 2; }); },
     "The 'mvhd' box has version 2, which is not supported."},
    {"two movie headers",
     [] {
         BoxWriter w;
         w.open("moov");
         write_mvhd(w, 600, 0);
         write_mvhd(w, 600, 0);
         w.close();
         return w.take();
     },
     "The 'moov' box holds more than one 'mvhd' box."},
    {"track without media",
     [] {
         // Overwrites the type and leaves the size alone, so the box becomes an unknown one that
         // can still be stepped over and the error is about what is absent.
         return with([](Bytes& b) { std::copy_n("xxxx", 4, b.begin() + find_box(b, "mdia") + 4); });
     },
     "The 'trak' box has no 'mdia' box."},
    {"table without its description box",
     [] {
         return with([](Bytes& b) { std::copy_n("xxxx", 4, b.begin() + find_box(b, "stsd") + 4); });
     },
     "The 'stbl' box has no 'stsd' box."},
    {"more sizes than the box holds",
     [] { return with([](Bytes& b) { put32(b, find_box(b, "stsz") + 16, 1000); }); },
     "The 'stsz' box declares 1000 entries but holds room for 2."},
    {"chunk count past the box",
     [] { return with([](Bytes& b) { put32(b, find_box(b, "stco") + 12, 0xffffffff); }); },
     "The 'stco' box declares 4294967295 entries but holds room for 1."},
    {"time-to-sample count past the box",
     [] { return with([](Bytes& b) { put32(b, find_box(b, "stts") + 12, 0x20000000); }); },
     "The 'stts' box declares 536870912 entries but holds room for 1."},
    {"more descriptions declared than present",
     [] { return with([](Bytes& b) { put32(b, find_box(b, "stsd") + 12, 2); }); },
     "The 'stsd' box declares 2 sample descriptions but holds 1."},
    {"sample entry too short for its fields",
     [] {
         TrackSpec t = small_track();
         // The payload is 6 + 2 + 10 = 18 bytes, while the fixed fields that write_visual_entry
         // produces take 78.
         t.entries = [](BoxWriter& w) { w.open("avc1").zeros(6).u16(1).zeros(10).close(); };
         return make_movie({t});
     },
     "The 'avc1' box is truncated."},
    {"chunks out of order",
     [] {
         TrackSpec t = small_track();
         // The first column is the first chunk of each run, and it has to rise; here it goes from
         // 2 to 1.
         t.stsc = {{2, 1, 1}, {1, 1, 1}};
         return make_movie({t});
     },
     "The 'stsc' box lists its chunks out of order."},
    {"edit count past the box",
     [] {
         TrackSpec t = small_track();
         t.edits = std::vector<EditSpec>{{600, 0, 0x10000}};
         return with([](Bytes& b) { put32(b, find_box(b, "elst") + 12, 7); }, t);
     },
     "The 'elst' box declares 7 entries but holds room for 1."},
    {"edit list of an unknown version",
     [] {
         TrackSpec t = small_track();
         t.edits = std::vector<EditSpec>{{600, 0, 0x10000}};
         return with([](Bytes& b) { b[find_box(b, "elst") + 8] = 2; }, t);
     },
     "The 'elst' box has version 2, which is not supported."},
    {"garbage after the last child",
     [] {
         BoxWriter w;
         w.open("moov");
         write_mvhd(w, 600, 0);
         // Four bytes cannot hold the eight of a box header. The value must not be 0, because a
         // closing 32-bit zero is accepted, as the last test shows.
         w.u32(0x01020304);
         w.close();
         return w.take();
     },
     "The 'moov' box ends with a truncated box header."},
    {"boxes nested too deeply", [] { return nested_waves(20); },
     "The boxes are nested more than 16 levels deep."},
    {"descriptor longer than its box",
     [] {
         TrackSpec t = small_track();
         t.handler = "soun";
         t.entries = [](BoxWriter& w) {
             write_sound_entry(w, "mp4a", 0, 2, 16, 48000, [](BoxWriter& w) {
                 // The descriptor with tag 3 claims 100 bytes but only three follow it.
                 w.full_box("esds", 0, 0).u8(3).u8(100).u16(1).u8(0).close();
             });
         };
         return make_movie({t});
     },
     "The 'esds' box is truncated."},
    {"fragment of an unknown track",
     [] {
         BoxWriter w;
         w.raw(make_movie({small_track()}));
         // The movie's one track has id 1, so 9 matches nothing.
         w.open("moof").open("traf").full_box("tfhd", 0, 0).u32(9).close().close().close();
         return w.take();
     },
     "A 'traf' box refers to track 9, which the movie does not have."},
    {"fragment run longer than its box",
     [] {
         BoxWriter w;
         w.raw(make_movie({small_track()}));
         w.open("moof").open("traf").full_box("tfhd", 0, 0).u32(1).close();
         // Flag 0x200 gives each sample a four-byte size, so the single value after the count is
         // room for one sample.
         w.full_box("trun", 0, 0x200).u32(1000).u32(5).close().close().close();
         return w.take();
     },
     "The 'trun' box declares 1000 samples but holds room for 1."},
    {"fragment run of billions of samples without fields",
     [] {
         BoxWriter w;
         w.raw(make_movie({small_track()}));
         w.open("moof").open("traf").full_box("tfhd", 0, 0).u32(1).close();
         // Without flags a sample takes no bytes in the box, so the room left there cannot limit
         // the count and a different bound has to refuse it.
         w.full_box("trun", 0, 0).u32(0xffffffff).close().close().close();
         return w.take();
     },
     "The 'trun' box declares 4294967295 samples, more than the file could hold."},
    {"fragment without its header",
     [] {
         BoxWriter w;
         w.raw(make_movie({small_track()}));
         w.open("moof").open("traf").close().close();
         return w.take();
     },
     "The 'traf' box has no 'tfhd' box."},
};

// Messages are compared in full, so a change of wording in the parser has to be made here too. A
// movie that parses ends the loop at once, while a wrong message lets the remaining cases run.
TEST(Malformed, EachIsRefusedWithItsMessage) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        auto movie = isobmff::parse(c.make());
        ASSERT_FALSE(movie);
        EXPECT_EQ(movie.error(), c.error);
    }
}

// Each box here is well formed by itself and only contradicts another, so parse() succeeds and the
// error appears when samples are resolved.
TEST(Malformed, InconsistentTablesFailTheWalkNotTheOpening) {
    struct WalkCase {
        const char* what;
        std::function<void(TrackSpec&)> change;
        const char* error;
    };
    const WalkCase cases[] = {
        {"too few durations",
         [](TrackSpec& t) {
             // One duration for two sizes.
             t.stts = {{1, 10}};
         },
         "The 'stts' box describes fewer samples than the track has."},
        {"too few chunks",
         [](TrackSpec& t) {
             // With one sample per chunk the second sample would need a second chunk, and only one
             // offset is listed.
             t.stsc = {{1, 1, 1}};
         },
         "The sample table places a sample in a chunk that the chunk offset box does not list."},
        {"offset past 64 bits",
         [](TrackSpec& t) {
             t.co64 = true;
             // The chunk starts at 2^64 - 6. The second sample follows 5 bytes later at 2^64 - 1,
             // and its 7 bytes run past the last 64-bit offset.
             t.chunk_offsets = {0xfffffffffffffffaull};
         },
         "A sample’s file offset does not fit in 64 bits."},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.what);
        TrackSpec t = small_track();
        c.change(t);
        auto movie = isobmff::parse(make_movie({t}));
        ASSERT_TRUE(movie) << movie.error();
        isobmff::SampleWalk walk(movie->tracks[0]);
        isobmff::Sample s;
        qc::Result<bool> more = true;
        // Ends on an error or at the end of the samples. A normal end is a result that holds
        // false, so the ASSERT_FALSE below, which asks whether the result is an error, would catch
        // a walk that finished.
        while (more && *more)
            more = walk.next(s);
        ASSERT_FALSE(more);
        EXPECT_EQ(more.error(), c.error);
        EXPECT_FALSE(walk.next(s)); // stays failed
        // Index 1 is the second sample. The direct lookup must report the same error as the walk.
        auto last = isobmff::sample_at(movie->tracks[0], 1);
        ASSERT_FALSE(last);
        EXPECT_EQ(last.error(), c.error);
    }
}

TEST(BoxSizes, LargeSizesZeroSizesAndCutMediaAreRead) {
    // mdat with a 64-bit size first, then a movie box whose size 0 runs to the end of the file.
    BoxWriter w;
    write_ftyp(w, "isom");
    w.open("mdat", true).zeros(40).close();
    Bytes movie = make_movie({small_track()});
    // Drops the 'ftyp' in front, so that the copy begins with the size field of 'moov' and the
    // next line can set it to 0. Size 0 is only possible for the last box, hence the 'mdat' goes
    // first.
    Bytes moov(movie.begin() + std::ptrdiff_t(find_box(movie, "moov")), movie.end());
    put32(moov, 0, 0);
    w.raw(moov);
    auto parsed = isobmff::parse(w.take());
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->tracks.size(), 1u);

    // A media data box cut short at the end of the file does not hide the movie before it.
    Bytes cut = make_movie({small_track()});
    BoxWriter tail;
    // Claims 100000 bytes but has 18, the header included.
    tail.u32(100000).fourcc("mdat").zeros(10);
    cut.insert(cut.end(), tail.bytes().begin(), tail.bytes().end());
    auto opened = isobmff::parse(cut);
    ASSERT_TRUE(opened) << opened.error();

    // QuickTime's 32-bit zero at the end of a child list is accepted.
    BoxWriter z;
    z.open("moov");
    write_mvhd(z, 600, 0);
    // The zero is too short for a box header and must be taken as the end of the list. The movie
    // has no tracks, which is accepted as well.
    z.u32(0).close();
    EXPECT_TRUE(isobmff::parse(z.take()));
}

} // namespace
