/*
 * Runs one scan of a movie: it picks a decoding path, feeds the pictures to the frame analysis,
 * then runs the audio phase and merges both sets of findings into one report ordered by start
 * time. The decoding itself sits behind the callables in ScanPaths, and each decoded picture comes
 * back through the on_frame callback. The audio phase has to come second, because its progress
 * messages carry the frame count and duration of the finished picture analysis. Cancellation is
 * checked again after each of the two phases, before its result is used.
 */
#include "scan/driver.hpp"

#include "picture_scan/interframe/interframe.hpp"
#include "platform/processor_count.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>

namespace qc {

namespace {
// The parallel ProRes decode pays off only on long movies whose frames are not too large to keep
// four in memory at once.
constexpr double kParallelMinimumSeconds = 30.0;
// Compared by area and inclusive, so 2160 × 4096 passes as well as 4096 × 2160.
constexpr std::uint64_t kParallelMaximumPixels = 4096ull * 2160ull;
constexpr unsigned kMaximumDecodeWorkers = 4;
constexpr auto kFrameMessageInterval = std::chrono::nanoseconds(200'000'000);
constexpr double kAudioMessageStep = 0.25;

using Clock = std::chrono::steady_clock;

// Whole seconds and the remainder are converted separately: 2,345,678,901 ns gives 2 × 1000 + 345
// = 2345.
u128 elapsed_ms(Clock::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    const auto count = ns.count() < 0 ? 0 : ns.count();
    return static_cast<u128>(count / 1'000'000'000) * 1000 + (count % 1'000'000'000) / 1'000'000;
}

// Key whose signed order is the IEEE 754 total order of the double.
std::int64_t total_order_key(double value) {
    // Negative doubles have the top bit set and grow in magnitude with their bits, so flipping the
    // other 63 bits reverses their order. -0.0 becomes -1 and sorts just before +0.0, which is 0.
    // NaN gets a fixed place too, which a plain < on doubles would not give the sort.
    auto bits = std::bit_cast<std::int64_t>(value);
    return bits < 0 ? bits ^ INT64_MAX : bits;
}

double start_of(const Finding& finding) {
    return std::visit([](const auto& f) { return f.startSeconds; }, finding);
}
} // namespace

// An unknown count gives one worker; 2 processors give 2 and 16 give 4.
unsigned decode_worker_count() {
    const auto count = platform::processor_count();
    if (!count || *count == 0)
        return 1;
    return std::min(*count, kMaximumDecodeWorkers);
}

void on_audio_progress(const AudioProgressContext& context, double& last_reported,
                       std::uint64_t track_position, double position) {
    // Written as a negation so that a NaN position is dropped too. With the last report at 1.0, a
    // position of 1.2 is dropped and 1.25 is sent.
    if (!(position >= last_reported + kAudioMessageStep))
        return;
    last_reported = position;
    const auto& track = context.inspection.audio.at(track_position);
    ScanProgress message;
    message.decoder = context.decoder;
    message.videoToolbox = context.videoToolbox;
    message.frames = context.frames;
    message.scannedSeconds = position;
    message.durationSeconds = context.scannedDuration;
    message.audioTrack = track.trackNumber;
    // `track_position` counts from 0, the message from 1.
    message.audioTrackIndex = track_position + 1;
    message.audioTrackCount = context.inspection.audio.size();
    context.sink(message);
}

namespace scan {

void sort_findings(std::vector<Finding>& findings) {
    // Stable, so findings with the same start keep the order they were appended in: picture before
    // audio.
    std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
        return total_order_key(start_of(a)) < total_order_key(start_of(b));
    });
}

ScanOutcome run_scan(const ScanPaths& paths, const std::filesystem::path& movie,
                     const MovieInspection& inspection, ScanMethod method, const CancelFlag& cancel,
                     const ProgressSink<ScanProgress>& sink) {
    if (!inspection.video)
        return ScanFailed{"No video track found."};
    const VideoTrack& video = *inspection.video;

    bool through_ffmpeg = false;
    switch (method) {
    case ScanMethod::Automatic:
        // The built-in path is taken here only when it can read the track and FFmpeg is not
        // available.
        through_ffmpeg = !video.builtInScan || paths.ffmpegAvailable();
        break;
    case ScanMethod::BuiltIn:
        through_ffmpeg = false;
        break;
    case ScanMethod::Compatibility:
        through_ffmpeg = true;
        break;
    }
    const ScanDecoder decoder = through_ffmpeg ? ScanDecoder::Ffmpeg : ScanDecoder::NativeAv;
    const bool video_toolbox = false;

    if (cancel.is_set())
        return ScanCancelled{};
    if (!video.width)
        return ScanFailed{"The video width is missing."};
    if (!video.height)
        return ScanFailed{"The video height is missing."};
    const auto size = analysis_frame_size(*video.width, *video.height);
    if (!size)
        return ScanFailed{size.error()};
    // FFmpeg reads a movie that was cut short up to the cut and reports no error; the built-in
    // readers refuse it at the first sample past the end. Every method gives that refusal.
    if (paths.sampleExtents) {
        if (auto within = paths.sampleExtents(movie, video.trackIndex); !within)
            return ScanFailed{within.error()};
    }

    const auto started = Clock::now();
    // More than one worker is asked for only on the automatic choice of the native path; a movie
    // of unknown duration stays at one.
    unsigned workers = 1;
    if (method == ScanMethod::Automatic && !through_ffmpeg && video.nativeAv &&
        inspection.durationSeconds && *inspection.durationSeconds >= kParallelMinimumSeconds &&
        static_cast<std::uint64_t>(*video.width) * *video.height <= kParallelMaximumPixels)
        workers = paths.workerCount();

    const auto audio_track_count = static_cast<std::uint64_t>(inspection.audio.size());
    auto picture_message = [&](std::uint64_t frames, double seconds) {
        ScanProgress message;
        message.decoder = decoder;
        message.videoToolbox = video_toolbox;
        message.frames = frames;
        message.scannedSeconds = seconds;
        message.durationSeconds = inspection.durationSeconds;
        message.audioTrackCount = audio_track_count;
        return message;
    };
    {
        // Sent before any picture is decoded, so the receiver learns the decoder and track count
        // at once.
        ScanProgress first = picture_message(0, 0);
        first.optimizing = workers >= 2;
        sink(first);
    }

    FrameAnalysis analysis = new_frame_analysis(video.averageFps, inspection.durationSeconds);
    // Empty until the first picture, which is therefore reported without waiting for the interval.
    std::optional<Clock::time_point> last_message;
    const FrameCallback on_frame = [&](AnalysisFrame frame) -> Result<void> {
        // Every picture enters the analysis, and only the messages are thinned out. A failure goes
        // back to the decoding path as the callback's error.
        if (auto pushed = push_analysis_frame(analysis, std::move(frame)); !pushed)
            return pushed;
        const auto now = Clock::now();
        if (!last_message || now - *last_message >= kFrameMessageInterval) {
            sink(picture_message(analysed_frame_count(analysis), latest_frame_time(analysis)));
            last_message = now;
        }
        return {};
    };

    const PicturePathInput picture{movie,        inspection, video.trackIndex, size->width,
                                   size->height, cancel,     on_frame,         workers};
    const Result<void> path_result = through_ffmpeg   ? paths.ffmpegPicture(picture)
                                     : video.nativeAv ? paths.proresPicture(picture)
                                                      : paths.builtinPicture(picture);
    // Must come before the result is looked at: the built-in scan also answers done when it was
    // cancelled, and its partial analysis would otherwise be reported as a complete scan.
    if (cancel.is_set())
        return ScanCancelled{};
    if (!path_result)
        return ScanFailed{path_result.error()};
    auto finished = finish_frame_analysis(std::move(analysis));
    if (!finished)
        return ScanFailed{finished.error()};

    // Looked up only when there is audio to scan, whichever path decoded the pictures; the audio
    // phase receives the optional as it is, even empty.
    std::optional<std::filesystem::path> ffmpeg;
    if (!inspection.audio.empty())
        ffmpeg = paths.findFfmpeg();
    const AudioProgressContext progress{
        sink, decoder, video_toolbox, finished->frames, finished->durationSeconds, inspection};
    AudioPhaseResult audio =
        paths.audioPhase({movie, inspection, ffmpeg, through_ffmpeg, cancel, progress});
    if (cancel.is_set())
        return ScanCancelled{};

    ScanReport report;
    report.decoder = decoder;
    report.videoToolbox = video_toolbox;
    report.frames = finished->frames;
    report.durationSeconds = finished->durationSeconds;
    report.findings.reserve(finished->findings.size() + audio.findings.size());
    // Picture findings go in first; the stable sort relies on this for ties.
    for (auto& finding : finished->findings)
        report.findings.emplace_back(std::move(finding));
    for (auto& finding : audio.findings)
        report.findings.emplace_back(std::move(finding));
    sort_findings(report.findings);
    // Covers both phases and the sorting, but not the checks made before `started` was taken.
    report.elapsedMs = elapsed_ms(started);
    report.audio = std::move(audio.summary);
    return report;
}

} // namespace scan
} // namespace qc
