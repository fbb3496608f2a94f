// The state behind an AudioTrackAnalysis, shared by the intake and the finish.
#pragma once

#include "audio_scan/audio_analysis.hpp"
#include "audio_scan/loudness/track_meter.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace qc::audio {

// A sample whose magnitude is at most this counts as silence.
inline constexpr double kSilenceThreshold = 0.001;

// A silent run between two loud samples of a channel is a dropout from this many frames on
// (a quarter second, rounded up to a whole frame).
inline std::int64_t quarter_second_frames(std::uint32_t rate) {
    return (static_cast<std::int64_t>(rate) + 3) / 4;
}

struct SilentRun {
    std::int64_t first = 0; // first silent frame
    std::int64_t end = 0;   // first frame after the run
};

struct ChannelSilence {
    std::optional<std::int64_t> last_loud; // latest frame whose magnitude exceeded the threshold
    std::vector<SilentRun> dropouts;
};

} // namespace qc::audio

namespace qc::detail {

struct AudioTrackState {
    std::optional<double> limit;       // movie duration, seconds
    std::optional<std::int64_t> start; // first frame taken
    std::optional<std::int64_t> last_packet_start;
    std::optional<audio::TrackMeter> meter;      // made at the first packet
    std::vector<audio::ChannelSilence> channels; // one per channel, made at the first packet
    CancelFlag cancel;
    std::int64_t position = 0; // just after the last frame taken
    std::int64_t taken = 0;    // frames taken from packets, gaps excluded
    std::uint32_t rate = 0;    // 0 until the first packet
    bool clipped = false;
    std::vector<double> decoded; // one block of decoded samples, reused
};

} // namespace qc::detail
