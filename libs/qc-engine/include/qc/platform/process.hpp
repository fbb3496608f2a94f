// A child process with piped standard output and standard error, for running helper programs
// such as FFmpeg.
//
// The program is started straight from an argument vector: no shell, no quoting. Its standard
// input is the null device; standard output and standard error are new pipes whose read ends the
// caller takes; the environment and working directory are inherited. Every pipe end this side
// holds is close-on-exec, so no other child started meanwhile inherits it.
//
// A Process owns its child: destroying one whose child has not been waited for kills the child
// (SIGKILL) and reaps it, so neither a running child nor a zombie is left behind. Nor does a
// child outlive the program: it is killed when the thread that started it ends (Linux's parent
// death signal), so the thread that starts a child must outlive it, as the owner that waits for
// it does; and end_all_children ends every running one as the program ends.
//
// Methods are not synchronised; share a Process between threads only behind a lock.
//
// Windows form (not built here): CreateProcessW with a command line quoted by the usual argv
// rules, CREATE_NO_WINDOW (0x08000000), inheritable pipe handles in STARTUPINFO with
// STARTF_USESTDHANDLES and NUL for standard input; TerminateProcess to kill; WaitForSingleObject
// and GetExitCodeProcess to wait, whose 32-bit exit code may be an exception status such as
// 0xc0000005 (hence the hexadecimal form of exit_status_text). Children are put in a job object
// with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, so that they end with the program.
#pragma once

#include "qc/expected.hpp"
#include "qc/unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qc::platform {

// How a child ended: with an exit code, or (POSIX) by a signal.
struct ExitStatus {
    std::optional<std::uint32_t> code; // exit code when the child exited
    std::optional<int> signal;         // signal number when a signal ended the child

    bool success() const { return code && *code == 0; }
};

// "exit code: 1"; "exit code: 0xc0000005" when the code's highest bit is set; "signal: 9".
std::string exit_status_text(const ExitStatus& status);

// The read end of a pipe. Closed on destruction.
class PipeReader {
public:
    explicit PipeReader(UniqueFd fd) : fd_(std::move(fd)) {}

    // Reads what is available, blocking until something is; 0 at the end of the stream.
    Result<std::size_t> read(std::span<std::byte> into);
    void close() { fd_.reset(); }

private:
    UniqueFd fd_;
};

class Process {
public:
    // Starts `program` (a path, not searched on PATH) with `arguments` after the program name.
    // The error is the system's text.
    static Result<Process> start(const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments);

    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // The pipe ends, each handed out once; empty afterwards.
    std::optional<PipeReader> take_stdout();
    std::optional<PipeReader> take_stderr();

    // Ends the child forcibly. Fails once the child has been waited for.
    Result<void> kill();
    // The exit status when the child has ended (and reaps it), nothing while it runs.
    Result<std::optional<ExitStatus>> try_wait();
    // Waits for the child to end.
    Result<ExitStatus> wait();

    int id() const { return pid_; }

private:
    Process() = default;
    void reset();
    std::string wait_failure(int error);
    void forget_descriptor(); // once the child is reaped, or lost

    int pid_ = -1;
    int pidfd_ = -1; // the child's process descriptor, listed for end_all_children
    std::optional<ExitStatus> status_; // set once the child has been reaped
    bool lost_ = false;                // reaped by someone else
    std::optional<PipeReader> stdout_;
    std::optional<PipeReader> stderr_;
};

// Kills every child started through Process that is still running, waits (a few seconds at
// most) until each has ended, and refuses to start any more: Process::start fails from then on.
// The program calls it once, as it ends, so that no FFmpeg goes on working, or writing a file,
// for a program that is gone. The owners still reap their children.
void end_all_children() noexcept;

} // namespace qc::platform
