/*
 * Fetches one HTTPS address with libcurl, blocking the caller, and gathers the body in memory
 * under a size limit. fetch sets up a Transfer on its stack and hands its address to libcurl,
 * which passes it back to on_write and on_progress while curl_easy_perform runs. Those callbacks
 * end a transfer by their return value and leave the reason in the Transfer. Afterwards fetch
 * turns that state into a cancelled result, an error or the body.
 */
#include "http.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "curl_library.hpp"
#include "url.hpp"

#ifdef QC_UPDATER_TESTING
#include "qc/updater/test_hooks.hpp"
#endif

namespace qc::updater {
namespace {

#ifdef QC_UPDATER_TESTING
// Guards test_ca_file, which a test may set while another thread is in fetch.
std::mutex test_ca_mutex;
std::string test_ca_file;
#endif

constexpr std::chrono::milliseconds kConnectTimeout{15000};
constexpr long kMaxRedirects = 5;

void ensure_curl() {
    // Concurrent first fetches wait here until the one initialisation has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    CURL* curl = nullptr;
    const FetchOptions* options = nullptr;
    bool started = false;
    bool cancelled = false;
    std::string error;
    std::string body;

    std::optional<std::uint64_t> content_length() const {
        curl_off_t length = -1;
        // libcurl reports -1 for an unknown length; 0 is a known length and is passed on.
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
            length < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(length);
    }

    // The final answer's headers are in: anything but 2xx is refused before its body counts.
    bool start() {
        if (started) {
            return true;
        }
        // Set before the status is judged, so on_start runs at most once. After a refusal a second
        // call would answer true, which is why fetch looks at error before calling start again.
        started = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) {
            error = "the server answered HTTP " + std::to_string(status);
            return false;
        }
        if (options->on_start) {
            options->on_start(content_length());
        }
        return true;
    }
};

// Returning anything other than the length offered makes libcurl abort the transfer, so 0 is the
// way to stop on a non-empty chunk.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    if (t.options->stop.stop_requested()) {
        t.cancelled = true;
        return 0;
    }
    if (!t.start()) {
        return 0;
    }
    // Counts the bytes really received, which also covers answers that announce no length. With a
    // limit of 100 and 90 held, a chunk of 10 is accepted and one of 11 is refused whole.
    if (t.body.size() + length > t.options->max_bytes) {
        t.error = "the answer is larger than " + std::to_string(t.options->max_bytes) + " bytes";
        return 0;
    }
    t.body.append(data, length);
    if (t.options->on_chunk) {
        // The bytes lie in libcurl's buffer and are valid only during this call.
        t.options->on_chunk({reinterpret_cast<const std::uint8_t*>(data), length});
    }
    return length;
}

// libcurl calls this even while no data arrives, so a stop request also ends a transfer that is
// connecting or stalled. A non-zero answer aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.options->stop.stop_requested()) {
        t.cancelled = true;
        return 1;
    }
    return 0;
}

} // namespace

#ifdef QC_UPDATER_TESTING
void test_hooks::trust_certificate_file(const std::filesystem::path& pem) {
    std::lock_guard lock(test_ca_mutex);
    test_ca_file = pem.string();
}
#endif

qc::expected<Fetched, std::string> fetch(const std::string& url, const FetchOptions& options) {
    if (!is_https_url(url)) {
        return qc::unexpected("only HTTPS addresses are allowed, not " + url);
    }
    ensure_curl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        // A missing handle may mean that libcurl itself could not be opened; that reason is
        // reported in preference to the general one.
        if (auto loaded = load_http_client(); !loaded) {
            return qc::unexpected(loaded.error());
        }
        return qc::unexpected(std::string("libcurl could not start a transfer"));
    }
    Transfer t;
    t.curl = curl.get();
    t.options = &options;
    char curl_error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // The check of the address above covers only the first request; this holds redirects to HTTPS
    // too.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
    // run on a worker thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, curl_error);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Morbakuvet QC updater");
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    // The shorter limit wins: a timeout of 5000 ms also caps connecting at 5000, one of 30000
    // leaves it at 15000.
    auto connect = options.timeout ? std::min(*options.timeout, kConnectTimeout) : kConnectTimeout;
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    if (options.timeout) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
    }
    // Less than one byte per second throughout stall_limit ends the transfer, however much total
    // time is left.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_limit.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    // Without this libcurl never calls on_progress.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
#ifdef QC_UPDATER_TESTING
    std::string ca;
    {
        std::lock_guard lock(test_ca_mutex);
        // Copied so that the lock is not held during the transfer.
        ca = test_ca_file;
    }
    if (!ca.empty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
#endif
    CURLcode result = curl_easy_perform(c);
    // Cancellation is judged first because an aborted transfer also returns a libcurl error. A
    // stop that arrives just after completion discards the body as well.
    if (t.cancelled || options.stop.stop_requested()) {
        return Fetched{.cancelled = true, .body = {}};
    }
    // A refusal by on_write surfaces from libcurl as a mere write error, so the recorded reason
    // goes first.
    if (!t.error.empty()) {
        return qc::unexpected(t.error);
    }
    if (result != CURLE_OK) {
        return qc::unexpected(std::string(curl_error[0] ? curl_error : curl_easy_strerror(result)));
    }
    // An empty body reaches no write: its headers are judged here.
    if (!t.start()) {
        return qc::unexpected(t.error);
    }
    return Fetched{.cancelled = false, .body = std::move(t.body)};
}

} // namespace qc::updater
