/*
 * Checks how decoded ProRes planes shrink to the small byte image that the picture analysis takes.
 * Most tests build planes by hand, call to_analysis_planes and compare the result with values
 * worked out from the legal video range. The image is planar: all luma bytes, then the first
 * chroma plane, then the second, each at the full output size, even for 4:2:2 input. The last test
 * runs real movies through decode_prores_frame, so that decoding and reduction are checked
 * together.
 */
#include "prores_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace prores_test;

namespace {

// Sets just the three fields that the reduction tests vary; the others keep the defaults of the
// struct.
qc::ProResFrameHeader header_of(std::uint16_t width, std::uint16_t height, bool chroma_444) {
    qc::ProResFrameHeader h;
    h.width = width;
    h.height = height;
    h.chroma_444 = chroma_444;
    return h;
}

// One 2 × 1 4:2:2 frame of flat planes reduced to one analysis pixel.
TEST(ProResAnalysisPlanes, StretchesTheLegalRangeToFullBytes) {
    // One luma and one chroma level going in, and the bytes expected out. At 10 bits luma maps
    // 64..940 to 0..255, so 500 gives (500 − 64) × 255 ÷ 876 = 126.9, rounded to 127; chroma maps
    // 64..960, so 520 gives 129.8, rounded to 130.
    struct Case {
        unsigned bits;
        std::uint16_t luma, chroma;
        std::uint8_t out_luma, out_chroma;
    };
    const Case cases[] = {
        {10, 64, 64, 0, 0},       // black; chroma floor
        {10, 940, 960, 255, 255}, // white; chroma ceiling
        {12, 3760, 3840, 255, 255},
        {12, 256, 256, 0, 0},
        {10, 0, 0, 0, 0},             // below the legal range: clamped
        {10, 1023, 1023, 255, 255},   // above it: clamped
        {10, 65535, 65535, 255, 255}, // beyond the bit depth altogether
        {10, 500, 520, 127, 130},
        {12, 2000, 2080, 127, 130},
    };
    for (const auto& c : cases) {
        const std::vector<qc::ImagePlane> planes = {
            filled_plane(2, 1, c.luma), filled_plane(1, 1, c.chroma), filled_plane(1, 1, c.chroma)};
        // The two luma samples share one chroma sample, so the chroma planes are one sample wide.
        // A 1 × 1 output leaves three bytes to compare.
        const auto image = qc::to_analysis_planes(planes, header_of(2, 1, false), c.bits, 1, 1);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(*image, (Bytes{c.out_luma, c.out_chroma, c.out_chroma}))
            << c.bits << "-bit " << c.luma << "/" << c.chroma;
    }
}

// Each output pixel takes the sample nearest its centre: with a 7 × 5 source and a 3 × 2
// output, luma columns 1, 3, 5 and rows 1, 3; the 4-sample-wide 4:2:2 chroma columns 0, 2, 3.
TEST(ProResAnalysisPlanes, TakesTheNearestSampleToEachOutputCentre) {
    auto plane = [](std::size_t width, std::uint16_t base) {
        // The fourth argument pads the rows, so a reader that steps by the width instead of the
        // stride picks up wrong samples.
        qc::ImagePlane p = filled_plane(width, 5, 0, 6);
        Bytes b(p.bytes.begin(), p.bytes.end());
        // Samples are 16-bit little-endian and only the low byte is written. The largest value is
        // 150 + 40 + 3 = 193, so the high byte can stay 0.
        for (std::size_t y = 0; y < 5; ++y)
            for (std::size_t x = 0; x < width; ++x)
                b[y * p.stride + 2 * x] = static_cast<std::uint8_t>(base + 10 * y + x);
        return qc::ImagePlane::from_bytes(std::move(b), p.stride);
    };
    const std::vector<qc::ImagePlane> planes = {plane(7, 16), plane(4, 100), plane(4, 150)};
    // At 8 bits a sample s becomes round((s − 16) × 255 ÷ k).
    auto luma = [](int s) {
        // At 8 bits legal luma spans 16..235, which is 219 steps; chroma below spans 16..240,
        // which is 224.
        return static_cast<std::uint8_t>(std::lround((s - 16) * 255.0 / 219));
    };
    auto chroma = [](int s) {
        return static_cast<std::uint8_t>(std::lround((s - 16) * 255.0 / 224));
    };
    const auto image = qc::to_analysis_planes(planes, header_of(7, 5, false), 8, 3, 2);
    ASSERT_TRUE(image) << image.error();
    Bytes expected;
    // Centres map by (i + 0.5) × source ÷ output, rounded down: luma column 1 of 3 is 1.5 × 7 ÷ 3
    // = 3.5, so 3, and row 1 of 2 is 1.5 × 5 ÷ 2 = 3.75, so 3.
    for (int y : {1, 3})
        for (int x : {1, 3, 5})
            expected.push_back(luma(16 + 10 * y + x));
    for (int base : {100, 150})
        for (int y : {1, 3})
            for (int x : {0, 2, 3})
                expected.push_back(chroma(base + 10 * y + x));
    EXPECT_EQ(*image, expected);
}

// Both consumers of decoded planes refuse the same mismatches.
TEST(ProResPlanes, RefuseMissingOrShortPlanes) {
    const auto h422 = header_of(8, 4, false);
    const auto h444 = header_of(8, 4, true);
    auto planes = [](std::size_t luma_w, std::size_t chroma_w, std::size_t rows) {
        return std::vector<qc::ImagePlane>{filled_plane(luma_w, rows, 64),
                                           filled_plane(chroma_w, rows, 512),
                                           filled_plane(chroma_w, rows, 512)};
    };
    auto short_buffer = planes(8, 4, 4);
    // Drops the last byte of the third plane and leaves its stride alone, so only the buffer
    // length is wrong.
    short_buffer[2].bytes = short_buffer[2].bytes.first(short_buffer[2].bytes.size() - 1);
    auto narrow_stride = planes(8, 4, 4);
    // Eight 16-bit samples need 16 bytes a row; 14 bytes hold seven.
    narrow_stride[0].stride = 14;
    auto two = planes(8, 4, 4);
    two.pop_back();

    const std::string mismatch = "A decoded image plane does not match the frame dimensions.";
    // Each row pairs planes with a header and the error expected from both functions. An empty
    // size in the header counts as a mismatch too, even with well-formed planes.
    const std::vector<std::tuple<std::vector<qc::ImagePlane>, qc::ProResFrameHeader, std::string>>
        cases = {
            {two, h422, "The decoder returned fewer than three image planes."},
            {{}, h422, "The decoder returned fewer than three image planes."},
            {planes(8, 4, 3), h422, mismatch}, // too few rows
            {short_buffer, h422, mismatch},
            {narrow_stride, h422, mismatch},
            {planes(8, 4, 4), h444, mismatch}, // 4:4:4 chroma is full width
            {planes(8, 4, 4), header_of(0, 4, false), mismatch},
            {planes(8, 4, 4), header_of(8, 0, false), mismatch},
        };
    for (const auto& [p, header, message] : cases) {
        SCOPED_TRACE(message);
        // The output size of 4 × 2 is valid, so the refusal can only come from the planes or the
        // header.
        const auto image = qc::to_analysis_planes(p, header, 10, 4, 2);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), message);
        const auto preview = qc::make_frame_preview(p, header, 10);
        ASSERT_FALSE(preview);
        EXPECT_EQ(preview.error(), message);
    }
    // A fourth (alpha) plane and padded rows are fine.
    auto with_alpha = planes(8, 8, 4);
    with_alpha.push_back(filled_plane(8, 4, 4095, 32));
    EXPECT_TRUE(qc::to_analysis_planes(with_alpha, h444, 12, 4, 2));
}

// Flat black and white frames decoded by libavcodec, whose planes are padded, reduce to flat
// images.
TEST(ProResAnalysisPlanes, ReducesDecodedFlatFrames) {
    const auto black = qc_test::ffmpeg_movie(
        "flat_black.mov", {"-f", "lavfi", "-i", "color=c=black:size=200x100", "-frames:v", "1",
                           "-c:v", "prores_ks", "-profile:v", "1", "-pix_fmt", "yuv422p10le"});
    const auto white = qc_test::ffmpeg_movie(
        "flat_white.mov", {"-f", "lavfi", "-i", "color=c=white:size=200x100", "-frames:v", "1",
                           "-c:v", "prores_ks", "-profile:v", "4", "-pix_fmt", "yuv444p10le"});
    qc::ProResDecoder decoder;
    // One decoder takes both movies, so it moves from a 4:2:2 stream to a 4:4:4 one.
    for (const auto& [movie, luma] : {std::pair{black, 0}, std::pair{white, 255}}) {
        const auto samples = prores_samples(movie);
        ASSERT_EQ(samples.size(), 1u);
        // The job holds the sample bytes, presentation time 0, duration 1 and sample index 0; the
        // time unit is 1/25 s and the output 30 × 15.
        const auto frame = qc::decode_prores_frame(decoder, {samples[0], 0, 1, 0}, 1, 25, 30, 15);
        ASSERT_TRUE(frame) << frame.error();
        ASSERT_EQ(frame->image.size(), 30u * 15 * 3);
        for (std::size_t i = 0; i < 30 * 15; ++i)
            ASSERT_EQ(frame->image[i], luma) << movie << " luma " << i;
        // Neutral chroma of 512 at 10 bits maps to 448 × 255 ÷ 896 = 127.5, right on a rounding
        // edge, hence the tolerance of 1.
        for (std::size_t i = 30 * 15; i < frame->image.size(); ++i)
            ASSERT_NEAR(frame->image[i], 128, 1) << movie << " chroma " << i;
    }
}

} // namespace
