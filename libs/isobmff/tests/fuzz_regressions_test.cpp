// Replays every input the fuzzer once failed on: opening, walking and mapping must not crash.
#include <isobmff/isobmff.hpp>
#include <qc_test/fixtures.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Parses each file kept in the regression directory and, where that succeeds, walks its tracks,
// maps the samples through the edits and looks some up directly. No results are compared; an input
// passes if nothing crashes and a refusal carries a message.
TEST(FuzzRegressions, EveryKeptInputIsHandled) {
    const std::filesystem::path dir = ISOBMFF_REGRESSION_DIR;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".md")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        auto bytes = qc_test::read_file(entry.path());
        auto movie = isobmff::parse(bytes);
        if (!movie) {
            EXPECT_FALSE(movie.error().empty());
            continue;
        }
        for (const auto& track : movie->tracks) {
            auto edits = isobmff::effective_edits(*movie, track);
            isobmff::SampleWalk walk(track);
            isobmff::Sample s;
            // The cap keeps a small file that declares a huge number of samples from stalling the
            // test.
            for (int n = 0; n < 100000; ++n) {
                auto more = walk.next(s);
                if (!more || !*more)
                    break;
                isobmff::map_through_edits(edits, movie->time_scale, track.media_time_scale, s);
            }
            const std::uint64_t total = isobmff::total_sample_count(track);
            // Tries both ends, the middle and one past the end. With no samples, total - 1 wraps
            // round and becomes the largest 32-bit index.
            for (std::uint64_t i : {std::uint64_t(0), total / 2, total - 1, total})
                (void)isobmff::sample_at(track, std::uint32_t(i));
        }
    }
}

} // namespace
