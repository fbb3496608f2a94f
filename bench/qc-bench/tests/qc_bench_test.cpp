// The command-line tool on a movie made by the ffmpeg program.
#include "qc_test/fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Two seconds of 4:4:4 ProRes with stereo 24-bit PCM (the engine's inspection tests use the
// same movie).
std::filesystem::path prores_samples_movie() {
    // The sine source yields one channel, so "-ac 2" is what makes the sound stereo.
    return qc_test::ffmpeg_movie(
        "insp-prores-samples.mov",
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=" + std::to_string(2.0),
         "-f", "lavfi", "-i", "sine=frequency=1000:duration=2", "-ac", "2", "-c:v", "prores_ks",
         "-profile:v", "4", "-pix_fmt", "yuv444p10le", "-c:a", "pcm_s24le"});
}

// Runs the tool as a child process and tells its outcomes apart by exit code: 0 for a printed
// inspection, 1 for a file that cannot be opened, 2 for a wrong command line.
TEST(QcBench, PrintsTheInspection) {
    const auto path = prores_samples_movie();
    const auto with = qc_test::run_command({QC_BENCH_PROGRAM, "inspect", "--samples", path});
    ASSERT_EQ(with.exit_code, 0) << with.errors;
    EXPECT_TRUE(with.output.starts_with("{\"fileName\":\"insp-prores-samples.mov\""));
    std::size_t previews = 0;
    // The search resumes one past each hit, so no key is counted twice; the quotes keep longer key
    // names out.
    for (auto at = with.output.find("\"preview\""); at != std::string::npos;
         at = with.output.find("\"preview\"", at + 1))
        ++previews;
    EXPECT_EQ(previews, 3u);
    // The timing goes to the error stream, which leaves the output as JSON alone.
    EXPECT_TRUE(with.errors.starts_with("elapsed_ms=")) << with.errors;

    const auto without = qc_test::run_command({QC_BENCH_PROGRAM, "inspect", path});
    ASSERT_EQ(without.exit_code, 0);
    // Without --samples the key stays, with an empty array.
    EXPECT_NE(without.output.find("\"samples\":[]"), std::string::npos);

    const auto missing = qc_test::run_command({QC_BENCH_PROGRAM, "inspect", "/nonexistent.mov"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.output, "");
    // An exact match, so no elapsed_ms line may accompany a failed open.
    EXPECT_EQ(missing.errors, "Opening the file: No such file or directory\n");

    EXPECT_EQ(qc_test::run_command({QC_BENCH_PROGRAM, "inspect"}).exit_code, 2);
    // The path is valid here, so only the unknown command can cause the 2.
    EXPECT_EQ(qc_test::run_command({QC_BENCH_PROGRAM, "frobnicate", path}).exit_code, 2);
}

} // namespace
