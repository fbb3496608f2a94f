// Feeds arbitrary bytes to the reader, then walks every track's samples, looks samples up by
// index and places them on the timeline, as the engine does.
#include <isobmff/isobmff.hpp>

#include <cstddef>
#include <cstdint>

namespace {
// Forged tables can describe billions of samples in a few bytes; the walk is linear, so a fuzz
// run only looks at the first ones.
constexpr std::uint32_t kSamplesPerTrack = 20000;
// sample_at costs up to a table scan; it is compared with the walk on the first samples only.
constexpr std::uint32_t kComparedSamples = 300;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto movie = isobmff::parse(std::span<const std::uint8_t>(data, size));
    if (!movie)
        return 0;
    volatile std::uint64_t sink = movie->fragment_duration.value_or(isobmff::is_fragmented(*movie));
    for (const isobmff::Track& track : movie->tracks) {
        sink = sink + isobmff::samples_end_time(track);
        auto edits = isobmff::effective_edits(*movie, track);
        isobmff::SampleWalk walk(track);
        isobmff::Sample s;
        for (std::uint32_t n = 0; n < kSamplesPerTrack; ++n) {
            auto more = walk.next(s);
            if (!more || !*more)
                break;
            auto placed =
                isobmff::map_through_edits(edits, movie->time_scale, track.media_time_scale, s);
            // Random access must agree with the walk on every sample the walk yields.
            if (n < kComparedSamples) {
                auto direct = isobmff::sample_at(track, s.index);
                if (!direct || direct->offset != s.offset || direct->size != s.size ||
                    direct->decode_time != s.decode_time || direct->duration != s.duration ||
                    direct->composition_offset != s.composition_offset ||
                    direct->description_index != s.description_index || direct->sync != s.sync)
                    __builtin_trap();
            }
            sink = sink + s.offset + s.size + std::uint64_t(placed.time) + s.presentation_time();
        }
        const std::uint64_t total = isobmff::total_sample_count(track);
        for (std::uint64_t index : {std::uint64_t(0), total / 2, total - 1, total}) {
            auto found = isobmff::sample_at(track, std::uint32_t(index));
            if (found)
                sink = sink + found->offset;
        }
    }
    return 0;
}
