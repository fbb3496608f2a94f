// Speed of the built-in audio readers: bulk PCM conversion against sample-by-sample reading, and
// FAAD2's AAC-LC decoding against libavcodec's on the same stream.
#include "decode/audio/audio_decoders.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSamples = 1 << 20;

// The generator has a fixed seed, so both PCM benchmarks convert the same bytes in every run. For
// the float format these are arbitrary bit patterns: about 1 in 256 has all exponent bits set and
// is an infinity or NaN.
std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::mt19937 random(1);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    return bytes;
}

// The benchmark argument is an index into this table. A new row is measured only once both
// DenseRange(0, 2) registrations are widened to reach it.
const qc::PcmFormat kFormats[] = {
    {16, false, true, false}, // s16le
    {24, false, true, true},  // s24be
    {32, true, true, false},  // f32le
};

void BM_PcmBulk(benchmark::State& state) {
    const qc::PcmFormat format = kFormats[state.range(0)];
    const auto bytes = random_bytes(kSamples * format.bytes_per_sample());
    std::vector<double> out(kSamples);
    for (auto _ : state) {
        qc::convert_pcm_samples(bytes, format, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_PcmBulk)->DenseRange(0, 2);

void BM_PcmPerSample(benchmark::State& state) {
    const qc::PcmFormat format = kFormats[state.range(0)];
    const std::size_t n = format.bytes_per_sample();
    const auto bytes = random_bytes(kSamples * n);
    std::vector<double> out(kSamples);
    for (auto _ : state) {
        // Sample i starts at byte i * n, so with n = 3 sample 2 covers bytes 6 to 8.
        for (std::size_t i = 0; i < kSamples; ++i)
            out[i] = qc::pcm_sample_value({bytes.data() + i * n, n}, format);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_PcmPerSample)->DenseRange(0, 2);

// Ten seconds of 5.1 AAC-LC at 48 kHz as ADTS, split into raw access units.
struct AacStream {
    // Two-byte AudioSpecificConfig built from the first ADTS header; empty until a unit has been
    // found.
    std::vector<std::uint8_t> config;
    std::vector<std::vector<std::uint8_t>> units;
};

// The static local runs ffmpeg once, on the first call, and both AAC benchmarks then share the
// stream. A failure is kept too, as a stream without units, which decode_stream reports.
const AacStream& aac_stream() {
    static const AacStream stream = [] {
        AacStream s;
        const auto path = std::filesystem::temp_directory_path() /
                          ("qc-audio-bench-" + std::to_string(std::random_device()()) + ".aac");
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000:d=10 -af "
            "'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' -c:a aac -b:a 384k -f adts '" +
            path.string() + "'";
        if (std::system(command.c_str()) != 0)
            return s;
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        std::filesystem::remove(path);

        // Seven bytes must remain, since the header fields are read from h[1] to h[5] before the
        // frame length is known.
        for (std::size_t at = 0; at + 7 <= bytes.size();) {
            const std::uint8_t* h = bytes.data() + at;
            // The 13-bit length is spread over three bytes and counts the header: low bits of h[3]
            // zero, h[4] = 128 and h[5] = 0x40 give 1024 + 2 = 1026.
            const std::size_t length = ((h[3] & 3u) << 11) | (h[4] << 3) | (h[5] >> 5);
            // A clear bit means a two-byte CRC follows the seven header bytes.
            const std::size_t header = (h[1] & 1u) ? 7 : 9;
            // A length below the header size would give a reversed range, and zero would never
            // advance; a frame running past the end is dropped.
            if (length < header || at + length > bytes.size())
                break;
            if (s.config.empty()) {
                // ADTS stores the object type minus one. AAC-LC (2), rate index 3 (48 kHz) and 6
                // channels pack into 0x11, 0xB0.
                const unsigned profile = (h[2] >> 6) + 1, index = (h[2] >> 2) & 15,
                               channels = ((h[2] & 1u) << 2) | (h[3] >> 6);
                s.config = {static_cast<std::uint8_t>((profile << 3) | (index >> 1)),
                            static_cast<std::uint8_t>(((index & 1u) << 7) | (channels << 3))};
            }
            s.units.emplace_back(h + header, h + length);
            at += length;
        }
        return s;
    }();
    return stream;
}

template <class MakeReader> void decode_stream(benchmark::State& state, MakeReader make) {
    const AacStream& stream = aac_stream();
    if (stream.units.empty()) {
        state.SkipWithError("the ffmpeg program made no AAC stream");
        return;
    }
    for (auto _ : state) {
        // Each iteration makes a new reader, so no decoder state carries over and the setup cost
        // is part of the time.
        auto reader = make(stream.config);
        if (!reader) {
            state.SkipWithError(reader.error().c_str());
            return;
        }
        for (const auto& unit : stream.units) {
            auto packet = qc::read_audio_packet(*reader, 0, 0, 1024, unit);
            if (!packet) {
                state.SkipWithError(packet.error().c_str());
                return;
            }
            benchmark::DoNotOptimize(packet->samples.data());
        }
    }
    // Items here are access units, not samples as in the PCM benchmarks.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * stream.units.size()));
}

void BM_AacLcFaad2(benchmark::State& state) {
    decode_stream(state, [](const auto& config) { return qc::make_aac_lc_reader(config); });
}
BENCHMARK(BM_AacLcFaad2)->Unit(benchmark::kMillisecond);

void BM_AacNativeAudio(benchmark::State& state) {
    decode_stream(state,
                  [](const auto& config) { return qc::make_native_audio_reader("mp4a", config); });
}
BENCHMARK(BM_AacNativeAudio)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
