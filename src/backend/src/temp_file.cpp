#include "qc/backend/temp_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace qc::backend {

qc::Result<TempFile> TempFile::create(const std::filesystem::path& folder, std::string_view prefix,
                                      std::string_view suffix) {
    std::string pattern = (folder / prefix).string();
    pattern += "XXXXXX";
    pattern += suffix;
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0)
        return qc::fail(std::system_category().message(errno));
    ::close(fd);
    return TempFile(std::filesystem::path(pattern));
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
    if (!path_.empty())
        ::unlink(path_.c_str());
    path_.clear();
}

} // namespace qc::backend
