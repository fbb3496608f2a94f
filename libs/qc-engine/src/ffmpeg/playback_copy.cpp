#include "qc/playback_copy.hpp"
#include "ffmpeg/child_run.hpp"
#include "ffmpeg/log_text.hpp"
#include "ffmpeg/playback_copy.hpp"
#include "qc/ffmpeg.hpp"
#include "qc/inspection.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace qc {
namespace {

using ffmpeg_run::programming_error;
using ffmpeg_run::start_helper;

// Only the caller's thread ends FFmpeg, between these sleeps; there is no watcher thread.
constexpr auto exit_poll_interval = std::chrono::milliseconds(80);
constexpr std::size_t read_buffer_bytes = 8192;

// Runs `end` when leaving the scope by an exception, so that a child still running is ended
// before the helper threads reading its pipes are joined.
template <class F> class EndOnUnwind {
public:
    explicit EndOnUnwind(F end) : end_(std::move(end)) {}
    ~EndOnUnwind() {
        if (armed_)
            end_();
    }
    EndOnUnwind(const EndOnUnwind&) = delete;
    EndOnUnwind& operator=(const EndOnUnwind&) = delete;
    void disarm() { armed_ = false; }

private:
    F end_;
    bool armed_ = true;
};

// Reads the pipe to its end, appending to `into` when given; the error is the system's reason.
Result<void> read_to_end(platform::PipeReader& pipe, std::string* into) {
    std::vector<std::byte> buffer(read_buffer_bytes);
    for (;;) {
        auto got = pipe.read(buffer);
        if (!got)
            return fail(got.error());
        if (*got == 0)
            break;
        if (into)
            into->append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    pipe.close();
    return {};
}

// `ffmpeg -hide_banner -encoders`, waited for: its standard output as UTF-8 (U+FFFD for bytes
// that are not). Its exit status is not looked at, since the list is what counts; its standard
// error is read (so it never blocks) and dropped. The error is the system's reason.
Result<std::string> read_encoder_list(const std::filesystem::path& ffmpeg) {
    auto started = platform::Process::start(ffmpeg, {"-hide_banner", "-encoders"});
    if (!started)
        return fail(started.error());
    platform::Process& child = *started;
    auto output = child.take_stdout();
    auto errors = child.take_stderr();
    if (!output || !errors)
        programming_error("piped encoder list");

    std::string list;
    Result<void> read_output;
    Result<void> read_errors;
    {
        std::jthread errors_reader =
            start_helper([&] { read_errors = read_to_end(*errors, nullptr); });
        EndOnUnwind end_child([&] { (void)child.kill(); });
        read_output = read_to_end(*output, &list);
        if (!read_output)
            (void)child.kill(); // so that its standard error ends too
        end_child.disarm();
    }
    const auto waited = child.wait();
    if (!read_output)
        return fail(read_output.error());
    if (!read_errors)
        return fail(read_errors.error());
    if (!waited)
        return fail(waited.error());
    return ffmpeg_log::to_valid_utf8(list);
}

// The copy's child from its start to its end: both pipes read on helper threads, the caller
// polling for the exit and ending FFmpeg when the flag is set.
Result<void> finish_copy(platform::Process& child, const CancelFlag& cancel,
                         const ProgressSink<double>& progress) {
    auto output = child.take_stdout();
    if (!output)
        programming_error("piped playback progress");
    auto errors = child.take_stderr();
    if (!errors)
        programming_error("piped playback diagnostics");

    bool progress_ended_normally = false;
    std::jthread progress_reader = start_helper([&] {
        try {
            playback_copy::read_copy_progress(*output, cancel, progress);
            progress_ended_normally = true;
        } catch (...) {
            output->close();
        }
    });
    std::optional<std::string> last_diagnostic; // set when the thread ended normally
    std::jthread diagnostics_reader = start_helper([&] {
        try {
            last_diagnostic = playback_copy::drain_copy_diagnostics(*errors);
        } catch (...) {
            errors->close();
        }
    });
    EndOnUnwind end_child([&] {
        (void)child.kill();
        (void)child.wait();
    });

    std::optional<platform::ExitStatus> status;
    std::optional<std::string> query_error;
    for (;;) {
        if (cancel.is_set()) {
            (void)child.kill(); // it may have ended already
            (void)child.wait();
            break;
        }
        auto polled = child.try_wait();
        if (!polled) {
            (void)child.kill();
            (void)child.wait();
            query_error = std::move(polled.error());
            break;
        }
        if (*polled) {
            status = **polled;
            break;
        }
        std::this_thread::sleep_for(exit_poll_interval);
    }
    end_child.disarm();

    bool diagnostics_joined = false;
    const auto outcome = [&]() -> Result<void> {
        // Tested again: a flag set after FFmpeg finished also makes the copy cancelled.
        if (cancel.is_set())
            return {};
        if (query_error)
            return fail("Waiting for the playback copy: " + *query_error);
        if (!status->success()) {
            diagnostics_reader.join();
            diagnostics_joined = true;
            return fail("Preparing compatible playback failed (" +
                        platform::exit_status_text(*status) + "). " + last_diagnostic.value_or(""));
        }
        return {};
    }();

    if (diagnostics_reader.joinable())
        diagnostics_reader.join();
    progress_reader.join();
    if (!progress_ended_normally)
        programming_error("reading playback progress");
    if (!last_diagnostic && !diagnostics_joined)
        programming_error("reading playback diagnostics");
    return outcome;
}

} // namespace

Result<void> prepare_playback_copy(const std::filesystem::path& movie,
                                   const std::filesystem::path& output, const CancelFlag& cancel,
                                   const ProgressSink<double>& progress) {
    const auto inspection = inspect_movie(movie);
    if (!inspection)
        return fail(inspection.error());
    return prepare_playback_copy_with(movie, output, *inspection, cancel, progress);
}

Result<void> prepare_playback_copy_with(const std::filesystem::path& movie,
                                        const std::filesystem::path& output,
                                        const MovieInspection& inspection, const CancelFlag& cancel,
                                        const ProgressSink<double>& progress) {
    if (!inspection.video)
        return fail("No video track found.");
    return run_ffmpeg_playback_copy(movie, output, inspection.video->trackIndex,
                                    inspection.video->timeScale, cancel, progress);
}

Result<void> run_ffmpeg_playback_copy(const std::filesystem::path& movie,
                                      const std::filesystem::path& output,
                                      std::uint64_t track_index, std::uint32_t time_scale,
                                      const CancelFlag& cancel,
                                      const ProgressSink<double>& progress) {
    if (time_scale == 0)
        return fail("The video track has no valid time scale.");
    const auto ffmpeg = find_ffmpeg();
    if (!ffmpeg)
        return fail("The compatible playback reader is unavailable.");

    const auto encoder_list = read_encoder_list(*ffmpeg);
    if (!encoder_list)
        return fail("Checking available playback encoders: " + encoder_list.error());
    const auto encoder = playback_copy::choose_encoder(*encoder_list);
    if (!encoder)
        return fail("This installation cannot make a compatible playback copy.");

    if (cancel.is_set())
        return {};
    auto child = platform::Process::start(
        *ffmpeg, playback_copy::copy_arguments(movie, track_index, time_scale, *encoder, output));
    if (!child)
        return fail("Starting compatible playback preparation: " + child.error());
    return finish_copy(*child, cancel, progress);
}

} // namespace qc
