// Reducing decoded ProRes planes to the 8-bit analysis image, and the scan's per-frame decode.
#include "decode/prores/plane_checks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qc {
namespace {

using namespace prores_detail;

// Source index of the sample nearest the centre of each output position:
// ⌊(2i + 1) × source ÷ (2 × output)⌋. Sources are at most 65,535 samples and outputs far below
// 2^47 (an image of that size was allocated before), so 64 bits suffice.
std::vector<std::size_t> nearest_indices(std::uint64_t source, std::uint64_t output) {
    std::vector<std::size_t> indices(output);
    // Halving 8 samples to 4 gives indices 1, 3, 5, 7; doubling 2 to 4 gives 0, 0, 1, 1. As 2i + 1
    // is below 2 × output, an index stays below a nonzero source.
    for (std::uint64_t i = 0; i < output; ++i)
        indices[i] = static_cast<std::size_t>((2 * i + 1) * source / (2 * output));
    return indices;
}

// Brings the sample to 8-bit scale, moves black from 16 to 0 and stretches the rest. A 10-bit luma
// sample of 940 becomes 940 / 4 = 235, then 219, then 219 × 255 / 219 = 255. Values outside the
// nominal range are clamped.
std::uint8_t analysis_value(unsigned sample, float scale_down, float stretch) {
    const float v = std::round((static_cast<float>(sample) / scale_down - 16.0f) * stretch);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// Analysis value of every sample value the bit depth allows; larger (out-of-range) samples are
// mapped on the fly.
struct ValueTable {
    ValueTable(unsigned bits, unsigned k)
        : scale_down(std::ldexp(1.0f, static_cast<int>(bits) - 8)),
          stretch(255.0f / static_cast<float>(k)) {
        // Ten bits need 1024 entries. The size stops at 65,536 because samples are read as 16-bit
        // values, so a larger table could not be indexed.
        const std::size_t size = bits >= 16 ? std::size_t{1} << 16 : std::size_t{1} << bits;
        values.resize(size);
        for (std::size_t s = 0; s < size; ++s)
            values[s] = analysis_value(static_cast<unsigned>(s), scale_down, stretch);
    }
    std::uint8_t operator()(std::uint16_t sample) const {
        return sample < values.size() ? values[sample]
                                      : analysis_value(sample, scale_down, stretch);
    }
    float scale_down;
    float stretch;
    std::vector<std::uint8_t> values;
};

std::string three_decimals(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

} // namespace

// Returns three planes of out_width × out_height bytes back to back, luma first. Chroma is brought
// to the same size as luma, so a reader finds plane p at offset p × out_width × out_height.
Result<std::vector<std::uint8_t>> to_analysis_planes(const std::vector<ImagePlane>& planes,
                                                     const ProResFrameHeader& header,
                                                     unsigned bit_depth, std::size_t out_width,
                                                     std::size_t out_height) {
    if (planes.size() < 3)
        return fail(kTooFewPlanes);
    const std::size_t rows = header.height;
    const std::size_t widths[3] = {header.width, chroma_width(header), chroma_width(header)};
    // These checks must pass before the copying loop, because sample_at reads without any bounds
    // check. Chroma is narrower at most, never shorter, so all three planes are tested with the
    // same row count.
    for (int p = 0; p < 3; ++p)
        if (!plane_holds(planes[p], widths[p], rows))
            return fail(kPlaneMismatch);

    std::size_t n = 0;
    std::size_t image_bytes = 0;
    if (__builtin_mul_overflow(out_width, out_height, &n) ||
        __builtin_mul_overflow(n, std::size_t{3}, &image_bytes))
        return fail("The analysis image size is too large.");
    std::vector<std::uint8_t> image(image_bytes);
    // A zero width or height succeeds with an empty image. Returning here also avoids building an
    // index list for the other dimension, which the product of 0 did not limit.
    if (n == 0)
        return image;
    const auto source_rows = nearest_indices(rows, out_height);
    const auto luma_columns = nearest_indices(widths[0], out_width);
    const auto chroma_columns =
        widths[1] == widths[0] ? luma_columns : nearest_indices(widths[1], out_width);
    // In 8-bit terms nominal luma spans 16 to 235, or 219 steps, and chroma 16 to 240, or 224
    // steps.
    const ValueTable luma_values(bit_depth, 219);
    const ValueTable chroma_values(bit_depth, 224);

    std::uint8_t* out = image.data();
    for (int p = 0; p < 3; ++p) {
        const auto& columns = p == 0 ? luma_columns : chroma_columns;
        const auto& values = p == 0 ? luma_values : chroma_values;
        const std::uint8_t* base = planes[p].bytes.data();
        for (std::size_t y = 0; y < out_height; ++y) {
            // Stride counts bytes and may include padding, so rows are located through it and not
            // through the width.
            const std::uint8_t* row = base + source_rows[y] * planes[p].stride;
            for (std::size_t x = 0; x < out_width; ++x)
                *out++ = values(sample_at(row, columns[x]));
        }
    }
    return image;
}

// Decodes one job and reduces it to the analysis image. Decoding errors carry a one-based frame
// number and the time: sample index 11 at tick 48 with a time base of 1/24 starts with "Frame 12
// at 2.000 s".
Result<AnalysisFrame> decode_prores_frame(ProResDecoder& decoder, const ProResJob& job,
                                          std::uint64_t time_base_num,
                                          std::uint64_t time_base_den, std::size_t analysis_width,
                                          std::size_t analysis_height) {
    const double seconds_per_tick =
        static_cast<double>(time_base_num) / static_cast<double>(time_base_den);
    auto decoded = decode_prores_sample(decoder, job.bytes, job.presentation_time);
    if (!decoded)
        return fail("Frame " + std::to_string(std::uint64_t{job.sample_index} + 1) + " at " +
                    three_decimals(seconds_per_tick * static_cast<double>(job.presentation_time)) +
                    " s: " + decoded.error());
    auto image = to_analysis_planes(decoded->planes, decoded->header, decoded->bit_depth,
                                    analysis_width, analysis_height);
    if (!image)
        return fail(std::move(image).error());

    AnalysisFrame frame;
    frame.time = static_cast<double>(job.presentation_time) * seconds_per_tick;
    // A duration of zero or less leaves the frame's default duration in place.
    if (job.duration > 0)
        frame.duration = static_cast<double>(job.duration) * seconds_per_tick;
    frame.image = std::move(*image);
    return frame;
}

} // namespace qc
