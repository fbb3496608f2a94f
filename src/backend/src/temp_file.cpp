#include "qc/backend/temp_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qc::backend {

namespace {

// The paths of the files that live TempFiles hold. Never destroyed: the program ends with
// std::exit while worker threads may still hold temporary files.
struct Registry {
    std::mutex mutex;
    std::set<std::string> paths;
};

Registry& registry() {
    static Registry* const instance = new Registry();
    return *instance;
}

} // namespace

qc::Result<TempFile> TempFile::create(const std::filesystem::path& folder, std::string_view prefix,
                                      std::string_view suffix) {
    for (;;) {
        std::string pattern = (folder / prefix).string();
        pattern += "XXXXXX";
        pattern += suffix;
        UniqueFd fd(::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
        if (!fd)
            return qc::fail(std::system_category().message(errno));
        // Between its creation and this lock another start may take the file for abandoned
        // and delete it; the lock then comes after the deletion, and a fresh file is made.
        struct stat made {};
        int locked;
        while ((locked = ::flock(fd.get(), LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0 || ::fstat(fd.get(), &made) != 0) {
            const int failure = errno;
            ::unlink(pattern.c_str());
            return qc::fail(std::system_category().message(failure));
        }
        if (made.st_nlink == 0)
            continue;
        {
            std::lock_guard lock(registry().mutex);
            registry().paths.insert(pattern);
        }
        return TempFile(std::filesystem::path(pattern), std::move(fd));
    }
}

void TempFile::remove_abandoned(const std::filesystem::path& folder, std::string_view prefix,
                                std::string_view suffix) noexcept {
    constexpr std::size_t kRandomCharacters = 6;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + kRandomCharacters + suffix.size() ||
            !name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        const std::string path = it->path().string();
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != ::geteuid())
            continue;
        // A running owner holds the lock, also one in this very process.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino)
            ::unlink(path.c_str());
    }
}

void TempFile::remove_all_remaining() noexcept {
    std::lock_guard lock(registry().mutex);
    for (const std::string& path : registry().paths)
        ::unlink(path.c_str());
    registry().paths.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
        lock_ = std::move(other.lock_);
    }
    return *this;
}

TempFile::~TempFile() {
    remove();
}

void TempFile::remove() noexcept {
    if (!path_.empty()) {
        std::lock_guard lock(registry().mutex);
        // A file already removed at the program's end is not looked for again.
        if (registry().paths.erase(path_.string()) > 0)
            ::unlink(path_.c_str());
    }
    path_.clear();
    lock_ = UniqueFd();
}

} // namespace qc::backend
