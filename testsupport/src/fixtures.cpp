/*
 * Runs programs with captured output, and builds on that to make movies with ffmpeg and keep them
 * between runs. A movie is reused when its stamp file holds the same arguments; a lock file per
 * movie lets parallel test processes take turns. Temporary folders and whole-file reads and writes
 * complete the set.
 */
#include "qc_test/fixtures.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qc_test {
namespace fs = std::filesystem;

fs::path fixture_dir() {
    fs::path dir = QC_FIXTURE_DIR;
    fs::create_directories(dir);
    return dir;
}

CommandResult run_command(const std::vector<std::string>& argv) {
    CommandResult result;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> args;
    // These pointers borrow the strings of `argv`, which outlive the spawn call; the list must end
    // with a null.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write ends, or the reads below would never see end of file
    // and the loop would hang.
    close(out[1]);
    close(err[1]);
    if (rc == 0) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* sinks[2] = {&result.output, &result.errors};
        int open_count = 2;
        char buf[65536];
        // Both pipes are drained together: reading one to its end first could block forever while
        // the child waits on the other, full pipe.
        while (open_count > 0) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    // `poll` ignores negative descriptors, so a finished stream is skipped while
                    // the other goes on. The descriptor itself is closed after the loop.
                    fds[i].fd = -1;
                    --open_count;
                }
            }
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A program killed by a signal has no exit status and gives -1.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(out[0]);
    close(err[0]);
    return result;
}

fs::path ffmpeg_movie(const std::string& name, const std::vector<std::string>& args) {
    // The separator ends each argument, so {"a", "bc"} and {"ab", "c"} give different keys.
    std::string key;
    for (const auto& a : args)
        key += a + '\x1f';
    const fs::path dir = fixture_dir();
    const fs::path target = dir / name;
    const fs::path stamp = dir / (name + ".args");
    // Tests run as parallel processes: one makes the movie while the others wait for it.
    const int lock = open((dir / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    // Closing the descriptor releases the lock on every way out. If the lock file couldn't be
    // opened, the work goes on without one.
    struct Unlock {
        int fd;
        ~Unlock() {
            if (fd >= 0)
                close(fd);
        }
    } unlock{lock};
    {
        // A missing stamp reads as an empty string, which matches no key made from arguments.
        std::ifstream in(stamp, std::ios::binary);
        std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (old == key && fs::exists(target))
            return target;
    }
    // Write under a unique name first so that parallel test processes never see half a movie.
    const fs::path partial = dir / (std::to_string(getpid()) + "-" +
                                    std::to_string(std::hash<std::string>{}(key)) + "-" + name);
    std::vector<std::string> argv = {"ffmpeg",    "-y",    "-hide_banner",
                                     "-loglevel", "error", "-nostdin"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(partial.string());
    CommandResult r = run_command(argv);
    if (r.exit_code != 0) {
        ADD_FAILURE() << "ffmpeg could not make " << name << ":\n" << r.errors;
        fs::remove(partial);
        return {};
    }
    // The rename stays within one folder, so the target appears whole. The stamp comes last: if
    // the process dies in between, the key doesn't match and the movie is made again.
    fs::rename(partial, target);
    std::ofstream(stamp, std::ios::binary | std::ios::trunc) << key;
    return target;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qc-test-XXXXXX").string();
    // `mkdtemp` replaces the X's in place, so `pattern` then holds the real name.
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error code overload reports failures without throwing, which a destructor must not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
    // A file that can't be opened gives an empty vector, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace qc_test
