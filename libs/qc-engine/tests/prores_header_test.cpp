/*
 * Checks the ProRes frame header reader and the memory estimate made from its result. Headers come
 * from two sources: real movies, where ffprobe supplies the expected values, and hand-built
 * samples, where one field or byte at a time is changed. A built sample is a 4-byte frame size,
 * the 4-byte "icpf" tag and then the header, which begins with its own 2-byte size; the refusal
 * tests patch these positions directly. The last test shows that the estimate is applied before
 * the decoder gets the frame.
 */
#include "prores_test_support.hpp"

#include <gtest/gtest.h>

using namespace prores_test;

namespace {

// One movie to encode and the header flags it must yield. The extra strings are further ffmpeg
// arguments, and interlace_mode is 0 for progressive, 1 for top field first and 2 for bottom field
// first.
struct MovieCase {
    const char* name;
    int profile;
    const char* pix_fmt;
    std::vector<std::string> extra;
    bool chroma_444;
    bool alpha;
    int interlace_mode;
};

// The header of the first frame of movies from every prores_ks profile, checked against what
// ffprobe reports for the same frame.
TEST(ProResFrameHeader, MatchesFfprobeForEveryProfile) {
    const std::vector<MovieCase> cases = {
        {"hdr_proxy.mov", 0, "yuv422p10le", {}, false, false, 0},
        {"hdr_lt.mov", 1, "yuv422p10le", {}, false, false, 0},
        {"hdr_standard.mov", 2, "yuv422p10le", {}, false, false, 0},
        {"hdr_hq.mov", 3, "yuv422p10le", {}, false, false, 0},
        {"hdr_4444.mov", 4, "yuv444p10le", {}, true, false, 0},
        {"hdr_4444xq.mov", 5, "yuv444p10le", {}, true, false, 0},
        {"hdr_4444_alpha.mov", 4, "yuva444p10le", {}, true, true, 0},
        {"hdr_tff_bt709.mov",
         2,
         "yuv422p10le",
         {"-flags", "+ildct+ilme", "-vf",
          "setfield=tff,setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709"},
         false,
         false,
         1},
        {"hdr_bff_pq.mov",
         3,
         "yuv422p10le",
         {"-flags", "+ildct+ilme", "-vf",
          "setfield=bff,setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc"},
         false,
         false,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto movie = prores_movie(c.name, c.profile, c.pix_fmt, c.extra, "318x240");
        const auto samples = prores_samples(movie);
        ASSERT_EQ(samples.size(), 1u);
        const auto header = qc::parse_prores_frame(samples[0]);
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ(header->chroma_444, c.chroma_444);
        EXPECT_EQ(header->alpha, c.alpha);
        EXPECT_EQ(header->interlace_mode, c.interlace_mode);

        auto probe = probe_first_frame(movie);
        EXPECT_EQ(std::to_string(header->width), probe["width"]);
        EXPECT_EQ(std::to_string(header->height), probe["height"]);
        // ffprobe reports interlacing as two flags, while the header holds one mode, so the mode
        // is split to compare them.
        EXPECT_EQ(header->interlace_mode != 0 ? "1" : "0", probe["interlaced_frame"]);
        // The field order says something only about an interlaced frame.
        if (header->interlace_mode != 0) {
            EXPECT_EQ(header->interlace_mode == 1 ? "1" : "0", probe["top_field_first"]);
        }
        // ffprobe prints names such as bt709, whereas the header stores numbers; h273_code turns
        // the name into the number.
        EXPECT_EQ(header->color_primaries, h273_code(probe["color_primaries"]));
        EXPECT_EQ(header->transfer_characteristic, h273_code(probe["color_transfer"]));
        EXPECT_EQ(header->matrix_coefficients, h273_code(probe["color_space"]));
    }
}

TEST(ProResFrameHeader, ReadsEveryField) {
    // The header fields are raw codes, two of which are reduced to flags: chroma format 3 reads as
    // chroma_444 and a nonzero alpha type as alpha.
    HeaderFields f;
    f.width = 1920;
    f.height = 1080;
    f.chroma_format = 3;
    f.interlace_mode = 2;
    f.primaries = 9;
    f.transfer = 16;
    f.matrix = 9;
    f.alpha_type = 2;
    f.matrix_flags = 3;
    const auto header = qc::parse_prores_frame(frame_sample(frame_header(f)));
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(*header, (qc::ProResFrameHeader{1920, 1080, 2, 9, 16, 9, true, true}));

    // The header alone, as the movie reader hands it over, reads the same.
    EXPECT_EQ(qc::parse_prores_frame_header(frame_header(f)), header);

    // An interlace mode of 3 is unknown, not an error.
    f.interlace_mode = 3;
    EXPECT_EQ(qc::parse_prores_frame(frame_sample(frame_header(f)))->interlace_mode, 3);
}

TEST(ProResFrameHeader, RefusesMalformedHeaders) {
    // Builds a sample from the default header with one field changed, so the error can be traced
    // to that field.
    auto with = [](auto change) {
        HeaderFields f;
        change(f);
        return frame_sample(frame_header(f));
    };
    // Overwrites the header's own big-endian size at bytes 8 and 9. The sample is taken by value,
    // so the caller's copy stays intact.
    auto header_size = [](Bytes sample, unsigned size) {
        sample[8] = static_cast<std::uint8_t>(size >> 8);
        sample[9] = static_cast<std::uint8_t>(size);
        return sample;
    };
    // 44 bytes long. Size and tag take 8, which leaves 36 for the header, so a header size of 37
    // is one too many.
    const Bytes good = frame_sample(frame_header({}));
    Bytes wrong_tag = good;
    // Changes the last letter of the tag, so a check of its first letters alone would not pass.
    wrong_tag[7] = 'g';
    Bytes oversized = good;
    // The size 44 sits in the lowest byte, so this claims 45 bytes, one more than the sample has.
    oversized[3] += 1;
    Bytes undersized = good;
    // 27 is one byte less than size and tag (8) plus the shortest header (20).
    undersized[2] = 0, undersized[3] = 27;

    // The first sample ends after 9 bytes, in the middle of the header size. In the last, 20 bytes
    // are enough for the fixed fields but leave no room for the matrix that the flag announces.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {Bytes(good.begin(), good.begin() + 9),
         "The sample of 9 bytes is too short for a ProRes frame."},
        {wrong_tag, "The frame does not start with the \"icpf\" tag."},
        {oversized, "The frame size 45 exceeds the sample size 44."},
        {undersized, "The frame size 27 is too small for a frame header."},
        {header_size(good, 37), "The frame header size 37 exceeds the frame."},
        {header_size(good, 19),
         "The frame header size 19 is smaller than the 20 bytes a header needs."},
        {with([](HeaderFields& f) { f.version = 2; }), "Unsupported frame header version 2."},
        {with([](HeaderFields& f) { f.width = 0; }), "The frame has an empty size (0 × 32)."},
        {with([](HeaderFields& f) { f.height = 0; }), "The frame has an empty size (64 × 0)."},
        {with([](HeaderFields& f) { f.chroma_format = 1; }), "Unsupported chroma format 1."},
        {with([](HeaderFields& f) { f.alpha_type = 3; }), "Unsupported alpha channel type 3."},
        {header_size(with([](HeaderFields& f) { f.matrix_flags = 2; }), 20),
         "The frame header size 20 is too small for its quantization matrices."},
    };
    for (const auto& [sample, message] : cases) {
        const auto header = qc::parse_prores_frame(sample);
        ASSERT_FALSE(header) << message;
        EXPECT_EQ(header.error(), message);
    }
    // A single byte cannot even hold the 2-byte header size; the header cut below has the size but
    // lacks its last byte.
    EXPECT_EQ(qc::parse_prores_frame_header(Bytes{0}).error(), "The frame header is truncated.");
    Bytes cut_header = frame_header({});
    cut_header.pop_back();
    EXPECT_EQ(qc::parse_prores_frame_header(cut_header).error(), "The frame header is truncated.");
}

TEST(ProResDecodedMemory, EstimatesPaddedFrameSize) {
    struct Case {
        std::uint16_t width, height;
        bool chroma_444, alpha;
        std::uint8_t interlace;
        std::uint64_t bytes;
    };
    // The factor is 4 bytes per sample of a pixel: 4:2:2 has 2 samples (8), 4:4:4 has 3 (12) and
    // alpha adds one. Widths round up to a multiple of 16, as do the rows of progressive frames:
    // 721 × 486 becomes 736 × 496.
    const Case cases[] = {
        {8192, 4096, true, true, 0, 536870912}, // exactly the limit
        {8192, 4112, true, true, 0, 16ull * 8192 * 4112},
        {1920, 1080, false, false, 1, 8ull * 1920 * 1088}, // fields: rows to a multiple of 32
        {720, 486, false, false, 1, 8ull * 720 * 512},
        {720, 486, false, false, 0, 8ull * 720 * 496},
        {721, 486, false, true, 0, 12ull * 736 * 496},
        {720, 486, true, false, 2, 12ull * 720 * 512},
    };
    for (const auto& c : cases) {
        qc::ProResFrameHeader h;
        h.width = c.width, h.height = c.height, h.chroma_444 = c.chroma_444, h.alpha = c.alpha;
        h.interlace_mode = c.interlace;
        EXPECT_EQ(qc::prores_decoded_memory_estimate(h), c.bytes) << c.width << "x" << c.height;
    }
}

TEST(ProResDecodedMemory, RefusesLargeFramesBeforeDecoding) {
    // Sixteen rows above the largest size allowed: 16 × 8192 × 4112 = 538968064 bytes against a
    // limit of 536870912.
    HeaderFields f;
    f.width = 8192;
    f.height = 4112;
    f.chroma_format = 3;
    f.alpha_type = 1;
    qc::ProResDecoder decoder;
    // The sample is built from a header alone. The memory error, rather than one about missing
    // picture data, shows that the check comes first.
    auto decoded = qc::decode_prores_sample(decoder, frame_sample(frame_header(f)), 0);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "The 8192 × 4112 ProRes frame exceeds the decoded memory limit.");
}

} // namespace
