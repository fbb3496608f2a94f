// Where the samples of one decoded packet land on the movie timeline, through the track's single
// edit, and which of them are kept.
#pragma once

#include "qc/expected.hpp"

#include <isobmff/movie.hpp>

#include <cstdint>
#include <optional>

namespace qc::audio {

__extension__ typedef __int128 Int128;

// The one usable edit of an audio track.
struct AudioEdit {
    double media_start = 0;    // seconds of media time where the edit begins
    double timeline_start = 0; // seconds on the movie timeline
    double timeline_end = 0;   // infinity for an edit that lasts to the end of the media
    // Decode-time bound (media time scale) past which no sample can be shown in the edit; only
    // for tracks without movie-fragment samples and edits that end.
    std::optional<Int128> media_end;
};

// The track's edit: none without an edit list; otherwise the one normal edit at rate 1.0 that
// follows any empty edits, or the reason the built-in reading cannot follow the list.
Result<std::optional<AudioEdit>> audio_track_edit(const isobmff::Movie& movie,
                                                  const isobmff::Track& track);

// Rounds half away from zero and saturates to the signed 64-bit range; not a number gives 0.
std::int64_t round_to_frames(double x);

// round(value × rate ÷ time_scale), exactly, half away from zero, saturated to int64.
// `time_scale` must not be 0.
std::int64_t scale_to_frames(Int128 value, std::uint32_t rate, std::uint32_t time_scale);

struct PacketTiming {
    std::uint64_t decode_time = 0; // media time scale
    std::int32_t composition_offset = 0;
    std::uint32_t duration = 0;
    std::uint32_t time_scale = 0; // media time scale, not 0
};

struct PlacedFrames {
    std::int64_t start = 0; // timeline frame of the first kept frame
    std::uint64_t skip = 0; // frames dropped from the packet's front
    std::uint64_t keep = 0; // frames kept after them, at least 1
};

// Places a packet of `frames` frames at `rate`. Decoded packets are cut to the container
// sample's duration (decoder padding). Answers nothing when no frame is kept.
std::optional<PlacedFrames> place_audio_packet(const PacketTiming& timing, std::uint64_t frames,
                                               std::uint32_t rate, bool decoded,
                                               const std::optional<AudioEdit>& edit);

} // namespace qc::audio
