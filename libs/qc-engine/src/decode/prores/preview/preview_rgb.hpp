// The steps of a frame preview before PNG encoding, apart so each can be checked on its own.
#pragma once

#include "qc/prores.hpp"

#include <cstdint>
#include <vector>

namespace qc::prores_detail {

struct PreviewSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PreviewSize&) const = default;
};

// The frame scaled so its longer side is at most 480 pixels; never enlarged, never 0.
PreviewSize preview_size(std::uint32_t width, std::uint32_t height);

struct LumaWeights {
    float kr = 0;
    float kb = 0;
};

// Kr and Kb for an ITU-T H.273 matrix coefficients code.
LumaWeights luma_weights(std::uint8_t matrix_coefficients);

struct RgbImage {
    PreviewSize size;
    std::vector<std::uint8_t> rgb; // R, G, B per pixel, rows top down
    std::uint16_t luma_min = 0;
    std::uint16_t luma_max = 0;
};

// Checks the planes, measures the luma range and converts to the preview's 8-bit RGB.
Result<RgbImage> preview_rgb(const std::vector<ImagePlane>& planes, const ProResFrameHeader& header,
                             unsigned bit_depth);

} // namespace qc::prores_detail
