// Checks shared by the analysis image and the preview on decoded 16-bit planes.
#pragma once

#include "qc/prores.hpp"

#include <cstddef>
#include <cstdint>

namespace qc::prores_detail {

inline constexpr const char* kTooFewPlanes = "The decoder returned fewer than three image planes.";
inline constexpr const char* kPlaneMismatch =
    "A decoded image plane does not match the frame dimensions.";

inline std::size_t chroma_width(const ProResFrameHeader& header) {
    return header.chroma_444 ? header.width : (std::size_t{header.width} + 1) / 2;
}

// True when the plane holds `rows` rows of `width` 16-bit samples.
inline bool plane_holds(const ImagePlane& plane, std::size_t width, std::size_t rows) {
    if (width == 0 || rows == 0 || plane.stride / 2 < width)
        return false;
    std::size_t needed = 0;
    if (__builtin_mul_overflow(plane.stride, rows, &needed))
        return false;
    return needed <= plane.bytes.size();
}

inline std::uint16_t sample_at(const std::uint8_t* row, std::size_t column) {
    return static_cast<std::uint16_t>(row[2 * column] | row[2 * column + 1] << 8);
}

} // namespace qc::prores_detail
