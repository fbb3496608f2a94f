#include "qc/platform/process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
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
    int read = -1;
    int write = -1;
    ~PipeFds() {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
    Result<void> open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return fail(system_text(errno));
        read = fds[0];
        write = fds[1];
        return {};
    }
};

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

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

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Result<std::size_t> PipeReader::read(std::span<std::byte> into) {
    if (fd_ < 0)
        return fail(system_text(EBADF));
    for (;;) {
        const ssize_t n = ::read(fd_, into.data(), into.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return fail(system_text(errno));
    }
}

void PipeReader::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Result<Process> Process::start(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments) {
    PipeFds out, err;
    if (auto opened = out.open(); !opened)
        return fail(opened.error());
    if (auto opened = err.open(); !opened)
        return fail(opened.error());

    FileActions files;
    if (int rc = posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0))
        return fail(system_text(rc));
    // dup2 clears close-on-exec on the child's copies; the originals close at exec.
    if (int rc = posix_spawn_file_actions_adddup2(&files.actions, out.write, 1))
        return fail(system_text(rc));
    if (int rc = posix_spawn_file_actions_adddup2(&files.actions, err.write, 2))
        return fail(system_text(rc));

    // The child starts with no blocked signals and the default SIGPIPE action, whatever this
    // program set for itself, so that it ends as usual when its reader goes away.
    SpawnAttributes attrs;
    sigset_t none, pipe_only;
    sigemptyset(&none);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigmask(&attrs.attributes, &none);
    posix_spawnattr_setsigdefault(&attrs.attributes, &pipe_only);
    posix_spawnattr_setflags(&attrs.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string path = program.string();
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (int rc = posix_spawn(&pid, path.c_str(), &files.actions, &attrs.attributes, argv.data(),
                             environ))
        return fail(system_text(rc));

    Process process;
    process.pid_ = pid;
    process.stdout_.emplace(out.read);
    process.stderr_.emplace(err.read);
    out.read = -1;
    err.read = -1;
    return process; // the write ends close with `out` and `err`
}

Process::Process(Process&& other) noexcept
    : pid_(other.pid_), status_(other.status_), lost_(other.lost_),
      stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)) {
    other.pid_ = -1;
    other.stdout_.reset();
    other.stderr_.reset();
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        reset();
        pid_ = other.pid_;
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
    if (error == ECHILD)
        lost_ = true;
    return system_text(error);
}

void Process::reset() {
    stdout_.reset();
    stderr_.reset();
    if (pid_ > 0 && !status_ && !lost_) {
        (void)kill();
        (void)wait();
    }
    pid_ = -1;
    status_.reset();
    lost_ = false;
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
    return *status_;
}

} // namespace qc::platform
