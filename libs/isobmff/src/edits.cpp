// Edit lists: reading 'elst' and placing samples on the movie timeline.
#include "byte_reader.hpp"
#include "checked.hpp"
#include "parsers.hpp"

namespace isobmff {

namespace detail {

// One ok() check covers the whole 8-byte header. The loop needs none, because the count is checked
// against the remaining bytes first.
qc::Result<std::vector<Edit>> parse_edit_list(const Box& elst) {
    ByteReader r(elst.payload);
    std::uint8_t version = r.u8();
    r.skip(3);
    std::uint32_t count = r.u32();
    if (!r.ok())
        return qc::fail(truncated(elst.type));
    if (version > 1)
        return qc::fail(unsupported_version(elst.type, version));
    // Version 1 stores 8 + 8 + 4 bytes per entry, version 0 stores 4 + 4 + 4.
    const std::uint64_t entry_bytes = version == 1 ? 20 : 12;
    if (std::uint64_t(count) * entry_bytes > r.remaining())
        return qc::fail("The 'elst' box declares " + std::to_string(count) +
                        " entries but holds room for " +
                        std::to_string(r.remaining() / entry_bytes) + ".");
    std::vector<Edit> edits(count);
    for (Edit& e : edits) {
        if (version == 1) {
            e.segment_duration = r.u64();
            e.media_time = static_cast<std::int64_t>(r.u64());
        } else {
            e.segment_duration = r.u32();
            // The cast to 32 signed bits comes before widening, so 0xFFFFFFFF becomes -1 and not
            // 4,294,967,295.
            e.media_time = static_cast<std::int32_t>(r.u32());
        }
        e.media_rate = static_cast<std::int32_t>(r.u32());
    }
    return edits;
}

} // namespace detail

using detail::int128;

// Only a Normal edit in last place qualifies. A zero duration counts as open-ended only in a
// fragmented movie; elsewhere it stays a segment of no length.
bool lasts_to_end_of_media(const Movie& movie, std::span<const Edit> edits, std::size_t index) {
    if (index + 1 != edits.size() || edits[index].kind() != EditKind::Normal)
        return false;
    const std::uint64_t duration = edits[index].segment_duration;
    return duration == kToEndOfMedia || (duration == 0 && is_fragmented(movie));
}

// Gives the edits to map samples with. A stored list is copied so that an open-ended last edit can
// be rewritten to kToEndOfMedia, the value the mapping tests for. A missing or empty list becomes
// one edit that plays the media from time 0 at normal rate, provided both time scales are
// non-zero.
std::vector<Edit> effective_edits(const Movie& movie, const Track& track) {
    if (!movie.has_movie_header)
        return {};
    if (track.has_edit_list && !track.edits.empty()) {
        std::vector<Edit> edits = track.edits;
        if (lasts_to_end_of_media(movie, edits, edits.size() - 1))
            edits.back().segment_duration = kToEndOfMedia;
        return edits;
    }
    if (movie.time_scale == 0 || track.media_time_scale == 0)
        return {};
    return {Edit{kToEndOfMedia, 0, kRateOne}};
}

// Takes edit_start in movie ticks but answers in media ticks, clipping the sample to the part the
// edit shows.
EditPlacement map_through_edit(const Edit& edit, std::uint64_t edit_start,
                               std::uint32_t movie_time_scale, std::uint32_t media_time_scale,
                               const Sample& sample) {
    if (movie_time_scale == 0 || media_time_scale == 0)
        return {};
    const EditKind kind = edit.kind();
    if (kind == EditKind::Empty || edit.media_rate < 0)
        return {};
    // The product can need 96 bits, hence the 128-bit type. With scales 600 and 24,000, an edit
    // start of 300 becomes 12,000.
    const int128 start = int128(edit_start) * media_time_scale / movie_time_scale;
    const int128 converted = int128(edit.segment_duration) * media_time_scale / movie_time_scale;
    // A segment beyond 2^90 ticks outlasts any 64-bit time: it is treated as endless.
    const bool unbounded = edit.segment_duration == kToEndOfMedia || converted >= (int128(1) << 90);
    // Staying below 2^90 leaves room to multiply by a 32-bit rate. The 0 is a placeholder: each
    // result that depends on the segment length tests unbounded first.
    const int128 segment = unbounded ? 0 : converted;
    const int128 p = sample.presentation_time();
    const int128 end = p + sample.duration;
    const int128 mt = edit.media_time;

    // One media instant is held for the whole segment, so the sample covering it gets the
    // segment's length, not its own. The half-open test keeps a sample that ends exactly at that
    // instant from matching.
    if (kind == EditKind::Dwell) {
        bool holds = sample.duration == 0 ? p == mt : (p <= mt && mt < end);
        if (!holds)
            return {};
        return {true, detail::saturate_i64(start),
                unbounded ? std::numeric_limits<std::int64_t>::max()
                          : detail::saturate_i64(segment)};
    }

    // The rate is 16.16 fixed point: at 0x8000 (one half), a segment of 48,000 ticks covers 24,000
    // media ticks.
    const int128 rate = edit.media_rate;
    // Media span shown: [mt, span_end); unbounded spans have no end.
    const int128 span_end = mt + segment * rate / 0x10000;
    if (!unbounded && span_end <= mt)
        return {};
    bool shown;
    // A sample without duration has end equal to p, so the overlap test below would drop one lying
    // exactly at mt.
    if (sample.duration == 0)
        shown = mt <= p && (unbounded || p < span_end);
    else
        shown = end > mt && (unbounded || p < span_end);
    if (!shown)
        return {};
    const int128 a = p > mt ? p : mt;
    const int128 b = (unbounded || end < span_end) ? end : span_end;
    // Both ends are rounded by the same formula and then subtracted, so adjoining samples meet
    // without gaps or overlaps. With start 1,000, mt 500 and double rate, a sample from 400 to 700
    // is clipped to 500–700 and placed at 1,000 for 100 ticks.
    const int128 time = start + detail::floor_div((a - mt) * 0x10000, rate);
    const int128 time_end = start + detail::floor_div((b - mt) * 0x10000, rate);
    return {true, detail::saturate_i64(time), detail::saturate_i64(time_end - time)};
}

// Returns the first placement only, even if a later edit shows the sample again.
EditPlacement map_through_edits(std::span<const Edit> edits, std::uint32_t movie_time_scale,
                                std::uint32_t media_time_scale, const Sample& sample) {
    std::uint64_t edit_start = 0;
    for (const Edit& edit : edits) {
        EditPlacement placed =
            map_through_edit(edit, edit_start, movie_time_scale, media_time_scale, sample);
        if (placed.shown)
            return placed;
        // No later edit can begin after an endless one.
        if (edit.segment_duration == kToEndOfMedia)
            break;
        // The start moves on past edits that did not show the sample too, so an empty edit delays
        // those after it.
        auto next = detail::checked_add(edit_start, edit.segment_duration);
        if (!next)
            break;
        edit_start = *next;
    }
    return {};
}

} // namespace isobmff
