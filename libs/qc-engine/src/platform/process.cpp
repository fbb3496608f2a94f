#include "qc/platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace qc::platform {
namespace {

std::string system_text(int error) {
    return std::system_category().message(error);
}

ExitStatus decode_wait_status(int status) {
    ExitStatus result;
    if (WIFEXITED(status))
        result.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

// Closes both ends of a pipe unless released.
struct PipeFds {
    UniqueFd read;
    UniqueFd write;
    Result<void> open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return fail(system_text(errno));
        read.reset(fds[0]);
        write.reset(fds[1]);
        return {};
    }
};

// Process descriptors by system call: glibc 2.36 declares its wrappers without C linkage.
int open_process_descriptor(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
void kill_by_descriptor(int pidfd) {
    ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
}

// The children that are still running, by process descriptor, for end_all_children. Never
// destroyed: the program ends with std::exit while its worker threads may still own children.
struct Children {
    std::mutex mutex;
    bool ending = false;
    std::set<int> pidfds;
};

Children& children() {
    static Children* const instance = new Children();
    return *instance;
}

// How long end_all_children waits for its killed children to be gone.
constexpr auto kEndingWait = std::chrono::seconds(5);

// Everything the child needs, made before it is started: it runs on this thread's memory
// (vfork) until exec, and may only make async-signal-safe calls that change nothing of ours.
struct ChildSetup {
    const char* path;
    char* const* argv;
    int out; // write end of the standard output pipe
    int err; // write end of the standard error pipe
    pid_t parent;
    volatile int error = 0; // set by a child that fails before or at exec
};

// Moves a descriptor above the three standard ones, so that placing those cannot clobber it.
int above_standard(int fd) {
    return fd > 2 ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

[[noreturn]] void fail_in_child(ChildSetup& setup) {
    setup.error = errno;
    ::_exit(127);
}

[[noreturn]] void exec_child(ChildSetup& setup) {
    // Killed when the thread that started it ends, which owns and waits for it: so the child
    // cannot outlive the program, even one that was killed.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        fail_in_child(setup);
    if (::getppid() != setup.parent) // the program ended before the request took hold
        ::_exit(127);
    const int out = above_standard(setup.out);
    const int err = above_standard(setup.err);
    if (out < 0 || err < 0)
        fail_in_child(setup);
    // The program's own handlers mean nothing here. SIGPIPE gets its default action, whatever
    // the program set, so that the child ends as usual when its reader goes away; other ignored
    // signals stay ignored, as across any exec.
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) != 0)
            continue;
        if (signal == SIGPIPE || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN)) {
            struct sigaction standard {};
            standard.sa_handler = SIG_DFL;
            ::sigaction(signal, &standard, nullptr);
        }
    }
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) < 0 || ::fcntl(0, F_SETFD, 0) < 0)
        fail_in_child(setup);
    // dup2 clears close-on-exec on the copies; the originals close at exec.
    if (::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
        fail_in_child(setup);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(setup.path, setup.argv, environ);
    fail_in_child(setup);
}

// This thread waits until the child has called exec or ended; unlike fork, nothing of the
// program's memory is copied, however large it is.
[[gnu::noinline]] pid_t vfork_child(ChildSetup& setup) {
    const pid_t pid = ::vfork();
    if (pid == 0)
        exec_child(setup);
    return pid;
}

// Starts the child with every signal blocked, so that no handler of this program runs in it
// before it has reset them.
pid_t start_child(ChildSetup& setup) {
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = vfork_child(setup);
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return pid;
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::string exit_status_text(const ExitStatus& status) {
    if (status.signal)
        return "signal: " + std::to_string(*status.signal);
    const std::uint32_t code = status.code.value_or(0);
    if (code & 0x80000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
        return std::string("exit code: 0x") + hex;
    }
    return "exit code: " + std::to_string(code);
}

Result<std::size_t> PipeReader::read(std::span<std::byte> into) {
    if (!fd_)
        return fail(system_text(EBADF));
    for (;;) {
        const ssize_t n = ::read(fd_.get(), into.data(), into.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return fail(system_text(errno));
    }
}

Result<Process> Process::start(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments) {
    Children& running = children();
    {
        const std::lock_guard lock(running.mutex);
        if (running.ending)
            return fail(system_text(ECANCELED));
    }
    PipeFds out, err;
    if (auto opened = out.open(); !opened)
        return fail(opened.error());
    if (auto opened = err.open(); !opened)
        return fail(opened.error());

    const std::string path = program.string();
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    ChildSetup setup{path.c_str(), argv.data(), out.write.get(), err.write.get(), ::getpid()};
    const pid_t pid = start_child(setup);
    if (pid < 0)
        return fail(system_text(errno));
    if (const int error = setup.error; error != 0) {
        kill_and_reap(pid);
        return fail(system_text(error));
    }

    Process process;
    process.pid_ = pid;
    process.stdout_.emplace(std::move(out.read));
    process.stderr_.emplace(std::move(err.read));
    // Without process descriptors (an old kernel) the child is not listed for
    // end_all_children; it still ends with the program.
    const int pidfd = open_process_descriptor(pid);
    {
        const std::lock_guard lock(running.mutex);
        if (running.ending) {
            if (pidfd >= 0)
                ::close(pidfd);
            kill_and_reap(pid);
            process.pid_ = -1;
            return fail(system_text(ECANCELED));
        }
        if (pidfd >= 0)
            running.pidfds.insert(pidfd);
    }
    process.pidfd_ = pidfd;
    return process; // the write ends close with `out` and `err`
}

void end_all_children() noexcept {
    Children& running = children();
    std::vector<int> ending;
    {
        const std::lock_guard lock(running.mutex);
        running.ending = true;
        // Copies: the owners close their own descriptors once they have reaped their child.
        for (const int pidfd : running.pidfds) {
            const int copy = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
            if (copy >= 0)
                ending.push_back(copy);
        }
    }
    // A descriptor names its process for good: a child already reaped is not confused with a
    // process that took its number since.
    for (const int pidfd : ending)
        kill_by_descriptor(pidfd);
    const auto deadline = std::chrono::steady_clock::now() + kEndingWait;
    for (const int pidfd : ending) {
        // Readable once the process has ended; its owner reaps it.
        pollfd ended{pidfd, POLLIN, 0};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const int waited = ::poll(&ended, 1, static_cast<int>(std::max<long>(left.count(), 0)));
            if (waited >= 0 || errno != EINTR)
                break;
        }
        ::close(pidfd);
    }
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), status_(other.status_), lost_(other.lost_),
      stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)) {
    other.pid_ = -1;
    other.pidfd_ = -1;
    other.stdout_.reset();
    other.stderr_.reset();
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        reset();
        pid_ = other.pid_;
        pidfd_ = std::exchange(other.pidfd_, -1);
        status_ = other.status_;
        lost_ = other.lost_;
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        other.pid_ = -1;
        other.stdout_.reset();
        other.stderr_.reset();
    }
    return *this;
}

Process::~Process() {
    reset();
}

std::string Process::wait_failure(int error) {
    // Someone else reaped the child (SIGCHLD ignored, or a wait for any child): its number is
    // free for reuse, so it must never be signalled again.
    if (error == ECHILD) {
        lost_ = true;
        forget_descriptor();
    }
    return system_text(error);
}

void Process::reset() {
    stdout_.reset();
    stderr_.reset();
    if (pid_ > 0 && !status_ && !lost_) {
        (void)kill();
        (void)wait();
    }
    forget_descriptor();
    pid_ = -1;
    status_.reset();
    lost_ = false;
}

void Process::forget_descriptor() {
    if (pidfd_ < 0)
        return;
    Children& running = children();
    const std::lock_guard lock(running.mutex);
    running.pidfds.erase(pidfd_);
    ::close(std::exchange(pidfd_, -1));
}

std::optional<PipeReader> Process::take_stdout() {
    return std::exchange(stdout_, std::nullopt);
}
std::optional<PipeReader> Process::take_stderr() {
    return std::exchange(stderr_, std::nullopt);
}

Result<void> Process::kill() {
    // Once reaped, the number may already belong to another process.
    if (pid_ <= 0 || status_ || lost_)
        return fail(system_text(ESRCH));
    if (::kill(pid_, SIGKILL) != 0)
        return fail(system_text(errno));
    return {};
}

Result<std::optional<ExitStatus>> Process::try_wait() {
    if (status_)
        return status_;
    if (pid_ <= 0)
        return fail(system_text(ECHILD));
    int raw = 0;
    pid_t got;
    while ((got = ::waitpid(pid_, &raw, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (got < 0)
        return fail(wait_failure(errno));
    if (got == 0)
        return std::optional<ExitStatus>();
    status_ = decode_wait_status(raw);
    forget_descriptor();
    return status_;
}

Result<ExitStatus> Process::wait() {
    if (status_)
        return *status_;
    if (pid_ <= 0)
        return fail(system_text(ECHILD));
    int raw = 0;
    pid_t got;
    while ((got = ::waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
    }
    if (got < 0)
        return fail(wait_failure(errno));
    status_ = decode_wait_status(raw);
    forget_descriptor();
    return *status_;
}

} // namespace qc::platform
