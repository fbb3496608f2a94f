#pragma once
// The updater: looks for a newer signed release in the manifest, downloads it with progress,
// checks its Minisign signature and installs it over the running program's file.
// Blocking calls; run them on a worker thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "qc/expected.hpp"
#include "qc/updater/settings.hpp"

namespace qc::updater {

// A newer release announced by the manifest.
struct Update {
    std::string current_version;
    std::string version;
    std::optional<std::string> date; // the manifest's "pub_date" as written
    std::optional<std::string> body; // the release notes
    std::string raw_json;            // the manifest as read
    std::string download_url;
    std::string signature; // Base64 of the Minisign signature file
};

// The largest manifest and the largest program file we accept.
inline constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
inline constexpr std::uint64_t kMaxUpdateBytes = std::uint64_t{1} << 30;

// Fetches the manifest (HTTPS only) within `timeout` and answers the update when its version
// is newer than `current_version` (semantic version precedence), nothing otherwise. A stop
// request ends it with an error.
qc::expected<std::optional<Update>, std::string>
check(const Settings& settings, std::string_view current_version,
      std::optional<std::chrono::milliseconds> timeout, std::stop_token stop = {});

// What the download reports, in this order, on the calling thread.
struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started{};
    std::function<void(std::uint64_t chunk_length)> progress{};
    std::function<void()> finished{};
};

struct DownloadOptions {
    std::optional<std::chrono::milliseconds> timeout{}; // the whole download; none by default
    std::chrono::seconds stall_limit{30};               // no byte for this long ends it
};

enum class InstallOutcome { Installed, Cancelled };

// Downloads the update, verifies it against the settings' key (and, with
// require_signed_version, its signed version) and installs it over `program`. Nothing is
// written before the verification has passed. A stop request before the install begins
// answers Cancelled and leaves the program as it was.
qc::expected<InstallOutcome, std::string>
download_and_install(const Settings& settings, const Update& update,
                     const std::filesystem::path& program, const DownloadEvents& events,
                     std::stop_token stop = {}, const DownloadOptions& options = {});

// Verifies downloaded bytes against a Base64 signature file and the settings' key.
qc::expected<void, std::string> verify_update(const Settings& settings, const Update& update,
                                              std::span<const std::uint8_t> bytes);

// Replaces `program` with `bytes`: a new file beside it, flushed, executable, renamed over it
// (the running process keeps its old file). On failure the program file is left as it was.
qc::expected<void, std::string> install_program_file(const std::filesystem::path& program,
                                                     std::span<const std::uint8_t> bytes);

// The running program's file (/proc/self/exe resolved).
qc::expected<std::filesystem::path, std::string> running_program_path();

} // namespace qc::updater
