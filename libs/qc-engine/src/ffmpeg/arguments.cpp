#include "ffmpeg/arguments.hpp"

namespace qc::ffmpeg_run {

// Both runs: quiet start, stop at the first decoding error, keep the movie's own time stamps,
// and read only local files.
std::vector<std::string> video_scan_arguments(const std::filesystem::path& movie,
                                              std::uint64_t track_index,
                                              std::uint64_t analysis_width,
                                              std::uint64_t analysis_height) {
    // FFmpeg scales to the analysis size itself, so the pipe carries only small frames; showinfo
    // logs each frame's time without the cost of checksums.
    return {"-hide_banner",
            "-nostdin",
            "-nostats",
            "-xerror",
            "-copyts",
            "-loglevel",
            "info",
            "-protocol_whitelist",
            "file,pipe",
            "-filter_threads",
            "1",
            "-i",
            movie.string(),
            "-map",
            "0:" + std::to_string(track_index),
            "-an",
            "-sn",
            "-dn",
            "-vf",
            "scale=" + std::to_string(analysis_width) + ":" + std::to_string(analysis_height) +
                ":flags=neighbor:out_range=pc,format=yuv444p,showinfo=checksum=0",
            "-fps_mode",
            "passthrough",
            "-c:v",
            "rawvideo",
            "-threads:v",
            "1",
            "-f",
            "rawvideo",
            "pipe:1"};
}

std::vector<std::string> audio_scan_arguments(const std::filesystem::path& movie,
                                              std::uint64_t audio_ordinal) {
    // Time base one over the sample rate, so that each block's pts counts samples.
    return {"-hide_banner",
            "-nostdin",
            "-nostats",
            "-xerror",
            "-copyts",
            "-loglevel",
            "info",
            "-protocol_whitelist",
            "file,pipe",
            "-guess_layout_max",
            "2",
            "-i",
            movie.string(),
            "-map",
            "0:a:" + std::to_string(audio_ordinal),
            "-vn",
            "-sn",
            "-dn",
            "-af",
            "aformat=sample_fmts=flt,asettb=1/sr,ashowinfo",
            "-c:a",
            "pcm_f32le",
            "-f",
            "f32le",
            "pipe:1"};
}

} // namespace qc::ffmpeg_run
