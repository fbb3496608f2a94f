#include "review_file.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>

#include "qc_test/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qc::backend;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReviewFile, WritesAndReplacesWithOrdinaryPermissions) {
    qc_test::TempDir dir;
    const auto target = dir / "clip-qc.md";
    ASSERT_TRUE(write_review_file(target, "# First\n").has_value());
    EXPECT_EQ(read_text(target), "# First\n");
    const std::string review = "# QC review \xE2\x80\x94 caf\xC3\xA9\n";
    ASSERT_TRUE(write_review_file(target, review).has_value());
    EXPECT_EQ(read_text(target), review);
    ASSERT_TRUE(write_review_file(dir / "CAPS.MD", "").has_value());
    EXPECT_EQ(read_text(dir / "CAPS.MD"), "");
    ASSERT_TRUE(write_review_file(dir / "mixed.Md", "x").has_value());
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"CAPS.MD", "clip-qc.md", "mixed.Md"}));

    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(ReviewFile, RefusesOtherNamesAndLeavesNothingBehind) {
    qc_test::TempDir dir;
    for (const char* name : {"review.txt", "review", ".md", "review.md.txt", "review."}) {
        const auto written = write_review_file(dir / name, "x");
        ASSERT_FALSE(written.has_value()) << name;
        EXPECT_EQ(written.error(), kChooseMarkdownName);
    }
    const auto missing_folder = write_review_file(dir / "missing" / "r.md", "x");
    ASSERT_FALSE(missing_folder.has_value());
    EXPECT_EQ(missing_folder.error(), "No such file or directory");
    // A directory in the way of the rename.
    fs::create_directory(dir / "taken.md");
    fs::create_directory(dir / "taken.md" / "inside");
    const auto persisted = write_review_file(dir / "taken.md", "x");
    ASSERT_FALSE(persisted.has_value());
    EXPECT_EQ(persisted.error(), "failed to persist temporary file: Is a directory");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken.md"});
}

TEST(ReviewFile, AFailedWriteRemovesTheTemporaryFileAndKeepsTheTarget) {
    qc_test::TempDir dir;
    const auto target = dir / "r.md";
    ASSERT_TRUE(write_review_file(target, "old").has_value());
    // A file-size limit makes the write fail as a full disk would.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
    const auto written = write_review_file(target, std::string(1000, 'x'));
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "File too large");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"r.md"});
    EXPECT_EQ(read_text(target), "old");
}

} // namespace
