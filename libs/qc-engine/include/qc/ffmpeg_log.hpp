// Reading FFmpeg's log lines: the per-frame lines of the `showinfo` video filter and the
// `ashowinfo` audio filter, and the `showinfo` time-base line.
//
// Each parser is a pure function of one line. A line that does not parse yields nothing; the
// caller decides what that means.
//
// A field is found by its key, leading blank and colon included (" pts:"), so " pts:" never
// matches inside " pts_time:". Its value is the first word after the key, words being separated
// by Unicode white space.
#pragma once

#include "qc/records.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace qc {

// One `ashowinfo` line: a block of decoded 32-bit float samples on FFmpeg's standard output.
struct AudioFrameInfo {
    std::int64_t pts = 0;         // in the stream's time base; the audio run makes that samples
    std::uint64_t byteCount = 0;  // nb_samples × channels × 4; 1 to 64 MiB
    std::uint32_t sampleRate = 0; // as FFmpeg printed it
    AudioLayout layout;           // from the layout name and the channel count
    std::uint16_t channels = 0;   // never 0; the channel count of `layout`
};

// One `showinfo` frame line.
struct FrameTime {
    double seconds = 0;             // presentation time; always finite
    std::optional<double> duration; // only when finite and greater than 0
};

// The largest sample block one `ashowinfo` line may announce.
inline constexpr std::uint64_t max_audio_frame_bytes = 64ull * 1024 * 1024;

std::optional<AudioFrameInfo> parse_ashowinfo_line(std::string_view line);

// Seconds per tick from a "config in time_base: N/D," line.
std::optional<double> parse_showinfo_time_base(std::string_view line);

// The frame's time from " pts:" × time base when a time base is known, else from " pts_time:";
// its duration likewise from " duration:" or " duration_time:".
std::optional<FrameTime> parse_showinfo_line(std::string_view line,
                                             std::optional<double> time_base);

} // namespace qc
