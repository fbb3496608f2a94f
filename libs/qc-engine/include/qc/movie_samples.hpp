// Finding and reading one track's samples, with the checks that keep a damaged or hostile file
// from making the engine read outside the movie or allocate without bound.
//
//     auto at = find_sample_at(track, ticks);              // the sample shown at a time
//     check_sample_bounds(track, *at, file_length);        // without reading
//     read_sample_data(track, file, *at, file_length, buffer);
//
// Messages name samples from 1 ("Sample 12 points outside the movie or exceeds the packet size
// limit.").
#pragma once

#include "qc/expected.hpp"
#include "qc/platform/file.hpp"
#include "qc/records.hpp"

#include <isobmff/isobmff.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qc {

// No sample larger than this is ever read: a hostile size cannot make us allocate more.
inline constexpr std::uint32_t kPacketSizeLimit = 0x4000000; // 64 MiB

struct SampleLocation {
    std::uint64_t offset = 0;
    std::uint64_t decodeTime = 0; // track time base
    std::uint32_t index = 0;      // from 0; messages show index + 1
    std::uint32_t size = 0;
    std::uint32_t duration = 0;
    std::uint32_t descriptionIndex = 0; // from 1
    std::int32_t compositionOffset = 0;
    bool sync = false;

    // decodeTime + compositionOffset, saturating at the limits of int64.
    std::int64_t presentation_time() const;
};

SampleLocation to_sample_location(const isobmff::Sample& sample);

// The sample shown at `ticks` (≥ 0, track time base): the decode-time table first, then the
// movie-fragment samples. Fails with "The track has an invalid sample table." or "The track
// contains no samples.".
Result<SampleLocation> find_sample_at(const isobmff::Track& track, std::uint64_t ticks);

// Refuses, with "Sample N points outside the movie or exceeds the packet size limit.", a sample
// whose media lives in another file (data reference not self-contained), that exceeds the packet
// size limit, or that reaches past `file_length`.
Result<void> check_sample_bounds(const isobmff::Track& track, const SampleLocation& sample,
                                 std::uint64_t file_length);

// Refuses a track whose samples reach past `file_length` (the movie was cut short) with the
// bounds message of the first such sample in decode order: the one a reader of every sample
// stops at. Tables that cannot be walked pass; the readers that walk them report that.
Result<void> check_track_extents(const isobmff::Track& track, std::uint64_t file_length);

// After the bounds check, `buffer` holds exactly the sample's bytes. A failed read: "Reading
// sample N: " and the system's text.
Result<void> read_sample_data(const isobmff::Track& track, const platform::ReadOnlyFile& file,
                              const SampleLocation& sample, std::uint64_t file_length,
                              std::vector<std::uint8_t>& buffer);

struct TrackSample {
    SampleLocation location;
    std::vector<std::uint8_t> bytes;
};

// The sample at `ticks` (negative times count as 0) read with the file's current length.
Result<TrackSample> read_track_sample(const isobmff::Track& track,
                                      const platform::ReadOnlyFile& file, std::int64_t ticks);

// Every sample of a track in decode order: the sample table's, then the movie fragments'.
class TrackSamples {
public:
    explicit TrackSamples(const isobmff::Track& track) : walk_(track) {}
    // Fills `out` and answers true; false after the last sample; an error text when the tables
    // are inconsistent.
    Result<bool> next(SampleLocation& out);

private:
    isobmff::SampleWalk walk_;
    isobmff::Sample sample_;
};
inline TrackSamples track_samples(const isobmff::Track& track) {
    return TrackSamples(track);
}

// The four bytes in file order as UTF-8 (invalid sequences become U+FFFD), trailing white space
// removed: "raw " gives "raw".
std::string fourcc_text(isobmff::FourCC code);

// The channel layout of a PCM sound description, from its 'chan' box or, without one, from its
// declared channel count (mono or stereo only when no 'chnl' box describes something else).
AudioLayout pcm_channel_layout(const isobmff::SoundEntry& sound);

} // namespace qc
