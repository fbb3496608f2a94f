// qc-bench: runs one engine operation on a movie and prints its JSON record on standard output
// and the time it took as "elapsed_ms=N" on standard error. A failure prints its error text on
// standard error and exits with status 1; wrong arguments print the usage and exit with 2.
//
//     qc-bench inspect [--samples] MOVIE
//     qc-bench scan [--method automatic|builtIn|compatibility] MOVIE
//     qc-bench fingerprint MOVIE
//     qc-bench media [--passes N] MOVIE
//
// scan also prints "frames=N fps=F" after the elapsed time: the picture frames analysed and
// their rate over the whole scan (reading the movie included).
//
// fingerprint prints the movie's SHA-256 fingerprint as identify_movie computes it. media opens
// the movie in the back end and asks for it in 4 MiB byte ranges from start to end, as the
// player would, then reads the same ranges with plain pread into one reused buffer; it prints
// "media_mb_s=… serve_mb_s=… pread_mb_s=… ratio=…" (ratio = media ÷ pread), the medians over the
// passes. serve_mb_s answers the same requests on the calling thread, without the router and its
// thread per request.
//
// Each subcommand is one row of kCommands: a name, its usage line and a function taking the
// arguments after the name. A new subcommand needs only a new row.
#include "qc/backend/backend.hpp"
#include "qc/backend/fingerprint.hpp"
#include "qc/backend/media.hpp"
#include "qc/inspection.hpp"
#include "qc/records_json.hpp"
#include "qc/scan.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <iostream>
#include <optional>
#include <thread>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using Args = std::span<char*>;

struct Timer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    long long elapsed_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    }
};

// Prints a command's outcome: the JSON on success, the error text on failure.
int report(const qc::Result<std::string>& json, const Timer& timer) {
    const long long ms = timer.elapsed_ms();
    if (!json) {
        std::cerr << json.error() << '\n';
        return 1;
    }
    std::cout << *json << '\n';
    std::cerr << "elapsed_ms=" << ms << '\n';
    return 0;
}

constexpr int kUsage = -1;

int inspect(Args args) {
    bool samples = false;
    const char* movie = nullptr;
    for (char* arg : args) {
        if (std::string_view(arg) == "--samples" && !samples)
            samples = true;
        else if (!movie)
            movie = arg;
        else
            return kUsage;
    }
    if (!movie)
        return kUsage;
    const Timer timer;
    const auto inspection = qc::inspect_movie_file(movie, samples);
    if (!inspection)
        return report(qc::fail(inspection.error()), timer);
    return report(qc::serialize_movie_inspection(*inspection), timer);
}

int scan(Args args) {
    std::string_view method_name = "automatic";
    const char* movie = nullptr;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--method" && i + 1 < args.size())
            method_name = args[++i];
        else if (!movie)
            movie = args[i];
        else
            return kUsage;
    }
    if (!movie)
        return kUsage;
    const auto method = qc::deserialize_scan_method(method_name);
    if (!method) {
        std::cerr << method.error() << '\n';
        return kUsage;
    }
    const Timer timer;
    const auto inspection = qc::inspect_movie(movie);
    if (!inspection)
        return report(qc::fail(inspection.error()), timer);
    const qc::CancelFlag cancel;
    // On a thread of its own, as the program runs a scan: its memory then comes from a
    // thread's arena, which the C library gives back and takes again differently.
    std::optional<qc::ScanOutcome> scanned;
    std::jthread([&] {
        scanned = qc::scan_movie_file(movie, *inspection, *method, cancel,
                                      [](const qc::ScanProgress&) {});
    }).join();
    const auto& outcome = *scanned;
    if (const auto* failed = std::get_if<qc::ScanFailed>(&outcome))
        return report(qc::fail(failed->error), timer);
    if (!std::holds_alternative<qc::ScanReport>(outcome))
        return report(qc::fail("The scan was cancelled."), timer);
    const auto& result = std::get<qc::ScanReport>(outcome);
    const long long ms = timer.elapsed_ms();
    std::cout << qc::serialize_scan_report(result) << '\n';
    const double fps =
        ms > 0 ? static_cast<double>(result.frames) * 1000.0 / static_cast<double>(ms) : 0.0;
    std::cerr << "elapsed_ms=" << ms << " frames=" << result.frames << " fps=" << fps << '\n';
    return 0;
}

int fingerprint(Args args) {
    if (args.size() != 1)
        return kUsage;
    const Timer timer;
    const auto hashed = qc::backend::fingerprint_movie(args[0], qc::CancelFlag(), {});
    if (!hashed)
        return report(qc::fail(hashed.error()), timer);
    return report(hashed->value_or("cancelled"), timer);
}

// A desktop with nothing to show: the media benchmark opens its movie by a dropped path.
class NoDesktop : public qc::backend::Desktop {
public:
    qc::backend::DialogAnswer show_open_dialog() override { return {}; }
    qc::backend::DialogAnswer show_save_dialog(std::string_view) override { return {}; }
    qc::expected<void, std::string> post_channel(std::uint64_t, std::string) override { return {}; }
    qc::expected<void, std::string> open_url(std::string_view) override { return {}; }
    std::string updater_public_key() const override { return {}; }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int media(Args args) {
    int passes = 5;
    const char* movie = nullptr;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--passes" && i + 1 < args.size())
            passes = std::max(1, std::atoi(args[++i]));
        else if (!movie)
            movie = args[i];
        else
            return kUsage;
    }
    if (!movie)
        return kUsage;
    NoDesktop desktop;
    qc::backend::Backend backend(desktop);
    std::promise<qc::backend::CommandAnswer> opened;
    backend.dispatch_command("open_movie", nlohmann::json{{"droppedPath", movie}}.dump(),
                             [&](qc::backend::CommandAnswer a) { opened.set_value(std::move(a)); });
    const auto answer = opened.get_future().get();
    if (!answer.ok) {
        std::cerr << answer.text << '\n';
        return 1;
    }
    const int fd = ::open(movie, O_RDONLY | O_CLOEXEC);
    const auto size = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END));
    constexpr std::uint64_t chunk = qc::backend::kMaxMediaBody;
    const auto seconds_since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> media_rates, serve_rates, pread_rates;
    const auto source = qc::backend::open_playback_source(movie);
    if (!source) {
        std::cerr << source.error() << '\n';
        return 1;
    }
    std::vector<char> buffer(chunk);
    for (int pass = 0; pass < passes; ++pass) {
        auto start = std::chrono::steady_clock::now();
        for (std::uint64_t at = 0; at < size; at += chunk) {
            std::promise<qc::backend::MediaResponse> served;
            backend.route_media_request(
                {"GET", "/movie-1",
                 "bytes=" + std::to_string(at) + "-" + std::to_string(at + chunk - 1)},
                [&](qc::backend::MediaResponse r) { served.set_value(std::move(r)); });
            const auto response = served.get_future().get();
            if (response.status != 206) {
                std::cerr << "status " << response.status << " at " << at << '\n';
                return 1;
            }
        }
        media_rates.push_back(static_cast<double>(size) / 1e6 / seconds_since(start));
        start = std::chrono::steady_clock::now();
        for (std::uint64_t at = 0; at < size; at += chunk) {
            const auto length = static_cast<std::size_t>(std::min(chunk, size - at));
            if (::pread(fd, buffer.data(), length, static_cast<off_t>(at)) !=
                static_cast<ssize_t>(length)) {
                std::cerr << "pread failed at " << at << '\n';
                return 1;
            }
        }
        pread_rates.push_back(static_cast<double>(size) / 1e6 / seconds_since(start));
        start = std::chrono::steady_clock::now();
        for (std::uint64_t at = 0; at < size; at += chunk) {
            const auto response = qc::backend::serve_media_request(
                {"GET", "/movie-1",
                 "bytes=" + std::to_string(at) + "-" + std::to_string(at + chunk - 1)},
                **source);
            if (response.status != 206)
                return 1;
        }
        serve_rates.push_back(static_cast<double>(size) / 1e6 / seconds_since(start));
    }
    ::close(fd);
    const double media_rate = median(media_rates), pread_rate = median(pread_rates);
    std::cout << "media_mb_s=" << media_rate << " serve_mb_s=" << median(serve_rates)
              << " pread_mb_s=" << pread_rate << " ratio=" << media_rate / pread_rate << '\n';
    return 0;
}

struct Command {
    std::string_view name;
    std::string_view usage;
    int (*run)(Args);
};

constexpr Command kCommands[] = {
    {"inspect", "inspect [--samples] MOVIE", inspect},
    {"scan", "scan [--method automatic|builtIn|compatibility] MOVIE", scan},
    {"fingerprint", "fingerprint MOVIE", fingerprint},
    {"media", "media [--passes N] MOVIE", media},
};

int usage() {
    std::cerr << "usage:\n";
    for (const Command& command : kCommands)
        std::cerr << "  qc-bench " << command.usage << '\n';
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const std::string_view name = argv[1];
    for (const Command& command : kCommands) {
        if (command.name != name)
            continue;
        const int status = command.run(Args(argv + 2, argv + argc));
        return status == kUsage ? usage() : status;
    }
    return usage();
}
