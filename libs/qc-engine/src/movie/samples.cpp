/*
 * Finds the sample for a given time, checks that it lies inside the file and reads its bytes; it
 * also turns format codes into text and PCM channel descriptions into layouts. read_track_sample
 * ties the first part together: find_sample_at searches the sample table and then the movie
 * fragments, and read_sample_data checks the location before it sizes the buffer and reads.
 * Samples from the table, the fragments and the sequential walk are all handed on as
 * SampleLocation. Sums of offsets, sizes and times are saturated so that extreme values cannot
 * wrap past a comparison.
 */
#include "qc/movie_samples.hpp"

#include "text/unicode.hpp"

#include <limits>
#include <optional>

namespace qc {
namespace {

constexpr const char* kInvalidSampleTable = "The track has an invalid sample table.";

// Indexes start at 0 and messages at 1. Widening to 64 bits first keeps the largest 32-bit index
// from showing as sample 0.
std::string bounds_message(const SampleLocation& sample) {
    return "Sample " + std::to_string(std::uint64_t{sample.index} + 1) +
           " points outside the movie or exceeds the packet size limit.";
}

// The media lives in another file when the sample's description names a data reference that is
// not self-contained.
bool media_elsewhere(const isobmff::Track& track, const SampleLocation& sample) {
    if (track.data_references.empty())
        return false;
    // Description indexes start at 1, and 0 is taken as the first entry. An index outside its
    // table counts as media in this file.
    const std::uint32_t description = sample.descriptionIndex == 0 ? 1 : sample.descriptionIndex;
    if (description > track.sample_entries.size())
        return false;
    const std::uint16_t reference = track.sample_entries[description - 1].data_reference_index;
    if (reference < 1 || reference > track.data_references.size())
        return false;
    return !track.data_references[reference - 1].self_contained();
}

// Testing a against max - b finds the overflow without causing it. A wrapped sum would be small
// and could pass the file length check.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// The candidate of the decode-time table: the sample whose run covers `ticks`, else the last one.
Result<std::optional<std::uint32_t>> table_candidate(const isobmff::Track& track,
                                                     std::uint64_t ticks) {
    const std::uint32_t total = track.tables.sample_count;
    if (total == 0)
        return std::optional<std::uint32_t>{};
    std::uint64_t start = 0;
    std::uint32_t counted = 0;
    std::optional<std::uint32_t> candidate;
    for (const auto& run : track.tables.time_to_sample) {
        if (counted >= total)
            break;
        // Cuts the run to the samples still expected, so the candidate stays below total: with 5
        // samples and runs of 3 and 10, the second counts as 2.
        const std::uint32_t count = std::min(run.count, total - counted);
        if (count == 0)
            continue;
        std::uint64_t steps = 0; // (ticks − start) ÷ delta; "infinite" for a delta of 0
        bool within = false;
        if (ticks < start) {
            within = true;
        } else if (run.delta != 0) {
            // With 3 samples of delta 10 from 0, tick 25 gives step 2, inside the run. Tick 45
            // gives step 4, outside it, so the search goes on from 30 with sample 2 as candidate.
            steps = (ticks - start) / run.delta;
            within = steps < count;
        }
        // A run with delta 0 takes up no time: its first sample becomes the candidate and the
        // search moves on.
        const std::uint64_t k =
            ticks < start || run.delta == 0 ? 0 : std::min<std::uint64_t>(steps, count - 1);
        candidate = counted + static_cast<std::uint32_t>(k);
        if (within)
            break;
        start = saturating_add(start, std::uint64_t{count} * run.delta);
        counted += count;
    }
    // The table promises samples but no run supplied one.
    if (!candidate)
        return fail(kInvalidSampleTable);
    return candidate;
}

} // namespace

std::int64_t SampleLocation::presentation_time() const {
    __extension__ typedef __int128 i128;
    // Added in 128 bits so that neither a very large decode time nor a negative offset can wrap
    // before the clamp.
    const i128 time = static_cast<i128>(decodeTime) + compositionOffset;
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    return time > max ? max : static_cast<std::int64_t>(time);
}

// The values are matched by position, so this list has to follow the member order of
// SampleLocation.
SampleLocation to_sample_location(const isobmff::Sample& s) {
    return {s.offset,
            s.decode_time,
            s.index,
            s.size,
            s.duration,
            s.description_index,
            s.composition_offset,
            s.sync};
}

// The table's sample is returned at once if it lasts beyond ticks. Otherwise the fragments are
// scanned and the two results compared. Times in gaps or past the end still get a sample; the call
// fails only for an invalid table or a track with no samples.
Result<SampleLocation> find_sample_at(const isobmff::Track& track, std::uint64_t ticks) {
    auto index = table_candidate(track, ticks);
    if (!index)
        return fail(index.error());
    std::optional<SampleLocation> candidate;
    // Empty when the table has no samples, as in a fully fragmented movie; the fragments then
    // decide alone.
    if (*index) {
        auto sample = isobmff::sample_at(track, **index);
        if (!sample || sample->index >= track.tables.sample_count)
            return fail(kInvalidSampleTable);
        candidate = to_sample_location(*sample);
        if (ticks < saturating_add(candidate->decodeTime, candidate->duration))
            return *candidate;
    }

    // Movie-fragment samples: the latest start at or before `ticks` (the later one on ties), and
    // the earliest start overall for a time before everything.
    const auto& fragments = track.fragment_samples;
    std::optional<std::size_t> latest;
    std::optional<std::size_t> earliest;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        const auto dt = fragments[i].decode_time;
        if (dt <= ticks && (!latest || dt >= fragments[*latest].decode_time))
            latest = i;
        if (!earliest || dt < fragments[*earliest].decode_time)
            earliest = i;
    }
    const auto fragment_location = [&](std::size_t i) {
        const auto& f = fragments[i];
        // Fragment samples are numbered on from the table: after 100 table samples, the first
        // fragment sample has index 100.
        return SampleLocation{f.offset,
                              f.decode_time,
                              static_cast<std::uint32_t>(track.tables.sample_count + i),
                              f.size,
                              f.duration,
                              f.description_index,
                              f.composition_offset,
                              f.sync};
    };
    if (latest) {
        const auto dt = fragments[*latest].decode_time;
        // The later start wins, and the table wins a tie. With a table sample at 90 lasting 10 and
        // tick 150, a fragment at 120 is chosen over it, but one at 80 is not.
        if (!candidate || ticks < candidate->decodeTime || dt > candidate->decodeTime)
            return fragment_location(*latest);
        return *candidate;
    }
    // All fragments start after ticks, so the time lies in the gap behind the table's sample, and
    // that sample is kept.
    if (candidate && ticks >= candidate->decodeTime)
        return *candidate;
    if (earliest)
        return fragment_location(*earliest);
    if (candidate)
        return *candidate;
    return fail("The track contains no samples.");
}

// A sample that ends exactly at the file length passes. Media in another file is refused too,
// since its offsets do not refer to this one.
Result<void> check_sample_bounds(const isobmff::Track& track, const SampleLocation& sample,
                                 std::uint64_t file_length) {
    if (media_elsewhere(track, sample) || sample.size > kPacketSizeLimit ||
        file_length < saturating_add(sample.offset, sample.size))
        return fail(bounds_message(sample));
    return {};
}

// Stops at the first sample that runs past the end of the file. A walk that breaks off with an
// error counts as success here, and neither the packet size limit nor the data reference is
// tested.
Result<void> check_track_extents(const isobmff::Track& track, std::uint64_t file_length) {
    isobmff::SampleWalk walk(track);
    isobmff::Sample sample;
    for (;;) {
        auto more = walk.next(sample);
        if (!more || !*more)
            return {};
        if (file_length < saturating_add(sample.offset, sample.size))
            return fail(bounds_message(to_sample_location(sample)));
    }
}

Result<void> read_sample_data(const isobmff::Track& track, const platform::ReadOnlyFile& file,
                              const SampleLocation& sample, std::uint64_t file_length,
                              std::vector<std::uint8_t>& buffer) {
    if (auto ok = check_sample_bounds(track, sample, file_length); !ok)
        return ok;
    // Comes after the bounds check, which caps the allocation at kPacketSizeLimit. The buffer can
    // be reused between calls, and it is left untouched if the check fails.
    buffer.resize(sample.size);
    if (auto read = file.read_at(sample.offset, buffer); !read)
        return fail("Reading sample " + std::to_string(std::uint64_t{sample.index} + 1) + ": " +
                    read.error());
    return {};
}

Result<TrackSample> read_track_sample(const isobmff::Track& track,
                                      const platform::ReadOnlyFile& file, std::int64_t ticks) {
    // Times before zero are looked up as 0.
    auto location = find_sample_at(track, ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks));
    if (!location)
        return fail(location.error());
    auto length = file.size();
    if (!length)
        return fail(length.error());
    TrackSample sample{*location, {}};
    if (auto read = read_sample_data(track, file, *location, *length, sample.bytes); !read)
        return fail(read.error());
    return sample;
}

// False marks the end of the track, an error a failed walk. In both cases out keeps its previous
// value.
Result<bool> TrackSamples::next(SampleLocation& out) {
    auto more = walk_.next(sample_);
    if (!more)
        return fail(more.error());
    if (*more)
        out = to_sample_location(sample_);
    return *more;
}

std::string fourcc_text(isobmff::FourCC code) {
    const auto bytes = code.bytes();
    const std::string raw(bytes.begin(), bytes.end());
    std::string valid = text::to_valid_utf8(raw);
    // The view must point into valid, because the two data pointers are subtracted below. For " ab
    // " the offset is 1 and the trimmed length 2, so three characters are kept: " ab".
    const std::string_view trimmed = text::trim_white_space(valid);
    // Only trailing white space goes; leading bytes stay as they are.
    return valid.substr(0,
                        static_cast<std::size_t>(trimmed.data() - valid.data()) + trimmed.size());
}

// The declared channel count has the last word: a named layout is returned only if it has that
// many channels, and otherwise the result is unknown with the declared count.
AudioLayout pcm_channel_layout(const isobmff::SoundEntry& sound) {
    using K = AudioLayout::Kind;
    const std::uint16_t declared = sound.channel_count;
    // A stereo tag on an entry that declares 6 channels gives unknown(6).
    const auto checked = [declared](K kind) {
        const AudioLayout layout(kind);
        return layout.channel_count() == declared ? layout : AudioLayout::unknown(declared);
    };
    if (!sound.chan) {
        // One or two channels are given the usual meaning only if no chnl box is present to say
        // otherwise.
        if (!sound.has_chnl && declared == 1)
            return AudioLayout(K::Mono);
        if (!sound.has_chnl && declared == 2)
            return AudioLayout(K::Stereo);
        return AudioLayout::unknown(declared);
    }
    constexpr std::uint32_t kUseBitmap = 65536;
    const std::uint32_t tag = sound.chan->layout_tag;
    const std::uint32_t bitmap = sound.chan->bitmap;
    // Tested apart from the switch because this bitmap has a layout of its own. With another
    // channel count it falls through the switch to unknown.
    if (tag == kUseBitmap && bitmap == 1599 && declared == 8)
        return AudioLayout(K::Surround7_1SurroundFirst);
    switch (tag) {
    case 6553601:
        return checked(K::Mono);
    case 6619138:
        return checked(K::Stereo);
    case 7405571:
        return checked(K::Surround3_0);
    case 7536644:
        return checked(K::Surround4_0);
    case 7667717:
        return checked(K::Surround5_0);
    case 7929862:
        return checked(K::Surround5_1);
    case 8388616:
        return checked(K::Surround7_1);
    case kUseBitmap:
        // The bitmap is consulted only under this tag. Two different bitmaps are accepted for 5.1,
        // and one not listed ends as unknown.
        if (bitmap == 3)
            return checked(K::Stereo);
        if (bitmap == 4)
            return checked(K::Mono);
        if (bitmap == 63 || bitmap == 1551)
            return checked(K::Surround5_1);
        break;
    default:
        break;
    }
    return AudioLayout::unknown(declared);
}

} // namespace qc
