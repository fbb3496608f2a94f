// A stand-in for the program in tests of how a run ends: it runs the back end on a desktop with
// no window, opens the movie given and starts a playback copy of it. Then, with "quit", it ends
// the run 400 ms after the copy began, as the program does when its window closes; with
// "hold", it writes "copying" once FFmpeg has reported progress and waits to be killed.
//
//     qc-backend-copy-helper quit|hold MOVIE      (the copy goes to $TMPDIR)

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "qc/backend/backend.hpp"
#include "qc/backend/desktop.hpp"

namespace {

using qc::backend::CommandAnswer;
using qc::backend::DialogAnswer;

class HeadlessDesktop final : public qc::backend::Desktop {
public:
    DialogAnswer show_open_dialog() override { return {}; }
    DialogAnswer show_save_dialog(std::string_view) override { return {}; }
    qc::expected<void, std::string> post_channel(std::uint64_t, std::string) override {
        const std::lock_guard lock(mutex_);
        progressed_ = true;
        changed_.notify_all();
        return {};
    }
    qc::expected<void, std::string> open_url(std::string_view) override { return {}; }
    std::string updater_public_key() const override { return {}; }

    void wait_for_progress() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return progressed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool progressed_ = false;
};

[[noreturn]] void stop(const char* why) {
    std::fprintf(stderr, "%s\n", why);
    std::_Exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        stop("usage: qc-backend-copy-helper quit|hold MOVIE");
    const std::string_view mode = argv[1];
    // Never destroyed, as in the program.
    auto& desktop = *new HeadlessDesktop();
    auto& backend = *new qc::backend::Backend(desktop);

    std::promise<CommandAnswer> opened;
    backend.dispatch_command("open_movie", nlohmann::json{{"droppedPath", argv[2]}}.dump(),
                             [&opened](CommandAnswer answer) { opened.set_value(answer); });
    if (!opened.get_future().get().ok)
        stop("the movie did not open");
    const auto copy_started = std::chrono::steady_clock::now();
    backend.dispatch_command("prepare_playback", R"({"progress":{"__qcChannel":1}})",
                             [](CommandAnswer) {});

    if (mode == "quit") {
        std::this_thread::sleep_until(copy_started + std::chrono::milliseconds(400));
        qc::backend::end_of_run();
        // The program exits here with the loop's code; nothing after this concerns the test.
        std::_Exit(0);
    }
    if (mode != "hold")
        stop("the mode is quit or hold");
    desktop.wait_for_progress();
    std::puts("copying");
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}
