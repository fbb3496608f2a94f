/*
 * Checks that a review is written whole or not at all, by way of a temporary file that takes the
 * target's place at the end. The tests write into a fresh folder, then look at the target's text,
 * its permissions and the list of names beside it, where a leftover temporary file would show.
 * Failures are provoked with bad names, a directory in the way and file-size limits, the last one
 * in a child process that dies while writing.
 */
#include "review_file.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qc_test/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qc::backend;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted because a directory is listed in no fixed order. Hidden names are included, so a
// temporary file starting with a dot would be seen too.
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

    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 a new review gets 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(ReviewFile, RefusesOtherNamesAndLeavesNothingBehind) {
    qc_test::TempDir dir;
    // ".md" is refused because a name whose only dot comes first has no extension.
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
    // The name is acceptable and the content gets written, so the failure comes at the last step,
    // with its own prefix before the system's text. The temporary file must be gone by then as
    // well.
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
    // Only the soft limit is lowered, so the old value can be set again below. With the signal
    // ignored, the write past 16 bytes returns an error instead of ending the test process.
    small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &small);
    const auto written = write_review_file(target, std::string(1000, 'x'));
    // Limit and handler are restored before the first assertion, since a failed ASSERT would
    // return and leave them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "File too large");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"r.md"});
    EXPECT_EQ(read_text(target), "old");
}

mode_t permissions_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A review that replaces a file takes that file's permission bits, whichever way it is written;
// a private review stays private.
TEST(ReviewFile, AReplacedReviewKeepsItsPermissions) {
    qc_test::TempDir dir;
    for (const mode_t mode : {0600, 0640, 0444, 0755}) {
        for (const bool named : {false, true}) {
            const auto target = dir / "r.md";
            // Each round needs a new file: the 0444 one left by an earlier round could not
            // ordinarily be opened for writing.
            fs::remove(target);
            std::ofstream(target) << "old";
            ASSERT_EQ(chmod(target.c_str(), mode), 0);
            // The named-file writer is told the mode, while write_review_file has to find it from
            // the target. Both must end with the same bits, even for the read-only 0444.
            const auto written =
                named ? write_review_through_named_file(dir.path(), target, "new", mode)
                      : write_review_file(target, "new");
            ASSERT_TRUE(written.has_value()) << written.error();
            EXPECT_EQ(read_text(target), "new");
            EXPECT_EQ(permissions_of(target), mode) << std::oct << mode << (named ? " named" : "");
        }
    }
    // Through a link the permissions are those of the file it leads to.
    ASSERT_EQ(chmod((dir / "r.md").c_str(), 0600), 0);
    fs::create_symlink("r.md", dir / "link.md");
    ASSERT_TRUE(write_review_file(dir / "link.md", "via link").has_value());
    // stat follows links, so this reads the mode of whatever the name leads to after the write.
    EXPECT_EQ(permissions_of(dir / "link.md"), 0600);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.md", "r.md"}));
}

// Killed in the middle of writing (the file-size limit's signal ends it as kill -9 would): the
// old review is whole and no temporary file is left beside it, as the file has no name yet.
TEST(ReviewFile, AWriterKilledMidWriteLeavesNoTemporaryFile) {
    qc_test::TempDir dir;
    const auto target = dir / "r.md";
    ASSERT_TRUE(write_review_file(target, "old").has_value());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{};
        // The limit is set in the child alone. At 64 KiB it is well below the 1 MiB review, so the
        // signal arrives when part of the text is already written.
        limit.rlim_cur = limit.rlim_max = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
        rlimit no_core{};
        setrlimit(RLIMIT_CORE, &no_core);
        // An ignored signal would be inherited through fork and turn the kill into an ordinary
        // write error, so the default action is set explicitly.
        std::signal(SIGXFSZ, SIG_DFL);
        (void)write_review_file(target, std::string(1024 * 1024, 'x'));
        // Reached only if the write returned. It ends the child without running the rest of the
        // tests a second time, and the parent then fails on the missing signal.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"r.md"});
    EXPECT_EQ(read_text(target), "old");
}

} // namespace
