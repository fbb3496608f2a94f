// Opening: boxes are read, media data is skipped, files and descriptors both work.
#include "movie_builder.hpp"

#include <isobmff/isobmff.hpp>
#include <qc_test/fixtures.hpp>

#include <gtest/gtest.h>

#include <cstring>

using namespace isobmff_test;

namespace {

// Serves bytes from memory and counts what the reader asks for.
class CountingSource final : public isobmff::ByteSource {
public:
    // Keeps a reference and no copy, so the vector must outlive the source.
    explicit CountingSource(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    // Fills the whole span or fails, and a failed request is not added to the count.
    qc::Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        if (offset + out.size() > bytes_.size())
            return qc::fail("past the end");
        std::memcpy(out.data(), bytes_.data() + offset, out.size());
        read += out.size();
        return {};
    }
    // Mutable because read_at is const in the interface yet has to count.
    mutable std::uint64_t read = 0;

private:
    const std::vector<std::uint8_t>& bytes_;
};

// One 16-byte sample. Its offset of 40 is only a number in the table, as these tests never read
// the sample itself.
TrackSpec tiny_track() {
    TrackSpec t;
    t.entries = [](BoxWriter& w) { write_visual_entry(w, "apcn", 64, 48); };
    t.stts = {{1, 1}};
    t.sizes = {16};
    t.stsc = {{1, 1, 1}};
    t.chunk_offsets = {40};
    return t;
}

TEST(Opening, SkipsMediaDataAndFindsTheMovieAtTheEnd) {
    BoxWriter w;
    write_ftyp(w, "qt  ");
    // 8 MiB of zeros, far above the limit on bytes read that is checked at the end.
    w.open("mdat").zeros(8 << 20).close();
    auto moov = make_movie({tiny_track()});
    w.raw(moov);
    auto bytes = w.take();
    CountingSource source(bytes);
    auto movie = isobmff::parse(source);
    ASSERT_TRUE(movie) << movie.error();
    EXPECT_EQ(movie->tracks.size(), 1u);
    // The parser may read the movie part once, with 256 bytes to spare for the box headers in
    // front of it. Reading through the media data would exceed this by megabytes.
    EXPECT_LT(source.read, moov.size() + 256);
}

TEST(Opening, FilesAndDescriptors) {
    qc_test::TempDir dir;
    auto path = dir / "tiny.mov";
    qc_test::write_file(path, make_movie({tiny_track()}));
    auto movie = isobmff::open_file(path);
    ASSERT_TRUE(movie) << movie.error();
    EXPECT_EQ(movie->brand, isobmff::FourCC("qt  "));

    auto missing = isobmff::open_file(dir / "missing.mov");
    ASSERT_FALSE(missing);
    // The system's own text for a missing file is passed on unchanged.
    EXPECT_EQ(missing.error(), "No such file or directory");

    auto empty = dir / "empty.mov";
    // A file of zero bytes opens without error and is refused only for its missing movie box.
    qc_test::write_file(empty, {});
    auto none = isobmff::open_file(empty);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "The file has no 'moov' box.");
}

} // namespace

namespace {

// The first track points at track 2, which exists. The third has a 'tmcd' reference to 7, which
// does not, and its link to track 2 is of another type, so neither makes it count.
TEST(TrackReferences, TimecodeCountsOnlyWhenTheTrackExists) {
    TrackSpec video = tiny_track();
    video.references = {{"tmcd", {2}}};
    TrackSpec timecode = tiny_track();
    timecode.id = 2;
    timecode.handler = "tmcd";
    TrackSpec dangling = tiny_track();
    dangling.id = 3;
    dangling.references = {{"chap", {2}}, {"tmcd", {7}}};
    auto movie = isobmff::parse(make_movie({video, timecode, dangling}));
    ASSERT_TRUE(movie) << movie.error();
    ASSERT_EQ(movie->tracks.size(), 3u);
    EXPECT_TRUE(isobmff::references_timecode_track(*movie, movie->tracks[0]));
    EXPECT_FALSE(isobmff::references_timecode_track(*movie, movie->tracks[2]));
    // References are kept as read, even one whose target is missing.
    ASSERT_EQ(movie->tracks[2].references.size(), 2u);
    EXPECT_EQ(movie->tracks[2].references[0].type, isobmff::FourCC("chap"));
    EXPECT_EQ(movie->tracks[1].handler_type, isobmff::FourCC("tmcd"));
    // The entry was written with picture fields, so it is the handler type that decides whether
    // they are interpreted.
    EXPECT_FALSE(movie->tracks[1].sample_entries[0].visual); // not a picture track
}

} // namespace
