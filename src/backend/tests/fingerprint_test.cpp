/*
 * Checks fingerprint_movie against the sha256sum program, and checks how it ends when cancelled or
 * when the file cannot be read. Most tests write a file with file_of and pass it to hash, which
 * gathers the progress messages beside the result. A result has three forms: a digest, an empty
 * optional for a cancelled run, or an error text.
 */
#include "qc/backend/fingerprint.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "qc_test/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using qc::backend::fingerprint_movie;

// An existing file is emptied first, so the size loop can reuse one name.
fs::path file_of(const fs::path& path, std::size_t size, char fill = 'q') {
    std::ofstream(path, std::ios::binary) << std::string(size, fill);
    return path;
}

// The digest the sha256sum program gives.
std::string sha256sum(const fs::path& path) {
    const auto run = qc_test::run_command({"sha256sum", path.string()});
    return run.output.substr(0, 64);
}

struct Run {
    qc::Result<std::optional<std::string>> result;
    std::vector<double> messages;
};

// By default each call gets a fresh flag that nobody sets.
Run hash(const fs::path& path, const qc::CancelFlag& cancel = {}) {
    Run run;
    run.result =
        fingerprint_movie(path, cancel, [&](const double& p) { run.messages.push_back(p); });
    return run;
}

TEST(Fingerprint, IsTheSha256OfEveryByteInLowerCaseHex) {
    qc_test::TempDir dir;
    // No bytes, one byte, exactly 1 MiB, one byte more, and 3145733 bytes, so that a mistake at
    // the end of a block would show.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1048576},
                                   std::size_t{1048577}, std::size_t{3 * 1048576 + 5}}) {
        SCOPED_TRACE(size);
        const auto path = file_of(dir / "movie.mov", size);
        const auto run = hash(path);
        ASSERT_TRUE(run.result.has_value()) << run.result.error();
        ASSERT_TRUE(run.result->has_value());
        EXPECT_EQ(**run.result, sha256sum(path));
        // Quick files post only the first 0; no closing 100.
        EXPECT_EQ(run.messages, std::vector<double>{0.0});
    }
    // A fixed digest for empty input, which does not depend on the sha256sum program.
    EXPECT_EQ(**hash(file_of(dir / "empty", 0)).result,
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Same content, other name and time: the same fingerprint.
    EXPECT_EQ(**hash(file_of(dir / "a.mov", 5000, 'z')).result,
              **hash(file_of(dir / "b.mp4", 5000, 'z')).result);
}

TEST(Fingerprint, ACancelBeforeTheFirstReadStopsAtOnce) {
    qc_test::TempDir dir;
    const qc::CancelFlag cancel;
    cancel.set();
    const auto run = hash(file_of(dir / "movie.mov", 100), cancel);
    ASSERT_TRUE(run.result.has_value());
    EXPECT_FALSE(run.result->has_value());
    // The 0 is posted before the flag is looked at, so even this run has one message.
    EXPECT_EQ(run.messages, std::vector<double>{0.0});
}

TEST(Fingerprint, AFailedPostThatSetsTheFlagCancels) {
    qc_test::TempDir dir;
    const qc::CancelFlag cancel;
    // The flag is clear at the start and set by the first post, so it must be read again after
    // posting.
    const auto result = fingerprint_movie(file_of(dir / "movie.mov", 100), cancel,
                                          [&](const double&) { cancel.set(); });
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
}

TEST(Fingerprint, ReadFailuresAreTheSystemsText) {
    qc_test::TempDir dir;
    const auto missing = hash(dir / "missing.mov");
    ASSERT_FALSE(missing.result.has_value());
    EXPECT_EQ(missing.result.error(), "No such file or directory");
    // A directory exists, so its error differs from that of a missing file.
    const auto directory = hash(dir.path());
    ASSERT_FALSE(directory.result.has_value());
    EXPECT_EQ(directory.result.error(), "Is a directory");
}

} // namespace
