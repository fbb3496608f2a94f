#include "ffmpeg/child_run.hpp"
#include "ffmpeg/log_text.hpp"
#include "ffmpeg/playback_copy.hpp"
#include "qc/playback_copy.hpp"
#include "records/json_writer.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <functional>
#include <system_error>

namespace qc {
namespace {

constexpr std::size_t read_buffer_bytes = 8192;
constexpr std::string_view progress_key = "out_time_us=";

// libx264 is preferred: fast and everywhere FFmpeg is built with GPL parts. h264_mf is the
// system encoder that a Windows build without libx264 still offers.
constexpr std::array<std::string_view, 6> libx264_arguments = {"-c:v",      "libx264", "-preset",
                                                               "ultrafast", "-crf",    "21"};
constexpr std::array<std::string_view, 4> h264_mf_arguments = {"-c:v", "h264_mf", "-b:v", "4M"};

bool is_utf8(std::string_view text) {
    return ffmpeg_log::to_valid_utf8(text) == text;
}

// Reads `pipe` to its end or its first read error, one line at a time (without "\n" or "\r\n"),
// and closes it. Lines go to `on_line` until one is not UTF-8; the rest of the stream is still
// read, only dropped, because FFmpeg writing into a closed pipe would be ended by SIGPIPE.
void read_lines(platform::PipeReader& pipe, const std::function<void(std::string_view)>& on_line) {
    bool usable = true;
    const auto take = [&](std::string_view line) {
        if (usable && !is_utf8(line))
            usable = false;
        if (usable)
            on_line(line);
    };

    ffmpeg_run::for_each_line(pipe, read_buffer_bytes, take);
    pipe.close();
}

} // namespace

bool pick_playback_encoder(std::string_view encoder_list, std::string_view name) {
    while (!encoder_list.empty()) {
        const std::size_t end = encoder_list.find('\n');
        std::string_view line = encoder_list.substr(0, end);
        encoder_list.remove_prefix(end == std::string_view::npos ? encoder_list.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        // The words of a line: an empty key makes field_word give the first word of a text.
        const auto flags = ffmpeg_log::field_word(line, "");
        if (!flags)
            continue;
        const std::size_t after_flags =
            static_cast<std::size_t>(flags->data() - line.data()) + flags->size();
        if (ffmpeg_log::field_word(line.substr(after_flags), "") == name)
            return true;
    }
    return false;
}

std::string playback_progress_message(double seconds) {
    std::string message;
    json::append_double(message, seconds);
    return message;
}

namespace playback_copy {

std::optional<std::span<const std::string_view>> choose_encoder(std::string_view encoder_list) {
    if (pick_playback_encoder(encoder_list, "libx264"))
        return libx264_arguments;
    if (pick_playback_encoder(encoder_list, "h264_mf"))
        return h264_mf_arguments;
    return std::nullopt;
}

std::vector<std::string> copy_arguments(const std::filesystem::path& movie,
                                        std::uint64_t track_index, std::uint32_t time_scale,
                                        std::span<const std::string_view> encoder_arguments,
                                        const std::filesystem::path& output) {
    // Only the inspected video track and the first audio track, if any ("?"); every frame keeps
    // its own time stamp in the track's own time base, edit list kept, no timecode track, the
    // index first so the player can start before the end of the file. Progress goes to standard
    // output as key=value lines, only errors to standard error.
    std::vector<std::string> arguments = {
        "-hide_banner",
        "-nostdin",
        "-loglevel",
        "error",
        "-y",
        "-copyts",
        "-protocol_whitelist",
        "file,pipe",
        "-i",
        movie.string(),
        "-map",
        "0:" + std::to_string(track_index),
        "-map",
        "0:a:0?",
        "-sn",
        "-dn",
        "-vf",
        "scale=w='min(1280,iw)':h='min(720,ih)':force_original_aspect_ratio=decrease:"
        "force_divisible_by=2,format=yuv420p",
        "-fps_mode",
        "passthrough",
        "-enc_time_base:v",
        "1:" + std::to_string(time_scale),
    };
    arguments.insert(arguments.end(), encoder_arguments.begin(), encoder_arguments.end());
    for (const char* argument :
         {"-c:a", "aac", "-ac", "2", "-avoid_negative_ts", "disabled", "-use_editlist", "1",
          "-movflags", "+faststart", "-write_tmcd", "0", "-progress", "pipe:1"})
        arguments.emplace_back(argument);
    arguments.push_back(output.string());
    return arguments;
}

std::optional<double> progress_seconds(std::string_view line) {
    if (!line.starts_with(progress_key))
        return std::nullopt;
    std::string_view value = line.substr(progress_key.size());
    if (value.starts_with('+'))
        value.remove_prefix(1);
    // Digits only after the one "+" allowed; from_chars then tells an overflow.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t microseconds = 0;
    const auto [end, error] =
        std::from_chars(value.data(), value.data() + value.size(), microseconds);
    if (error != std::errc{} || end != value.data() + value.size())
        return std::nullopt;
    return static_cast<double>(microseconds) / 1'000'000.0;
}

void read_copy_progress(platform::PipeReader& pipe, const CancelFlag& cancel,
                        const ProgressSink<double>& progress) {
    read_lines(pipe, [&](std::string_view line) {
        const auto seconds = progress_seconds(line);
        if (!seconds || !progress)
            return;
        try {
            progress(*seconds);
        } catch (...) {
            // A message that cannot be delivered cancels the copy; reading goes on until FFmpeg
            // is gone, so that it never blocks on a full pipe.
            cancel.set();
        }
    });
}

std::string drain_copy_diagnostics(platform::PipeReader& pipe) {
    std::string last;
    read_lines(pipe, [&](std::string_view line) { last.assign(line); });
    return last;
}

} // namespace playback_copy
} // namespace qc
