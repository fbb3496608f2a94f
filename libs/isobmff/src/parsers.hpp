// The box parsers behind `parse`, one file per concern.
#pragma once

#include "box.hpp"
#include "isobmff/movie.hpp"

#include <map>

namespace isobmff::detail {

// sample_tables.cpp: the tables of 'stbl' (everything but 'stsd').
qc::Result<void> parse_sample_tables(const std::vector<Box>& stbl_children, SampleTables& tables);
// The total duration of the table samples (sum of 'stts' over the sample count).
std::uint64_t table_duration(const SampleTables& tables);

// sample_entries.cpp: 'stsd'.
qc::Result<std::vector<SampleEntry>> parse_sample_descriptions(const Box& stsd, FourCC handler,
                                                               int depth);

// edits.cpp: 'elst'.
qc::Result<std::vector<Edit>> parse_edit_list(const Box& elst);

// fragments.cpp: 'mvex' ('trex' defaults, 'mehd') and one 'moof'.
struct TrackExtends {
    std::uint32_t description_index = 1;
    std::uint32_t duration = 0;
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
};
struct FragmentState {
    std::map<std::uint32_t, TrackExtends> defaults; // by track ID
    std::map<std::uint32_t, std::size_t> track_by_id;
    // Decode time where each track's next fragment starts when it has no 'tfdt'.
    std::map<std::uint32_t, std::uint64_t> next_decode_time;
    std::uint64_t file_size = 0;
};
// 'mvex': the 'trex' defaults into `state`, the 'mehd' duration into `movie`.
qc::Result<void> parse_movie_extends(const Box& mvex, int depth, FragmentState& state,
                                     Movie& movie);
qc::Result<void> parse_movie_fragment(const Box& moof, FragmentState& state,
                                      std::vector<Track>& tracks);

// stream_parameters.cpp
StreamParameters derive_stream_parameters(const Track& track);

} // namespace isobmff::detail
