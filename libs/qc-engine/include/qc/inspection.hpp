// Reading a movie file into a MovieInspection: the file's size and duration, the video track
// (codec, size, frame count and rate, timecode, colour description) and every sound track.
//
//     auto facts = inspect_movie("clip.mov");          // what open_movie shows
//     auto full = inspect_movie_samples("clip.mov");   // plus ProRes stills and PCM peaks
//
// Each call opens the file by its path, reads it on the caller's thread and closes it before
// returning; nothing is cached. Only four failures end an inspection: "Opening the file: …",
// "Reading file metadata: …", duplicating the handle (the system's text alone) and "Reading the
// QuickTime or MP4 container: …". A still or an audio sample that cannot be read or decoded is
// recorded as that entry's "Err" and the inspection goes on.
//
// The video track is the first track with the video handler that is both enabled and in the
// movie. Stills (ProRes only) are taken at ticks 0, d ÷ 2 and d − d ÷ 10 of a track of d ticks,
// each distinct sample decoded once; each sound track holding PCM gets the peaks of the one
// sample at half its duration.
#pragma once

#include "qc/expected.hpp"
#include "qc/movie_samples.hpp"
#include "qc/platform/file.hpp"
#include "qc/prores.hpp"
#include "qc/records.hpp"

#include <isobmff/isobmff.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace qc {

// Without stills and audio peaks.
Result<MovieInspection> inspect_movie(const std::filesystem::path& path);
// With stills and audio peaks.
Result<MovieInspection> inspect_movie_samples(const std::filesystem::path& path);
Result<MovieInspection> inspect_movie_file(const std::filesystem::path& path, bool samples);

// The movie's duration in seconds (whole microseconds): the movie header's duration over the
// movie time scale. A movie with fragments whose header says 0 was written before its length
// was known: its 'mehd' duration then counts, or else the end of its longest track's samples.
// Null without a movie header, with a movie time scale of 0, or past 2^63 microseconds.
std::optional<double> movie_duration_seconds(const isobmff::Movie& movie);

// The colour description of a video sample description: first from the codec (the AVC or HEVC
// sequence parameter set in `codec_config`, or the ProRes frame header of the first sample),
// then corrected by the description's 'fiel' and 'colr' boxes; values that disagree become
// absent rather than guessed.
PictureFacts describe_picture(const isobmff::SampleEntry& entry,
                              std::span<const std::uint8_t> codec_config,
                              const std::optional<ProResFrameHeader>& prores_header);

// One AudioTrack per sound track of `movie`, in track order. With `samples`, the peaks of one
// PCM sample per PCM track are measured from `file`.
std::vector<AudioTrack> describe_audio_tracks(const isobmff::Movie& movie,
                                              const platform::ReadOnlyFile& file, bool samples);

// The peaks of one PCM sample of `track` (its description found by the sample's index): one
// full-scale value per channel, or the reason the sample cannot be measured.
Result<AudioSample> measure_pcm_sample(const isobmff::Track& track, const SampleLocation& sample,
                                       std::span<const std::uint8_t> bytes);

} // namespace qc
