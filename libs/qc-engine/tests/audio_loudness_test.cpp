// Loudness and true peak against published expectations: the EBU Mode test signals of EBU Tech
// 3341 (integrated loudness within ±0.1 LU) and the ffmpeg program's own true-peak meter.
#include "audio_test_signals.hpp"

#include "qc_test/fixtures.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace audio_test;
using qc::AudioLayout;
using qc::LoudnessState;
using K = AudioLayout::Kind;

struct Segment {
    double seconds;
    std::vector<double> dbfs; // per channel
};

qc::TrackAudioResult measure(const std::vector<Segment>& segments, const AudioLayout& layout,
                             double hz = 1000) {
    Tone tone;
    tone.hz = hz;
    for (const Segment& s : segments)
        tone.add(s.seconds, s.dbfs);
    qc::AudioTrackAnalysis analysis(std::nullopt, qc::CancelFlag());
    take_f32_packets(analysis, 0, layout, tone.samples, 1024);
    return finish(analysis);
}

TEST(AudioLoudness, EbuModeTestSignals) {
    const auto stereo = [](double dbfs) { return std::vector<double>{dbfs, dbfs}; };
    struct Case {
        const char* what;
        AudioLayout layout;
        std::vector<Segment> segments;
        double lufs;
    };
    const Case cases[] = {
        {"stereo −23 dBFS", K::Stereo, {{20, stereo(-23)}}, -23},
        {"stereo −33 dBFS", K::Stereo, {{20, stereo(-33)}}, -33},
        {"relative gate",
         K::Stereo,
         {{10, stereo(-36)}, {60, stereo(-23)}, {10, stereo(-36)}},
         -23},
        {"absolute and relative gate",
         K::Stereo,
         {{10, stereo(-72)},
          {10, stereo(-36)},
          {60, stereo(-23)},
          {10, stereo(-36)},
          {10, stereo(-72)}},
         -23},
        {"level steps",
         K::Stereo,
         {{20, stereo(-26)}, {20.1, stereo(-20)}, {20, stereo(-26)}},
         -23},
        {"5.0 channels", K::Surround5_0, {{20, {-28, -28, -24, -30, -30}}}, -23},
        // The same with a loud LFE channel added, which the loudness sum leaves out.
        {"5.1 channels", K::Surround5_1, {{20, {-28, -28, -24, 0, -30, -30}}}, -23},
    };
    for (const Case& c : cases) {
        const auto result = measure(c.segments, c.layout);
        ASSERT_EQ(result.integratedLoudness.status, LoudnessState::Measured) << c.what;
        EXPECT_NEAR(result.integratedLoudness.lufs, c.lufs, 0.1) << c.what;
    }
}

TEST(AudioLoudness, ChannelWeightsFollowTheLoudspeakerPositions) {
    // One channel at a time carries a −20 dBFS tone; against the same tone in front centre,
    // front and back channels weigh 1.0, side channels 1.41 (+1.49 dB), LFE nothing.
    const double centre = measure({{5, {-20}}}, K::Mono).integratedLoudness.lufs;
    const double side = 10 * std::log10(1.41);
    struct Case {
        AudioLayout layout;
        std::size_t channel;
        std::optional<double> relative; // none: below the gate
    };
    const Case cases[] = {
        {K::Surround7_1, 0, 0},    {K::Surround7_1, 1, 0},    {K::Surround7_1, 2, 0},
        {K::Surround7_1, 3, {}},   {K::Surround7_1, 4, 0},    {K::Surround7_1, 5, 0},
        {K::Surround7_1, 6, side}, {K::Surround7_1, 7, side}, {K::Surround4_0, 3, 0},
        {K::Quad, 2, side},
    };
    for (const Case& c : cases) {
        std::vector<double> levels(c.layout.channel_count(), kSilent);
        levels[c.channel] = -20;
        const auto status = measure({{5, levels}}, c.layout).integratedLoudness;
        const auto where = ::testing::Message()
                           << static_cast<int>(c.layout.kind()) << " channel " << c.channel;
        if (!c.relative) {
            EXPECT_EQ(status.status, LoudnessState::BelowGate) << where;
            continue;
        }
        ASSERT_EQ(status.status, LoudnessState::Measured) << where;
        EXPECT_NEAR(status.lufs - centre, *c.relative, 0.01) << where;
    }
}

// The ffmpeg program's summary "Peak:" of its ebur128 filter with true peak on, for the same
// samples written as raw 32-bit floats.
std::optional<double> ffmpeg_true_peak(std::span<const double> samples, int channels) {
    qc_test::TempDir dir;
    const auto bytes = f32_bytes(samples);
    qc_test::write_file(dir / "samples.f32", bytes);
    const auto run = qc_test::run_command(
        {"ffmpeg", "-hide_banner", "-nostats", "-f", "f32le", "-ar", std::to_string(kRate), "-ac",
         std::to_string(channels), "-i", (dir / "samples.f32").string(), "-af", "ebur128=peak=true",
         "-f", "null", "-"});
    if (run.exit_code != 0)
        return std::nullopt;
    std::optional<double> peak;
    std::istringstream lines(run.errors);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key;
        double value = 0;
        if (words >> key >> value && key == "Peak:")
            peak = value;
    }
    return peak;
}

// Raised-cosine fades over the first and last `frames` frames, so that neither meter rings on a
// sudden start or stop and both see only the tone itself.
void fade(std::vector<double>& samples, std::size_t channels, std::size_t frames) {
    const std::size_t total = samples.size() / channels;
    for (std::size_t f = 0; f < frames; ++f) {
        const double g = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(f) /
                                              static_cast<double>(frames));
        for (std::size_t c = 0; c < channels; ++c) {
            samples[f * channels + c] *= g;
            samples[(total - 1 - f) * channels + c] *= g;
        }
    }
}

TEST(AudioLoudness, TruePeakAgreesWithFfmpeg) {
    struct Case {
        const char* what;
        double hz;
        double phase;
        std::vector<double> dbfs;
        AudioLayout layout;
    };
    const Case cases[] = {
        {"1 kHz", 1000, 0, {-6, -12}, K::Stereo},
        {"intersample peaks of 5 kHz", 5000, 0.7, {-3, -1}, K::Stereo},
        // Every sample 3 dB below the waveform's peak.
        {"12 kHz at 45°", 12000, std::numbers::pi / 4, {-6, -6}, K::Stereo},
        {"7.3 kHz in 5.1", 7300, 0.3, {-9, -9, -1, -20, -9, -9}, K::Surround5_1},
    };
    for (const Case& c : cases) {
        Tone tone;
        tone.hz = c.hz;
        tone.phase = c.phase;
        tone.add(3, c.dbfs);
        fade(tone.samples, c.layout.channel_count(), 4800);
        qc::AudioTrackAnalysis analysis(std::nullopt, qc::CancelFlag());
        take_f32_packets(analysis, 0, c.layout, tone.samples, 1024);
        const auto ours = finish(analysis).truePeakDbtp;
        const auto theirs = ffmpeg_true_peak(tone.samples, c.layout.channel_count());
        ASSERT_TRUE(ours && theirs) << c.what;
        EXPECT_NEAR(*ours, *theirs, 0.2) << c.what;
    }
}

} // namespace
