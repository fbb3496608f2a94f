#include "qc/backend/temp_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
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
    std::string pattern = (folder / prefix).string();
    pattern += "XXXXXX";
    pattern += suffix;
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0)
        return qc::fail(std::system_category().message(errno));
    ::close(fd);
    {
        std::lock_guard lock(registry().mutex);
        registry().paths.insert(pattern);
    }
    return TempFile(std::filesystem::path(pattern));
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
}

} // namespace qc::backend
