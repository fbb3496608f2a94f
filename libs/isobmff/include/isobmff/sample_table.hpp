// A track's samples: the raw tables of its 'stbl' box, the samples of movie fragments, and the
// walk that turns both into one list of samples in decode order.
#pragma once

#include <qc/expected.hpp>

#include <cstdint>
#include <vector>

namespace isobmff {

struct Track;

// 'stts' run: `count` samples of `delta` ticks each.
struct TimeToSampleRun {
    std::uint32_t count = 0;
    std::uint32_t delta = 0;
};

// 'ctts' run: `count` samples whose composition offset is `offset` ticks. Version 0 offsets are
// read as signed too, as real files store negative values there.
struct CompositionOffsetRun {
    std::uint32_t count = 0;
    std::int32_t offset = 0;
};

// 'stsc' entry: from chunk `first_chunk` (counted from 1) on, each chunk holds
// `samples_per_chunk` samples described by entry `description_index` (counted from 1).
struct SampleToChunk {
    std::uint32_t first_chunk = 0;
    std::uint32_t samples_per_chunk = 0;
    std::uint32_t description_index = 0;
};

// The tables of 'stbl', kept as compact as they are stored. A missing table is empty.
struct SampleTables {
    std::vector<TimeToSampleRun> time_to_sample;           // 'stts'
    std::vector<CompositionOffsetRun> composition_offsets; // 'ctts'
    bool has_sync_table = false;                           // 'stss' present
    std::vector<std::uint32_t> sync_samples;               // 'stss', counted from 1, ascending
    std::uint32_t sample_count = 0;                        // 'stsz' / 'stz2'
    // 'stsz' constant size (0 when `sample_sizes` lists every sample). For QuickTime PCM entries
    // that declare the nominal size 1 per audio frame this holds the real frame size.
    std::uint32_t constant_sample_size = 0;
    std::vector<std::uint32_t> sample_sizes;    // 'stsz' / 'stz2' per-sample sizes
    std::vector<SampleToChunk> sample_to_chunk; // 'stsc'
    std::vector<std::uint64_t> chunk_offsets;   // 'stco' / 'co64', absolute file offsets
};

// One sample of a movie fragment ('trun' entry), already resolved against 'tfhd' and 'trex'.
struct FragmentSample {
    std::uint64_t offset = 0;
    std::uint64_t decode_time = 0;
    std::uint32_t size = 0;
    std::uint32_t duration = 0;
    std::int32_t composition_offset = 0;
    std::uint32_t description_index = 0; // counted from 1
    bool sync = false;
};

// One sample as the walk yields it.
struct Sample {
    std::uint64_t offset = 0;      // absolute file offset
    std::uint32_t size = 0;        // bytes
    std::uint64_t decode_time = 0; // track time base
    std::uint32_t duration = 0;    // track time base
    std::int32_t composition_offset = 0;
    std::uint32_t index = 0;             // counted from 0 over table then fragment samples
    std::uint32_t description_index = 0; // counted from 1
    bool sync = false; // true for every sample when the track has no sync-sample table

    // decode time + composition offset, saturating at the limits of a signed 64-bit integer.
    std::int64_t presentation_time() const;
};

// Walks a track's samples in decode order: first the sample table's, then the fragment samples
// in the order the file lists them. The track must outlive the walk. Cheap per sample: no
// allocation, constant work per step (besides skipping empty chunks).
//
//     isobmff::SampleWalk walk(track);
//     isobmff::Sample s;
//     for (;;) {
//         auto more = walk.next(s);
//         if (!more) return error(more.error());
//         if (!*more) break;
//         use(s);
//     }
class SampleWalk {
public:
    explicit SampleWalk(const Track& track);

    // Fills `out` and answers true; false at the end; an error text when the tables are
    // inconsistent (then every later call answers the same error).
    qc::Result<bool> next(Sample& out);

private:
    qc::Result<bool> fail_with(std::string text);
    qc::Result<bool> next_chunk();

    const Track* track_;
    std::uint32_t index_ = 0;
    std::uint32_t table_count_ = 0;
    std::size_t fragment_index_ = 0;
    std::size_t stts_run_ = 0;
    std::uint32_t stts_left_ = 0;
    std::uint32_t stts_delta_ = 0;
    std::uint64_t decode_time_ = 0;
    std::size_t ctts_run_ = 0;
    std::uint32_t ctts_left_ = 0;
    std::int32_t ctts_offset_ = 0;
    std::size_t stss_next_ = 0;
    std::size_t chunk_ = 0; // next chunk to open, counted from 0
    std::size_t stsc_entry_ = 0;
    std::uint32_t chunk_left_ = 0;
    std::uint32_t description_index_ = 0;
    std::uint64_t offset_ = 0;
    std::string error_;
};

// The number of samples the walk yields: table samples plus fragment samples.
std::uint64_t total_sample_count(const Track& track);

// Where the track's samples end in its time base: the latest decode time + duration over the
// table samples and the fragment samples; 0 without samples.
std::uint64_t samples_end_time(const Track& track);

// The sample at `index` (counted from 0, table samples then fragment samples), computed from the
// tables without walking from the start of the track sample by sample (cost grows with the
// number of table runs and chunks, not samples). Same errors as the walk, plus one for an index
// past the last sample.
qc::Result<Sample> sample_at(const Track& track, std::uint32_t index);

} // namespace isobmff
