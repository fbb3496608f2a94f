// Throughput of the inter-frame analysis on 240 × 135 analysis images (a 1920 × 1080 movie), the
// per-frame cost every scan pays on top of decoding.
#include "picture_scan/interframe/interframe.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kWidth = 240, kHeight = 135;
constexpr std::size_t kImageBytes = 3 * kWidth * kHeight;

// A small pool of noisy pictures with the given mean luma, so that the distances see real data.
std::vector<std::vector<std::uint8_t>> pictures(int mean_luma, int spread) {
    std::mt19937 random(1);
    std::uniform_int_distribution<int> noise(-spread, spread);
    std::vector<std::vector<std::uint8_t>> pool(8, std::vector<std::uint8_t>(kImageBytes));
    for (auto& image : pool)
        for (std::size_t i = 0; i < image.size(); ++i) {
            const int base = i < kWidth * kHeight ? mean_luma : 128;
            image[i] = static_cast<std::uint8_t>(std::clamp(base + noise(random), 0, 255));
        }
    return pool;
}

// Pushes frames from the pool; copying a pool image stands in for the picture path handing over
// a freshly reduced frame, and is part of what is measured.
void push_frames(benchmark::State& state, const std::vector<std::vector<std::uint8_t>>& pool) {
    qc::FrameAnalysis analysis = qc::new_frame_analysis(25.0, {});
    double time = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        qc::AnalysisFrame frame{time, {}, pool[next]};
        time += 0.04;
        next = (next + 1) % pool.size();
        if (!qc::push_analysis_frame(analysis, std::move(frame)))
            state.SkipWithError("push failed");
    }
    benchmark::DoNotOptimize(qc::finish_frame_analysis(std::move(analysis)));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}

// Ordinary picture: not black, neighbours alike, so the glitch test computes two distances.
void BM_PushOrdinaryFrames(benchmark::State& state) {
    push_frames(state, pictures(110, 3));
}
// Black picture: one luma pass, no distance.
void BM_PushBlackFrames(benchmark::State& state) {
    push_frames(state, pictures(2, 2));
}

BENCHMARK(BM_PushOrdinaryFrames);
BENCHMARK(BM_PushBlackFrames);

} // namespace

BENCHMARK_MAIN();
