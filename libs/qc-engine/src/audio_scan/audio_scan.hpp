// The audio phase of a scan: every audio track of a movie is read by the first reader that can
// measure it (built-in PCM or AAC-LC, the general AAC/ALAC decoder, or FFmpeg), and its dropouts,
// silent channels, loudness and true peak are collected.
//
//   AudioScanResult audio = scan_audio_tracks(path, inspection, find_ffmpeg(), false, cancel,
//                                             progress);
//
// The built-in reading of one track is available on its own for callers that pick the reader:
//
//   AudioTrackAnalysis analysis(inspection.durationSeconds, cancel);
//   auto done = read_audio_track_builtin(path, track, BuiltInReaderChoice::Own, analysis,
//                                        cancel, [](double seconds) { ... });
//   if (done) result = finish_audio_track(std::move(analysis), track.trackNumber);
#pragma once

#include "audio_scan/audio_analysis.hpp"
#include "decode/audio/audio_decoders.hpp"
#include "qc/cancel.hpp"
#include "qc/expected.hpp"
#include "qc/records.hpp"
#include "qc/scan.hpp"

#include <isobmff/sample_entry.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace qc {

// The PCM reader for PCM sound descriptions, otherwise the AAC-LC reader for the description's
// 'esds' configuration.
Result<BuiltInAudioReader> open_builtin_audio_reader(const isobmff::SampleEntry& entry);

// The general decoder: 'mp4a' with its 'esds' configuration or 'alac' with its magic cookie.
Result<BuiltInAudioReader> open_audio_decoder(const isobmff::SampleEntry& entry);

enum class BuiltInReaderChoice : std::uint8_t {
    Own,         // PCM or AAC-LC, whichever the sample description calls for
    NativeAudio, // the general AAC and ALAC decoder
};

// Called after every packet the analysis looked at, with the position reached in seconds.
using AudioPositionCallback = std::function<void(double seconds)>;

// Reads track `track.trackNumber` of the movie with the chosen built-in reader, placing every
// decoded packet on the movie timeline (through the track's single edit, if any) and feeding it
// to `analysis`. Done also when the cancel flag stopped the reading; otherwise the analysis is
// ready for finish_audio_track. Fails with the reason the track cannot be read this way.
Result<void> read_audio_track_builtin(const std::filesystem::path& movie, const AudioTrack& track,
                                      BuiltInReaderChoice reader, AudioTrackAnalysis& analysis,
                                      const CancelFlag& cancel,
                                      const AudioPositionCallback& on_position);

struct AudioScanResult {
    AudioSummary summary;
    std::vector<AudioFinding> findings; // in track order, each track's in its own order
};

// Reads every audio track of `inspection` in order. `ffmpeg` is the FFmpeg found for the audio
// phase, if any; `picture_through_ffmpeg` says whether the picture phase used FFmpeg (AAC tracks
// then try FFmpeg first). Sends a progress message at the start of every attempt and every
// 0.25 s of audio read. Never fails: a track no reader could measure is listed as skipped. Stops
// before the next track when the cancel flag is set.
AudioScanResult scan_audio_tracks(const std::filesystem::path& movie,
                                  const MovieInspection& inspection,
                                  const std::optional<std::filesystem::path>& ffmpeg,
                                  bool picture_through_ffmpeg, const CancelFlag& cancel,
                                  const AudioProgressContext& progress);

} // namespace qc
