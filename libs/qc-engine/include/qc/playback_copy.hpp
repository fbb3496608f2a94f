// The compatible playback copy: when the built-in player cannot play a movie, FFmpeg (the one the
// user installed) writes an MP4 copy with H.264 video no larger than 1280 × 720 (even sizes,
// 4:2:0) and the movie's first audio track, if any, as stereo AAC, index at the front.
//
// How a copy runs:
// - Checks, in this order: the video track's time scale, FFmpeg on PATH, FFmpeg's encoder list
//   (`ffmpeg -hide_banner -encoders`: libx264 is preferred, h264_mf taken when libx264 is
//   missing), then the CancelFlag: a flag already set returns done without starting the copy.
// - FFmpeg overwrites `output`, a file the caller made and owns before and after. After a failed
//   or cancelled copy whatever FFmpeg wrote stays there; deleting it is the caller's business.
// - While FFmpeg works, every "out_time_us=" line of its progress output posts the seconds of
//   output written so far (a double) to the ProgressSink, one value per line, unthrottled (an
//   empty sink posts nothing). The value is FFmpeg's own count, which may lag behind the frames
//   it has encoded.
// - The calling thread polls FFmpeg every 80 ms and kills it once the CancelFlag is set. A
//   cancelled copy returns done; the caller tells it from success by the flag.
// - The call returns only after FFmpeg has been waited for and its two helper threads have ended.
//
// The progress sink: `ProgressSink<double>` is called on the copy's progress reader thread, not
// on the caller's. The back end's sink turns each value into a channel message (the text of
// `playback_progress_message`) and posts it. A sink that cannot post must set the job's
// CancelFlag (a sink that throws has the flag set for it): FFmpeg is then killed at the next poll
// and the copy ends as cancelled, never as an error.
//
// Failure texts: "No video track found."; "The video track has no valid time scale."; "The
// compatible playback reader is unavailable." (no FFmpeg); "Checking available playback encoders:
// " and the system's reason; "This installation cannot make a compatible playback copy." (neither
// encoder offered); "Starting compatible playback preparation: " and the system's reason;
// "Waiting for the playback copy: " and the system's reason; "Preparing compatible playback failed
// (exit code: 1). " followed by FFmpeg's last line on standard error (possibly empty).
#pragma once

#include "qc/cancel.hpp"
#include "qc/expected.hpp"
#include "qc/records.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qc {

// The copy of the movie at `movie`: inspect_movie first (its error is returned unchanged), then
// prepare_playback_copy_with.
Result<void> prepare_playback_copy(const std::filesystem::path& movie,
                                   const std::filesystem::path& output, const CancelFlag& cancel,
                                   const ProgressSink<double>& progress);

// The copy of a movie already inspected: "No video track found." when `inspection` has none,
// otherwise run_ffmpeg_playback_copy with its video track's trackIndex and timeScale.
Result<void> prepare_playback_copy_with(const std::filesystem::path& movie,
                                        const std::filesystem::path& output,
                                        const MovieInspection& inspection, const CancelFlag& cancel,
                                        const ProgressSink<double>& progress);

// The copy of track `track_index` (its position among all tracks, from 0), whose media time
// scale `time_scale` becomes the encoder's time base, so every frame keeps its own time stamp.
Result<void> run_ffmpeg_playback_copy(const std::filesystem::path& movie,
                                      const std::filesystem::path& output,
                                      std::uint64_t track_index, std::uint32_t time_scale,
                                      const CancelFlag& cancel,
                                      const ProgressSink<double>& progress);

// Whether FFmpeg's encoder list offers the encoder `name`: some line's second word (the first is
// the capability flags) is exactly `name`. A name that appears only in a description is no match.
bool pick_playback_encoder(std::string_view encoder_list, std::string_view name);

// The progress-channel message for `seconds`: a bare JSON number ("2.5"), written the way every
// engine record writes its numbers.
std::string playback_progress_message(double seconds);

} // namespace qc
