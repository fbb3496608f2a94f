#pragma once
// One HTTPS GET into memory with libcurl: HTTPS only (redirects too), time limits, a size
// limit, chunk callbacks and cancellation.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "qc/expected.hpp"

namespace qc::updater {

struct FetchOptions {
    std::optional<std::chrono::milliseconds> timeout; // the whole transfer
    std::chrono::seconds stall_limit{30};             // no byte for this long ends the transfer
    std::uint64_t max_bytes = 0;                      // a larger answer is refused
    std::stop_token stop;
    // Once, when the answer's headers are in (before any chunk), with its Content-Length.
    std::function<void(std::optional<std::uint64_t>)> on_start;
    // For each chunk of the body as it arrives.
    std::function<void(std::span<const std::uint8_t>)> on_chunk;
};

struct Fetched {
    bool cancelled = false;
    std::string body;
};

// The error is a short reason (curl's or ours) without context; callers add theirs.
qc::expected<Fetched, std::string> fetch(const std::string& url, const FetchOptions& options);

} // namespace qc::updater
