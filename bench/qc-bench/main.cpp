// qc-bench: runs one engine operation on a movie and prints its JSON record on standard output
// and the time it took as "elapsed_ms=N" on standard error. A failure prints its error text on
// standard error and exits with status 1; wrong arguments print the usage and exit with 2.
//
//     qc-bench inspect [--samples] MOVIE
//     qc-bench scan [--method automatic|builtIn|compatibility] MOVIE
//
// scan also prints "frames=N fps=F" after the elapsed time: the picture frames analysed and
// their rate over the whole scan (reading the movie included).
//
// Each subcommand is one row of kCommands: a name, its usage line and a function taking the
// arguments after the name. A new subcommand needs only a new row.
#include "qc/inspection.hpp"
#include "qc/records_json.hpp"
#include "qc/scan.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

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
    const auto outcome =
        qc::scan_movie_file(movie, *inspection, *method, cancel, [](const qc::ScanProgress&) {});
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

struct Command {
    std::string_view name;
    std::string_view usage;
    int (*run)(Args);
};

constexpr Command kCommands[] = {
    {"inspect", "inspect [--samples] MOVIE", inspect},
    {"scan", "scan [--method automatic|builtIn|compatibility] MOVIE", scan},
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
