/*
 * Hashes a whole movie with SHA-256 in one pass from start to end, block by block, and gives the
 * digest as lowercase hex. Between blocks it looks at the cancel flag and, at a limited rate,
 * passes the percentage read to the progress sink. A cancel ends in an empty optional, which
 * callers must tell apart from an error.
 */
#include "qc/backend/fingerprint.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "qc/backend/playback_source.hpp"
#include "qc/unique_fd.hpp"

namespace qc::backend {
namespace {

// Reads errno, so it must run before another call can change it.
std::string system_error_text() {
    return std::system_category().message(errno);
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string hex_of(const unsigned char* bytes, unsigned length) {
    constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    // High half first: the byte 0xA7 gives 10 and 7, so "a7". Every byte takes two characters, so
    // 32 bytes make 64.
    for (unsigned i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

constexpr auto kReportInterval = std::chrono::milliseconds(200);

} // namespace

qc::Result<std::optional<std::string>> fingerprint_movie(const std::filesystem::path& path,
                                                         const qc::CancelFlag& cancel,
                                                         const qc::ProgressSink<double>& progress) {
    // Non-blocking, so that a FIFO put in the movie's place cannot hang the job.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!file)
        return qc::fail(system_error_text());
    std::vector<unsigned char> buffer(kFingerprintBuffer);
    struct stat metadata {};
    if (::fstat(file.get(), &metadata) != 0)
        return qc::fail(system_error_text());
    // Used only for the percentage; the loop reads to the end of the file whatever this says.
    const auto size = static_cast<std::uint64_t>(metadata.st_size);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    const auto post = [&](double percent) {
        if (progress)
            progress(percent);
    };
    auto last_report = std::chrono::steady_clock::now();
    post(0.0);

    const std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1)
        return qc::fail("The SHA-256 digest is unavailable.");
    std::uint64_t total = 0;
    for (;;) {
        // Looked at before each read, so a cancel waits for one block at most. The back end's
        // channel sink sets this same flag when a post fails, which ends the hashing too.
        if (cancel.is_set())
            return std::optional<std::string>();
        const ssize_t count = ::read(file.get(), buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return qc::fail(system_error_text());
        }
        // End of file. An empty file arrives here on the first read and still gets a digest, that
        // of no bytes.
        if (count == 0) {
            unsigned char bytes[EVP_MAX_MD_SIZE];
            unsigned length = 0;
            if (EVP_DigestFinal_ex(digest.get(), bytes, &length) != 1)
                return qc::fail("The SHA-256 digest is unavailable.");
            return std::optional<std::string>(hex_of(bytes, length));
        }
        EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<std::size_t>(count));
        total += static_cast<std::uint64_t>(count);
        const auto now = std::chrono::steady_clock::now();
        // The size test prevents a division by zero. A file read in under 200 ms reports only the
        // 0 posted at the start.
        if (size != 0 && now - last_report >= kReportInterval) {
            const double percent = static_cast<double>(total) / static_cast<double>(size) * 100.0;
            // A file that grows while being read would pass 100: 1200 bytes read of a recorded
            // 1000 is 120, posted as 100.
            post(std::min(percent, 100.0));
            last_report = now;
        }
    }
}

} // namespace qc::backend
