// The container reader on a three-hour movie: 24 fps video with B-frame composition offsets and
// 48 kHz AAC, interleaved one second per chunk, written in memory with the tests' box writer.
// Measures opening (from memory and from a sparse file with the movie header after 20 GB of
// media data), the memory the tables take against their size on disk, and the sample walk.
#include "../libs/isobmff/tests/movie_builder.hpp"

#include <isobmff/isobmff.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using namespace isobmff_test;

namespace {

// Builds one movie's boxes, then times opening it and walking its samples. build_movie fills the
// sample tables and returns the bytes before and after the media data, and movie() keeps them for
// all the benchmarks. The in-memory form puts the moov right after ftyp; the sparse file leaves a
// hole in between. Chunk offsets thus lead to no real media, which the walk tolerates because it
// only adds up offsets and sizes.
constexpr std::uint32_t kSeconds = 3 * 3600;
constexpr std::uint32_t kVideoSamples = kSeconds * 24;           // 259,200
// The product is taken in 32 bits before the division: 518,400,000 fits, but more than 89,478
// seconds would wrap.
constexpr std::uint32_t kAudioSamples = kSeconds * 48000 / 1024; // 506,250
constexpr std::uint64_t kMediaBytes = 20ull << 30;

struct Built {
    std::vector<std::uint8_t> header; // ftyp + mdat header
    std::vector<std::uint8_t> moov;
};

Built build_movie() {
    TrackSpec video;
    video.id = 1;
    video.time_scale = 24000;
    video.duration = std::uint64_t(kVideoSamples) * 1000;
    video.entries = [](BoxWriter& w) { write_visual_entry(w, "avc1", 1920, 1080); };
    video.stts = {{kVideoSamples, 1000}};
    // Neighbouring offsets differ, so ctts gets one entry per sample. Decode times 0, 1000, 2000
    // become 2000, 1000, 3000: the second sample is shown before the first.
    for (std::uint32_t i = 0; i < kVideoSamples; ++i)
        video.ctts.push_back({1, (i % 3 == 0) ? 2000 : (i % 3 == 1) ? 0 : 1000});
    video.stss = std::vector<std::uint32_t>{};
    // Sync sample numbers count from 1, so 1, 25, 49 and so on each open a video chunk.
    for (std::uint32_t i = 0; i < kVideoSamples; i += 24)
        video.stss->push_back(i + 1);
    for (std::uint32_t i = 0; i < kVideoSamples; ++i)
        video.sizes.push_back(60000 + (i % 7) * 1000);
    video.stsc = {{1, 24, 1}};

    TrackSpec audio;
    audio.id = 2;
    audio.handler = "soun";
    audio.time_scale = 48000;
    audio.duration = std::uint64_t(kAudioSamples) * 1024;
    audio.entries = [](BoxWriter& w) { write_sound_entry(w, "mp4a", 0, 2, 16, 48000); };
    audio.stts = {{kAudioSamples, 1024}};
    for (std::uint32_t i = 0; i < kAudioSamples; ++i)
        audio.sizes.push_back(300 + i % 50);
    // 46 or 47 packets per second-long chunk.
    std::uint32_t placed = 0;
    for (std::uint32_t c = 0; c < kSeconds && placed < kAudioSamples; ++c) {
        // 46 + 7 × 47 = 375 packets of 1024 samples last exactly 8 s, and 1350 such rounds place
        // all 506,250.
        std::uint32_t n = std::min<std::uint32_t>(c % 8 == 0 ? 46 : 47, kAudioSamples - placed);
        // An stsc entry is added only where the count changes, so entries start at chunks 1, 2, 9,
        // 10 and so on.
        if (audio.stsc.empty() || audio.stsc.back()[1] != n)
            audio.stsc.push_back({c + 1, n, 1});
        placed += n;
    }
    // Chunk offsets: video second, then audio second, through the media data.
    std::uint64_t offset = 64;
    std::uint32_t audio_placed = 0;
    std::size_t stsc_entry = 0;
    // Each offset is the sum of all sizes before it, so the sizes must be complete by now. The
    // first video chunk starts at 64 and takes 1,506,000 bytes, which puts the first audio chunk
    // at 1,506,064; its 46 packets take 14,835 bytes, so the second video chunk starts at
    // 1,520,899.
    for (std::uint32_t c = 0; c < kSeconds; ++c) {
        video.chunk_offsets.push_back(offset);
        for (std::uint32_t i = 0; i < 24; ++i)
            offset += video.sizes[c * 24 + i];
        if (audio_placed >= kAudioSamples)
            continue;
        // Entries name their first chunk, counted from 1. At c = 8 the next entry starts at chunk
        // 9, so the count goes from 47 to 46.
        while (stsc_entry + 1 < audio.stsc.size() && audio.stsc[stsc_entry + 1][0] <= c + 1)
            ++stsc_entry;
        audio.chunk_offsets.push_back(offset);
        for (std::uint32_t i = 0; i < audio.stsc[stsc_entry][1] && audio_placed < kAudioSamples;
             ++i)
            offset += audio.sizes[audio_placed++];
    }
    // Offsets pass 4 GiB, beyond a 32-bit stco table.
    video.co64 = audio.co64 = true;

    Built b;
    BoxWriter h;
    write_ftyp(h, "isom");
    // Size 1 means a 64-bit size follows the type. It includes these 16 bytes, so the moov belongs
    // at header.size() + kMediaBytes.
    h.u32(1).fourcc("mdat").u64(kMediaBytes + 16);
    b.header = h.take();
    BoxWriter m;
    m.open("moov");
    write_mvhd(m, 600, std::uint64_t(kSeconds) * 600);
    write_trak(m, video);
    write_trak(m, audio);
    m.close();
    b.moov = m.take();
    return b;
}

const Built& movie() {
    static const Built built = build_movie();
    return built;
}

std::vector<std::uint8_t> in_memory_file() {
    // The media data is left out: the header claims 20 GB, so the in-memory form holds only the
    // movie header (the reader stops at a box running past the end).
    std::vector<std::uint8_t> bytes;
    BoxWriter h;
    write_ftyp(h, "isom");
    bytes = h.take();
    bytes.insert(bytes.end(), movie().moov.begin(), movie().moov.end());
    return bytes;
}

// Capacity rather than size, so spare room left by vector growth counts as held.
template <class T> std::size_t held(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

std::size_t table_memory(const isobmff::Track& t) {
    const auto& s = t.tables;
    return held(s.time_to_sample) + held(s.composition_offsets) + held(s.sync_samples) +
           held(s.sample_sizes) + held(s.sample_to_chunk) + held(s.chunk_offsets) +
           held(t.fragment_samples);
}

void BM_OpenFromMemory(benchmark::State& state) {
    auto bytes = in_memory_file();
    std::size_t tables = 0;
    for (auto _ : state) {
        auto parsed = isobmff::parse(bytes);
        if (!parsed)
            state.SkipWithError(parsed.error().c_str());
        tables = table_memory(parsed->tracks[0]) + table_memory(parsed->tracks[1]);
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["moov_bytes"] = double(movie().moov.size());
    state.counters["table_bytes"] = double(tables);
    state.counters["memory_per_disk_byte"] = double(tables) / double(movie().moov.size());
}
BENCHMARK(BM_OpenFromMemory)->Unit(benchmark::kMillisecond);

void BM_OpenSparseFile(benchmark::State& state) {
    // ftyp, a 20 GB mdat (a hole in a sparse file), then the moov.
    auto path = std::filesystem::temp_directory_path() / "isobmff_bench_3h.mov";
    {
        int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        const auto& b = movie();
        // Writing the moov far past the header leaves the media data as a hole. A short write
        // counts as failure.
        bool ok = fd >= 0 &&
                  ::pwrite(fd, b.header.data(), b.header.size(), 0) == ssize_t(b.header.size()) &&
                  ::pwrite(fd, b.moov.data(), b.moov.size(),
                           off_t(b.header.size() + kMediaBytes)) == ssize_t(b.moov.size());
        if (fd >= 0)
            ::close(fd);
        if (!ok) {
            state.SkipWithError("cannot write the sparse movie");
            return;
        }
    }
    for (auto _ : state) {
        auto parsed = isobmff::open_file(path);
        if (!parsed)
            state.SkipWithError(parsed.error().c_str());
        benchmark::DoNotOptimize(parsed);
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_OpenSparseFile)->Unit(benchmark::kMillisecond);

void BM_WalkAllSamples(benchmark::State& state) {
    auto parsed = isobmff::parse(in_memory_file());
    if (!parsed) {
        state.SkipWithError(parsed.error().c_str());
        return;
    }
    std::uint64_t samples = 0;
    for (auto _ : state) {
        for (const auto& track : parsed->tracks) {
            isobmff::SampleWalk walk(track);
            isobmff::Sample s;
            std::uint64_t sum = 0;
            for (;;) {
                auto more = walk.next(s);
                if (!more || !*more)
                    break;
                sum += s.offset + s.size;
                ++samples;
            }
            benchmark::DoNotOptimize(sum);
        }
    }
    // The count already runs over all iterations, 765,450 samples per full pass, so it is not
    // multiplied again.
    state.SetItemsProcessed(std::int64_t(samples));
}
BENCHMARK(BM_WalkAllSamples)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
