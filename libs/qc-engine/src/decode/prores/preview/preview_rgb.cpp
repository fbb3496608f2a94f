// Nearest-sample RGB rendering of decoded ProRes planes for the page's stills.
#include "decode/prores/preview/preview_rgb.hpp"

#include "decode/prores/plane_checks.hpp"

#include <algorithm>
#include <cmath>

namespace qc::prores_detail {
namespace {

// Renders decoded planes as a small 8-bit RGB image and measures the luma range on the way.
// preview_rgb checks the planes, scans the full luma plane, then picks one source sample per
// output pixel and converts it with the weights for the header's matrix code. The scan and the
// conversion both rely on the plane checks having passed, since samples are read without bounds
// checks.
constexpr std::uint32_t kPreviewLongestSide = 480;

std::uint8_t to_byte(float unit) {
    return static_cast<std::uint8_t>(std::round(std::clamp(unit, 0.0f, 1.0f) * 255.0f));
}

} // namespace

// A 1920 × 1080 frame becomes 480 × 270, while 320 × 240 is unchanged. At 4000 × 2 the height
// would truncate to 0, so it is raised to 1.
PreviewSize preview_size(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t longest = std::max(width, height);
    if (longest == 0)
        return {1, 1};
    const std::uint32_t target = std::min(longest, kPreviewLongestSide);
    return {std::max<std::uint32_t>(
                1, static_cast<std::uint32_t>(std::uint64_t{width} * target / longest)),
            std::max<std::uint32_t>(
                1, static_cast<std::uint32_t>(std::uint64_t{height} * target / longest))};
}

// Green's weight is what remains of 1 after red and blue. Codes without a case of their own, such
// as 1 and the unspecified 2, share the BT.709 weights.
LumaWeights luma_weights(std::uint8_t matrix_coefficients) {
    switch (matrix_coefficients) {
    case 4:
        return {0.3f, 0.11f};
    case 5:
    case 6:
        return {0.299f, 0.114f};
    case 7:
        return {0.212f, 0.087f};
    case 9:
        return {0.2627f, 0.0593f};
    case 8:
    default:
        return {0.2126f, 0.0722f};
    }
}

Result<RgbImage> preview_rgb(const std::vector<ImagePlane>& planes, const ProResFrameHeader& header,
                             unsigned bit_depth) {
    if (planes.size() < 3)
        return fail(kTooFewPlanes);
    const std::size_t width = header.width;
    const std::size_t height = header.height;
    const std::size_t c_width = chroma_width(header);
    if (!plane_holds(planes[0], width, height) || !plane_holds(planes[1], c_width, height) ||
        !plane_holds(planes[2], c_width, height))
        return fail(kPlaneMismatch);

    RgbImage out;
    // Starts at the maximum so that the first sample replaces it. The plane check refuses empty
    // sizes, so there is at least one sample.
    out.luma_min = UINT16_MAX;
    // Covers every source pixel, because the reduced preview could skip the darkest or brightest
    // one.
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = planes[0].bytes.data() + y * planes[0].stride;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint16_t v = sample_at(row, x);
            out.luma_min = std::min(out.luma_min, v);
            out.luma_max = std::max(out.luma_max, v);
        }
    }

    out.size = preview_size(header.width, header.height);
    const LumaWeights w = luma_weights(header.matrix_coefficients);
    const float kg = 1.0f - w.kr - w.kb;
    const float m = std::ldexp(1.0f, static_cast<int>(bit_depth) - 8);

    std::vector<std::size_t> columns(out.size.width);
    for (std::size_t x = 0; x < columns.size(); ++x)
        columns[x] = x * width / out.size.width;
    // In 4:2:2 two luma columns share a chroma sample, so columns 4 and 5 both use chroma column
    // 2.
    const int chroma_shift = header.chroma_444 ? 0 : 1;

    out.rgb.resize(std::size_t{out.size.width} * out.size.height * 3);
    std::uint8_t* dst = out.rgb.data();
    for (std::size_t y = 0; y < out.size.height; ++y) {
        const std::size_t source_row = y * height / out.size.height;
        const std::uint8_t* luma = planes[0].bytes.data() + source_row * planes[0].stride;
        const std::uint8_t* cb_row = planes[1].bytes.data() + source_row * planes[1].stride;
        const std::uint8_t* cr_row = planes[2].bytes.data() + source_row * planes[2].stride;
        for (std::size_t x = 0; x < out.size.width; ++x) {
            const std::size_t c = columns[x];
            const std::size_t cc = c >> chroma_shift;
            // Maps nominal black to 0 and white to 1: at 10 bits, 64 / 4 − 16 = 0 and (940 / 4 −
            // 16) / 219 = 1. Chroma is centred instead, so 512 gives 0.
            const float luma_unit = (static_cast<float>(sample_at(luma, c)) / m - 16.0f) / 219.0f;
            const float cb = (static_cast<float>(sample_at(cb_row, cc)) / m - 128.0f) / 224.0f;
            const float cr = (static_cast<float>(sample_at(cr_row, cc)) / m - 128.0f) / 224.0f;
            const float r = luma_unit + 2.0f * (1.0f - w.kr) * cr;
            const float b = luma_unit + 2.0f * (1.0f - w.kb) * cb;
            // Solves luma = kr × r + kg × g + kb × b for green, so red and blue must come first
            // and still be unclamped. Neutral chroma gives three equal values.
            const float g = (luma_unit - w.kr * r - w.kb * b) / kg;
            *dst++ = to_byte(r);
            *dst++ = to_byte(g);
            *dst++ = to_byte(b);
        }
    }
    return out;
}

} // namespace qc::prores_detail
