#include "picture_scan/interframe/picture_measures.hpp"

#include <algorithm>
#include <cstdlib>

namespace qc::interframe {
namespace {

// Both loops walk fixed-size chunks: a trip count the compiler knows lets it vectorise the inner
// loop completely even at -O2, and the chunk size bounds each narrow accumulator.

// 128 bytes per chunk: the count fits an 8-bit lane.
constexpr std::size_t kCountChunk = 128;
// 256 bytes per chunk: at most 256 × 255 per chunk, far inside 32 bits.
constexpr std::size_t kSumChunk = 256;

std::uint64_t sum_abs_diff(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    std::uint64_t total = 0;
    std::size_t i = 0;
    for (; i + kSumChunk <= n; i += kSumChunk) {
        std::uint32_t chunk = 0;
        for (std::size_t j = 0; j < kSumChunk; ++j)
            chunk += static_cast<std::uint32_t>(std::abs(int{a[i + j]} - int{b[i + j]}));
        total += chunk;
    }
    for (; i < n; ++i)
        total += static_cast<std::uint32_t>(std::abs(int{a[i]} - int{b[i]}));
    return total;
}

} // namespace

std::uint64_t count_black_luma(const std::uint8_t* luma, std::size_t n) {
    std::uint64_t total = 0;
    std::size_t i = 0;
    for (; i + kCountChunk <= n; i += kCountChunk) {
        std::uint8_t chunk = 0;
        for (std::size_t j = 0; j < kCountChunk; ++j)
            chunk = static_cast<std::uint8_t>(chunk + (luma[i + j] < kBlackLumaLimit));
        total += chunk;
    }
    for (; i < n; ++i)
        total += luma[i] < kBlackLumaLimit;
    return total;
}

double frame_distance(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    const std::size_t length = std::min(a.size(), b.size());
    const std::size_t n_a = a.size() / 3;
    const std::size_t luma = std::min(n_a, length);
    const std::uint64_t sum = 2 * sum_abs_diff(a.data(), b.data(), luma) +
                              sum_abs_diff(a.data() + luma, b.data() + luma, length - luma);
    return static_cast<double>(sum) / (4.0 * static_cast<double>(n_a));
}

} // namespace qc::interframe
