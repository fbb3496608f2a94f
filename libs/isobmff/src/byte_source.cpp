// Where the bytes come from: memory, or a file descriptor read with positioned reads.
#include "isobmff/movie.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace isobmff {
namespace {

// Keeps a view and no copy, so the caller's bytes must stay in place while the source is read.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    qc::Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        // Testing the offset first keeps the subtraction from wrapping. With 10 bytes held, a read
        // at offset 8 may ask for 2 bytes but not 3.
        if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
            return qc::fail("Reading past the end of the data.");
        // An empty span may carry a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!out.empty())
            std::memcpy(out.data(), bytes_.data() + offset, out.size());
        return {};
    }

private:
    std::span<const std::uint8_t> bytes_;
};

class FdSource final : public ByteSource {
public:
    FdSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const override { return size_; }
    qc::Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        std::size_t done = 0;
        // pread may return fewer bytes than asked for, so the loop goes on from offset + done
        // until the span is full.
        while (done < out.size()) {
            ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(offset + done));
            if (n < 0) {
                // A signal interrupted the call before it read anything, so the same read is
                // repeated.
                if (errno == EINTR)
                    continue;
                return qc::fail(std::strerror(errno));
            }
            // Zero means end of file, for example when the file shrank after its size was taken.
            // Without this exit the loop would never finish.
            if (n == 0)
                return qc::fail("The file ended while reading it.");
            done += std::size_t(n);
        }
        return {};
    }

private:
    int fd_;
    std::uint64_t size_;
};

// Closes the descriptor when it goes out of scope.
struct FileHandle {
    int fd = -1;
    ~FileHandle() {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

qc::Result<Movie> parse(std::span<const std::uint8_t> bytes) {
    return parse(MemorySource(bytes));
}

qc::Result<Movie> parse_fd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return qc::fail(std::strerror(errno));
    // st_size is signed; a negative value would turn into a huge unsigned size in the cast below.
    if (st.st_size < 0)
        return qc::fail("The file has no valid size.");
    return parse(FdSource(fd, std::uint64_t(st.st_size)));
}

qc::Result<Movie> open_file(const std::filesystem::path& path) {
    FileHandle file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0)
        return qc::fail(std::strerror(errno));
    return parse_fd(file.fd);
}

} // namespace isobmff
