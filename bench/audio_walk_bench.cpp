// The built-in reading of a whole audio track (file reads, container walk, decoding, placement
// and the analysis with its loudness meter) against two baselines on the same file:
//   - libebur128 fed the same decoded samples from memory (integrated loudness and true peak),
//     which is the floor any reading that meters the audio must pay;
//   - `ffmpeg -i M -map 0:a:0 -af ebur128=peak=true -f null -`, the ready-made alternative.
// Tracks: ten minutes of 48 kHz 5.1 24-bit PCM as the mov muxer stores it (one frame per
// container sample) and ten minutes of stereo AAC-LC. Compare the medians:
//   ./audio_walk_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "audio_scan/audio_scan.hpp"
#include "qc_test/fixtures.hpp"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cstring>
#include <vector>

namespace {

const std::string kTone51 =
    "aevalsrc=exprs='0.5*sin(2*PI*1000*t)*(1-between(mod(t,10),4,4.5))|0.4*sin(2*PI*500*t)|0.3*"
    "sin(2*PI*700*t)|0.1*sin(2*PI*60*t)|0.2*sin(2*PI*300*t)|0.2*sin(2*PI*900*t)':s=48000:d=600:"
    "c=5.1";
const std::string kToneStereo =
    "aevalsrc=exprs='0.5*sin(2*PI*1000*t)*(1-between(mod(t,10),4,4.5))|0.25*sin(2*PI*440*t)':s="
    "48000:d=600";

std::filesystem::path pcm_movie() {
    static const auto path = qc_test::ffmpeg_movie(
        "bench_walk_pcm51.mov", {"-f", "lavfi", "-i", kTone51, "-c:a", "pcm_s24le", "-f", "mov"});
    return path;
}

std::filesystem::path aac_movie() {
    static const auto path =
        qc_test::ffmpeg_movie("bench_walk_aac.mp4", {"-f", "lavfi", "-i", kToneStereo, "-c:a",
                                                     "aac", "-b:a", "192k", "-f", "mp4"});
    return path;
}

// The track as ffmpeg decodes it, interleaved doubles.
std::vector<double> decoded(const std::filesystem::path& movie) {
    qc_test::TempDir dir;
    const auto raw = dir.path() / "a.f32";
    qc_test::run_command({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", movie.string(),
                          "-map", "0:a:0", "-f", "f32le", raw.string()});
    const auto bytes = qc_test::read_file(raw);
    std::vector<float> f(bytes.size() / 4);
    std::memcpy(f.data(), bytes.data(), f.size() * 4);
    return {f.begin(), f.end()};
}

void BuiltIn(benchmark::State& state, const std::filesystem::path& movie) {
    qc::AudioTrack track;
    track.trackNumber = 1;
    for (auto _ : state) {
        qc::CancelFlag cancel;
        qc::AudioTrackAnalysis analysis(std::nullopt, cancel);
        auto done = qc::read_audio_track_builtin(movie, track, qc::BuiltInReaderChoice::Own,
                                                 analysis, cancel, [](double) {});
        if (!done) {
            state.SkipWithError(done.error().c_str());
            return;
        }
        auto result = qc::finish_audio_track(std::move(analysis), 1);
        benchmark::DoNotOptimize(result);
    }
}

void Meter(benchmark::State& state, const std::vector<double>& samples, unsigned channels,
           std::vector<int> kinds) {
    for (auto _ : state) {
        ebur128_state* meter =
            ebur128_init(channels, 48000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        for (unsigned c = 0; c < channels; ++c)
            ebur128_set_channel(meter, c, kinds[c]);
        const std::size_t frames = samples.size() / channels;
        for (std::size_t f = 0; f < frames; f += 1024)
            ebur128_add_frames_double(meter, samples.data() + f * channels,
                                      std::min<std::size_t>(1024, frames - f));
        double lufs = 0, peak = 0;
        ebur128_loudness_global(meter, &lufs);
        for (unsigned c = 0; c < channels; ++c)
            ebur128_true_peak(meter, c, &peak);
        benchmark::DoNotOptimize(lufs);
        benchmark::DoNotOptimize(peak);
        ebur128_destroy(&meter);
    }
}

void Ffmpeg(benchmark::State& state, const std::filesystem::path& movie) {
    for (auto _ : state) {
        auto run =
            qc_test::run_command({"ffmpeg", "-hide_banner", "-nostats", "-i", movie.string(),
                                  "-map", "0:a:0", "-af", "ebur128=peak=true", "-f", "null", "-"});
        if (run.exit_code != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
}

void Pcm51_BuiltIn(benchmark::State& state) {
    BuiltIn(state, pcm_movie());
}
void Pcm51_Libebur128FromMemory(benchmark::State& state) {
    static const auto samples = decoded(pcm_movie());
    Meter(state, samples, 6,
          {EBUR128_Mp030, EBUR128_Mm030, EBUR128_Mp000, EBUR128_UNUSED, EBUR128_Mp110,
           EBUR128_Mm110});
}
void Pcm51_FfmpegEbur128(benchmark::State& state) {
    Ffmpeg(state, pcm_movie());
}
void AacStereo_BuiltIn(benchmark::State& state) {
    BuiltIn(state, aac_movie());
}
void AacStereo_Libebur128FromMemory(benchmark::State& state) {
    static const auto samples = decoded(aac_movie());
    Meter(state, samples, 2, {EBUR128_Mp030, EBUR128_Mm030});
}
void AacStereo_FfmpegEbur128(benchmark::State& state) {
    Ffmpeg(state, aac_movie());
}

BENCHMARK(Pcm51_BuiltIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Pcm51_Libebur128FromMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(Pcm51_FfmpegEbur128)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(AacStereo_BuiltIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(AacStereo_Libebur128FromMemory)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(AacStereo_FfmpegEbur128)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
