// The audio phase with the reading of one attempt passed in, so the choice of readers, the
// fallbacks and the summary can be exercised without decoding anything.
#pragma once

#include "audio_scan/audio_scan.hpp"
#include "scan/driver.hpp"

#include <functional>
#include <vector>

namespace qc::scan {

enum class AudioAttempt : std::uint8_t { Ffmpeg, Own, NativeAudio };

// The readers to try for a track, in order.
std::vector<AudioAttempt> audio_attempts(const AudioTrack& track, bool ffmpeg_found,
                                         bool picture_through_ffmpeg);

// Reads the track at `audio_ordinal` (from 0 among the audio tracks) with one attempt into
// `analysis`, reporting positions reached in seconds.
using AudioAttemptReader = std::function<Result<void>(
    AudioAttempt attempt, const AudioTrack& track, std::uint64_t audio_ordinal,
    AudioTrackAnalysis& analysis, const AudioPositionCallback& on_position)>;

AudioPhaseResult run_audio_phase(const AudioPhaseInput& input, const AudioAttemptReader& read);

// The phase with the real readers: FFmpeg's audio run and the built-in readings.
AudioPhaseResult scan_audio_phase(const AudioPhaseInput& input);

} // namespace qc::scan
