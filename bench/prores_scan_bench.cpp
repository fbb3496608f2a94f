// The built-in ProRes scan against the ffmpeg program decoding the same movie: a 30 s 1920 × 1080
// ProRes 422 HQ movie with real detail (a moving test pattern under temporal noise).
//
// Wall-clock frames per second with four workers (compare with `ffmpeg -threads 4`), and CPU
// time per frame with one worker (compare with `ffmpeg -threads 1`). Run with repetitions and
// read the medians, e.g. --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include "picture_scan/interframe/interframe.hpp"
#include "picture_scan/prores/prores_scan.hpp"
#include "qc_test/fixtures.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {

const std::filesystem::path& bench_movie() {
    static const std::filesystem::path movie = qc_test::ffmpeg_movie(
        "proresscan-bench-hq-1080p-30s.mov",
        {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=30,noise=alls=24:allf=t", "-c:v",
         "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"});
    return movie;
}

constexpr double kFrames = 750; // 30 s at 25 frames per second

double cpu_seconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_ScanProRes(benchmark::State& state) {
    const auto& movie = bench_movie();
    const unsigned workers = static_cast<unsigned>(state.range(0));
    const auto size = qc::analysis_frame_size(1920, 1080);
    double cpu = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        const double cpu_before = cpu_seconds(RUSAGE_SELF);
        std::uint64_t scanned = 0;
        const auto done =
            qc::scan_prores_video(movie, 0, size->width, size->height, workers, qc::CancelFlag{},
                                  [&](qc::AnalysisFrame frame) -> qc::Result<void> {
                                      benchmark::DoNotOptimize(frame.image.data());
                                      ++scanned;
                                      return {};
                                  });
        cpu += cpu_seconds(RUSAGE_SELF) - cpu_before;
        if (!done) {
            state.SkipWithError(done.error().c_str());
            return;
        }
        frames += scanned;
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_frame"] = 1000 * cpu / double(frames);
}

void BM_FfmpegDecode(benchmark::State& state) {
    const auto& movie = bench_movie();
    const std::string threads = std::to_string(state.range(0));
    double cpu = 0;
    for (auto _ : state) {
        const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
        const auto run = qc_test::run_command({"ffmpeg", "-v", "error", "-threads", threads, "-i",
                                               movie.string(), "-map", "0:v:0", "-f", "null", "-"});
        cpu += cpu_seconds(RUSAGE_CHILDREN) - cpu_before;
        if (run.exit_code != 0) {
            state.SkipWithError(run.errors.c_str());
            return;
        }
    }
    const double frames = kFrames * double(state.iterations());
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_frame"] = 1000 * cpu / frames;
}

BENCHMARK(BM_ScanProRes)
    ->Arg(4)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_FfmpegDecode)
    ->Arg(4)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
