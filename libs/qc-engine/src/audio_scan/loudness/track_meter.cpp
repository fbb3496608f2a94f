/*
 * Gathers interleaved samples in one buffer, passes them to libebur128 a block at a time, then
 * reads loudness and peak back from it. Samples and silence share that buffer, so they reach the
 * meter in the order they were added. Call flush_meter after the last sample and before either
 * reading, since a partly filled buffer has not been measured yet. An error while handing over a
 * block drops the meter; later pushes then do nothing and both readings come back empty.
 */
#include "audio_scan/loudness/track_meter.hpp"

#include <algorithm>
#include <cmath>

namespace qc::audio {
namespace {

// Zero frames fed after the last sample: more than the true-peak interpolator's delay line, so
// an overshoot right at the end is still seen.
constexpr std::size_t kTailFrames = 64;

// Hands every waiting sample to the meter; an error ends the meter for good.
void hand_over(TrackMeter& m) {
    // Callers make sure the meter exists. libebur128 counts frames, not samples, so an incomplete
    // last frame is dropped: 5 waiting stereo samples give 2 frames.
    const std::size_t channels = m.layout.channel_count();
    const std::size_t frames = channels ? m.waiting / channels : 0;
    if (frames > 0 &&
        ebur128_add_frames_double(m.meter.get(), m.buffer.data(), frames) != EBUR128_SUCCESS)
        m.meter.reset();
    m.waiting = 0;
}

} // namespace

int meter_channel_kind(SpeakerPosition position) {
    switch (position) {
    case SpeakerPosition::FrontLeft:
        return EBUR128_Mp030;
    case SpeakerPosition::FrontRight:
        return EBUR128_Mm030;
    case SpeakerPosition::FrontCenter:
        return EBUR128_Mp000;
    case SpeakerPosition::Lfe:
        return EBUR128_UNUSED;
    case SpeakerPosition::BackLeft:
        return EBUR128_Mp135;
    case SpeakerPosition::BackRight:
        return EBUR128_Mm135;
    case SpeakerPosition::BackCenter:
        return EBUR128_Mp180;
    case SpeakerPosition::SideLeft:
        return EBUR128_Mp090;
    case SpeakerPosition::SideRight:
        return EBUR128_Mm090;
    }
    // A value outside the enumeration is left out of the loudness sum, as LFE is.
    return EBUR128_UNUSED;
}

TrackMeter new_track_meter(std::uint32_t rate, const AudioLayout& layout) {
    TrackMeter m;
    m.layout = layout;
    m.channel_map_known = layout.kind() != AudioLayout::Kind::Unknown;
    const unsigned channels = layout.channel_count();
    m.flush_size = std::size_t{channels} * kMeterBlockFrames;
    if (channels == 0 || channels > kMeterMaxChannels || rate < kMeterMinRate ||
        rate > kMeterMaxRate)
        return m;

    // Without the integrated mode the later loudness query fails and gives none. The true-peak
    // mode includes sample peak, so both peaks can be read either way.
    const int mode =
        m.channel_map_known ? (EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK) : EBUR128_MODE_TRUE_PEAK;
    m.meter.reset(ebur128_init(channels, rate, mode));
    if (!m.meter)
        return m;
    if (m.channel_map_known) {
        const auto order = layout.channel_order();
        // Replaces libebur128's default map, which goes by channel count alone and could give a
        // channel the wrong weight.
        for (unsigned c = 0; c < channels; ++c) {
            if (ebur128_set_channel(m.meter.get(), c, meter_channel_kind(order[c])) !=
                EBUR128_SUCCESS) {
                m.meter.reset();
                return m;
            }
        }
    }
    // Only a working meter needs the buffer: without one, nothing is ever pushed.
    m.buffer.assign(m.flush_size, 0.0);
    return m;
}

void push_meter_sample(TrackMeter& m, double sample) {
    if (!m.meter)
        return;
    // In range because `waiting` stays below `flush_size` between calls: a buffer that has just
    // filled is emptied at once.
    m.buffer[m.waiting++] = sample;
    if (m.waiting == m.flush_size)
        hand_over(m);
}

void push_meter_samples(TrackMeter& m, std::span<const double> samples) {
    while (m.meter && !samples.empty()) {
        // Takes only what still fits. With a stereo buffer of 2,048 samples and 2,000 waiting, 100
        // new samples go in as 48, a hand-over, then 52.
        const std::size_t n = std::min(samples.size(), m.flush_size - m.waiting);
        std::copy_n(samples.data(), n, m.buffer.data() + m.waiting);
        m.waiting += n;
        samples = samples.subspan(n);
        if (m.waiting == m.flush_size)
            hand_over(m);
    }
}

void fill_meter_silence(TrackMeter& m, std::int64_t frames, const CancelFlag& cancel) {
    if (frames < 1 || !m.meter)
        return;
    const std::size_t channels = m.layout.channel_count();
    std::uint64_t owed = static_cast<std::uint64_t>(frames);
    while (owed > 0 && m.meter) {
        if (cancel.is_set())
            return;
        // Whole frames that still fit. From an empty buffer, 2,500 frames of silence go in as
        // steps of 1,024, 1,024 and 452.
        const std::size_t room = (m.flush_size - m.waiting) / channels;
        // Compared in 64 bits, so a huge `owed` is cut down to the room before it is narrowed.
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(room, owed));
        if (step == 0) { // only a stray partial frame is waiting: the meter takes whole frames
            hand_over(m);
            continue;
        }
        std::fill_n(m.buffer.data() + m.waiting, step * channels, 0.0);
        m.waiting += step * channels;
        owed -= step;
        if (m.waiting == m.flush_size)
            hand_over(m);
    }
}

void flush_meter(TrackMeter& m) {
    if (m.meter)
        hand_over(m);
}

std::optional<double> meter_integrated_loudness(TrackMeter& m) {
    double lufs = 0;
    if (!m.meter || ebur128_loudness_global(m.meter.get(), &lufs) != EBUR128_SUCCESS)
        return std::nullopt;
    return lufs;
}

std::optional<double> meter_peak_after_tail(TrackMeter& m) {
    if (!m.meter)
        return std::nullopt;
    // The zeros bypass the buffer, so samples still waiting there would be missed. They also stay
    // in the meter's history: read the integrated loudness first if the tail must not count
    // towards it.
    const unsigned channels = m.layout.channel_count();
    const std::vector<double> zeros(std::size_t{channels} * kTailFrames, 0.0);
    if (ebur128_add_frames_double(m.meter.get(), zeros.data(), kTailFrames) != EBUR128_SUCCESS)
        return std::nullopt;
    double peak = 0;
    for (unsigned c = 0; c < channels; ++c) {
        double sample = 0, true_peak = 0;
        if (ebur128_sample_peak(m.meter.get(), c, &sample) != EBUR128_SUCCESS ||
            ebur128_true_peak(m.meter.get(), c, &true_peak) != EBUR128_SUCCESS)
            return std::nullopt;
        for (const double v : {sample, true_peak})
            if (!std::isnan(v))
                peak = std::max(peak, v);
    }
    return peak;
}

} // namespace qc::audio
