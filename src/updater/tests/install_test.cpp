/*
 * Checks that installing an update swaps a program's content while keeping its permissions and the
 * links to it. The fixture puts an old program alone in a folder, so counting the entries
 * afterwards shows whether a temporary file was left behind. Most of the work is done in the test
 * process itself, but the unwritable folder is tried in a forked child that reports through a
 * pipe.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures.hpp"
#include "qc/updater/updater.hpp"

namespace fs = std::filesystem;
namespace mu = qc::updater;

namespace {

// A view, not a copy: the string must outlive it. A temporary passed within a call lasts until
// that call has ended.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class Install : public ::testing::Test {
protected:
    qc_test::TempDir dir;
    fs::path folder = dir / "bin";
    fs::path program = folder / "morbakuvet-qc";

    void SetUp() override {
        fs::create_directories(folder);
        updater_test::write_file(program, "old program\n");
        ::chmod(program.c_str(), 0755);
    }

    std::size_t files_in_folder() {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
    }
};

} // namespace

TEST_F(Install, ReplacesTheProgramWhileTheRunningCopyKeepsItsFile) {
    // Stands in for a running copy, holding the old file open across the install.
    int running = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(running, 0);
    ::chmod(program.c_str(), 0750);

    auto installed = mu::install_program_file(program, bytes_of("new program\n"));
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(updater_test::read_text(program), "new program\n");
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    // The mask drops the file type bits. 0750 differs from the 0755 of SetUp, so a fixed mode
    // would not pass.
    EXPECT_EQ(st.st_mode & 0777, 0750u) << "executable for the same people as before";
    EXPECT_EQ(files_in_folder(), 1u);
    char old[32] = {};
    // All 12 bytes of the old text are still there, so the new program came in as a separate file
    // and was not written into the old one.
    EXPECT_EQ(::pread(running, old, sizeof old, 0), 12);
    EXPECT_STREQ(old, "old program\n");
    ::close(running);
}

TEST_F(Install, ALinkToTheProgramStaysALink) {
    fs::path link = dir / "qc-link";
    fs::create_symlink(program, link);
    auto installed = mu::install_program_file(link, bytes_of("new program\n"));
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(updater_test::read_text(program), "new program\n");
}

TEST_F(Install, AFolderWeMayNotWriteLeavesTheProgramAsItWas) {
    // Root may write anywhere: the attempt runs in a child without root's rights.
    fs::permissions(dir.path(), fs::perms(0755));
    // Replacing a file needs write permission on its folder, which is taken away here. The parent
    // directory was opened to 0755 so that a child running as another user can still reach it.
    fs::permissions(folder, fs::perms(0555));
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        // The order matters: once the user id is dropped, the process may no longer change its
        // groups.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(3);
        }
        auto installed = mu::install_program_file(program, bytes_of("new program\n"));
        std::string text = installed ? "installed" : installed.error();
        (void)!::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string reported;
    char buf[512];
    // Ends when the child's write end closes, which needs the parent's own copy closed first.
    // Reading before waitpid also keeps the child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) {
        reported.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Given back before the assertions, which may leave the test early, so that the folder can be
    // cleaned up.
    fs::permissions(folder, fs::perms(0755));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not drop root";

    EXPECT_EQ(reported, "Could not install the update over " + program.string() +
                            ": cannot write in " + folder.string() + ": Permission denied");
    EXPECT_EQ(updater_test::read_text(program), "old program\n");
    EXPECT_EQ(files_in_folder(), 1u);
}

TEST(RunningProgram, IsThisTestsOwnFile) {
    auto path = mu::running_program_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->filename(), "qc-updater-tests");
    EXPECT_TRUE(path->is_absolute());
}
