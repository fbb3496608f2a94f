// The pieces of the playback copy below its entry points: the command line, the encoder choice
// and the readers of FFmpeg's two output streams.
#pragma once

#include "qc/cancel.hpp"
#include "qc/platform/process.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qc::playback_copy {

// The encoder arguments for the best H.264 encoder in FFmpeg's encoder list; nothing when it
// offers neither libx264 nor h264_mf.
std::optional<std::span<const std::string_view>> choose_encoder(std::string_view encoder_list);

// The copy's command line after the program name, one argument per entry.
std::vector<std::string> copy_arguments(const std::filesystem::path& movie,
                                        std::uint64_t track_index, std::uint32_t time_scale,
                                        std::span<const std::string_view> encoder_arguments,
                                        const std::filesystem::path& output);

// The seconds of a progress line ("out_time_us=" and an unsigned decimal count of microseconds,
// an optional "+" allowed); nothing for every other line, FFmpeg's "N/A" placeholder included.
std::optional<double> progress_seconds(std::string_view line);

// Both readers take lines ending in "\n" or "\r\n" until the stream ends or fails; from the first
// line that is not UTF-8 on, lines are read but no longer used. Each closes its pipe at the end.

// Hands the seconds of every progress line to `progress`. A sink that throws has the CancelFlag
// set, and reading goes on.
void read_copy_progress(platform::PipeReader& pipe, const CancelFlag& cancel,
                        const ProgressSink<double>& progress);

// FFmpeg's last line on standard error, whatever it holds (a blank line included); empty when
// there was none.
std::string drain_copy_diagnostics(platform::PipeReader& pipe);

} // namespace qc::playback_copy
