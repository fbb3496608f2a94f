#pragma once
// The movie's fingerprint: the SHA-256 digest of every byte of the file as 64 lower-case
// hexadecimal digits. The page keys the user's review choices by it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "qc/cancel.hpp"
#include "qc/expected.hpp"

namespace qc::backend {

inline constexpr std::size_t kFingerprintBuffer = 1024 * 1024;

// Hashes the file at `path`, reading it once in kFingerprintBuffer reads. Posts the percentage
// done to `progress`: 0 first, then after any read that ends at least 200 ms after the last
// message (never above 100; no closing 100). The cancel flag is tested before every read, the
// first included. Answers the fingerprint, nothing when cancelled, or the system's error text.
qc::Result<std::optional<std::string>> fingerprint_movie(const std::filesystem::path& path,
                                                         const qc::CancelFlag& cancel,
                                                         const qc::ProgressSink<double>& progress);

} // namespace qc::backend
