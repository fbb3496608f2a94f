// The built-in H.264 scan against the ffmpeg program on a 30 s 1080p H.264 movie with detail in
// every frame (a test pattern under moving noise), made once per build tree.
//   BM_BuiltinScan/0      scan_video_builtin at 240 × 135, the decoder at decode_worker_count
//   BM_BuiltinScan/1      the same path with one decoder thread
//   BM_Ffmpeg/4, /1       ffmpeg -threads N -i M -map 0:v:0 -f null -
// Counters: fps (frames per wall-clock second) and cpu_ms_per_frame (all threads; for ffmpeg the
// child's user + system time). Compare the medians: BM_BuiltinScan/0's fps against
// BM_Ffmpeg/4's, and CPU per frame of BM_BuiltinScan/1 against BM_Ffmpeg/1.
#include "picture_scan/video/scan.hpp"
#include "qc/scan.hpp"

#include "qc_test/fixtures.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <sys/resource.h>

namespace {

constexpr double kFrames = 30 * 25;

const std::filesystem::path& movie() {
    static const std::filesystem::path path = qc_test::ffmpeg_movie(
        "bench_h264_1080p_30s.mp4", {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=30", "-vf",
                                     "noise=alls=12:allf=t", "-c:v", "libx264", "-preset",
                                     "veryfast", "-b:v", "12M", "-bf", "3", "-pix_fmt", "yuv420p"});
    return path;
}

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <class Run> void measure(benchmark::State& state, int who, Run run) {
    double wall = 0, cpu = 0, frames = 0;
    for (auto _ : state) {
        const double cpu_before = cpu_seconds(who);
        const auto start = std::chrono::steady_clock::now();
        frames += run();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += cpu_seconds(who) - cpu_before;
    }
    state.counters["fps"] = frames / wall;
    state.counters["cpu_ms_per_frame"] = cpu * 1000 / frames;
}

void BM_BuiltinScan(benchmark::State& state) {
    const auto& path = movie();
    measure(state, RUSAGE_SELF, [&] {
        std::size_t frames = 0;
        qc::FrameCallback on_frame = [&](qc::AnalysisFrame f) -> qc::Result<void> {
            benchmark::DoNotOptimize(f.image.data());
            ++frames;
            return {};
        };
        const unsigned threads =
            state.range(0) ? unsigned(state.range(0)) : qc::decode_worker_count();
        auto done = qc::video::scan_with_thread_count(path, 0, 240, 135, qc::CancelFlag{}, on_frame,
                                                      threads);
        if (!done)
            state.SkipWithError(done.error().c_str());
        return double(frames);
    });
}
BENCHMARK(BM_BuiltinScan)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_Ffmpeg(benchmark::State& state) {
    const auto& path = movie();
    const std::string threads = std::to_string(state.range(0));
    measure(state, RUSAGE_CHILDREN, [&] {
        auto run = qc_test::run_command({"ffmpeg", "-v", "error", "-threads", threads, "-i",
                                         path.string(), "-map", "0:v:0", "-f", "null", "-"});
        if (run.exit_code != 0)
            state.SkipWithError(run.errors.c_str());
        return kFrames;
    });
}
BENCHMARK(BM_Ffmpeg)
    ->Arg(4)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
