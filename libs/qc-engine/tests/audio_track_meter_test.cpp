/*
 * Feeds the same audio to a TrackMeter by different routes and checks that the readings match,
 * then checks cancellation and the limits on rate and channel count. The tests build a meter, push
 * samples or fill silence, and end in a shared helper that flushes the meter before taking its
 * values.
 */
#include "audio_scan/loudness/track_meter.hpp"

#include "audio_test_signals.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qc::audio;
using audio_test::kRate;
using audio_test::Tone;
using K = qc::AudioLayout::Kind;

struct Reading {
    double integrated = 0;
    double momentary = 0;
    double peak = 0;
    // Compares the doubles exactly, so feeding routes must agree to the last bit, not just within
    // a tolerance.
    bool operator==(const Reading&) const = default;
};

Reading read(TrackMeter& m) {
    // Has to come first: the momentary value is queried straight from the libebur128 state,
    // bypassing TrackMeter.
    flush_meter(m);
    Reading r;
    EXPECT_EQ(ebur128_loudness_momentary(m.meter.get(), &r.momentary), EBUR128_SUCCESS);
    r.integrated = meter_integrated_loudness(m).value();
    r.peak = meter_peak_after_tail(m).value();
    return r;
}

TEST(TrackMeter, SampleBySampleBatchedAndFilledSilenceAgree) {
    const auto tone = Tone{}.add(1.3, {-20, -14}).samples;
    // 20,000 stereo frames last about 417 ms, just enough to push the tone out of the 400 ms
    // momentary window.
    const std::vector<double> zeros(2 * 20000, 0.0);
    qc::CancelFlag cancel;

    TrackMeter one_by_one = new_track_meter(kRate, K::Stereo);
    for (const double s : tone)
        push_meter_sample(one_by_one, s);
    for (const double s : zeros)
        push_meter_sample(one_by_one, s);

    TrackMeter batched = new_track_meter(kRate, K::Stereo);
    // 777 is odd, so the split falls inside a stereo frame, after 388 whole frames and one left
    // sample.
    push_meter_samples(batched, std::span(tone).first(777));
    push_meter_samples(batched, std::span(tone).subspan(777));
    push_meter_samples(batched, zeros);

    TrackMeter filled = new_track_meter(kRate, K::Stereo);
    push_meter_samples(filled, tone);
    // Counts are in frames, not samples: 1,234 + 18,766 matches the 40,000 interleaved zeros
    // above.
    fill_meter_silence(filled, 1234, cancel);
    fill_meter_silence(filled, 20000 - 1234, cancel);

    const Reading expected = read(one_by_one);
    EXPECT_EQ(read(batched), expected);
    EXPECT_EQ(read(filled), expected);
    EXPECT_LT(expected.momentary, -70) << "the last 400 ms were zeros";
}

TEST(TrackMeter, FillingSilenceStopsWhenCancelled) {
    const auto tone = Tone{}.add(1, {-20}).samples;
    qc::CancelFlag cancel;
    cancel.set();
    TrackMeter m = new_track_meter(kRate, K::Mono);
    push_meter_samples(m, tone);
    fill_meter_silence(m, 48000, cancel);
    // A sine peaking at -20 dBFS has an RMS level about 3 dB lower, hence -23; a full second of
    // zeros would have emptied the window.
    EXPECT_NEAR(read(m).momentary, -23, 0.1) << "no zeros were fed";
}

TEST(TrackMeter, IsNoneOutsideWhatTheMeterTakes) {
    struct Case {
        std::uint32_t rate;
        qc::AudioLayout layout;
        bool made;
        bool map_known;
    } cases[] = {
        {kRate, K::Surround7_1, true, true},
        {kRate, qc::AudioLayout::unknown(64), true, false},
        {kRate, qc::AudioLayout::unknown(65), false, false},
        {kRate, qc::AudioLayout::unknown(0), false, false},
        {18, K::Stereo, true, true},
        {17, K::Stereo, false, true},
        {2'822'400, K::Stereo, true, true},
        {2'822'401, K::Stereo, false, true},
    };
    for (const Case& c : cases) {
        TrackMeter m = new_track_meter(c.rate, c.layout);
        EXPECT_EQ(m.meter != nullptr, c.made) << c.rate << " Hz, " << c.layout.channel_count();
        // Checked even when no meter was made: stereo at 17 Hz still reports a known map.
        EXPECT_EQ(m.channel_map_known, c.map_known);
        push_meter_sample(m, 0.5); // harmless without a meter
        fill_meter_silence(m, 10'000, qc::CancelFlag());
    }
}

} // namespace
