// The loudness meter of one track reading: an EBU R 128 meter (libebur128) behind a reusable
// buffer, so that samples reach it in blocks of 1,024 frames. A meter that cannot be made or
// fails is gone for the rest of the reading; everything here then does nothing.
#pragma once

#include "qc/cancel.hpp"
#include "qc/records.hpp"

#include <ebur128.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace qc::audio {

// Frames handed to the meter per call.
inline constexpr std::size_t kMeterBlockFrames = 1024;

// What the meter can be made for. libebur128 itself accepts rates from 16 Hz, but at 16 and
// 17 Hz its 400 ms ring buffer rounds to fewer frames than one gating block and it writes past
// the end of it, so those two rates get no meter.
inline constexpr unsigned kMeterMaxChannels = 64;
inline constexpr std::uint32_t kMeterMinRate = 18;
inline constexpr std::uint32_t kMeterMaxRate = 2'822'400;

struct EbuR128Destroy {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using EbuR128Meter = std::unique_ptr<ebur128_state, EbuR128Destroy>;

struct TrackMeter {
    EbuR128Meter meter;         // null when it could not be made or has failed
    std::vector<double> buffer; // interleaved samples waiting; flush size long while a meter exists
    std::size_t waiting = 0;    // samples in `buffer`
    std::size_t flush_size = 0; // channels × 1,024
    AudioLayout layout;         // the meter's channel count is this layout's
    bool channel_map_known = false; // the layout has a channel order and no packet changed it
};

// The meter's channel kind for a loudspeaker position; EBUR128_UNUSED for LFE, which the
// loudness sum leaves out. Side channels weigh 1.41 in the meter, all others 1.0.
int meter_channel_kind(SpeakerPosition position);

// Never fails: a meter that cannot be made (channel count 0 or above 64, rate outside 18 Hz …
// 2,822,400 Hz) or refuses the channel map is recorded as none. Integrated loudness is measured
// only when the layout has a channel order; sample and true peak always.
TrackMeter new_track_meter(std::uint32_t rate, const AudioLayout& layout);

// Appends one sample; a full buffer goes to the meter.
void push_meter_sample(TrackMeter& meter, double sample);
// Appends interleaved samples, the same as pushing them one by one.
void push_meter_samples(TrackMeter& meter, std::span<const double> samples);

// Feeds `frames` frames of zeros through the buffer, one buffer-sized step at a time, reading
// `cancel` before each step and stopping when it is set.
void fill_meter_silence(TrackMeter& meter, std::int64_t frames, const CancelFlag& cancel);

// Hands the samples still waiting to the meter.
void flush_meter(TrackMeter& meter);

// The meter's gated integrated loudness (minus infinity when all is below the gate), or none
// when it cannot be read.
std::optional<double> meter_integrated_loudness(TrackMeter& meter);

// Feeds 64 frames of zeros straight to the meter so the last samples pass the true-peak
// interpolation, then answers the largest per-channel max(sample peak, true peak) as a linear
// amplitude (0 when every channel was silent), or none when the meter is gone or fails.
std::optional<double> meter_peak_after_tail(TrackMeter& meter);

} // namespace qc::audio
