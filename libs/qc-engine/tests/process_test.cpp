#include "qc/platform/process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using qc::platform::ExitStatus;
using qc::platform::PipeReader;
using qc::platform::Process;

std::string read_all(PipeReader& pipe) {
    std::string text;
    std::byte buffer[256];
    for (;;) {
        auto got = pipe.read(buffer);
        if (!got || *got == 0)
            return text;
        text.append(reinterpret_cast<const char*>(buffer), *got);
    }
}

Process start(const std::vector<std::string>& arguments, const char* program = "/bin/sh") {
    auto started = Process::start(program, arguments);
    EXPECT_TRUE(started) << started.error();
    return std::move(*started);
}

// True once nothing is left of the process: no zombie to reap, no process to signal.
bool is_gone(pid_t pid) {
    errno = 0;
    return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD && kill(pid, 0) == -1 &&
           errno == ESRCH;
}

TEST(Process, PassesArgumentsUnchangedAndPipesBothStreams) {
    Process child = start({"-c", "printf '%s|' \"$@\"; printf oops >&2; exit 3", "sh", "a b",
                           "\"quoted\"", "", "$HOME;*"});
    auto out = child.take_stdout();
    auto err = child.take_stderr();
    ASSERT_TRUE(out && err);
    EXPECT_FALSE(child.take_stdout()) << "each pipe is handed out once";
    EXPECT_EQ(read_all(*out), "a b|\"quoted\"||$HOME;*|");
    EXPECT_EQ(read_all(*err), "oops");
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 3u);
    EXPECT_FALSE(status->success());
}

TEST(Process, StandardInputIsTheNullDevice) {
    Process child = start({}, "/bin/cat");
    auto out = child.take_stdout();
    EXPECT_EQ(read_all(*out), "");
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
}

TEST(Process, KillEndsTheChildBySignalAndFailsOnceReaped) {
    Process child = start({"30"}, "/bin/sleep");
    auto running = child.try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(running->has_value());
    ASSERT_TRUE(child.kill());
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
    EXPECT_FALSE(status->code);
    EXPECT_EQ(qc::platform::exit_status_text(*status), "signal: 9");
    EXPECT_FALSE(child.kill()) << "the number may belong to someone else by now";
    auto again = child.try_wait();
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ((*again)->signal, SIGKILL);
    EXPECT_TRUE(is_gone(child.id()));
}

TEST(Process, DestroyingARunningProcessKillsAndReapsIt) {
    pid_t pid = -1;
    {
        Process child = start({"30"}, "/bin/sleep");
        pid = child.id();
        Process moved = std::move(child); // the moved-from one must not touch the child
    }
    EXPECT_TRUE(is_gone(pid));
}

TEST(Process, AChildReapedElsewhereIsNeverSignalledAgain) {
    Process child = start({}, "/bin/true");
    ASSERT_EQ(waitpid(child.id(), nullptr, 0), child.id());
    auto status = child.wait();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "No child processes");
    EXPECT_FALSE(child.kill());
}

TEST(Process, MissingProgramFailsWithTheSystemText) {
    auto started = Process::start("/nonexistent/program", {});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No such file or directory");
}

std::string link_of(pid_t pid, int fd) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
    return ec ? std::string() : target.string();
}

TEST(Process, PipesAreNotInheritedByOtherChildren) {
    Process first = start({"30"}, "/bin/sleep");
    Process second = start({"30"}, "/bin/sleep");
    const std::string first_out = link_of(first.id(), 1);
    const std::string first_err = link_of(first.id(), 2);
    ASSERT_NE(first_out.find("pipe:"), std::string::npos);
    EXPECT_EQ(link_of(first.id(), 0), "/dev/null");
    std::error_code listing;
    for (const auto& entry : std::filesystem::directory_iterator(
             "/proc/" + std::to_string(second.id()) + "/fd", listing)) {
        // The program's own files come and go while it starts up; those are not pipes of ours.
        std::error_code gone;
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        EXPECT_NE(target, first_out);
        EXPECT_NE(target, first_err);
    }
    EXPECT_FALSE(listing) << listing.message();
}

// 'Z' for a zombie, ' ' once nothing is left of the process.
char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line) || line.rfind(')') == std::string::npos)
        return ' ';
    return line[line.rfind(')') + 2];
}

// Runs `body` in a child process of its own and answers its exit code (-1 when a signal ended
// it): what it does to the process stays there.
int in_child_process(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A child does not outlive the program that started it, even one that ends without a word.
TEST(Process, AChildEndsWhenItsProgramEnds) {
    int pids[2];
    ASSERT_EQ(pipe(pids), 0);
    const int code = in_child_process([&] {
        auto child = Process::start("/bin/sleep", {"30"});
        if (!child)
            return 1;
        const pid_t pid = child->id();
        if (write(pids[1], &pid, sizeof pid) != sizeof pid)
            return 1;
        _exit(0); // no destructor: nobody kills the child on the way out
    });
    close(pids[1]);
    ASSERT_EQ(code, 0);
    pid_t grandchild = -1;
    ASSERT_EQ(read(pids[0], &grandchild, sizeof grandchild), sizeof grandchild);
    close(pids[0]);
    // Killed at once (a zombie, or reaped by whoever inherited it), not 30 s from now.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state_of(grandchild) != 'Z' && state_of(grandchild) != ' ' &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const char state = state_of(grandchild);
    EXPECT_TRUE(state == 'Z' || state == ' ') << state;
}

// At the program's end every running child is killed and waited for while its owner still
// holds it, and no new one starts.
TEST(Process, EndAllChildrenKillsTheRunningOnesAndRefusesMore) {
    const int code = in_child_process([] {
        auto first = Process::start("/bin/sleep", {"30"});
        auto second = Process::start("/bin/sleep", {"30"});
        auto done = Process::start("/bin/true", {});
        if (!first || !second || !done || !done->wait())
            return 1;
        qc::platform::end_all_children();
        // Both are gone already: a wait without blocking finds them ended by SIGKILL.
        for (Process* child : {&*first, &*second}) {
            auto status = child->try_wait();
            if (!status || !*status || (*status)->signal != SIGKILL)
                return 2;
        }
        auto refused = Process::start("/bin/true", {});
        if (refused || refused.error() != "Operation canceled")
            return 3;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(Process, ExitStatusText) {
    struct Case {
        ExitStatus status;
        const char* text;
    };
    const Case cases[] = {
        {{0u, {}}, "exit code: 0"},
        {{1u, {}}, "exit code: 1"},
        {{0x7fffffffu, {}}, "exit code: 2147483647"},
        {{0xC0000005u, {}}, "exit code: 0xc0000005"},
        {{0x80000000u, {}}, "exit code: 0x80000000"},
        {{{}, 11}, "signal: 11"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qc::platform::exit_status_text(c.status), c.text);
}

} // namespace
