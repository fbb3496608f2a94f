#pragma once
// The back end's state and its commands, shared by the files that implement them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "arguments.hpp"
#include "qc/backend/backend.hpp"
#include "qc/backend/session.hpp"
#include "qc/cancel.hpp"
#include "task_runner.hpp"

namespace qc::backend {

inline CommandAnswer answer_json(std::string json) {
    return {true, std::move(json)};
}
inline CommandAnswer answer_error(std::string text) {
    return {false, std::move(text)};
}
inline CommandAnswer answer_null() {
    return {true, "null"};
}

// A JSON string of text that needs no escaping (keys, digests).
inline std::string json_plain_string(std::string_view text) {
    return '"' + std::string(text) + '"';
}

// Threads made at start-up. Task commands: the one job the slot allows, a review being saved
// beside it, and room for the quick ones. Media answers: a few reads in parallel; the file's
// own lock serialises reads of one movie anyway.
inline constexpr std::size_t kTaskThreads = 4;
inline constexpr std::size_t kMediaThreads = 4;

struct Backend::Impl {
    explicit Impl(Desktop& d) : desktop(d) {}

    Desktop& desktop;
    std::mutex session_mutex; // "QC session lock"
    Session session;
    std::atomic<bool> closing{false};
    TaskRunner runner{kTaskThreads};
    // Shared so that a streamed answer can still ask it for pieces, and hear 404 once the
    // back end has gone.
    std::shared_ptr<TaskRunner> media_runner = std::make_shared<TaskRunner>(kMediaThreads);

    // A sink that posts on page channel `channel_id`; a failed post sets `cancel`.
    template <class T>
    qc::ProgressSink<T> channel_sink(std::uint64_t channel_id, const qc::CancelFlag& cancel,
                                     std::string (*write)(const T&)) {
        return [this, channel_id, cancel, write](const T& value) {
            bool posted = false;
            try {
                posted = desktop.post_channel(channel_id, write(value)).has_value();
            } catch (...) {
            }
            if (!posted)
                cancel.set();
        };
    }

    CommandAnswer open_movie(const CommandArgs& args);
    CommandAnswer inspect_samples(const CommandArgs& args);
    CommandAnswer scan_movie(const CommandArgs& args);
    CommandAnswer identify_movie(const CommandArgs& args);
    CommandAnswer prepare_playback(const CommandArgs& args);
    CommandAnswer save_review(const CommandArgs& args);

    CommandAnswer cancel_scan();
    CommandAnswer cancel_playback_preparation();
    CommandAnswer update_channel_ready();
    CommandAnswer open_ffmpeg_install_help();
};

} // namespace qc::backend
