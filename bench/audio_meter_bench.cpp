// What the audio analysis costs beside its loudness meter: ten minutes of 48 kHz 5.1 fed from
// memory straight into libebur128 (integrated loudness and true peak), against the same samples
// taken through AudioTrackAnalysis, both as the FFmpeg run's 32-bit floats and as 64-bit values
// through a sample decoder. Compare the medians (the meter itself dominates; run with
// --benchmark_enable_random_interleaving=true on a shared machine).
#include "audio_scan/audio_analysis.hpp"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kChannels = 6;
constexpr std::size_t kPacketFrames = 1024;
constexpr std::size_t kBlockFrames = 10 * kRate; // ten seconds, repeated
constexpr std::size_t kRepeats = 60;             // ten minutes in all

// Ten seconds of 5.1: a tone per channel at its own level, with a quiet second in the middle
// of each channel at its own place, so that silence tracking has work to do.
struct Signal {
    std::vector<float> f32;
    std::vector<double> f64;
    std::vector<std::uint8_t> f32_bytes;
    std::vector<std::uint8_t> f64_bytes;

    Signal() {
        const double levels[kChannels] = {-20, -20, -16, -30, -24, -24};
        f32.resize(kBlockFrames * kChannels);
        for (std::size_t f = 0; f < kBlockFrames; ++f) {
            for (std::size_t c = 0; c < kChannels; ++c) {
                const double t = static_cast<double>(f) / kRate;
                const bool quiet = static_cast<std::size_t>(t) == 2 + c;
                const double a = quiet ? 0.0 : std::pow(10.0, levels[c] / 20);
                f32[f * kChannels + c] = static_cast<float>(
                    a * std::sin(2 * std::numbers::pi * (200.0 + 300.0 * c) * t));
            }
        }
        f64.assign(f32.begin(), f32.end());
        f32_bytes.resize(f32.size() * 4);
        std::memcpy(f32_bytes.data(), f32.data(), f32_bytes.size());
        f64_bytes.resize(f64.size() * 8);
        std::memcpy(f64_bytes.data(), f64.data(), f64_bytes.size());
    }
};

const Signal& signal() {
    static const Signal s;
    return s;
}

void RawMeter(benchmark::State& state) {
    const auto& s = signal();
    const int kinds[kChannels] = {EBUR128_Mp030,  EBUR128_Mm030, EBUR128_Mp000,
                                  EBUR128_UNUSED, EBUR128_Mp090, EBUR128_Mm090};
    for (auto _ : state) {
        ebur128_state* meter =
            ebur128_init(kChannels, kRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        for (unsigned c = 0; c < kChannels; ++c)
            ebur128_set_channel(meter, c, kinds[c]);
        for (std::size_t r = 0; r < kRepeats; ++r)
            for (std::size_t f = 0; f < kBlockFrames; f += kPacketFrames)
                ebur128_add_frames_double(meter, s.f64.data() + f * kChannels,
                                          std::min(kPacketFrames, kBlockFrames - f));
        double lufs = 0, peak = 0;
        ebur128_loudness_global(meter, &lufs);
        for (unsigned c = 0; c < kChannels; ++c)
            ebur128_true_peak(meter, c, &peak);
        benchmark::DoNotOptimize(lufs);
        benchmark::DoNotOptimize(peak);
        ebur128_destroy(&meter);
    }
    state.SetItemsProcessed(state.iterations() * kRepeats * kBlockFrames * kChannels);
}

template <class Take> void ThroughAnalysis(benchmark::State& state, Take take) {
    for (auto _ : state) {
        qc::AudioTrackAnalysis analysis(std::nullopt, qc::CancelFlag());
        std::int64_t at = 0;
        for (std::size_t r = 0; r < kRepeats; ++r) {
            for (std::size_t f = 0; f < kBlockFrames; f += kPacketFrames) {
                const std::size_t n = std::min(kPacketFrames, kBlockFrames - f);
                if (!take(analysis, at, f, n)) {
                    state.SkipWithError("packet refused");
                    return;
                }
                at += static_cast<std::int64_t>(n);
            }
        }
        auto result = qc::finish_audio_track(std::move(analysis), 1);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kRepeats * kBlockFrames * kChannels);
}

void AnalysisF32(benchmark::State& state) {
    const auto& s = signal();
    ThroughAnalysis(
        state, [&](qc::AudioTrackAnalysis& a, std::int64_t at, std::size_t f, std::size_t n) {
            return qc::take_audio_chunk(
                       a, at, kRate, qc::AudioLayout::Kind::Surround5_1,
                       std::span(s.f32_bytes).subspan(f * kChannels * 4, n * kChannels * 4), 4)
                .has_value();
        });
}

void AnalysisF64(benchmark::State& state) {
    const auto& s = signal();
    const qc::AudioSampleDecoder decode = [](std::span<const std::uint8_t> in,
                                             std::span<double> out) {
        std::memcpy(out.data(), in.data(), in.size());
    };
    ThroughAnalysis(state, [&](qc::AudioTrackAnalysis& a, std::int64_t at, std::size_t f,
                               std::size_t n) {
        return qc::take_audio_samples(
                   a, at, kRate, qc::AudioLayout::Kind::Surround5_1,
                   std::span(s.f64_bytes).subspan(f * kChannels * 8, n * kChannels * 8), 8, decode)
            .has_value();
    });
}

// The analysis's own share: the same intake at a rate no meter is made for (just above the
// meter's highest, so silence runs are as long in frames as at high rates), so only
// decoding, checking and silence tracking remain.
void AnalysisWithoutMeter(benchmark::State& state) {
    const auto& s = signal();
    ThroughAnalysis(
        state, [&](qc::AudioTrackAnalysis& a, std::int64_t at, std::size_t f, std::size_t n) {
            return qc::take_audio_chunk(
                       a, at, 2'822'401, qc::AudioLayout::Kind::Surround5_1,
                       std::span(s.f32_bytes).subspan(f * kChannels * 4, n * kChannels * 4), 4)
                .has_value();
        });
}

BENCHMARK(RawMeter)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(AnalysisF32)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(AnalysisF64)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(AnalysisWithoutMeter)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

} // namespace

BENCHMARK_MAIN();
