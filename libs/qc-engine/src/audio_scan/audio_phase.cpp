// The audio phase: every audio track is tried with its readers in turn until one measures it.
#include "audio_scan/audio_phase.hpp"

#include "qc/ffmpeg.hpp"

#include <cstring>

namespace qc {
namespace scan {
namespace {

// A reading that finished without error becomes a measurement or fails with the analysis's text.
struct Measured {
    TrackAudioResult result;
    // record() uses this to decide which reader's track list, if any, the track also joins.
    AudioAttempt attempt;
};

// Sent before each attempt, not once per track, so a retry takes the reported position back to 0
// while the track index stays the same.
ScanProgress start_message(const AudioPhaseInput& input, const AudioTrack& track,
                           std::uint64_t ordinal) {
    const AudioProgressContext& context = input.progress;
    ScanProgress message;
    message.decoder = context.decoder;
    message.videoToolbox = context.videoToolbox;
    message.frames = context.frames;
    message.scannedSeconds = 0;
    message.durationSeconds = context.scannedDuration;
    message.audioTrack = track.trackNumber;
    // The ordinal counts from 0 among the audio tracks, so the first of three is shown as 1 of 3.
    // trackNumber is a separate value and need not match it.
    message.audioTrackIndex = ordinal + 1;
    message.audioTrackCount = input.inspection.audio.size();
    return message;
}

// Files the track under exactly one of checkedTracks and skippedTracks. A measurement wins over an
// error text.
void record(AudioPhaseResult& out, const AudioTrack& track, const std::optional<Measured>& measured,
            const std::optional<std::string>& failed) {
    if (measured) {
        out.summary.checkedTracks.push_back(track.trackNumber);
        // A track measured by the Own reader appears in checkedTracks alone.
        if (measured->attempt == AudioAttempt::Ffmpeg)
            out.summary.ffmpegTracks.push_back(track.trackNumber);
        else if (measured->attempt == AudioAttempt::NativeAudio)
            out.summary.nativeAudioTracks.push_back(track.trackNumber);
        out.findings.insert(out.findings.end(), measured->result.findings.begin(),
                            measured->result.findings.end());
        out.summary.measurements.push_back({track.trackNumber, measured->result.integratedLoudness,
                                            measured->result.truePeakDbtp});
    } else if (failed) {
        out.summary.skippedTracks.push_back({track.trackNumber, SkipReason::ReadFailed, *failed});
    } else {
        // Neither a measurement nor an error remains, as for an Other track when no FFmpeg was
        // found and the attempt list is empty.
        out.summary.skippedTracks.push_back({track.trackNumber, SkipReason::RequiresFfmpeg, {}});
    }
}

} // namespace

// A stereo AAC track with FFmpeg found gets Own, NativeAudio, Ffmpeg; if the picture went through
// FFmpeg, it gets Ffmpeg, Own, NativeAudio. The result may be empty.
std::vector<AudioAttempt> audio_attempts(const AudioTrack& track, bool ffmpeg_found,
                                         bool picture_through_ffmpeg) {
    std::vector<AudioAttempt> attempts;
    // An unknown channel count passes as few, so the native decoder is still tried; a 5.1 AAC
    // track goes without it.
    const bool few_channels = !track.channels || *track.channels < 3;
    switch (track.readerClass) {
    case AudioReaderClass::Pcm:
        attempts = {AudioAttempt::Own};
        break;
    case AudioReaderClass::Aac:
        if (picture_through_ffmpeg && ffmpeg_found)
            attempts.push_back(AudioAttempt::Ffmpeg);
        attempts.push_back(AudioAttempt::Own);
        if (few_channels)
            attempts.push_back(AudioAttempt::NativeAudio);
        // Leaving here keeps FFmpeg, already placed at the front, from being added a second time
        // at the end.
        if (picture_through_ffmpeg)
            return attempts;
        break;
    case AudioReaderClass::Alac:
        attempts = {AudioAttempt::NativeAudio};
        break;
    case AudioReaderClass::Other:
        break;
    }
    if (ffmpeg_found)
        attempts.push_back(AudioAttempt::Ffmpeg);
    return attempts;
}

// Attempts run in order until one gives a measurement whose loudness is not clipped. A clipped one
// is held back and used only if no later reader does better.
AudioPhaseResult run_audio_phase(const AudioPhaseInput& input, const AudioAttemptReader& read) {
    AudioPhaseResult out;
    const auto& tracks = input.inspection.audio;
    for (std::uint64_t ordinal = 0; ordinal < tracks.size(); ++ordinal) {
        // Tracks not reached before cancellation are left out of the summary altogether, neither
        // checked nor skipped.
        if (input.cancel.is_set())
            break;
        const AudioTrack& track = tracks[ordinal];
        const auto attempts =
            audio_attempts(track, input.ffmpeg.has_value(), input.pictureThroughFfmpeg);
        std::optional<Measured> measured;
        std::optional<std::string> failed;
        std::optional<Measured> clipped_fallback;
        for (std::size_t k = 0; k < attempts.size(); ++k) {
            input.progress.sink(start_message(input, track, ordinal));
            if (input.cancel.is_set())
                break;
            // Each attempt gets a fresh analysis, so samples taken by a reader that failed halfway
            // cannot mix with those of the next one. finish_audio_track consumes it.
            AudioTrackAnalysis analysis(input.inspection.durationSeconds, input.cancel);
            double last_reported = 0;
            const AudioPositionCallback on_position = [&](double seconds) {
                on_audio_progress(input.progress, last_reported, ordinal, seconds);
            };
            // Clearing both means that, after several failures, the text of the last attempt is
            // the one recorded.
            measured.reset();
            failed.reset();
            if (auto done = read(attempts[k], track, ordinal, analysis, on_position); !done) {
                failed = done.error();
            } else if (auto result = finish_audio_track(std::move(analysis), track.trackNumber);
                       !result) {
                failed = result.error();
            } else {
                measured = Measured{std::move(*result), attempts[k]};
            }
            // Checked again because a reader may return success when it was stopped by the flag.
            // No other reader is started, and what this attempt left still goes to record().
            if (input.cancel.is_set())
                break;
            if (measured) {
                // A clipped result is accepted at once only from the last reader in the list,
                // since there is nothing left to try.
                if (measured->result.integratedLoudness.status != LoudnessState::Clipped ||
                    k + 1 == attempts.size())
                    break;
                clipped_fallback = std::move(measured);
                // Moving from an optional leaves it engaged, so it has to be emptied explicitly.
                // Otherwise a cancel at the top of the next round would leave a moved-from
                // measurement to be recorded, and the fallback would be ignored.
                measured.reset();
            }
        }
        // If Own was clipped and both NativeAudio and FFmpeg then failed, Own's result is recorded
        // and the later error is dropped. If several were held back, the latest one is used.
        if (!measured && clipped_fallback) {
            measured = std::move(clipped_fallback);
            failed.reset();
        }
        record(out, track, measured, failed);
    }
    return out;
}

AudioPhaseResult scan_audio_phase(const AudioPhaseInput& input) {
    const auto read = [&](AudioAttempt attempt, const AudioTrack& track, std::uint64_t ordinal,
                          AudioTrackAnalysis& analysis,
                          const AudioPositionCallback& on_position) -> Result<void> {
        // The built-in path finds its track by trackNumber, whereas the FFmpeg path below uses the
        // ordinal among the audio tracks. The two must not be swapped.
        if (attempt != AudioAttempt::Ffmpeg)
            return read_audio_track_builtin(input.movie, track,
                                            attempt == AudioAttempt::Own
                                                ? BuiltInReaderChoice::Own
                                                : BuiltInReaderChoice::NativeAudio,
                                            analysis, input.cancel, on_position);
        const AudioChunkCallback on_block = [&](const AudioFrameInfo& block,
                                                std::span<const float> samples) -> Result<void> {
            // Views the float samples as raw bytes in place, without a copy, so the span is valid
            // only as long as the block is.
            const std::span<const std::uint8_t> bytes(
                reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size_bytes());
            auto seconds =
                take_audio_chunk(analysis, block.pts, block.sampleRate, block.layout, bytes, 4);
            if (!seconds)
                return fail(seconds.error());
            on_position(*seconds);
            return {};
        };
        // Dereferencing ffmpeg relies on audio_attempts listing Ffmpeg only when the path has a
        // value.
        return run_ffmpeg_audio_scan(*input.ffmpeg, input.movie, ordinal, input.cancel, on_block);
    };
    return run_audio_phase(input, read);
}

} // namespace scan

AudioScanResult scan_audio_tracks(const std::filesystem::path& movie,
                                  const MovieInspection& inspection,
                                  const std::optional<std::filesystem::path>& ffmpeg,
                                  bool picture_through_ffmpeg, const CancelFlag& cancel,
                                  const AudioProgressContext& progress) {
    auto phase = scan::scan_audio_phase(
        {movie, inspection, ffmpeg, picture_through_ffmpeg, cancel, progress});
    return {std::move(phase.summary), std::move(phase.findings)};
}

} // namespace qc
