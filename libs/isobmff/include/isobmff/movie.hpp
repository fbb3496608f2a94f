// Opening a QuickTime or MP4 file: the movie, its tracks and what each track's stream is.
//
//     auto movie = isobmff::open_file("clip.mov");
//     if (!movie) return movie.error();          // an English sentence naming the box
//     for (const isobmff::Track& t : movie->tracks) ...
//
// Opening reads boxes only, never sample data: 'mdat' and other unknown top-level boxes are
// skipped by offset, so the 'moov' box may sit at the end. Every size, count and offset is
// checked against the bytes that hold it before anything is allocated. Errors say whether the
// file is malformed ("… is truncated.", "… is larger than …") or uses something this reader does
// not support ("… is not supported.").
#pragma once

#include "isobmff/edits.hpp"
#include "isobmff/fourcc.hpp"
#include "isobmff/sample_entry.hpp"
#include "isobmff/sample_table.hpp"
#include "isobmff/stream.hpp"

#include <qc/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace isobmff {

// 'tref' entry: references of one type ('tmcd', 'chap', …) to other tracks by their IDs.
struct TrackReference {
    FourCC type;
    std::vector<std::uint32_t> track_ids;
};

// 'dref' entry ('url ', 'alis', …). Flag bit 0 set: the media is in this file.
struct DataReference {
    FourCC type;
    std::uint32_t flags = 0;
    bool self_contained() const { return (flags & 1) != 0; }
};

struct Track {
    // 'tkhd'
    std::uint32_t id = 0;
    std::uint32_t flags = 0; // 24 bits: bit 0 enabled, bit 1 in movie
    bool enabled() const { return (flags & 1) != 0; }
    bool in_movie() const { return (flags & 2) != 0; }

    std::vector<TrackReference> references; // 'tref'

    // 'edts'/'elst'. `has_edit_list` tells an empty list apart from no list.
    bool has_edit_list = false;
    std::vector<Edit> edits;

    // 'mdhd'
    std::uint32_t media_time_scale = 0;
    std::uint64_t media_duration = 0;

    FourCC handler_type; // 'hdlr' of 'mdia': 'vide', 'soun', 'tmcd', …

    std::vector<DataReference> data_references; // 'dinf'/'dref'
    std::vector<SampleEntry> sample_entries;    // 'stsd'
    SampleTables tables;                        // 'stbl'
    // Samples of movie fragments ('moof'/'traf'/'trun') for this track, in file order.
    std::vector<FragmentSample> fragment_samples;

    // What the stream is, derived from all of the above.
    StreamParameters stream;

    const SampleEntry* first_sample_entry() const {
        return sample_entries.empty() ? nullptr : &sample_entries.front();
    }
};

struct Movie {
    std::optional<FourCC> brand;           // 'ftyp' major brand; absent without 'ftyp'
    bool has_movie_header = false;         // 'mvhd' present
    std::optional<std::uint64_t> duration; // 'mvhd', movie time scale; absent without 'mvhd'
    std::uint32_t time_scale = 0;          // 'mvhd'
    std::vector<Track> tracks;             // every 'trak' in file order; position = track index
    // 'mvex' present: the movie goes on in movie fragments, so its 'moov' may have been written
    // before its length was known.
    bool has_movie_extends = false;
    // 'mehd' of 'mvex': the whole movie's length in the movie time scale; absent without the box
    // or when it cannot be read (it is a hint, never a reason to refuse the file).
    std::optional<std::uint64_t> fragment_duration;
};

// True when the movie has movie fragments: an 'mvex' box, or samples in 'moof' boxes.
bool is_fragmented(const Movie& movie);

// True when `track` has a 'tmcd' reference to the ID of some track of `movie`.
bool references_timecode_track(const Movie& movie, const Track& track);

// Where the reader gets its bytes from. Reads are positioned (pread-style); the source is read
// only while opening.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly out.size() bytes at `offset`, or fails with the system's error text.
    virtual qc::Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

// Reads a movie from any source.
qc::Result<Movie> parse(const ByteSource& source);
// Reads a movie held in memory.
qc::Result<Movie> parse(std::span<const std::uint8_t> bytes);
// Reads a movie through an open file descriptor with positioned reads (the descriptor's offset
// is left alone; the caller keeps ownership).
qc::Result<Movie> parse_fd(int fd);
// Opens and reads a movie file; the file is closed before this returns.
qc::Result<Movie> open_file(const std::filesystem::path& path);

} // namespace isobmff
