// FFmpeg's log lines carry text from the movie (tags, file names): every parser must take any
// bytes without crashing and keep its results inside their stated limits.
#include "qc/ffmpeg_log.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto audio = qc::parse_ashowinfo_line(line)) {
        if (audio->byteCount == 0 || audio->byteCount > 0x4000000 || audio->channels == 0 ||
            audio->channels != audio->layout.channel_count())
            std::abort();
    }
    const auto time_base = qc::parse_showinfo_time_base(line);
    if (auto frame = qc::parse_showinfo_line(line, time_base)) {
        if (!std::isfinite(frame->seconds) ||
            (frame->duration && !(std::isfinite(*frame->duration) && *frame->duration > 0)))
            std::abort();
    }
    return 0;
}
