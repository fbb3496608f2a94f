// FFmpeg, the program the user installed: finding it on PATH, and the scan runs that read a
// movie's picture or sound through it.
//
// The engine never ships FFmpeg. It is looked up anew at every use, never cached, so an FFmpeg
// installed or removed while the program runs is seen at the next call.
//
// A run starts FFmpeg as a child, reads its standard output (decoded data) and its standard error
// (one log line per frame, see ffmpeg_log.hpp) on a helper thread, pairs every log record with
// its bytes and hands them on. A cancel watcher checks the CancelFlag every 40 ms and kills
// FFmpeg when it is set, even while the run is blocked on a read. A run returns only after FFmpeg
// has been waited for and both helper threads have ended. A cancelled run returns done; the
// caller tells cancellation from success by the flag.
//
// A run fails with one text: the callback's own; "Starting FFmpeg: " and the system's reason;
// "FFmpeg stopped (exit code: 1)." and, on a second line, FFmpeg's last five diagnostic lines
// when it exits with an error; or one of the reading texts ("FFmpeg stopped sending
// timestamps.", "Reading a decoded video frame: " and the reason, ...).
#pragma once

#include "qc/analysis_frame.hpp"
#include "qc/cancel.hpp"
#include "qc/expected.hpp"
#include "qc/ffmpeg_log.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qc {

// The first usable FFmpeg on PATH: PATH split at ":", each entry that is an absolute directory
// joined with "ffmpeg", taken when it is a regular file this user may execute (links followed).
// Nothing when PATH is unset or empty or no entry holds one.
std::optional<std::filesystem::path> find_ffmpeg();

// Whether find_ffmpeg finds one.
bool ffmpeg_available();

// The Windows form of the lookup, as a pure function of the PATH value: entries split at every
// ";" outside double quotes (the quotes dropped); only absolute entries count (a drive letter, a
// colon and a separator, or two leading separators for UNC and device paths); the candidate is
// the entry joined with "ffmpeg.exe", taken when `is_regular_file` says so.
std::optional<std::string>
find_ffmpeg_windows(std::string_view path_value,
                    const std::function<bool(const std::string& candidate)>& is_regular_file);

// The picture run. FFmpeg decodes track `track_index` (its position among all tracks, from 0),
// scales each frame to the analysis size and hands it to `on_frame` as three full-range 8-bit
// planes (Y′, Cb, Cr) with the frame's time from the showinfo log. Stops at the first error the
// callback answers and returns it.
Result<void> run_ffmpeg_video_scan(const std::filesystem::path& movie, std::uint64_t track_index,
                                   std::uint64_t analysis_width, std::uint64_t analysis_height,
                                   const CancelFlag& cancel, const FrameCallback& on_frame);

// Receives one decoded audio block: its ashowinfo record (pts in samples) and its interleaved
// 32-bit float samples, byteCount / 4 of them. The span is valid during the call only.
using AudioChunkCallback =
    std::function<Result<void>(const AudioFrameInfo& block, std::span<const float> samples)>;

// The audio run over the `audio_ordinal`-th audio track (from 0, counting audio tracks only),
// with the FFmpeg the caller found. Stops at the first error the callback answers.
Result<void> run_ffmpeg_audio_scan(const std::filesystem::path& ffmpeg,
                                   const std::filesystem::path& movie, std::uint64_t audio_ordinal,
                                   const CancelFlag& cancel, const AudioChunkCallback& on_block);

} // namespace qc
