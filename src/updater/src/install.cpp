#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qc/updater/updater.hpp"

namespace qc::updater {
namespace {

std::string errno_text(int error) {
    return std::strerror(error);
}

// Closes and, unless kept, removes the new file when an install step fails.
class NewFile {
public:
    NewFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~NewFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!kept_) {
            ::unlink(path_.c_str());
        }
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    void keep() { kept_ = true; }

private:
    int fd_;
    std::string path_;
    bool kept_ = false;
};

// Readable-by keeps its executable bit: the new file runs for whoever could run the old one.
mode_t executable_mode(mode_t old_mode) {
    mode_t mode = (old_mode & 0777) | S_IXUSR;
    if (mode & S_IRGRP) {
        mode |= S_IXGRP;
    }
    if (mode & S_IROTH) {
        mode |= S_IXOTH;
    }
    return mode;
}

} // namespace

qc::expected<void, std::string> install_program_file(const std::filesystem::path& given,
                                                     std::span<const std::uint8_t> bytes) {
    // A link to the program stays a link; the file it names is replaced.
    std::error_code resolve_error;
    std::filesystem::path program = std::filesystem::canonical(given, resolve_error);
    if (resolve_error) {
        return qc::unexpected("Could not install the update over " + given.string() + ": " +
                              resolve_error.message());
    }
    auto fail = [&](const std::string& step, int error) {
        return qc::unexpected("Could not install the update over " + program.string() + ": " +
                              step + ": " + errno_text(error));
    };
    struct stat old {};
    if (::stat(program.c_str(), &old) != 0) {
        return fail("the program file cannot be read", errno);
    }
    std::filesystem::path folder = program.parent_path();
    std::string pattern =
        (folder / ("." + program.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return fail("cannot write in " + folder.string(), errno);
    }
    NewFile file(fd, pattern);
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(file.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return fail("writing the new file", n < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(file.fd(), executable_mode(old.st_mode)) != 0) {
        return fail("making the new file executable", errno);
    }
    if (::fsync(file.fd()) != 0) {
        return fail("flushing the new file", errno);
    }
    if (file.close() != 0) {
        return fail("closing the new file", errno);
    }
    if (::rename(file.path().c_str(), program.c_str()) != 0) {
        return fail("replacing the program file", errno);
    }
    file.keep();
    // The rename itself survives a power cut only once the folder is flushed; failing that
    // changes nothing for the running system, so it is not an error.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

qc::expected<std::filesystem::path, std::string> running_program_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return qc::unexpected("Could not find the running program’s file: " + error.message());
    }
    return path;
}

} // namespace qc::updater
