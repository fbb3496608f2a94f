// Reduces one decoded picture to the 8-bit three-plane analysis image (Y′, Cb, Cr) by nearest
// sampling straight from the decoder's planes.
#pragma once

#include "qc/expected.hpp"

#include <cstdint>
#include <optional>
#include <vector>

struct AVFrame;

namespace qc::video {

// ITU-T H.273 codes; range 0 unspecified, 1 limited, 2 full; the others 2 when unspecified.
struct ColorDescription {
    int range = 0;
    int primaries = 2;
    int transfer = 2;
    int matrix = 2;
};

// What the decoder says about the pictures it outputs.
struct OutputFormat {
    int pixel_format = -1; // AVPixelFormat; -1 when unknown
    std::optional<int> width;
    std::optional<int> height;
    ColorDescription color;
};

// Keeps the index and value tables between pictures, so a picture costs one lookup per output
// sample.
class AnalysisImageConverter {
public:
    AnalysisImageConverter(std::uint64_t width, std::uint64_t height)
        : width_(width), height_(height) {}

    // `container` is the colour description the movie's sample description gives.
    Result<std::vector<std::uint8_t>> convert(const AVFrame& picture, const OutputFormat& format,
                                              const ColorDescription& container);

private:
    struct PlaneTables {
        std::uint64_t plane_width = 0;
        std::uint64_t plane_height = 0;
        std::vector<std::uint64_t> rows;
        std::vector<std::uint64_t> columns;
    };
    struct ValueTables {
        unsigned bits = 0;
        bool full = false;
        bool rgb = false;
        std::vector<std::uint8_t> first; // the first plane
        std::vector<std::uint8_t> other; // the second and third
    };
    const PlaneTables& plane_tables(int plane, std::uint64_t plane_width,
                                    std::uint64_t plane_height);
    const ValueTables& value_tables(unsigned bits, bool full, bool rgb);

    std::uint64_t width_;
    std::uint64_t height_;
    PlaneTables planes_[3];
    ValueTables values_;
};

inline Result<std::vector<std::uint8_t>>
to_analysis_image(const AVFrame& picture, const OutputFormat& format,
                  const ColorDescription& container, std::uint64_t width, std::uint64_t height) {
    AnalysisImageConverter converter(width, height);
    return converter.convert(picture, format, container);
}

} // namespace qc::video
