// Placing decoded audio packets on the movie timeline.
#include "audio_scan/audio_placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qc::audio {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Narrows a 128-bit intermediate by clamping, so extreme timestamps end at the limits instead of
// wrapping round.
std::int64_t saturate(Int128 v) {
    if (v > kMax)
        return kMax;
    if (v < kMin)
        return kMin;
    return static_cast<std::int64_t>(v);
}

} // namespace

Result<std::optional<AudioEdit>> audio_track_edit(const isobmff::Movie& movie,
                                                  const isobmff::Track& track) {
    // An empty optional is a success here: place_audio_packet then leaves the packet at its own
    // presentation time.
    if (!track.has_edit_list)
        return std::optional<AudioEdit>{};
    if (!movie.has_movie_header || movie.time_scale == 0)
        return fail("The audio edit has no valid movie time scale.");
    const auto& edits = track.edits;
    std::size_t i = 0;
    Int128 timeline = 0; // movie time scale units before edit i
    // Leading empty edits delay the audio: one of 1200 units at a movie time scale of 600 gives a
    // timeline_start of 2 seconds.
    while (i < edits.size() && edits[i].kind() == isobmff::EditKind::Empty)
        timeline += edits[i++].segment_duration;
    // This also catches an edit list without entries.
    if (i == edits.size())
        return fail("The audio track contains only empty edits.");
    const isobmff::Edit& edit = edits[i];
    if (edit.kind() != isobmff::EditKind::Normal || edit.media_rate != isobmff::kRateOne)
        return fail("The built-in audio reader cannot scan time-remapped audio.");
    // Empty edits after the normal one are accepted because they present no media.
    for (std::size_t k = i + 1; k < edits.size(); ++k)
        if (edits[k].kind() != isobmff::EditKind::Empty)
            return fail("The built-in audio reader cannot scan multiple audio edits.");

    const double movie_scale = movie.time_scale;
    AudioEdit result;
    // media_time counts in the track's time scale, while segment durations count in the movie's.
    // The caller must have ruled out a media time scale of 0.
    result.media_start =
        static_cast<double>(edit.media_time) / static_cast<double>(track.media_time_scale);
    result.timeline_start = static_cast<double>(timeline) / movie_scale;
    if (isobmff::lasts_to_end_of_media(movie, edits, i)) {
        // A fragmented movie's open-ended edit: every sample from the media start on is kept.
        result.timeline_end = std::numeric_limits<double>::infinity();
        return std::optional<AudioEdit>{result};
    }
    const Int128 end = timeline + edit.segment_duration;
    result.timeline_end = static_cast<double>(end) / movie_scale;
    if (track.fragment_samples.empty()) {
        // The last decode time that can still be shown inside the edit, in media units. A
        // negative composition offset shows samples earlier than they are decoded, so the bound
        // moves later by the largest such shift.
        const Int128 segment = end - timeline;
        const Int128 scaled = segment * track.media_time_scale;
        // Rounds up so that a partial unit at the end is not lost: 1 movie unit at 600 is 73.5
        // units at 44100, and becomes 74.
        const Int128 media_span = (scaled + movie.time_scale - 1) / movie.time_scale;
        // Starting from 0 means positive offsets never pull the bound earlier. With a media time
        // of 1000, a span of 74 and a smallest offset of -10, the bound is 1084.
        std::int32_t smallest_offset = 0;
        for (const auto& run : track.tables.composition_offsets)
            smallest_offset = std::min(smallest_offset, run.offset);
        result.media_end = Int128{edit.media_time} + media_span - smallest_offset;
    }
    return std::optional<AudioEdit>{result};
}

std::int64_t round_to_frames(double x) {
    if (std::isnan(x))
        return 0;
    const double r = std::round(x);
    // The limit is 2^63, the first double too large for the cast, which would be undefined from
    // there on. Infinity also lands here, so an open-ended edit ends at kMax.
    if (r >= 9223372036854775808.0)
        return kMax;
    if (r <= -9223372036854775808.0)
        return kMin;
    return static_cast<std::int64_t>(r);
}

std::int64_t scale_to_frames(Int128 value, std::uint32_t rate, std::uint32_t time_scale) {
    if (rate == time_scale)
        return saturate(value);
    // |value| < 2^65 and rate < 2^32, so the product fits comfortably.
    const bool negative = value < 0;
    // Works on the magnitude because integer division truncates toward zero; the sign is put back
    // at the end, making rounding symmetric.
    const Int128 product = (negative ? -value : value) * rate;
    // Adding half the divisor rounds to nearest: 1 unit at 600 to a rate of 44100 gives (88200 +
    // 600) / 1200 = 74.
    const Int128 rounded = (2 * product + time_scale) / (2 * Int128{time_scale});
    return saturate(negative ? -rounded : rounded);
}

std::optional<PlacedFrames> place_audio_packet(const PacketTiming& timing, std::uint64_t frames,
                                               std::uint32_t rate, bool decoded,
                                               const std::optional<AudioEdit>& edit) {
    // The sum is formed in 128 bits, so a large unsigned decode time cannot overflow before it is
    // capped.
    const Int128 presentation =
        std::min<Int128>(Int128{timing.decode_time} + timing.composition_offset, kMax);
    Int128 start = scale_to_frames(presentation, rate, timing.time_scale);
    Int128 n = frames;
    if (decoded)
        n = std::min<Int128>(n, scale_to_frames(timing.duration, rate, timing.time_scale));

    Int128 skip = 0;
    Int128 keep = n;
    if (edit) {
        const Int128 ms = round_to_frames(edit->media_start * rate);
        // Drops the frames before the edit's media start. With ms 2112, start 2048 and n 1024,
        // skip is 64 and keep 960. A packet wholly before the edit has skip equal to n and falls
        // out at the keep check.
        skip = std::clamp<Int128>(ms - start, 0, std::max<Int128>(n, 0));
        keep = n - skip;
        // Shifts from media to timeline position. Continuing the example with a timeline start of
        // 0, the first kept frame lands at 0 - 2112 + 2048 + 64 = 0.
        const Int128 new_start = round_to_frames(edit->timeline_start * rate) - ms + start + skip;
        const Int128 room = round_to_frames(edit->timeline_end * rate) - new_start;
        if (room < 0)
            return std::nullopt;
        // Cuts the tail at the edit's end: an end at frame 48000 and a start at 47500 leave at
        // most 500 frames.
        keep = std::min(keep, room);
        start = new_start;
    }
    if (keep <= 0)
        return std::nullopt;
    return PlacedFrames{saturate(start), static_cast<std::uint64_t>(skip),
                        static_cast<std::uint64_t>(keep)};
}

} // namespace qc::audio
