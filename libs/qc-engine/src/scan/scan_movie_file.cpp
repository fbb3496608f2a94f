// The scan with its real picture paths and audio phase.
#include "qc/ffmpeg.hpp"
#include "qc/prores_scan.hpp"
#include "qc/scan.hpp"
#include "qc/video_scan.hpp"
#include "scan/audio/audio_phase.hpp"
#include "scan/driver.hpp"

namespace qc {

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
    return scan::run_scan(paths, movie, inspection, method, cancel, sink);
}

} // namespace qc
