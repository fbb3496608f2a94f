/*
 * Checks the preview picture made from decoded planes: its size, its colour conversion and its
 * packing as a PNG data URL. The first two tests call the inner steps preview_size and preview_rgb
 * directly. The last sends a real frame through make_frame_preview, unpacks the URL with OpenSSL
 * and libpng, and compares the pixels with what preview_rgb returns for the same planes.
 */
#include "decode/prores/preview/preview_rgb.hpp"
#include "prores_test_support.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <png.h>

#include <algorithm>

using namespace prores_test;
using qc::prores_detail::PreviewSize;

namespace {

TEST(ProResPreview, NeverExceeds480PixelsNorEnlarges) {
    // The longer side is brought down to 480 and the other follows: 2160 × 480 ÷ 4096 = 253.1
    // becomes 253. A side never drops to 0: 3 × 480 ÷ 2000 = 0.72 becomes 1.
    const std::tuple<std::uint32_t, std::uint32_t, PreviewSize> cases[] = {
        {1920, 1080, {480, 270}}, {300, 200, {300, 200}}, {2000, 3, {480, 1}},
        {3, 2000, {1, 480}},      {480, 480, {480, 480}}, {4096, 2160, {480, 253}},
        {1, 1, {1, 1}},
    };
    for (const auto& [w, h, size] : cases)
        EXPECT_EQ(qc::prores_detail::preview_size(w, h), size) << w << "x" << h;
}

// One flat 10-bit orange-ish pixel seen through two matrices.
TEST(ProResPreview, ConvertsWithTheHeadersMatrix) {
    // In legal range this is Y = 438 ÷ 876 = 0.5, Cb = −212 ÷ 896 = −0.237 and Cr = 188 ÷ 896 =
    // 0.210. Matrix 9 then gives red 0.5 + 1.4746 × 0.210 = 0.809, which is 206.
    const std::vector<qc::ImagePlane> planes = {filled_plane(2, 1, 502), filled_plane(1, 1, 300),
                                                filled_plane(1, 1, 700)};
    const std::pair<std::uint8_t, Bytes> cases[] = {
        {9, {206, 107, 14}}, // Kr 0.2627, Kb 0.0593
        {1, {212, 114, 16}}, // Kr 0.2126, Kb 0.0722
        {2, {212, 114, 16}}, // unspecified: as 1
        {8, {212, 114, 16}},
    };
    for (const auto& [matrix, rgb] : cases) {
        qc::ProResFrameHeader h;
        h.width = 2, h.height = 1, h.matrix_coefficients = matrix;
        const auto image = qc::prores_detail::preview_rgb(planes, h, 10);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->size, (PreviewSize{2, 1}));
        // The cast makes the failure text show a number, since a uint8_t prints as a character.
        EXPECT_EQ(Bytes(image->rgb.begin(), image->rgb.begin() + 3), rgb) << int{matrix};
    }
}

Bytes base64_decode(const std::string& text) {
    // Four characters decode to three bytes; the extra three leave room when the length is not a
    // multiple of four.
    Bytes out(text.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    EXPECT_GE(n, 0);
    // A failed decode returns −1, which is treated as no bytes. EXPECT is used above because
    // ASSERT cannot return from a function with a result.
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    // EVP_DecodeBlock keeps the bytes the padding stands for.
    const auto padding =
        std::count(text.end() - std::min<std::size_t>(2, text.size()), text.end(), '=');
    // "QQ==" decodes to 3 bytes with 2 padding characters, which leaves 1.
    out.resize(out.size() - static_cast<std::size_t>(padding));
    return out;
}

// A decoded 960 × 540 frame: its PNG is the preview's RGB at 480 × 270, and its luma range is
// that of ffmpeg's own decode.
TEST(ProResPreview, EncodesADecodedFrameAsPngDataUrl) {
    const auto movie = prores_movie("preview.mov", 3, "yuv422p10le", {}, "960x540");
    const auto samples = prores_samples(movie);
    ASSERT_EQ(samples.size(), 1u);
    qc::ProResDecoder decoder;
    const auto frame = qc::decode_prores_sample(decoder, samples[0], 0);
    ASSERT_TRUE(frame) << frame.error();
    const auto preview = qc::make_frame_preview(frame->planes, frame->header, frame->bit_depth);
    ASSERT_TRUE(preview) << preview.error();

    const Bytes reference = ffmpeg_decode(movie, "yuv422p10le");
    ASSERT_GE(reference.size(), 960u * 540 * 2);
    std::uint16_t lo = UINT16_MAX, hi = 0;
    for (std::size_t i = 0; i < 960 * 540; ++i) {
        // Each reference sample is stored low byte first, and the luma plane comes first in the
        // output.
        const auto v = static_cast<std::uint16_t>(reference[2 * i] | reference[2 * i + 1] << 8);
        lo = std::min(lo, v), hi = std::max(hi, v);
    }
    EXPECT_EQ(preview->luma_min, lo);
    EXPECT_EQ(preview->luma_max, hi);
    // A flat picture would make the two range checks say little.
    EXPECT_LT(lo, hi);

    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(preview->data_url.rfind(prefix, 0), 0u);
    const std::string text = preview->data_url.substr(prefix.size());
    EXPECT_EQ(text.size() % 4, 0u);
    const Bytes png_bytes = base64_decode(text);

    png_image png{};
    // libpng requires the version before reading begins.
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&png, png_bytes.data(), png_bytes.size()))
        << png.message;
    EXPECT_EQ(png.width, 480u);
    EXPECT_EQ(png.height, 270u);
    // Set after the header is read, this selects the layout that the final read converts to, and
    // PNG_IMAGE_SIZE depends on it: 480 × 270 × 3 bytes.
    png.format = PNG_FORMAT_RGB;
    Bytes pixels(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) << png.message;

    const auto rgb = qc::prores_detail::preview_rgb(frame->planes, frame->header, frame->bit_depth);
    ASSERT_TRUE(rgb);
    // PNG is lossless, so the pixels must match exactly.
    EXPECT_EQ(pixels, rgb->rgb);
}

} // namespace
