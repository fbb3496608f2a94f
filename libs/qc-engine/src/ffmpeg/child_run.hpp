// The machinery shared by the FFmpeg runs: the child, its output reader, the log reader thread,
// the record channel and the cancel watcher, and the ending that ties them together.
#pragma once

#include "qc/cancel.hpp"
#include "qc/expected.hpp"
#include "qc/platform/process.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace qc::ffmpeg_run {

// Ends the program with the expectation that was broken.
[[noreturn]] void programming_error(const char* expectation);

// One entry of the record channel: a record, or the error text the log reader made of a line.
template <class Record> using Item = std::variant<Record, std::string>;

// Unbounded, so that the log reader never waits for the run. Closed when the log reader ends.
template <class Record> class RecordChannel {
public:
    void send(Item<Record> item) {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return;
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }
    // Waits for the next item; nothing once the channel is closed and empty.
    std::optional<Item<Record>> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty())
            return std::nullopt;
        Item<Record> item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Item<Record>> items_;
    bool closed_ = false;
};

// Standard output of the child, read through an 8,192-byte buffer. Blocks too large for the
// buffer are read straight into their destination.
class OutputReader {
public:
    static constexpr std::size_t capacity = 8192;
    explicit OutputReader(platform::PipeReader pipe) : pipe_(std::move(pipe)), buffer_(capacity) {}

    bool empty() const { return begin_ == end_; }
    // Reads up to the capacity into the empty buffer; 0 at the end of the stream.
    Result<std::size_t> fill();
    // Fills `into` completely; the error is the cause (a read error or the stream's early end).
    Result<void> read_exact(std::span<std::byte> into);

private:
    platform::PipeReader pipe_;
    std::vector<std::byte> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Reads `pipe` to its end or its first read error and hands each line to `on_line`, without its
// "\n" or "\r\n"; a last line without a line end counts too. Leaves the pipe open.
void for_each_line(platform::PipeReader& pipe, std::size_t buffer_bytes,
                   const std::function<void(std::string_view)>& on_line);

// Reads standard error line by line (the line end removed) until its end or a read error, then
// closes it. Bytes that are not UTF-8 (FFmpeg prints a movie's tags as they are) become U+FFFD,
// and reading goes on. `on_line` answers whether the line was a record line; every other line
// that is not blank is a diagnostic line. Returns the last five diagnostic lines, oldest first,
// joined by line feeds.
std::string read_log(platform::PipeReader& pipe,
                     const std::function<bool(std::string_view)>& on_line);

// Sent once, after the child has been waited for, to end the cancel watcher.
class DoneSignal {
public:
    void send();
    // Whether the signal came within `timeout`.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool sent_ = false;
};

// The child behind the process lock.
struct GuardedChild {
    std::mutex lock;
    platform::Process process;
    std::unique_lock<std::mutex> acquire();
};

// Every 40 ms: ends on the done signal; kills the child once the flag is set.
void watch_ffmpeg_cancel(const CancelFlag& cancel, DoneSignal& done, GuardedChild& child);

// Starts a helper thread; failing to is a programming error.
std::jthread start_helper(std::function<void()> body);

// The read loop of a run whose every record announces one block of standard output: until the
// output ends or the flag is set, takes the next record and hands it to `take`, which reads that
// record's bytes from `output` and passes them on; its error ends the loop. Output without a
// record to go with it, or the log reader's error text in place of one, ends the run.
template <class Record, class Take>
Result<void> pair_records_with_output(OutputReader& output, RecordChannel<Record>& records,
                                      const CancelFlag& cancel, Take&& take) {
    for (;;) {
        if (cancel.is_set())
            return {};
        if (output.empty()) {
            auto got = output.fill();
            if (!got)
                return fail("Reading FFmpeg output: " + got.error());
            if (*got == 0)
                return {};
        }
        auto item = records.receive();
        if (!item)
            return fail("FFmpeg stopped sending timestamps.");
        if (auto* error = std::get_if<std::string>(&*item))
            return fail(std::move(*error));
        if (auto taken = take(std::get<Record>(*item), output); !taken)
            return taken;
    }
}

// Runs FFmpeg once. `on_log_line` runs on the log reader thread for each line and sends the
// records it makes of it (or their error texts) on the channel, answering whether the line was
// a record line. `read_loop` runs on the calling thread, pairing records with output bytes; its
// error ends the run. Returns after the child has been waited for and both helpers have ended.
template <class Record>
Result<void>
run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
          const CancelFlag& cancel,
          const std::function<bool(std::string_view, RecordChannel<Record>&)>& on_log_line,
          const std::function<Result<void>(OutputReader&, RecordChannel<Record>&)>& read_loop) {
    auto started = platform::Process::start(program, arguments);
    if (!started)
        return fail("Starting FFmpeg: " + started.error());
    auto output_pipe = started->take_stdout();
    if (!output_pipe)
        programming_error("piped FFmpeg output");
    auto log_pipe = started->take_stderr();
    if (!log_pipe)
        programming_error("piped FFmpeg diagnostics");

    GuardedChild child{{}, std::move(*started)};
    OutputReader output(std::move(*output_pipe));
    RecordChannel<Record> records;
    DoneSignal done;

    std::string kept;
    bool log_ended_normally = false;
    std::jthread log_reader = start_helper([&] {
        struct CloseOnExit {
            RecordChannel<Record>& channel;
            ~CloseOnExit() { channel.close(); }
        } closer{records};
        try {
            kept = read_log(*log_pipe,
                            [&](std::string_view line) { return on_log_line(line, records); });
            log_ended_normally = true;
        } catch (...) {
            log_pipe->close();
        }
    });
    std::jthread watcher = start_helper([&] { watch_ffmpeg_cancel(cancel, done, child); });

    // Kills, reaps and releases the watcher; run once, also when the loop throws, so that the
    // helpers can be joined.
    std::optional<Result<platform::ExitStatus>> waited;
    auto end_child = [&](bool terminate) {
        auto lock = child.acquire();
        if (terminate)
            (void)child.process.kill(); // it may have ended already
        waited = child.process.wait();
        done.send();
    };
    struct EndOnUnwind {
        std::function<void()> end;
        ~EndOnUnwind() {
            if (end)
                end();
        }
    } unwind_guard{[&] { end_child(true); }};

    const Result<void> loop_result = read_loop(output, records);

    unwind_guard.end = nullptr;
    end_child(!loop_result || cancel.is_set());
    log_reader.join();

    const auto outcome = [&]() -> Result<void> {
        if (!log_ended_normally)
            return fail("Reading FFmpeg diagnostics stopped unexpectedly.");
        if (cancel.is_set())
            return {};
        if (!loop_result)
            return loop_result;
        if (!*waited)
            return fail("Waiting for FFmpeg: " + waited->error());
        if (!(*waited)->success())
            return fail("FFmpeg stopped (" + platform::exit_status_text(**waited) + ").\n" + kept);
        return {};
    }();

    watcher.join();
    return outcome;
}

} // namespace qc::ffmpeg_run
