// The FFmpeg command lines of the scan runs, after the program name, one argument per entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qc::ffmpeg_run {

std::vector<std::string> video_scan_arguments(const std::filesystem::path& movie,
                                              std::uint64_t track_index,
                                              std::uint64_t analysis_width,
                                              std::uint64_t analysis_height);

std::vector<std::string> audio_scan_arguments(const std::filesystem::path& movie,
                                              std::uint64_t audio_ordinal);

} // namespace qc::ffmpeg_run
