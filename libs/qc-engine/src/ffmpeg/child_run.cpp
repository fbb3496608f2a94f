/*
 * Supplies the parts that run_child puts together: buffered reading of the child's output, line
 * splitting of its log, the signal that ends the cancel watcher, and the start of the helper
 * threads. The log is drained on its own thread while the calling thread reads the output, so the
 * child does not stall on a full log pipe. Killing the child and waiting for it both happen under
 * the child's lock.
 */
#include "ffmpeg/child_run.hpp"
#include "ffmpeg/log_text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace qc::ffmpeg_run {
namespace {

constexpr std::size_t kept_line_count = 5;
constexpr std::size_t log_buffer_bytes = 8192;
constexpr auto cancel_poll_interval = std::chrono::milliseconds(40);

constexpr const char* early_end_text = "the stream ended before the data was complete";

} // namespace

void programming_error(const char* expectation) {
    std::fprintf(stderr, "%s\n", expectation);
    std::abort();
}

// Overwrites the buffer from its start, so it may be called only when the buffer is empty; unread
// bytes would be lost. After a read error the positions are unchanged.
Result<std::size_t> OutputReader::fill() {
    auto got = pipe_.read(buffer_);
    if (!got)
        return fail(got.error());
    begin_ = 0;
    end_ = *got;
    return *got;
}

// Buffered bytes go out first, which keeps the stream's order. With 3,000 bytes buffered and
// 20,000 wanted, 3,000 are copied, direct reads follow while at least 8,192 are still wanted, and
// refills of the buffer serve the rest. On an error `into` may be partly filled.
Result<void> OutputReader::read_exact(std::span<std::byte> into) {
    while (!into.empty()) {
        if (begin_ < end_) {
            const std::size_t n = std::min(into.size(), end_ - begin_);
            std::memcpy(into.data(), buffer_.data() + begin_, n);
            begin_ += n;
            into = into.subspan(n);
            continue;
        }
        if (into.size() >= capacity) {
            auto got = pipe_.read(into);
            if (!got)
                return fail(got.error());
            if (*got == 0)
                return fail(early_end_text);
            into = into.subspan(*got);
        } else {
            auto got = fill();
            if (!got)
                return fail(got.error());
            if (*got == 0)
                return fail(early_end_text);
        }
    }
    return {};
}

void for_each_line(platform::PipeReader& pipe, std::size_t buffer_bytes,
                   const std::function<void(std::string_view)>& on_line) {
    std::vector<std::byte> buffer(buffer_bytes);
    std::string pending; // the line read so far
    for (;;) {
        auto got = pipe.read(buffer);
        if (!got || *got == 0)
            break;
        std::string_view chunk(reinterpret_cast<const char*>(buffer.data()), *got);
        for (std::size_t newline; (newline = chunk.find('\n')) != std::string_view::npos;) {
            pending.append(chunk.substr(0, newline));
            chunk.remove_prefix(newline + 1);
            // Checked on the joined line, so a "\r\n" split between two reads is still removed
            // whole.
            if (!pending.empty() && pending.back() == '\r')
                pending.pop_back();
            on_line(pending);
            pending.clear();
        }
        pending.append(chunk);
    }
    // A last line without its line end still counts.
    if (!pending.empty())
        on_line(pending);
}

std::string read_log(platform::PipeReader& pipe,
                     const std::function<bool(std::string_view)>& on_line) {
    std::deque<std::string> kept;
    const auto take_line = [&](std::string_view line) {
        // Record lines are answered for first and so never take one of the five places.
        if (on_line(line) || !ffmpeg_log::has_visible_text(line))
            return;
        if (kept.size() == kept_line_count)
            kept.pop_front();
        // Stores a copy, since the view points into text that is gone once the line has been
        // handled.
        kept.emplace_back(line);
    };

    for_each_line(pipe, log_buffer_bytes,
                  [&](std::string_view line) { take_line(ffmpeg_log::to_valid_utf8(line)); });
    pipe.close();

    std::string joined;
    for (const auto& line : kept) {
        if (!joined.empty())
            joined += '\n';
        joined += line;
    }
    return joined;
}

void DoneSignal::send() {
    {
        // Set under the mutex so that a waiter cannot miss it between its test and its sleep. It
        // stays true, so a signal sent before the wait begins also counts.
        std::lock_guard lock(mutex_);
        sent_ = true;
    }
    changed_.notify_all();
}

bool DoneSignal::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sent_; });
}

std::unique_lock<std::mutex> GuardedChild::acquire() {
    try {
        return std::unique_lock(lock);
    } catch (const std::system_error&) {
        programming_error("FFmpeg process lock");
    }
}

void watch_ffmpeg_cancel(const CancelFlag& cancel, DoneSignal& done, GuardedChild& child) {
    for (;;) {
        // This wait is also the polling pause: the done signal ends it at once, otherwise the flag
        // is looked at after 40 ms.
        if (done.wait_for(cancel_poll_interval))
            return;
        if (!cancel.is_set())
            continue;
        // run_child holds the same lock while it waits for the child, so this kill cannot overlap
        // that wait.
        auto lock = child.acquire();
        (void)child.process.kill(); // it may have ended already
        return;
    }
}

std::jthread start_helper(std::function<void()> body) {
    try {
        return std::jthread(std::move(body));
    } catch (const std::system_error&) {
        programming_error("starting an FFmpeg helper thread");
    }
}

} // namespace qc::ffmpeg_run
