// The page's still of a decoded frame: an RGB PNG as a data URL, with the frame's luma range.
#include "decode/prores/preview/preview_rgb.hpp"

#include <openssl/evp.h>
#include <png.h>

namespace qc {
namespace {

// Renders decoded planes to a small RGB image, compresses it to PNG in memory and wraps the result
// as base64 in a data URL. make_frame_preview runs these steps in order and returns the error of
// the first that fails. The luma range comes from the rendering step, in source sample values, and
// not from the PNG.
Result<std::vector<std::uint8_t>> encode_png(const prores_detail::RgbImage& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.size.width;
    png.height = image.size.height;
    png.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first call measures, the second writes.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgb.data(), 0, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return fail("Encoding the frame preview: " + message);
    }
    std::vector<std::uint8_t> bytes(size);
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgb.data(), 0, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return fail("Encoding the frame preview: " + message);
    }
    png_image_free(&png);
    // The second call stores the number of bytes it wrote in size, so the buffer is cut to that.
    bytes.resize(size);
    return bytes;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    // Every started group of 3 bytes takes 4 characters, so 4 bytes take 8. The extra byte is for
    // the terminating NUL that EVP_EncodeBlock writes, which its return value leaves out and the
    // resize drops.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

} // namespace

Result<FramePreview> make_frame_preview(const std::vector<ImagePlane>& planes,
                                        const ProResFrameHeader& header, unsigned bit_depth) {
    auto image = prores_detail::preview_rgb(planes, header, bit_depth);
    if (!image)
        return fail(std::move(image).error());
    auto png = encode_png(*image);
    if (!png)
        return fail(std::move(png).error());
    FramePreview preview;
    preview.data_url = "data:image/png;base64," + base64(*png);
    preview.luma_min = image->luma_min;
    preview.luma_max = image->luma_max;
    return preview;
}

} // namespace qc
