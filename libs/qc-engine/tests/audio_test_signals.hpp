// Test signals and feeding helpers for the audio analysis tests.
#pragma once

#include "audio_scan/audio_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace audio_test {

inline constexpr std::uint32_t kRate = 48000;
inline constexpr double kSilent = -std::numeric_limits<double>::infinity();

// Interleaved sine of `hz` with a peak level in dBFS per channel (kSilent for a silent channel).
// Several calls on one Tone continue the same waveform, so level changes keep the phase.
struct Tone {
    std::uint32_t rate = kRate;
    double hz = 1000;
    double phase = 0;      // radians at frame 0
    std::int64_t next = 0; // frame index of the next sample
    std::vector<double> samples;

    Tone& add(double seconds, const std::vector<double>& levels_dbfs) {
        const auto frames = static_cast<std::int64_t>(std::llround(seconds * rate));
        for (std::int64_t f = 0; f < frames; ++f, ++next) {
            const double s =
                std::sin(2 * std::numbers::pi * hz * static_cast<double>(next) / rate + phase);
            for (const double level : levels_dbfs)
                samples.push_back(level == kSilent ? 0.0 : s * std::pow(10.0, level / 20));
        }
        return *this;
    }
};

inline std::vector<std::uint8_t> f32_bytes(std::span<const double> samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto v = static_cast<float>(samples[i]);
        std::memcpy(bytes.data() + 4 * i, &v, 4);
    }
    return bytes;
}

// Takes interleaved 64-bit samples as one packet, exactly as given.
inline qc::Result<double> take_f64(qc::AudioTrackAnalysis& analysis, std::int64_t start,
                                   const qc::AudioLayout& layout, std::span<const double> samples,
                                   std::uint32_t rate = kRate) {
    std::vector<std::uint8_t> bytes(samples.size() * 8);
    if (!samples.empty())
        std::memcpy(bytes.data(), samples.data(), bytes.size());
    return qc::take_audio_samples(analysis, start, rate, layout, bytes, 8,
                                  [](std::span<const std::uint8_t> in, std::span<double> out) {
                                      std::memcpy(out.data(), in.data(), in.size());
                                  });
}

// Takes interleaved samples as consecutive 32-bit float packets of `packet_frames` frames, the
// way the FFmpeg run hands them over.
inline void take_f32_packets(qc::AudioTrackAnalysis& analysis, std::int64_t start,
                             const qc::AudioLayout& layout, std::span<const double> samples,
                             std::size_t packet_frames = 1000, std::uint32_t rate = kRate) {
    const std::size_t channels = layout.channel_count();
    const std::size_t frames = samples.size() / channels;
    for (std::size_t f = 0; f < frames; f += packet_frames) {
        const std::size_t n = std::min(packet_frames, frames - f);
        const auto bytes = f32_bytes(samples.subspan(f * channels, n * channels));
        const auto reached = qc::take_audio_chunk(analysis, start + static_cast<std::int64_t>(f),
                                                  rate, layout, bytes, 4);
        ASSERT_TRUE(reached) << reached.error();
    }
}

inline qc::TrackAudioResult finish(qc::AudioTrackAnalysis& analysis,
                                   std::uint64_t track_number = 1) {
    auto result = qc::finish_audio_track(std::move(analysis), track_number);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : qc::TrackAudioResult{};
}

} // namespace audio_test
