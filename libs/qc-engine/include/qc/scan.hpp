// The quality-control scan of one movie: picture first (black pictures, possible glitches), then
// every audio track (dropouts, silent channels, loudness, true peak).
//
// The caller reads the movie's MovieInspection first and hands it in; the scan reports
// ScanProgress through the sink on the calling thread and polls the cancel flag throughout.
#pragma once

#include "qc/cancel.hpp"
#include "qc/records.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace qc {

struct ScanCancelled {};
struct ScanFailed {
    std::string error;
};
// Completed with a report, cancelled, or failed with an error text. A set cancel flag never
// turns into a failure.
using ScanOutcome = std::variant<ScanReport, ScanCancelled, ScanFailed>;

// Scans the movie at `movie` whose MovieInspection the caller has just read. The picture goes
// through FFmpeg for the compatibility method, and for the automatic method when FFmpeg is found
// on PATH or the built-in decoders cannot take the codec; otherwise through the built-in ProRes
// scan or the built-in H.264, H.265 and Motion JPEG scan. Then every audio track is read and
// measured. Synchronous; progress messages go to `sink` on the calling thread.
ScanOutcome scan_movie_file(const std::filesystem::path& movie, const MovieInspection& inspection,
                            ScanMethod method, const CancelFlag& cancel,
                            const ProgressSink<ScanProgress>& sink);

// The number of processors, at most 4; 1 when the count cannot be read. Decode workers of the
// built-in ProRes scan and the thread count of the other built-in decoders.
unsigned decode_worker_count();

// What the audio phase reports progress with. Owned by the scan; references stay valid for the
// whole audio phase.
struct AudioProgressContext {
    const ProgressSink<ScanProgress>& sink;
    ScanDecoder decoder;
    bool videoToolbox;
    std::uint64_t frames;   // the picture phase's frame count
    double scannedDuration; // the picture phase's scanned duration
    const MovieInspection& inspection;
};

// Reports an audio position (seconds into the track) of the audio track at `track_position`
// (from 0 among the audio tracks) once it is at least 0.25 s past `last_reported`, which it then
// advances. A position that is not a number never reports.
void on_audio_progress(const AudioProgressContext& context, double& last_reported,
                       std::uint64_t track_position, double position);

} // namespace qc
