/*
 * Runs FFmpeg over one audio track and passes each decoded block, together with its timing record,
 * to the caller's callback. The log reader thread turns ashowinfo lines into records; the calling
 * thread takes one record at a time and reads exactly the byte count it announces from standard
 * output, which keeps the two streams in step.
 */
#include "ffmpeg/arguments.hpp"
#include "ffmpeg/child_run.hpp"
#include "qc/ffmpeg.hpp"

#include <bit>

namespace qc {

using ffmpeg_run::OutputReader;
using ffmpeg_run::RecordChannel;

// FFmpeg writes little-endian floats, which this host reads in place.
static_assert(std::endian::native == std::endian::little);

Result<void> run_ffmpeg_audio_scan(const std::filesystem::path& ffmpeg,
                                   const std::filesystem::path& movie, std::uint64_t audio_ordinal,
                                   const CancelFlag& cancel, const AudioChunkCallback& on_block) {
    const std::function<bool(std::string_view, RecordChannel<AudioFrameInfo>&)> on_log_line =
        [](std::string_view line, RecordChannel<AudioFrameInfo>& records) {
            // False leaves the line to the diagnostics. An ashowinfo line that does not parse
            // still counts as a record line, but its error text ends the run when its turn comes.
            if (line.find("Parsed_ashowinfo_") == std::string_view::npos)
                return false;
            if (const auto block = parse_ashowinfo_line(line))
                records.send(*block);
            else
                records.send(std::string("FFmpeg returned invalid audio timing or channel data."));
            return true;
        };

    // One buffer for the whole track; a block is at most 64 MiB.
    std::vector<float> samples;
    const std::function<Result<void>(OutputReader&, RecordChannel<AudioFrameInfo>&)> read_loop =
        [&](OutputReader& output, RecordChannel<AudioFrameInfo>& records) {
            return ffmpeg_run::pair_records_with_output(
                output, records, cancel,
                [&](const AudioFrameInfo& block, OutputReader& bytes) -> Result<void> {
                    // byteCount is a non-zero multiple of 4, so the division is exact: 8192 bytes
                    // give 2048 floats. The next block overwrites the same storage.
                    samples.resize(block.byteCount / sizeof(float));
                    if (auto read = bytes.read_exact(std::as_writable_bytes(std::span(samples)));
                        !read)
                        return fail("Reading decoded audio samples: " + read.error());
                    return on_block(block, samples);
                });
        };

    return ffmpeg_run::run_child<AudioFrameInfo>(
        ffmpeg, ffmpeg_run::audio_scan_arguments(movie, audio_ordinal), cancel, on_log_line,
        read_loop);
}

} // namespace qc
