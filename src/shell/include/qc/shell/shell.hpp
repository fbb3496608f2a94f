#pragma once
// Our web-view shell over GTK 3 and WebKitGTK 4.1: one window with a menu bar
// and a web view showing the embedded page, the page's command bridge with its
// permission check, channels and events, native dialogs, the opener, drag and
// drop, the loopback media server and restart. It knows nothing of movies.
//
// Threads: construct, configure and run() on the main thread. The members marked
// "any thread" may be called from any thread while run() is running.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qc/expected.hpp"
#include "qc/page_bridge.hpp"
#include "qc/shell/assets.hpp"
#include "qc/shell/menu.hpp"
#include "qc/shell/policy.hpp"
#include "qc/shell/resources.hpp"

namespace qc::shell {

// The answer to a command (qc/page_bridge.hpp), given to its completion exactly once, from any
// thread.
using Answer = qc::CommandAnswer;
using Completion = qc::CommandCompletion;

// The program's commands: answers false when `name` is not one of its own (the
// shell then refuses the call and never calls `done`).
using CommandHandler =
    std::function<bool(std::string_view name, std::string_view args_json, Completion done)>;
// A handler of one "plugin:…" command, registered by name.
using PluginCommandHandler = std::function<void(std::string_view args_json, Completion done)>;
using MenuBuilder = std::function<qc::expected<MenuBar, std::string>()>;
// Called on the main thread with the id of a chosen item of kind Action.
using MenuEventListener = std::function<void(std::string_view item_id)>;
// Called on the main thread each time the web view has finished loading its page.
using PageLoadedHandler = std::function<void()>;

// The loopback media server's requests and answers (qc/page_bridge.hpp).
using qc::MediaPieces;
using qc::MediaRequest;
using qc::MediaResponder;
using qc::MediaResponse;
using MediaHandler = std::function<void(MediaRequest, MediaResponder)>;

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without dot, matched in any letter case
};
struct FileChoice {
    enum class Kind { Chosen, Dismissed, Failed };
    Kind kind = Kind::Dismissed;
    std::string text; // the path (Chosen) or the error text (Failed)
};

struct WindowSettings {
    std::string label = "main";
    std::string url = "index.html"; // relative to the page origin
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
};

struct Settings {
    std::string product_name;
    // Names the web view's data and cache folders (under the user's XDG data and cache homes),
    // so that local storage does not depend on the executable's file name. One folder name.
    std::string identifier;
    std::string version; // "major.minor.patch[-pre][+build]"
    WindowSettings window;
    std::string content_security_policy;
    const AssetMap* assets = nullptr;                  // served under page_origin()
    std::vector<std::span<const unsigned char>> icons; // PNG files of the window icon
    PermissionSet permissions;
    bool console_to_stdout = false; // the page's console messages on standard output
};

// The page's origin: a secure, local, CORS-enabled scheme of the shell.
inline constexpr std::string_view kPageScheme = "qc-app";
inline constexpr std::string_view kPageOrigin = "qc-app://localhost";

class Shell {
public:
    Shell();
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Before run().
    void set_command_handler(CommandHandler handler);
    // Handlers for granted "plugin:…" commands beyond the shell's own (app|version,
    // event|listen and unlisten, resources|close, process|restart). A granted
    // command without a handler answers an error saying it is not available.
    void add_plugin_command(std::string name, PluginCommandHandler handler);
    void set_media_handler(MediaHandler handler);
    void set_menu_builder(MenuBuilder builder);
    void add_menu_event_listener(MenuEventListener listener);
    void set_page_loaded_handler(PageLoadedHandler handler);
    // argv of main, for restart (only argv[0] is passed on).
    void set_program_arguments(int argc, char** argv);

    // Builds the window (menu through the builder, web view on the page) and runs
    // the event loop; answers the loop's exit code, or the reason it could not
    // start (no identifier, no display, the menu builder's error, no media server).
    qc::expected<int, std::string> run(Settings settings);

    const Settings& settings() const;

    // Any thread. Posts one JSON text on the page's channel with this id (the number
    // the shell put in the command's arguments as {"__qcChannel": N}); texts arrive in
    // the order posted. Fails once the page that made the channel is gone.
    qc::expected<void, std::string> post_channel(std::uint64_t channel_id, std::string json_text);
    // Any thread. Sends an event with a JSON payload to the windows labelled "main";
    // fails when there is no such window.
    qc::expected<void, std::string> emit(std::string_view event, std::string payload_json);
    // Any thread. Queues an information message box (one OK button, no parent) and returns.
    void show_message(std::string title, std::string text);
    // Any thread but the main one blocks until the dialog is closed.
    FileChoice open_file_dialog(std::string title, std::vector<FileFilter> filters);
    FileChoice save_file_dialog(std::string title, std::string suggested_name,
                                std::vector<FileFilter> filters);
    // Any thread. Opens the address with the system's default handler; the error is GLib's text.
    qc::expected<void, std::string> open_url(std::string_view url);
    // Re-executes the program's own file; answers only when that fails.
    std::string restart();
    // Any thread. Ends the event loop with this exit code.
    void quit(int exit_code);

    ResourceTable& resources();
    // "http://127.0.0.1:PORT/SECRET/" once run() started the media server.
    std::string media_base() const;

#ifdef QC_SHELL_AUTOMATION
    // Test build only: the next dialog is answered with this instead of shown.
    void queue_dialog_answer(FileChoice answer);
    // Test build only: the page receives enter, over and drop as from a real drop.
    void synthetic_drop(std::vector<std::string> paths, double x, double y);
#endif

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace qc::shell
