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

} // namespace
