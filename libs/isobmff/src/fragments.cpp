// Movie fragments: 'mvex' ('trex' defaults, 'mehd' duration) and the samples of each
// 'moof'/'traf'/'trun'.
#include "byte_reader.hpp"
#include "checked.hpp"
#include "parsers.hpp"

namespace isobmff::detail {
namespace {

// 'tfhd' flags.
constexpr std::uint32_t kBaseDataOffset = 0x1;
// The optional 'tfhd' fields are present only when their flag is set, and they follow the track ID
// in the ascending order of these flag values.
constexpr std::uint32_t kDescriptionIndex = 0x2;
constexpr std::uint32_t kDefaultDuration = 0x8;
constexpr std::uint32_t kDefaultSize = 0x10;
constexpr std::uint32_t kDefaultFlags = 0x20;
// Matters only when kBaseDataOffset is clear, because an explicit base offset wins.
constexpr std::uint32_t kDefaultBaseIsMoof = 0x20000;
// 'trun' flags.
constexpr std::uint32_t kDataOffset = 0x1;
// Replaces the flags of a run's first sample, unless kSampleFlags gives each sample its own.
constexpr std::uint32_t kFirstSampleFlags = 0x4;
constexpr std::uint32_t kSampleDuration = 0x100;
constexpr std::uint32_t kSampleSize = 0x200;
constexpr std::uint32_t kSampleFlags = 0x400;
constexpr std::uint32_t kSampleCompositionOffset = 0x800;
// Sample flags: sample_is_non_sync_sample.
constexpr std::uint32_t kNonSync = 0x10000;

// A 'tfhd' box after resolution: `base_offset` is an absolute file position, and `defaults`
// already merges the track's 'trex' values with the overrides of this fragment.
struct FragmentHeader {
    std::uint32_t track_id = 0;
    std::uint64_t base_offset = 0;
    TrackExtends defaults;
};

// Starts from the 'trex' defaults of the track and overwrites those the box carries. The reader
// moves forward through optional fields, so the order of the `if`s is the file layout and must
// stay. With flags 0x20008 and a value of 512, the duration becomes 512, size and flags stay as
// 'trex' gave them, and the base is `moof_offset`.
qc::Result<FragmentHeader> parse_tfhd(const Box& box, const FragmentState& state,
                                      std::uint64_t moof_offset, std::uint64_t implicit_offset) {
    ByteReader r(box.payload);
    r.skip(1);
    std::uint32_t flags = r.u24();
    FragmentHeader h;
    h.track_id = r.u32();
    if (!r.ok())
        return qc::fail(truncated(box.type));
    // A track without a 'trex' keeps the initial values of TrackExtends: description 1 and zeros.
    auto found = state.defaults.find(h.track_id);
    if (found != state.defaults.end())
        h.defaults = found->second;
    if (flags & kBaseDataOffset)
        h.base_offset = r.u64();
    else
        h.base_offset = (flags & kDefaultBaseIsMoof) ? moof_offset : implicit_offset;
    if (flags & kDescriptionIndex)
        h.defaults.description_index = r.u32();
    if (flags & kDefaultDuration)
        h.defaults.duration = r.u32();
    if (flags & kDefaultSize)
        h.defaults.size = r.u32();
    if (flags & kDefaultFlags)
        h.defaults.flags = r.u32();
    if (!r.ok())
        return qc::fail(truncated(box.type));
    return h;
}

// Gives the decode time of the fragment's first sample, in 32 bits for version 0 and 64 bits for
// version 1. Other versions fail before a width is chosen for them.
qc::Result<std::uint64_t> parse_tfdt(const Box& box) {
    ByteReader r(box.payload);
    std::uint8_t version = r.u8();
    r.skip(3);
    if (version > 1)
        return qc::fail(unsupported_version(box.type, version));
    std::uint64_t time = version == 1 ? r.u64() : r.u32();
    if (!r.ok())
        return qc::fail(truncated(box.type));
    return time;
}

// 'mehd': version 0 holds 32 bits, version 1 64 bits. A box that cannot be read, or says 0, is
// left out: the movie's samples still tell its length.
std::optional<std::uint64_t> parse_mehd(const Box& box) {
    ByteReader r(box.payload);
    std::uint8_t version = r.u8();
    r.skip(3);
    std::uint64_t duration = version == 1 ? r.u64() : r.u32();
    if (!r.ok() || version > 1 || duration == 0)
        return std::nullopt;
    return duration;
}

} // namespace

// Marks the movie as having 'mvex' even if no 'trex' follows, which is_fragmented relies on. The
// first 'mehd' that yields a duration is kept; one that parse_mehd turns down leaves the field
// empty, so a later one may still fill it.
qc::Result<void> parse_movie_extends(const Box& mvex, int depth, FragmentState& state,
                                     Movie& movie) {
    auto boxes = children(mvex.type, mvex.payload, mvex.offset + mvex.header, depth + 1);
    if (!boxes)
        return qc::fail(boxes.error());
    movie.has_movie_extends = true;
    for (const Box& b : *boxes) {
        if (b.type == FourCC("mehd") && !movie.fragment_duration)
            movie.fragment_duration = parse_mehd(b);
        if (b.type != FourCC("trex"))
            continue;
        ByteReader r(b.payload);
        r.skip(4);
        std::uint32_t id = r.u32();
        TrackExtends t;
        t.description_index = r.u32();
        t.duration = r.u32();
        t.size = r.u32();
        t.flags = r.u32();
        if (!r.ok())
            return qc::fail(truncated(b.type));
        // A repeated 'trex' for the same track replaces the earlier one.
        state.defaults[id] = t;
    }
    return {};
}

// Appends the samples of one 'moof' to their tracks. `state` must already hold the track indexes,
// the 'trex' defaults and the starting decode times, and fragments must come in file order,
// because each one continues from the times the previous one left. On failure, samples appended so
// far stay in `tracks`.
qc::Result<void> parse_movie_fragment(const Box& moof, FragmentState& state,
                                      std::vector<Track>& tracks) {
    auto boxes = children(moof.type, moof.payload, moof.offset + moof.header, 1);
    if (!boxes)
        return qc::fail(boxes.error());
    // Lives outside the 'traf' loop on purpose: the first 'traf' without an explicit base starts
    // at the 'moof', and a later one starts where the last run of the preceding ones ended.
    std::uint64_t implicit_offset = moof.offset;
    for (const Box& traf : *boxes) {
        if (traf.type != FourCC("traf"))
            continue;
        auto parts = children(traf.type, traf.payload, traf.offset + traf.header, 2);
        if (!parts)
            return qc::fail(parts.error());
        auto tfhd_box = unique_child(traf.type, *parts, FourCC("tfhd"));
        if (!tfhd_box)
            return qc::fail(tfhd_box.error());
        if (!*tfhd_box)
            return qc::fail(missing_child(traf.type, FourCC("tfhd")));
        auto tfhd = parse_tfhd(**tfhd_box, state, moof.offset, implicit_offset);
        if (!tfhd)
            return qc::fail(tfhd.error());
        auto track_at = state.track_by_id.find(tfhd->track_id);
        if (track_at == state.track_by_id.end())
            return qc::fail("A 'traf' box refers to track " + std::to_string(tfhd->track_id) +
                            ", which the movie does not have.");
        Track& track = tracks[track_at->second];
        auto tfdt_box = unique_child(traf.type, *parts, FourCC("tfdt"));
        if (!tfdt_box)
            return qc::fail(tfdt_box.error());
        // The time carried over from the track's previous fragment, or from its table samples; a
        // 'tfdt' replaces it.
        std::uint64_t decode_time = state.next_decode_time[tfhd->track_id];
        if (*tfdt_box) {
            auto t = parse_tfdt(**tfdt_box);
            if (!t)
                return qc::fail(t.error());
            decode_time = *t;
        }

        std::uint64_t data_end = tfhd->base_offset;
        for (const Box& b : *parts) {
            if (b.type != FourCC("trun"))
                continue;
            ByteReader r(b.payload);
            std::uint8_t version = r.u8();
            std::uint32_t flags = r.u24();
            std::uint32_t count = r.u32();
            // The offset is signed on disk: 0xFFFFFFF8 means 8 bytes before the base, so it goes
            // through int32 before it is widened.
            std::int64_t data_offset = 0;
            if (flags & kDataOffset)
                data_offset = static_cast<std::int32_t>(r.u32());
            std::optional<std::uint32_t> first_flags;
            if (flags & kFirstSampleFlags)
                first_flags = r.u32();
            if (!r.ok())
                return qc::fail(truncated(b.type));
            if (version > 1)
                return qc::fail(unsupported_version(b.type, version));
            // Each per-sample field takes 4 bytes. With duration and size present a record is 8
            // bytes, so 10 samples need 80. Checking this up front is what lets the sample loop
            // read without testing the reader. With no fields the record is 0 and this test passes
            // for whatever count is declared.
            const std::uint64_t record =
                4 * (bool(flags & kSampleDuration) + bool(flags & kSampleSize) +
                     bool(flags & kSampleFlags) + bool(flags & kSampleCompositionOffset));
            if (std::uint64_t(count) * record > r.remaining())
                return qc::fail("The 'trun' box declares " + std::to_string(count) +
                                " samples but holds room for " +
                                std::to_string(record ? r.remaining() / record : 0) + ".");
            // Every sample takes at least one byte of media data, so a run cannot hold more
            // samples than the file has bytes; this bounds what a run without per-sample fields
            // can make us store.
            if (count > state.file_size)
                return qc::fail("The 'trun' box declares " + std::to_string(count) +
                                " samples, more than the file could hold.");
            // Counts what earlier fragments added to this track, and comes before `reserve` so
            // that the declared count cannot drive the allocation past the limit.
            if (track.fragment_samples.size() + std::uint64_t(count) > kMaxFragmentSamples)
                return qc::fail("The track has more than " + std::to_string(kMaxFragmentSamples) +
                                " fragment samples, which is not supported.");

            // Without its own data offset a run follows the previous run of this fragment, or
            // starts at the fragment's base.
            std::uint64_t offset = data_end;
            if (flags & kDataOffset) {
                // Counted from the fragment's base, not from the previous run: base 1000 and
                // offset 200 give 1200 even if that run ended at 5000. In 128 bits neither a
                // negative offset nor a large base can wrap before the range test.
                int128 o = int128(tfhd->base_offset) + data_offset;
                if (o < 0 || o > int128(std::numeric_limits<std::uint64_t>::max()))
                    return qc::fail("The 'trun' box has a data offset outside the file.");
                offset = std::uint64_t(o);
            }

            track.fragment_samples.reserve(track.fragment_samples.size() + count);
            // The reads below follow the record layout: duration, size, flags, composition offset.
            // Swapping two of them would misread the fields.
            for (std::uint32_t i = 0; i < count; ++i) {
                FragmentSample s;
                s.duration = (flags & kSampleDuration) ? r.u32() : tfhd->defaults.duration;
                s.size = (flags & kSampleSize) ? r.u32() : tfhd->defaults.size;
                // The sample's own flags come first, then the run's first-sample flags for sample
                // 0, then the fragment's default.
                std::uint32_t sample_flags = (flags & kSampleFlags)    ? r.u32()
                                             : (i == 0 && first_flags) ? *first_flags
                                                                       : tfhd->defaults.flags;
                s.composition_offset =
                    (flags & kSampleCompositionOffset) ? static_cast<std::int32_t>(r.u32()) : 0;
                s.sync = (sample_flags & kNonSync) == 0;
                s.description_index = tfhd->defaults.description_index;
                s.offset = offset;
                s.decode_time = decode_time;
                // The end of the sample has to fit in 64 bits too, since it is the start of the
                // next one. Starting at offset 1200, sizes 100 and 50 place samples at 1200 and
                // 1300 and leave 1350.
                auto next_offset = checked_add(offset, s.size);
                auto next_time = checked_add(decode_time, s.duration);
                if (!next_offset || !next_time)
                    return qc::fail("The 'trun' box places samples beyond 64-bit limits.");
                offset = *next_offset;
                decode_time = *next_time;
                track.fragment_samples.push_back(s);
            }
            // `data_end` serves the next run of this 'traf', `implicit_offset` the next 'traf' of
            // this 'moof'.
            data_end = offset;
            implicit_offset = offset;
        }
        // Stored after the last run, so the track's next 'traf', in this 'moof' or a later one,
        // carries on from here.
        state.next_decode_time[tfhd->track_id] = decode_time;
    }
    return {};
}

} // namespace isobmff::detail
