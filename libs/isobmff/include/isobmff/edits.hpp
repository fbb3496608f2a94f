// Edit lists: how a track's media time maps onto the movie timeline.
//
// Arithmetic. Edit durations are in the movie time scale, media times in the track's media time
// scale, rates in 16.16 fixed point (65,536 = 1.0). Every result is in the track's time base.
// - An edit starts on the timeline at the sum of the segment durations before it; that start is
//   converted with floor(start × media_scale ÷ movie_scale).
// - A normal edit (rate r > 0) shows the media span [media_time, media_time + L), where
//   L = floor(floor(segment_duration × media_scale ÷ movie_scale) × r ÷ 65,536). A sample whose
//   presentation interval [P, P + duration) overlaps that span is shown (a sample of duration 0
//   when media_time ≤ P < media_time + L). Its shown part is clipped to the span and placed at
//   edit start + floor((max(P, media_time) − media_time) × 65,536 ÷ r); its duration is the clipped
//   end converted the same way minus that time. At rate 1.0 this is exact.
// - A dwell edit (rate 0) shows the one sample whose interval holds media_time, at the edit's
//   start, for the whole segment duration (converted as above).
// - An empty edit (media time −1) and an edit of negative rate show nothing.
// - In a movie with fragments, a last normal edit with segment duration 0 lasts to the end of
//   the media: such movies write it when their length is not known as the 'moov' is written.
//   Elsewhere a segment of 0 shows nothing, as in FFmpeg.
// All arithmetic is done in 128-bit integers; results saturate at the limits of int64.
// With a movie or media time scale of 0 nothing is shown.
#pragma once

#include "isobmff/sample_table.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace isobmff {

struct Movie;
struct Track;

enum class EditKind { Empty, Dwell, Normal };

// 'elst' entry.
struct Edit {
    // Segment duration in the movie time scale; kToEndOfMedia for an edit that lasts to the end
    // of the media (the default edit, or see effective_edits).
    std::uint64_t segment_duration = 0;
    std::int64_t media_time = 0;       // media time scale; −1 = empty edit
    std::int32_t media_rate = 0x10000; // 16.16 fixed point: 0x10000 = 1.0, 0 = dwell

    EditKind kind() const {
        if (media_time == -1)
            return EditKind::Empty;
        return media_rate == 0 ? EditKind::Dwell : EditKind::Normal;
    }
};

inline constexpr std::uint64_t kToEndOfMedia = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::int32_t kRateOne = 0x10000;

// Where a sample lands on the movie timeline, in the track's time base.
struct EditPlacement {
    bool shown = false;
    std::int64_t time = 0;
    std::int64_t duration = 0;
};

// Whether edit `index` of `edits` (a track's list in `movie`) lasts to the end of the media: it
// is the last edit, a normal one, of segment duration 0 (or already kToEndOfMedia), and the movie
// has fragments.
bool lasts_to_end_of_media(const Movie& movie, std::span<const Edit> edits, std::size_t index);

// The edits to apply to a track. Edits apply only in a movie with a movie header: without
// one, none. Otherwise the track's own list when it holds at least one edit, with a last edit
// that lasts to the end of the media given the segment duration kToEndOfMedia; else, when both
// the movie and the media time scales are non-zero, one normal edit at rate 1.0 from media
// time 0 that covers the whole track (segment duration kToEndOfMedia); else none. No edits
// means the samples keep their own presentation times.
std::vector<Edit> effective_edits(const Movie& movie, const Track& track);

// One sample through one edit that starts at `edit_start` on the movie timeline (movie units).
EditPlacement map_through_edit(const Edit& edit, std::uint64_t edit_start,
                               std::uint32_t movie_time_scale, std::uint32_t media_time_scale,
                               const Sample& sample);

// One sample through a whole list: the first edit, in list order, that shows it.
EditPlacement map_through_edits(std::span<const Edit> edits, std::uint32_t movie_time_scale,
                                std::uint32_t media_time_scale, const Sample& sample);

} // namespace isobmff
