/*
 * Runs FFmpeg as a child process to scan one video track and gives the caller each picture
 * together with its time. Times and pictures arrive separately: one callback turns log lines into
 * time records, the other reads fixed-size pictures from the child's output. The pairing step
 * brings the two together, so every frame line has to yield exactly one record, in order.
 */
#include "ffmpeg/arguments.hpp"
#include "ffmpeg/child_run.hpp"
#include "qc/ffmpeg.hpp"

namespace qc {

using ffmpeg_run::OutputReader;
using ffmpeg_run::RecordChannel;

Result<void> run_ffmpeg_video_scan(const std::filesystem::path& movie, std::uint64_t track_index,
                                   std::uint64_t analysis_width, std::uint64_t analysis_height,
                                   const CancelFlag& cancel, const FrameCallback& on_frame) {
    const auto ffmpeg = find_ffmpeg();
    if (!ffmpeg)
        return fail("FFmpeg is required for this video codec.");

    // Written and read by the log reader thread only.
    std::optional<double> time_base;
    const std::function<bool(std::string_view, RecordChannel<FrameTime>&)> on_log_line =
        [&time_base](std::string_view line, RecordChannel<FrameTime>& records) {
            // True means the line was used up as a record; false leaves it to the diagnostics.
            if (line.find("Parsed_showinfo_") == std::string_view::npos)
                return false;
            if (const auto found = parse_showinfo_time_base(line)) {
                // Kept across calls, because the frame lines that follow are parsed with it.
                time_base = found;
                return false; // the time-base line stays among the diagnostics
            }
            if (line.find(" n:") == std::string_view::npos)
                return false;
            // A frame without a time sends an error text in place of its record, so that later
            // times are not matched with the wrong pictures.
            if (const auto time = parse_showinfo_line(line, time_base))
                records.send(*time);
            else
                records.send(
                    std::string("FFmpeg returned a frame without a presentation timestamp."));
            return true;
        };

    // Three bytes per pixel: 320 by 180 gives 172,800 bytes.
    const std::size_t frame_bytes = analysis_width * analysis_height * 3;
    const std::function<Result<void>(OutputReader&, RecordChannel<FrameTime>&)> read_loop =
        [&](OutputReader& output, RecordChannel<FrameTime>& records) {
            return ffmpeg_run::pair_records_with_output(
                output, records, cancel,
                [&](const FrameTime& time, OutputReader& bytes) -> Result<void> {
                    AnalysisFrame frame;
                    frame.time = time.seconds;
                    frame.duration = time.duration;
                    frame.image.assign(frame_bytes, 0);
                    // A short read returns before on_frame, so a partly filled picture is never
                    // passed on.
                    if (auto read =
                            bytes.read_exact(std::as_writable_bytes(std::span(frame.image)));
                        !read)
                        return fail("Reading a decoded video frame: " + read.error());
                    return on_frame(std::move(frame));
                });
        };

    return ffmpeg_run::run_child<FrameTime>(
        *ffmpeg,
        ffmpeg_run::video_scan_arguments(movie, track_index, analysis_width, analysis_height),
        cancel, on_log_line, read_loop);
}

} // namespace qc
