// The two per-frame measures of the inter-frame analysis. They run over every decoded frame of
// every scan, so both are written as plain byte loops that the compiler vectorises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qc::interframe {

// Luma values below this count as black (0 to 6).
inline constexpr std::uint8_t kBlackLumaLimit = 7;

// Number of the first n bytes of `luma` that are below kBlackLumaLimit.
std::uint64_t count_black_luma(const std::uint8_t* luma, std::size_t n);

// Mean absolute difference per pixel with the weights Y′ 2 : Cb 1 : Cr 1. Over the first
// min(|a|, |b|) bytes, differences at indices below n_A = |a| / 3 (a's luma plane) count twice;
// the exact integer sum is divided by 4 × n_A. `a` must hold at least 3 bytes.
double frame_distance(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

} // namespace qc::interframe
