// What every picture path hands to the scan: one decoded picture reduced to the analysis size.
#pragma once

#include "qc/expected.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qc {

struct AnalysisFrame {
    double time = 0;                // presentation time on the movie timeline, seconds
    std::optional<double> duration; // display duration, seconds, when the picture path knows it
    // Three 8-bit planes of analysis width × height samples, one after another: Y′, Cb, Cr.
    std::vector<std::uint8_t> image;
};

// The scan's per-frame callback. Picture paths call it once per decoded frame in presentation
// order on the scan's thread, and stop at the first error it answers, returning that error.
using FrameCallback = std::function<Result<void>(AnalysisFrame)>;

} // namespace qc
