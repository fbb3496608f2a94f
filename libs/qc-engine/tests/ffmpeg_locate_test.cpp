/*
 * Tests the search for the ffmpeg program, both on the running system and under the Windows PATH
 * rules. The system tests build small folder trees with make_program, point PATH at them through
 * ScopedPath and compare the path that comes back. PATH and the working directory belong to the
 * whole process, so these tests cannot share it with threads that use either. The Windows cases
 * pass in a PATH text and a set of file names instead, so they need no Windows disk.
 */
#include "qc/ffmpeg.hpp"

#include "qc_test/fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qc_test::TempDir;

// Sets PATH (or unsets it) for one test and puts the old value back.
class ScopedPath {
public:
    // A null `value` removes the variable, while "" leaves it set but empty; these are two
    // different states to the search.
    explicit ScopedPath(const char* value) {
        // The text is copied before PATH changes, because setenv may invalidate the pointer that
        // getenv returned.
        if (const char* old = std::getenv("PATH"))
            old_ = old;
        if (value)
            setenv("PATH", value, 1);
        else
            unsetenv("PATH");
    }
    ~ScopedPath() {
        if (old_)
            setenv("PATH", old_->c_str(), 1);
        else
            unsetenv("PATH");
    }

private:
    // Stays empty when PATH was not set, so the destructor removes the variable again instead of
    // leaving an empty one.
    std::optional<std::string> old_;
};

// The mode is set by chmod after writing, so the umask does not alter it. The returned path is the
// one the search should report.
fs::path make_program(const fs::path& dir, mode_t mode = 0755) {
    fs::create_directories(dir);
    const fs::path program = dir / "ffmpeg";
    qc_test::write_file(program, {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
    chmod(program.c_str(), mode);
    return program;
}

TEST(FindFfmpeg, UnsetOrEmptyPathFindsNothing) {
    {
        ScopedPath path(nullptr);
        EXPECT_FALSE(qc::find_ffmpeg());
        EXPECT_FALSE(qc::ffmpeg_available());
    }
    ScopedPath path("");
    EXPECT_FALSE(qc::find_ffmpeg());
}

TEST(FindFfmpeg, RelativeEntriesNeverCountEvenInTheWorkingDirectory) {
    TempDir dir;
    make_program(dir.path());
    make_program(dir / "bin");
    const fs::path old_cwd = fs::current_path();
    fs::current_path(dir.path());
    // Each entry leads to a folder that holds a usable program: "." and the empty entry mean the
    // working directory, "bin" and "./bin" its subfolder. Any hit therefore means that a relative
    // entry was accepted.
    ScopedPath path(".:bin::./bin");
    // EXPECT lets the test go on after a failure, so the working directory is put back before the
    // temporary folder goes away.
    EXPECT_FALSE(qc::find_ffmpeg());
    fs::current_path(old_cwd);
}

TEST(FindFfmpeg, SkipsUnusableCandidatesAndTakesTheFirstUsableOne) {
    TempDir dir;
    fs::create_directories(dir / "a" / "ffmpeg"); // a directory with the program's name
    make_program(dir / "b", 0644);                // not executable
    fs::create_directories(dir / "c");
    fs::create_symlink(dir / "missing", dir / "c" / "ffmpeg"); // a broken link
    const fs::path wanted = make_program(dir / "d");
    make_program(dir / "e");
    // "nowhere" is never created. "d" stands before "e", so the result also shows that PATH order
    // decides between two usable programs.
    const std::string value = (dir / "a").string() + ":" + (dir / "b").string() + ":" +
                              (dir / "c").string() + ":" + (dir / "nowhere").string() + ":" +
                              (dir / "d").string() + ":" + (dir / "e").string();
    ScopedPath path(value.c_str());
    EXPECT_EQ(qc::find_ffmpeg(), wanted);
    EXPECT_TRUE(qc::ffmpeg_available());
}

TEST(FindFfmpeg, FollowsLinksToTheProgram) {
    TempDir dir;
    const fs::path real = make_program(dir / "real");
    fs::create_directories(dir / "linked");
    fs::create_symlink(real, dir / "linked" / "ffmpeg");
    const std::string value = (dir / "linked").string();
    ScopedPath path(value.c_str());
    // The link's own path is expected, not the path of its target.
    EXPECT_EQ(qc::find_ffmpeg(), dir / "linked" / "ffmpeg");
}

TEST(FindFfmpeg, LooksAgainAtEveryCall) {
    TempDir dir;
    const fs::path program = make_program(dir / "bin");
    const std::string value = (dir / "bin").string();
    ScopedPath path(value.c_str());
    EXPECT_EQ(qc::find_ffmpeg(), program);
    // PATH stays the same here, so a remembered first result would show up as a wrong answer
    // below.
    fs::remove(program);
    EXPECT_FALSE(qc::find_ffmpeg());
    EXPECT_FALSE(qc::ffmpeg_available());
}

TEST(FindFfmpegWindows, PathRules) {
    struct Case {
        const char* path;
        // Names are compared as exact text, so the join must give this very spelling: C:/tools
        // gets a backslash and becomes C:/tools\ffmpeg.exe.
        std::set<std::string> files; // the regular files that exist
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {R"(C:\ffmpeg\bin)", {R"(C:\ffmpeg\bin\ffmpeg.exe)"}, R"(C:\ffmpeg\bin\ffmpeg.exe)"},
        {R"(C:\tools\)", {R"(C:\tools\ffmpeg.exe)"}, R"(C:\tools\ffmpeg.exe)"},
        {"C:/tools", {R"(C:/tools\ffmpeg.exe)"}, R"(C:/tools\ffmpeg.exe)"},
        // A quoted entry may hold ";"; the quotes are dropped.
        {R"("C:\my;tools";D:\x)",
         {R"(C:\my;tools\ffmpeg.exe)", R"(D:\x\ffmpeg.exe)"},
         R"(C:\my;tools\ffmpeg.exe)"},
        {R"(C:\a;C:\b)", {R"(C:\b\ffmpeg.exe)"}, R"(C:\b\ffmpeg.exe)"},
        // Relative, empty, drive-relative and drive-less rooted entries are skipped.
        {R"(bin;.;;C:tools;\tools;D:\ok)",
         {R"(bin\ffmpeg.exe)", R"(.\ffmpeg.exe)", R"(C:tools\ffmpeg.exe)", R"(\tools\ffmpeg.exe)",
          R"(D:\ok\ffmpeg.exe)"},
         R"(D:\ok\ffmpeg.exe)"},
        {R"(bin;.)", {R"(bin\ffmpeg.exe)", R"(.\ffmpeg.exe)"}, std::nullopt},
        // UNC and device paths count.
        {R"(\\server\share\bin)",
         {R"(\\server\share\bin\ffmpeg.exe)"},
         R"(\\server\share\bin\ffmpeg.exe)"},
        {R"(\\?\C:\ff)", {R"(\\?\C:\ff\ffmpeg.exe)"}, R"(\\?\C:\ff\ffmpeg.exe)"},
        {"", {}, std::nullopt},
        {R"(C:\nothing)", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = qc::find_ffmpeg_windows(
            c.path, [&](const std::string& candidate) { return c.files.contains(candidate); });
        EXPECT_EQ(found, c.found) << c.path;
    }
}

} // namespace
