// The scan with its real picture paths and audio phase.
#include "audio_scan/audio_phase.hpp"
#include "picture_scan/prores/prores_scan.hpp"
#include "picture_scan/video/video_scan.hpp"
#include "qc/ffmpeg.hpp"
#include "qc/movie_samples.hpp"
#include "qc/platform/file.hpp"
#include "qc/scan.hpp"
#include "scan/driver.hpp"

namespace qc {

namespace {

// The samples of the track at `track_index` against the file's length. A file that cannot be
// read here is left to the picture path, which reports it in its own words.
Result<void> sample_extents(const std::filesystem::path& movie, std::uint64_t track_index) {
    auto file = platform::ReadOnlyFile::open(movie);
    if (!file)
        return {};
    const auto length = file->size();
    auto reader_handle = file->duplicate();
    if (!length || !reader_handle)
        return {};
    const auto parsed = isobmff::parse_fd(reader_handle->descriptor());
    if (!parsed || track_index >= parsed->tracks.size())
        return {};
    return check_track_extents(parsed->tracks[track_index], *length);
}

} // namespace

ScanOutcome scan_movie_file(const std::filesystem::path& movie, const MovieInspection& inspection,
                            ScanMethod method, const CancelFlag& cancel,
                            const ProgressSink<ScanProgress>& sink) {
    scan::ScanPaths paths;
    paths.ffmpegAvailable = ffmpeg_available;
    paths.findFfmpeg = find_ffmpeg;
    paths.ffmpegPicture = [](const scan::PicturePathInput& in) {
        return run_ffmpeg_video_scan(in.movie, in.trackIndex, in.analysisWidth, in.analysisHeight,
                                     in.cancel, in.onFrame);
    };
    paths.proresPicture = [](const scan::PicturePathInput& in) {
        return scan_prores_video(in.movie, in.trackIndex, in.analysisWidth, in.analysisHeight,
                                 in.workers, in.cancel, in.onFrame);
    };
    paths.builtinPicture = [](const scan::PicturePathInput& in) {
        return scan_video_builtin(in.movie, in.trackIndex, in.analysisWidth, in.analysisHeight,
                                  in.cancel, in.onFrame);
    };
    paths.audioPhase = scan::scan_audio_phase;
    paths.workerCount = decode_worker_count;
    paths.sampleExtents = sample_extents;
    return scan::run_scan(paths, movie, inspection, method, cancel, sink);
}

} // namespace qc
