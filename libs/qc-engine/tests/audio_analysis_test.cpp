/*
 * Feeds synthetic packets to an audio track analysis at chosen start frames, then finishes the
 * track and compares its findings, loudness status and true peak, or the error that refused a
 * packet. Positions go in as frames and come back as seconds, so most expectations are frame
 * counts divided by the rate. Analyses keep state from packet to packet, which is why cases build
 * their own with fresh(). Many cases come in pairs one frame apart, to pin a threshold from both
 * sides.
 */
#include "audio_test_signals.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

using namespace audio_test;
using qc::AudioFinding;
using qc::AudioFindingKind;
using qc::AudioLayout;
using qc::AudioTrackAnalysis;
using qc::LoudnessState;
using K = AudioLayout::Kind;

constexpr auto kDropout = AudioFindingKind::AudioDropout;
constexpr auto kSilentChannel = AudioFindingKind::SilentChannel;

// Without a limit the timeline is open-ended; with one, in seconds, audio past it is cut off. The
// cancel flag made here is never set.
AudioTrackAnalysis fresh(std::optional<double> limit = std::nullopt) {
    return AudioTrackAnalysis(limit, qc::CancelFlag());
}

// Mono samples: `loud` (1.0) at the listed frames, silence elsewhere.
std::vector<double> pulses(std::size_t frames, std::initializer_list<std::size_t> loud) {
    // Each listed index must be below `frames`, since the writes below are unchecked.
    std::vector<double> s(frames, 0.0);
    for (const std::size_t f : loud)
        s[f] = 1.0;
    return s;
}

// Builds an expected finding from a frame range whose end is exclusive: silence in frames 1 to
// 12000 is written as 1, 12001. `rate` must be the rate the packets were taken at, or the seconds
// will not match. The 7 is the same track number that findings_of passes to finish.
AudioFinding finding(AudioFindingKind kind, std::int64_t start, std::int64_t end,
                     std::vector<std::uint64_t> channels, std::uint32_t rate = kRate) {
    return {kind, static_cast<double>(start) / rate, static_cast<double>(end) / rate, 7,
            std::move(channels)};
}

std::vector<AudioFinding> findings_of(AudioTrackAnalysis& a) {
    return finish(a, 7).findings;
}

TEST(AudioIntake, RefusesMalformedPackets) {
    // Sixteen zero bytes hold two stereo frames of 4-byte samples. Twelve bytes are one and a half
    // stereo frames, and sixteen do not divide into the 12-byte frames of three channels, so both
    // are partial.
    const std::vector<std::uint8_t> two_frames(16, 0);
    struct Case {
        const char* what;
        std::uint32_t rate;
        AudioLayout layout;
        std::size_t bytes;
    } cases[] = {
        {"no bytes", kRate, K::Stereo, 0},
        {"rate 0", 0, K::Stereo, 16},
        {"no channels", kRate, AudioLayout::unknown(0), 16},
        {"partial frame", kRate, K::Stereo, 12},
        {"partial frame of three channels", kRate, K::Surround3_0, 16},
    };
    for (const Case& c : cases) {
        auto a = fresh();
        const auto r =
            qc::take_audio_chunk(a, 0, c.rate, c.layout, std::span(two_frames).first(c.bytes), 4);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), "The decoder returned an invalid audio packet.") << c.what;
    }
}

TEST(AudioIntake, RefusesInconsistentPacketSequences) {
    // Both vectors hold ten frames, so a second packet at frame 10 follows the first without a gap
    // and only its rate or channel count can be the reason for refusal.
    const std::vector<double> stereo(20, 0.5), mono(10, 0.5);
    {
        auto a = fresh();
        ASSERT_TRUE(take_f64(a, 0, K::Stereo, stereo));
        EXPECT_EQ(take_f64(a, 10, K::Stereo, stereo, 44100).error(),
                  "The audio track changes its sample rate or channel count.");
    }
    {
        auto a = fresh();
        ASSERT_TRUE(take_f64(a, 0, K::Stereo, stereo));
        EXPECT_EQ(take_f64(a, 10, K::Mono, mono).error(),
                  "The audio track changes its sample rate or channel count.");
    }
    {
        auto a = fresh();
        ASSERT_TRUE(take_f64(a, 100, K::Stereo, stereo));
        ASSERT_TRUE(take_f64(a, 100, K::Stereo, stereo)) << "an equal start is in order";
        EXPECT_EQ(take_f64(a, 99, K::Stereo, stereo).error(),
                  "The decoder returned audio packets out of presentation order.");
    }
    {
        auto a = fresh();
        // The start itself fits in 64 bits, but adding the packet's ten frames would overflow.
        EXPECT_EQ(take_f64(a, INT64_MAX - 5, K::Stereo, stereo).error(),
                  "Invalid audio timestamp.");
    }
}

TEST(AudioIntake, RefusesNonFiniteSamplesOnlyWhereTaken) {
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        std::vector<double> samples(100, 0.25);
        // Interleaved stereo puts sample 51 in the right channel of frame 25.
        samples[51] = bad;
        auto a = fresh();
        const auto bytes = f32_bytes(samples);
        EXPECT_EQ(qc::take_audio_chunk(a, 0, kRate, K::Stereo, bytes, 4).error(),
                  "The decoder returned a non-finite audio sample.");

        // The same packet again, overlapping audio already taken up to frame 30: the bad sample
        // lies in the part that is skipped.
        auto b = fresh();
        // Sixty samples are 30 stereo frames, so frame 25 of the next packet counts as already
        // taken and only frames 30 to 49 are read from it.
        ASSERT_TRUE(take_f64(b, 0, K::Stereo, std::vector<double>(60, 0.25)));
        const auto r = qc::take_audio_chunk(b, 0, kRate, K::Stereo, bytes, 4);
        ASSERT_TRUE(r) << r.error();
        // The returned value is the position reached, in seconds: the packet's 100 samples end at
        // frame 50.
        EXPECT_DOUBLE_EQ(*r, 50.0 / kRate);
    }
}

TEST(AudioIntake, TakesOnlyWhatIsNewAndInsideTheMovie) {
    auto a = fresh(1.0);
    const std::vector<double> frames_2000(2000, 0.5);
    // The packet would end at frame 49000, but a limit of 1.0 s stops it at frame 48000.
    EXPECT_DOUBLE_EQ(*take_f64(a, 47000, K::Mono, frames_2000), 1.0) << "cut at the duration";
    EXPECT_DOUBLE_EQ(*take_f64(a, 47500, K::Mono, frames_2000), 1.0) << "nothing new";
    EXPECT_DOUBLE_EQ(*take_f64(a, 48000, K::Mono, frames_2000), 1.0) << "at the duration";

    // Packets that start at or after the limit are accepted without error, yet contribute nothing,
    // so the failure only shows when the track is finished.
    auto beyond = fresh(1.0);
    ASSERT_TRUE(take_f64(beyond, 48000, K::Mono, frames_2000));
    ASSERT_TRUE(take_f64(beyond, 60000, K::Mono, frames_2000));
    EXPECT_EQ(qc::finish_audio_track(std::move(beyond), 1).error(),
              "No audio samples were decoded on the movie timeline.");

    auto before_zero = fresh();
    // The packet covers frames -3000 to -1001, all before the timeline starts, so the position
    // stays at zero.
    EXPECT_DOUBLE_EQ(*take_f64(before_zero, -3000, K::Mono, frames_2000), 0.0);
    EXPECT_EQ(qc::finish_audio_track(std::move(before_zero), 1).error(),
              "No audio samples were decoded on the movie timeline.");
}

TEST(AudioIntake, OverlappingPartOfAPacketIsIgnored) {
    // Frames 0..9 with a loud first frame, then a packet from frame 5 whose overlapping frames
    // 5..9 are loud: taken, they would end the silence at frame 9 instead of frame 0.
    auto a = fresh();
    ASSERT_TRUE(take_f64(a, 0, K::Mono, pulses(10, {0})));
    // Index 12009 of a packet starting at frame 5 is frame 12014, which ends the silence that
    // began at frame 1. The packet's 12010 frames bring the position to 12015.
    const auto second = pulses(12010, {0, 1, 2, 3, 4, 12009});
    EXPECT_DOUBLE_EQ(*take_f64(a, 5, K::Mono, second), 12015.0 / kRate);
    EXPECT_EQ(findings_of(a), std::vector{finding(kDropout, 1, 12014, {1})});
}

TEST(AudioDropouts, QuarterSecondOfSilenceBetweenLoudSamples) {
    struct Case {
        const char* what;
        std::vector<double> samples;
        std::vector<AudioFinding> expected;
        std::uint32_t rate = kRate;
    };
    // The threshold is a quarter second at the track's own rate: 12,000 frames at 48 kHz, 250 at 1
    // kHz. Pulses at 3 and 254 leave frames 4 to 253 silent, exactly 250; moving the second pulse
    // to 253 leaves 249 and no finding. Silence needs a loud sample on both sides, so the 15,000
    // frames before the first pulse in the third case do not count, however long.
    const Case cases[] = {
        {"12,000 silent frames", pulses(12002, {0, 12001}), {finding(kDropout, 1, 12001, {1})}},
        {"11,999 silent frames", pulses(12001, {0, 12000}), {}},
        {"silence before the first and after the last loud sample",
         pulses(40000, {15000, 15001}),
         {}},
        {"two runs",
         pulses(30000, {0, 12001, 24002}),
         {finding(kDropout, 1, 12001, {1}), finding(kDropout, 12002, 24002, {1})}},
        // At low rates a quarter second fits inside one block of samples.
        {"250 silent frames at 1 kHz",
         pulses(600, {3, 254, 300, 551}),
         {finding(kDropout, 4, 254, {1}, 1000), finding(kDropout, 301, 551, {1}, 1000)},
         1000},
        {"249 silent frames at 1 kHz", pulses(600, {3, 253, 300}), {}, 1000},
    };
    for (const Case& c : cases) {
        auto a = fresh();
        ASSERT_TRUE(take_f64(a, 0, K::Mono, c.samples, c.rate)) << c.what;
        EXPECT_EQ(findings_of(a), c.expected) << c.what;
    }
}

TEST(AudioDropouts, MagnitudeOfOneThousandthIsSilence) {
    for (const double quiet : {0.001, -0.001}) {
        // The bound is inclusive and applies to the magnitude, so 0.001 of either sign is silent.
        // The loud first and last samples enclose a run of exactly 12,000 frames.
        std::vector<double> s(12002, quiet);
        s[0] = s[12001] = 0.5;
        auto a = fresh();
        ASSERT_TRUE(take_f64(a, 0, K::Mono, s));
        EXPECT_EQ(findings_of(a), std::vector{finding(kDropout, 1, 12001, {1})}) << quiet;
    }
    // Just above the bound, the same run is sound and yields nothing.
    std::vector<double> s(12002, 0.0011);
    s[0] = s[12001] = 0.5;
    auto a = fresh();
    ASSERT_TRUE(take_f64(a, 0, K::Mono, s));
    EXPECT_TRUE(findings_of(a).empty());
}

TEST(AudioDropouts, GapsBetweenPacketsCountAsSilence) {
    const auto loud = std::vector<double>(100, 0.5);
    for (const std::int64_t gap : {12000, 11999}) {
        auto a = fresh();
        ASSERT_TRUE(take_f64(a, 0, K::Mono, loud));
        // The first packet ends at frame 100, so this start leaves exactly `gap` frames for which
        // no samples ever arrive.
        ASSERT_TRUE(take_f64(a, 100 + gap, K::Mono, loud));
        const auto expected = gap == 12000 ? std::vector{finding(kDropout, 100, 12100, {1})}
                                           : std::vector<AudioFinding>{};
        EXPECT_EQ(findings_of(a), expected) << gap;
    }
}

TEST(AudioDropouts, ChannelsSilentOverTheSameSpanShareAFinding) {
    // 3.0: channels 1 and 3 drop out over the same frames, channel 2 earlier and longer.
    const std::size_t frames = 40000;
    std::vector<double> s(frames * 3, 0.0);
    // Loud frames at 0, 20000 and 39999 split channels 1 and 3 into two runs each, 1 to 20000 and
    // 20001 to 39999.
    for (const std::size_t f : {0uz, 20000uz, 39999uz}) {
        s[f * 3 + 0] = s[f * 3 + 2] = 0.5;
    }
    // The first 5,000 silent frames of channel 2 have no loud sample before them and give no
    // finding.
    for (const std::size_t f : {5000uz, 18000uz, 39999uz})
        s[f * 3 + 1] = 0.5;
    auto a = fresh();
    ASSERT_TRUE(take_f64(a, 0, K::Surround3_0, s));
    // Channels are merged only when both start and end agree, and the merged findings are ordered
    // by start time, not grouped by channel.
    EXPECT_EQ(findings_of(a), (std::vector{
                                  finding(kDropout, 1, 20000, {1, 3}),
                                  finding(kDropout, 5001, 18000, {2}),
                                  finding(kDropout, 18001, 39999, {2}),
                                  finding(kDropout, 20001, 39999, {1, 3}),
                              }));
}

TEST(AudioSilentChannels, NeedAQuarterSecondTakenAndShareOneFinding) {
    // 5.1 with channels 2 and 4 silent throughout, starting 480 frames into the timeline and
    // with a gap that counts toward the span but not toward the frames taken.
    for (const std::size_t taken : {12000uz, 11999uz}) {
        // All six channels start loud, then channels 2 and 4 are zeroed in every frame; the
        // indices are zero-based while findings number channels from 1.
        std::vector<double> s(taken * 6, 0.5);
        for (std::size_t f = 0; f < taken; ++f)
            s[f * 6 + 1] = s[f * 6 + 3] = 0.0;
        // Dividing before multiplying keeps the split on a whole frame: 11,999 frames give a first
        // part of 5,999 frames, or 35,994 samples.
        const auto half = static_cast<std::ptrdiff_t>(taken / 2 * 6);
        auto a = fresh();
        ASSERT_TRUE(take_f64(a, 480, K::Surround5_1, std::span(s).first(half)));
        // The second part starts 1,000 frames after the first one ends. That gap is too short to
        // be a dropout in the loud channels.
        ASSERT_TRUE(take_f64(a, 480 + 1000 + half / 6, K::Surround5_1, std::span(s).subspan(half)));
        // With 11,999 frames taken, the span including the gap is 12,999 frames, more than a
        // quarter second, and still no finding is due, because only taken frames count toward the
        // minimum. With 12,000 the finding runs from 480 to 13480, gap included.
        const auto expected =
            taken == 12000 ? std::vector{finding(kSilentChannel, 480, 480 + 1000 + taken, {2, 4})}
                           : std::vector<AudioFinding>{};
        EXPECT_EQ(findings_of(a), expected) << taken;
    }
}

TEST(AudioSilentChannels, FollowDropoutsWithTheSameSpan) {
    // Sorted by start, then end, then kind: a silent channel spans the whole reading, so it
    // comes before a dropout that starts later.
    std::vector<double> s(30000 * 2, 0.0);
    // Both samples belong to channel 1, in the first and last frame, so that channel has a dropout
    // between them while channel 2 never sounds.
    s[0] = s[2 * 29999] = 0.5;
    auto a = fresh();
    ASSERT_TRUE(take_f64(a, 0, K::Stereo, s));
    EXPECT_EQ(findings_of(a), (std::vector{finding(kSilentChannel, 0, 30000, {2}),
                                           finding(kDropout, 1, 29999, {1})}));
}

TEST(AudioLoudnessStatus, FollowsItsPrecedence) {
    // The same level goes to every channel, so a true peak near -20 is expected wherever one is
    // reported.
    const auto tone = [](double seconds, std::size_t channels) {
        return Tone{}.add(seconds, std::vector<double>(channels, -20)).samples;
    };
    struct Step {
        AudioLayout layout;
        std::vector<double> samples;
        std::uint32_t rate = kRate;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool clipped;
        LoudnessState expected;
        bool has_true_peak;
    };
    // Each case meets several conditions or sits on a boundary, and together they fix the order:
    // clipped, then no usable meter, then unknown layout, then too short. The 2.1 and 3.0 layouts
    // both have three channels, so that change passes the channel count check and only makes the
    // layout unknown. The silent cases at 18 Hz and 2,822,400 Hz last 1 s and 0.5 s, long enough
    // not to be too short; one step outside that range, at 17 or 2,822,401, the meter is
    // unavailable.
    const Case cases[] = {
        {"unknown layout still has a true peak",
         {{AudioLayout::unknown(2), tone(1, 2)}},
         false,
         LoudnessState::UnknownLayout,
         true},
        {"layout changes between packets",
         {{K::Surround2_1, tone(1, 3)}, {K::Surround3_0, tone(1, 3)}},
         false,
         LoudnessState::UnknownLayout,
         true},
        {"more channels than the meter takes",
         {{AudioLayout::unknown(65), tone(1, 65)}},
         false,
         LoudnessState::Unavailable,
         false},
        {"rate below the meter's range",
         {{K::Stereo, tone(1, 2), 15}},
         false,
         LoudnessState::Unavailable,
         false},
        {"clipped", {{K::Stereo, tone(1, 2)}}, true, LoudnessState::Clipped, false},
        {"clipped wins over a missing meter",
         {{AudioLayout::unknown(65), tone(1, 65)}},
         true,
         LoudnessState::Clipped,
         false},
        {"unknown layout wins over too short",
         {{AudioLayout::unknown(2), tone(0.1, 2)}},
         false,
         LoudnessState::UnknownLayout,
         true},
        {"too short", {{K::Stereo, tone(0.1, 2)}}, false, LoudnessState::TooShort, true},
        {"digital silence",
         {{K::Stereo, std::vector<double>(2 * 24000, 0.0)}},
         false,
         LoudnessState::BelowGate,
         false},
        {"silence at the lowest rate",
         {{K::Stereo, std::vector<double>(2 * 18, 0.0), 18}},
         false,
         LoudnessState::BelowGate,
         false},
        {"a rate the meter library mishandles",
         {{K::Stereo, std::vector<double>(2 * 17, 0.0), 17}},
         false,
         LoudnessState::Unavailable,
         false},
        {"silence at the highest rate",
         {{K::Stereo, std::vector<double>(2 * 1'411'200, 0.0), 2'822'400}},
         false,
         LoudnessState::BelowGate,
         false},
        {"rate above the meter's range",
         {{K::Stereo, std::vector<double>(2 * 1'411'201, 0.0), 2'822'401}},
         false,
         LoudnessState::Unavailable,
         false},
    };
    for (const Case& c : cases) {
        auto a = fresh();
        std::int64_t at = 0;
        for (const Step& step : c.steps) {
            ASSERT_TRUE(take_f64(a, at, step.layout, step.samples, step.rate)) << c.what;
            // Sample counts cover all channels, so dividing by the channel count gives frames and
            // places the next packet directly after this one.
            at += static_cast<std::int64_t>(step.samples.size() / step.layout.channel_count());
        }
        // Clipping is set from outside rather than found in the samples, and has to be set before
        // the track is finished. It also suppresses the true peak.
        if (c.clipped)
            qc::set_audio_clipped(a);
        const auto result = finish(a);
        EXPECT_EQ(result.integratedLoudness.status, c.expected) << c.what;
        EXPECT_EQ(result.truePeakDbtp.has_value(), c.has_true_peak) << c.what;
        if (result.truePeakDbtp) {
            EXPECT_NEAR(*result.truePeakDbtp, -20, 0.1) << c.what;
        }
    }
}

TEST(AudioLoudnessStatus, NeedsFourTenthsOfASecondOnTheTimeline) {
    struct Case {
        std::int64_t span;
        // At 48 kHz, 0.4 s is 19,200 frames, so the two spans lie on either side of the minimum.
        LoudnessState expected;
    } cases[] = {{19199, LoudnessState::TooShort}, {19200, LoudnessState::Measured}};
    for (const Case& c : cases) {
        auto whole = fresh();
        ASSERT_TRUE(take_f64(whole, 0, K::Stereo,
                             Tone{}.add(static_cast<double>(c.span) / kRate, {-20, -20}).samples));
        EXPECT_EQ(finish(whole).integratedLoudness.status, c.expected) << c.span;

        // The same span made of two short packets with a gap between them.
        const auto burst = Tone{}.add(0.1, {-6, -6}).samples;
        auto gapped = fresh();
        ASSERT_TRUE(take_f64(gapped, 0, K::Stereo, burst));
        // Each burst is 4,800 frames, so this one ends exactly at the span. Only 9,600 frames hold
        // samples, which shows that the length is measured on the timeline and not by the samples
        // taken.
        ASSERT_TRUE(take_f64(gapped, c.span - 4800, K::Stereo, burst));
        EXPECT_EQ(finish(gapped).integratedLoudness.status, c.expected) << "gapped " << c.span;
    }
}

TEST(AudioLoudness, DigitalSilenceIsBelowTheGateWithEveryChannelSilent) {
    auto a = fresh();
    // 19,200 frames are exactly the 0.4 s minimum, so the status is decided by the gate and not by
    // length. They also exceed the quarter second that a silent channel needs.
    ASSERT_TRUE(take_f64(a, 0, K::Surround5_1, std::vector<double>(6 * 19200, 0.0)));
    const auto result = finish(a, 7);
    EXPECT_EQ(result.integratedLoudness, qc::LoudnessStatus{LoudnessState::BelowGate});
    EXPECT_EQ(result.truePeakDbtp, std::nullopt);
    EXPECT_EQ(result.findings, std::vector{finding(kSilentChannel, 0, 19200, {1, 2, 3, 4, 5, 6})});
}

TEST(AudioLoudness, GapsAreMeteredAsZeros) {
    // 10 s of tone, a 10 s gap, 10 s of tone, in odd-sized packets; against the same with the
    // zeros written out.
    Tone tone;
    tone.add(10, {-20, -20});
    const auto& t = tone.samples;
    // As many zeros as the tone has samples: 480,000 stereo frames, or 10 s.
    const std::vector<double> zeros(t.size(), 0.0);

    auto gapped = fresh();
    take_f32_packets(gapped, 0, K::Stereo, t, 1001);
    // The second tone starts at 20 s, leaving frames 480,000 to 959,999 without packets.
    take_f32_packets(gapped, 2 * 480000, K::Stereo, t, 999);
    auto written = fresh();
    take_f32_packets(written, 0, K::Stereo, t, 1001);
    // A packet size unlike those of the tones shows that the result does not depend on where
    // packets are cut.
    take_f32_packets(written, 480000, K::Stereo, zeros, 777);
    take_f32_packets(written, 2 * 480000, K::Stereo, t, 999);

    const auto a = finish(gapped), b = finish(written);
    ASSERT_EQ(a.integratedLoudness.status, LoudnessState::Measured);
    EXPECT_DOUBLE_EQ(a.integratedLoudness.lufs, b.integratedLoudness.lufs);
    EXPECT_EQ(a.findings, b.findings);
    EXPECT_EQ(a.findings.size(), 1u) << "one dropout over both channels";
}

TEST(AudioLoudness, TruePeakSeesTheLastSamples) {
    // A short overshooting burst right at the end: its true peak must be the same as when
    // plenty of silence follows it.
    std::vector<double> s(48000, 0.0);
    // Samples alternating between 0.5 and -0.5 make the interpolated waveform swing beyond the
    // sample values.
    for (std::size_t i = 0; i < 4; ++i)
        s[s.size() - 4 + i] = (i % 2 ? -0.5 : 0.5);
    auto at_end = fresh();
    ASSERT_TRUE(take_f64(at_end, 0, K::Mono, s));
    // Appends a second of zeros, so both analyses see the same burst and differ only in what
    // follows it.
    s.resize(2 * 48000, 0.0);
    auto followed = fresh();
    ASSERT_TRUE(take_f64(followed, 0, K::Mono, s));
    const auto a = finish(at_end), b = finish(followed);
    ASSERT_TRUE(a.truePeakDbtp && b.truePeakDbtp);
    // 20 * log10(0.5) is about -6.02 dB, so the true peak has to exceed about -5.52 dB. Without
    // this check, two plain sample peaks would also agree and the comparison below would prove
    // little.
    EXPECT_GT(*b.truePeakDbtp, 20 * std::log10(0.5) + 0.5) << "the burst overshoots";
    EXPECT_DOUBLE_EQ(*a.truePeakDbtp, *b.truePeakDbtp);
}

TEST(AudioIntake, LongGapStopsWhenCancelled) {
    qc::CancelFlag cancel;
    AudioTrackAnalysis a(std::nullopt, cancel);
    ASSERT_TRUE(take_f64(a, 0, K::Stereo, std::vector<double>(2 * 1000, 0.5)));
    // The thread captures its own copy of the flag, so setting that copy has to reach the
    // analysis. The delay gives the call below time to get into the gap. The jthread joins when
    // the test ends.
    std::jthread canceller([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel.set();
    });
    // A gap of years: only cancellation can end feeding it.
    const auto r = take_f64(a, std::int64_t{1} << 50, K::Stereo, std::vector<double>(2, 0.5));
    // Cancellation is not reported as an error here: the call succeeds and returns the old
    // position, 1,000 frames, so a caller has to check the flag itself to tell the two apart.
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(*r, 1000.0 / kRate) << "the position stays before the gap";
}

TEST(AudioClipping, SixteenBitFullScaleSamples) {
    // Samples are read as little-endian signed 16-bit values, and only the two extremes count as
    // clipped; -32767 does not, although it is as large as the positive limit. The last case has
    // its clipped sample second, so the search must go past the first, and empty input is simply
    // not clipped.
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool clipped;
    } cases[] = {
        {{}, false},
        {{0xFF, 0x7F}, true},              // 32767
        {{0x00, 0x80}, true},              // −32768
        {{0xFE, 0x7F, 0x01, 0x80}, false}, // 32766, −32767
        {{0x00, 0x00, 0xFF}, false},       // odd trailing byte ignored
        {{0x7F, 0xFF, 0x00}, false},       // byte order: −129
        {{0x00, 0x00, 0x00, 0x80}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qc::has_clipped_sample(c.bytes), c.clipped) << ::testing::PrintToString(c.bytes);
}

} // namespace
