// The walk over a track's samples in decode order, and random access by index.
#include "checked.hpp"
#include "isobmff/movie.hpp"
#include "parsers.hpp"

#include <algorithm>
#include <limits>

namespace isobmff {
namespace {

constexpr const char* kFewerDurations =
    "The 'stts' box describes fewer samples than the track has.";
constexpr const char* kMissingChunk =
    "The sample table places a sample in a chunk that the chunk offset box does not list.";
constexpr const char* kUncoveredChunk = "The 'stsc' box does not describe the track’s first chunk.";
constexpr const char* kOffsetOverflow = "A sample’s file offset does not fit in 64 bits.";
constexpr const char* kTooManySamples = "The track has more than 4,294,967,295 samples.";

// An empty sample_sizes means that all table samples share constant_sample_size. Otherwise index
// must be below sample_sizes.size(), since no bound is checked here.
std::uint32_t table_sample_size(const SampleTables& t, std::uint32_t index) {
    return t.sample_sizes.empty() ? t.constant_sample_size : t.sample_sizes[index];
}

// All but the index, which counts the table's samples before the fragments' ones.
void copy_fragment_sample(const FragmentSample& from, Sample& out) {
    out.offset = from.offset;
    out.size = from.size;
    out.decode_time = from.decode_time;
    out.duration = from.duration;
    out.composition_offset = from.composition_offset;
    out.description_index = from.description_index;
    out.sync = from.sync;
}

} // namespace

// The sum is taken in 128 bits so that it cannot wrap, then clamped to the signed 64-bit range.
std::int64_t Sample::presentation_time() const {
    return detail::saturate_i64(detail::int128(decode_time) + composition_offset);
}

// Widened before adding, because table and fragment samples together can exceed 32 bits.
// SampleWalk::next() fails in that case rather than reuse an index.
std::uint64_t total_sample_count(const Track& track) {
    return std::uint64_t(track.tables.sample_count) + track.fragment_samples.size();
}

// Takes the latest end over all fragment samples instead of the last one's, so their order does
// not matter. With a table lasting 5000 and fragment samples ending at 7000 and 6000 the result is
// 7000.
std::uint64_t samples_end_time(const Track& track) {
    std::uint64_t end = detail::table_duration(track.tables);
    for (const FragmentSample& s : track.fragment_samples)
        end = std::max(end, s.decode_time + s.duration); // both bounded when stored
    return end;
}

// Only a pointer to the track is kept, so the track must outlive the walk and its tables must not
// change while the walk is in use.
SampleWalk::SampleWalk(const Track& track)
    : track_(&track), table_count_(track.tables.sample_count) {}

// Stores the text so that next() repeats the same failure on later calls instead of going on from
// half-advanced cursors.
qc::Result<bool> SampleWalk::fail_with(std::string text) {
    error_ = std::move(text);
    return qc::fail(error_);
}

// Opens the next chunk that holds samples.
qc::Result<bool> SampleWalk::next_chunk() {
    const SampleTables& t = track_->tables;
    // A loop, because an entry with samples_per_chunk of 0 leaves chunk_left_ at 0 and its chunk
    // has to be passed over.
    while (chunk_left_ == 0) {
        if (chunk_ >= t.chunk_offsets.size())
            return fail_with(kMissingChunk);
        // An entry holds from its first_chunk, counted from 1, until the next entry's, while
        // chunk_ counts from 0. With entries starting at chunks 1 and 3, chunk_ 0 and 1 use the
        // first; at chunk_ 2 the test 3 - 1 <= 2 moves to the second.
        while (stsc_entry_ + 1 < t.sample_to_chunk.size() &&
               t.sample_to_chunk[stsc_entry_ + 1].first_chunk - 1 <= chunk_)
            ++stsc_entry_;
        // The current entry can still start after this chunk: a table whose first entry has
        // first_chunk 2 gives 1 > 0 for chunk_ 0.
        if (t.sample_to_chunk.empty() || t.sample_to_chunk[stsc_entry_].first_chunk - 1 > chunk_)
            return fail_with(kUncoveredChunk);
        const SampleToChunk& e = t.sample_to_chunk[stsc_entry_];
        chunk_left_ = e.samples_per_chunk;
        description_index_ = e.description_index;
        // Samples lie back to back within a chunk, so only the chunk's start is loaded here and
        // next() advances offset_ by each sample's size.
        offset_ = t.chunk_offsets[chunk_];
        ++chunk_;
    }
    return true;
}

// Gives true with out filled, false once the track is exhausted, or a failure. After a failure out
// may be partly written and must not be used.
qc::Result<bool> SampleWalk::next(Sample& out) {
    if (!error_.empty())
        return qc::fail(error_);
    const SampleTables& t = track_->tables;
    if (index_ < table_count_) {
        // Loops past runs with a count of 0. Runs of 2 samples at 1000 and 1 at 500 give the
        // durations 1000, 1000, 500.
        while (stts_left_ == 0) {
            if (stts_run_ >= t.time_to_sample.size())
                return fail_with(kFewerDurations);
            stts_left_ = t.time_to_sample[stts_run_].count;
            stts_delta_ = t.time_to_sample[stts_run_].delta;
            ++stts_run_;
        }
        if (chunk_left_ == 0) {
            if (auto opened = next_chunk(); !opened)
                return opened;
        }
        out.offset = offset_;
        out.size = table_sample_size(t, index_);
        // Advances the cursor to the sample's end. Failing here also means that offset + size fits
        // in 64 bits for each table sample returned.
        if (__builtin_add_overflow(offset_, out.size, &offset_))
            return fail_with(kOffsetOverflow);
        out.decode_time = decode_time_;
        out.duration = stts_delta_;
        decode_time_ += stts_delta_;
        --stts_left_;
        --chunk_left_;
        out.description_index = description_index_;

        // Composition runs have their own cursor because their boundaries need not match those of
        // the duration runs. Running out of them ends the loop without an error.
        while (ctts_left_ == 0 && ctts_run_ < t.composition_offsets.size()) {
            ctts_left_ = t.composition_offsets[ctts_run_].count;
            ctts_offset_ = t.composition_offsets[ctts_run_].offset;
            ++ctts_run_;
        }
        // Samples past the end of a short 'ctts' are presented at their decode time.
        if (ctts_left_ > 0) {
            out.composition_offset = ctts_offset_;
            --ctts_left_;
        } else {
            out.composition_offset = 0;
        }

        // No table means that every sample is a sync sample, whereas a table that is present but
        // empty means that none is.
        if (!t.has_sync_table) {
            out.sync = true;
        } else {
            const std::uint32_t number = index_ + 1;
            const auto& s = t.sync_samples;
            // Sync samples are numbered from 1 and must be in ascending order, as the cursor only
            // moves forward. For the table {1, 31}, index 30 becomes number 31 and matches.
            while (stss_next_ < s.size() && s[stss_next_] < number)
                ++stss_next_;
            out.sync = stss_next_ < s.size() && s[stss_next_] == number;
        }
        out.index = index_++;
        return true;
    }
    // Fragment samples carry their own offsets, times and sync flags, so the table cursors play no
    // part from here on.
    if (fragment_index_ >= track_->fragment_samples.size())
        return false;
    // Stops before index_++ would wrap to 0. At this value 4,294,967,295 samples have already been
    // returned.
    if (index_ == std::numeric_limits<std::uint32_t>::max())
        return fail_with(kTooManySamples);
    copy_fragment_sample(track_->fragment_samples[fragment_index_++], out);
    out.index = index_++;
    return true;
}

// Finds one sample without walk state: each block below scans its own table from the start.
// Reading a whole track in order is cheaper with SampleWalk.
qc::Result<Sample> sample_at(const Track& track, std::uint32_t index) {
    const SampleTables& t = track.tables;
    Sample out;
    out.index = index;
    if (index >= t.sample_count) {
        std::uint64_t f = std::uint64_t(index) - t.sample_count;
        if (f >= track.fragment_samples.size())
            return qc::fail("The track has no sample " + std::to_string(std::uint64_t(index) + 1) +
                            ".");
        copy_fragment_sample(track.fragment_samples[f], out);
        return out;
    }

    // Decode time and duration.
    {
        std::uint64_t first = 0, time = 0;
        bool found = false;
        for (const TimeToSampleRun& run : t.time_to_sample) {
            // With runs of 2 samples at 1000 and 1 at 500, index 2 passes the first run (first 2,
            // time 2000) and stops in the second with decode time 2000 and duration 500.
            if (index < first + run.count) {
                time += (index - first) * std::uint64_t(run.delta);
                out.duration = run.delta;
                found = true;
                break;
            }
            first += run.count;
            time += std::uint64_t(run.count) * run.delta;
        }
        if (!found)
            return qc::fail(kFewerDurations);
        out.decode_time = time;
    }

    // Chunk, offset and description.
    {
        if (t.sample_to_chunk.empty() || t.sample_to_chunk.front().first_chunk != 1)
            return qc::fail(t.chunk_offsets.empty() ? kMissingChunk : kUncoveredChunk);
        std::uint64_t first_sample = 0;
        bool found = false;
        for (std::size_t e = 0; e < t.sample_to_chunk.size() && !found; ++e) {
            const SampleToChunk& entry = t.sample_to_chunk[e];
            std::uint64_t first_chunk = entry.first_chunk - 1;
            std::uint64_t end_chunk = e + 1 < t.sample_to_chunk.size()
                                          ? t.sample_to_chunk[e + 1].first_chunk - 1
                                          : t.chunk_offsets.size();
            // Entries may name chunks beyond the offset table. The clamp keeps the chunk index
            // below in range, and an entry left without chunks ends the search as a missing chunk.
            end_chunk = std::min<std::uint64_t>(end_chunk, t.chunk_offsets.size());
            if (end_chunk <= first_chunk)
                break;
            std::uint64_t samples = (end_chunk - first_chunk) * entry.samples_per_chunk;
            // With 4 samples per chunk in chunks 1 and 2, the entry covers 8 samples; index 6
            // falls in chunk 6 / 4 = 1 at position 6 % 4 = 2. An entry with 0 samples per chunk
            // never passes this test, so the divisions cannot be by zero.
            if (index < first_sample + samples) {
                std::uint64_t within = index - first_sample;
                std::uint64_t chunk = first_chunk + within / entry.samples_per_chunk;
                std::uint64_t position = within % entry.samples_per_chunk;
                std::uint64_t offset = t.chunk_offsets[chunk];
                std::uint64_t chunk_first_sample = index - position;
                if (t.sample_sizes.empty()) {
                    auto skip = detail::checked_mul(t.constant_sample_size, position);
                    auto sum = skip ? detail::checked_add(offset, *skip) : std::nullopt;
                    if (!sum)
                        return qc::fail(kOffsetOverflow);
                    offset = *sum;
                } else {
                    // Sizes differ, so those of the samples before this one in the chunk are added
                    // up one by one.
                    for (std::uint64_t i = chunk_first_sample; i < index; ++i) {
                        auto sum = detail::checked_add(offset, t.sample_sizes[i]);
                        if (!sum)
                            return qc::fail(kOffsetOverflow);
                        offset = *sum;
                    }
                }
                out.offset = offset;
                out.description_index = entry.description_index;
                found = true;
            }
            first_sample += samples;
        }
        if (!found)
            return qc::fail(kMissingChunk);
        out.size = table_sample_size(t, index);
        // The sample's end must fit as well, as in SampleWalk::next().
        if (!detail::checked_add(out.offset, out.size))
            return qc::fail(kOffsetOverflow);
    }

    // Composition offset.
    {
        std::uint64_t first = 0;
        // A sample past the last run is not an error; it keeps the offset that out was created
        // with.
        for (const CompositionOffsetRun& run : t.composition_offsets) {
            if (index < first + run.count) {
                out.composition_offset = run.offset;
                break;
            }
            first += run.count;
        }
    }

    // The binary search needs sync_samples in ascending order. index + 1 turns the index into a
    // sample number and cannot wrap, since index is below sample_count here.
    out.sync = !t.has_sync_table ||
               std::binary_search(t.sync_samples.begin(), t.sync_samples.end(), index + 1);
    return out;
}

} // namespace isobmff
