#include "qc/backend/temp_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "qc_test/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using qc::backend::TempFile;

// At the program's end every temporary file still held is deleted, also one that was moved
// to a new owner; the owners letting go afterwards deletes nothing new.
TEST(TempFile, RemoveAllRemainingDeletesEveryHeldFile) {
    qc_test::TempDir dir;
    auto first = TempFile::create(dir.path(), "copy-", ".mp4");
    auto second = TempFile::create(dir.path(), "copy-", ".mp4");
    ASSERT_TRUE(first && second);
    std::optional<TempFile> moved(std::move(*second));
    const fs::path a = first->path();
    const fs::path b = moved->path();
    ASSERT_TRUE(fs::exists(a) && fs::exists(b));

    TempFile::remove_all_remaining();
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));

    // A file of the same name made later by someone else is not touched by the old owner.
    { std::ofstream(a) << "someone else's"; }
    moved.reset();
    *first = std::move(*TempFile::create(dir.path(), "other-", ".tmp"));
    EXPECT_TRUE(fs::exists(a));
}

// A start removes the copies nobody holds any more and leaves the held ones, other names and
// anything that is not a plain file.
TEST(TempFile, RemoveAbandonedTakesOnlyUnheldFilesOfThePattern) {
    qc_test::TempDir dir;
    auto held = TempFile::create(dir.path(), "copy-", ".mp4");
    ASSERT_TRUE(held);
    { std::ofstream(dir / "copy-abc123.mp4") << "left by a killed run"; }
    { std::ofstream(dir / "copy-abc1234.mp4") << "another name"; }
    { std::ofstream(dir / "other-abc123.mp4") << "another prefix"; }
    fs::create_symlink(dir / "other-abc123.mp4", dir / "copy-link00.mp4");
    fs::create_directory(dir / "copy-folder.mp4");

    TempFile::remove_abandoned(dir.path(), "copy-", ".mp4");
    EXPECT_TRUE(fs::exists(held->path()));
    EXPECT_FALSE(fs::exists(dir / "copy-abc123.mp4"));
    for (const char* kept : {"copy-abc1234.mp4", "other-abc123.mp4", "copy-folder.mp4"})
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(dir / "copy-link00.mp4"));
}

} // namespace
