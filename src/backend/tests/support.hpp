// Helpers for the back end's tests: a scriptable desktop, synchronous command calls, fixture
// movies, and the checks that nothing a command started is left behind.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qc/backend/backend.hpp"
#include "qc/backend/desktop.hpp"
#include "qc_test/fixtures.hpp"

namespace qc_backend_test {

using qc::backend::Backend;
using qc::backend::CommandAnswer;
using qc::backend::DialogAnswer;
using qc::backend::MediaRequest;
using qc::backend::MediaResponse;

// A desktop whose dialogs answer from queues (Dismissed when empty) and whose channels record
// every message. A channel can be made to fail, or to hold each post until it is let go, which
// keeps a job running for as long as a test needs.
class FakeDesktop : public qc::backend::Desktop {
public:
    DialogAnswer show_open_dialog() override {
        std::lock_guard lock(mutex_);
        ++open_dialogs;
        if (auto failure = std::exchange(open_dialog_failure, std::nullopt))
            throw std::runtime_error(*failure);
        return next(open_answers);
    }
    DialogAnswer show_save_dialog(std::string_view suggested_name) override {
        std::lock_guard lock(mutex_);
        save_suggestions.emplace_back(suggested_name);
        return next(save_answers);
    }
    qc::expected<void, std::string> post_channel(std::uint64_t channel,
                                                 std::string json_text) override {
        std::function<void()> hook;
        {
            std::unique_lock lock(mutex_);
            if (failing.contains(channel))
                return qc::unexpected(std::string("The page is gone."));
            messages_[channel].push_back(json_text);
            changed_.notify_all();
            if (held.contains(channel))
                changed_.wait(lock, [&] { return !held.contains(channel); });
            hook = on_post;
        }
        if (hook)
            hook();
        return {};
    }
    qc::expected<void, std::string> open_url(std::string_view url) override {
        std::lock_guard lock(mutex_);
        opened_urls.emplace_back(url);
        if (open_url_error)
            return qc::unexpected(*open_url_error);
        return {};
    }
    std::string updater_public_key() const override {
        std::lock_guard lock(mutex_);
        return public_key;
    }

    void open_dialog_answers(DialogAnswer answer) {
        std::lock_guard lock(mutex_);
        open_answers.push_back(std::move(answer));
    }
    // The next open dialog stops abnormally: it throws with this text.
    void open_dialog_throws(std::string what) {
        std::lock_guard lock(mutex_);
        open_dialog_failure = std::move(what);
    }
    void save_dialog_answers(DialogAnswer answer) {
        std::lock_guard lock(mutex_);
        save_answers.push_back(std::move(answer));
    }
    void hold(std::uint64_t channel) {
        std::lock_guard lock(mutex_);
        held.insert(channel);
    }
    void release(std::uint64_t channel) {
        std::lock_guard lock(mutex_);
        held.erase(channel);
        changed_.notify_all();
    }
    void fail(std::uint64_t channel) {
        std::lock_guard lock(mutex_);
        failing.insert(channel);
    }
    void set_on_post(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        on_post = std::move(hook);
    }
    // Waits until the channel has had at least `count` messages.
    void wait_for_messages(std::uint64_t channel, std::size_t count) {
        std::unique_lock lock(mutex_);
        const bool arrived = changed_.wait_for(lock, std::chrono::seconds(60),
                                               [&] { return messages_[channel].size() >= count; });
        ASSERT_TRUE(arrived) << "no progress message on channel " << channel;
    }
    std::vector<std::string> messages(std::uint64_t channel) {
        std::lock_guard lock(mutex_);
        return messages_[channel];
    }
    int open_dialog_count() {
        std::lock_guard lock(mutex_);
        return open_dialogs;
    }
    std::vector<std::string> suggestions() {
        std::lock_guard lock(mutex_);
        return save_suggestions;
    }

    std::string public_key;
    std::optional<std::string> open_url_error;
    std::vector<std::string> opened_urls;

private:
    static DialogAnswer next(std::deque<DialogAnswer>& queue) {
        if (queue.empty())
            return {DialogAnswer::Kind::Dismissed, ""};
        DialogAnswer answer = std::move(queue.front());
        queue.pop_front();
        return answer;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<DialogAnswer> open_answers, save_answers;
    std::optional<std::string> open_dialog_failure;
    int open_dialogs = 0;
    std::vector<std::string> save_suggestions;
    std::map<std::uint64_t, std::vector<std::string>> messages_;
    std::set<std::uint64_t> held, failing;
    std::function<void()> on_post;
};

inline DialogAnswer chosen(const std::filesystem::path& path) {
    return {DialogAnswer::Kind::Chosen, path.string()};
}

// Starts a command; the future holds its answer.
inline std::future<CommandAnswer> start(Backend& backend, std::string_view name,
                                        std::string args = "{}") {
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    const auto handled = backend.dispatch_command(
        name, args, [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); });
    EXPECT_EQ(handled, qc::backend::Dispatch::Handled) << name;
    return future;
}

inline CommandAnswer finish(std::future<CommandAnswer>& future) {
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the command did not answer";
        return {};
    }
    return future.get();
}

inline CommandAnswer call(Backend& backend, std::string_view name, std::string args = "{}") {
    auto future = start(backend, name, std::move(args));
    return finish(future);
}

inline std::string channel(std::uint64_t id) {
    return "{\"__qcChannel\":" + std::to_string(id) + "}";
}

inline MediaResponse media(Backend& backend, std::string method, std::string path,
                           std::optional<std::string> range = std::nullopt) {
    std::promise<MediaResponse> promise;
    auto future = promise.get_future();
    backend.route_media_request({std::move(method), std::move(path), std::move(range)},
                                [&promise](MediaResponse r) { promise.set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the media request was not answered";
        return {};
    }
    return future.get();
}

inline std::optional<std::string> header(const MediaResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers)
        if (key == name)
            return value;
    return std::nullopt;
}

// Matchers for answers.
inline void expect_ok(const CommandAnswer& answer, std::string_view json) {
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, json);
}
inline void expect_error(const CommandAnswer& answer, std::string_view text) {
    EXPECT_FALSE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, text);
}

// A small ProRes movie with sound, and a small H.264 movie: made once per build tree.
std::filesystem::path prores_movie();
std::filesystem::path h264_movie();

std::size_t thread_count();
std::vector<std::filesystem::path> playback_copies(const std::filesystem::path& folder);

// Every test gets its own temporary folder as TMPDIR and a back end on a fake desktop; at the
// end no thread, child process or playback copy may be left.
class BackendTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Copies a fixture into the test's folder, so the test may change it.
    std::filesystem::path copy_of(const std::filesystem::path& movie, const std::string& name);
    // Opens `movie` through a dropped path and expects the given key.
    void open(const std::filesystem::path& movie, const std::string& key);

    qc_test::TempDir dir;
    std::filesystem::path temp_folder;
    FakeDesktop desktop;
    std::optional<Backend> backend;

private:
    std::optional<std::string> old_tmpdir_;
    std::size_t threads_before_ = 0;
};

} // namespace qc_backend_test
