#pragma once
// The shell's private state, shared by its source files.

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "media_listener.hpp"
#include "qc/shell/shell.hpp"

namespace qc::shell {

struct Shell::Impl {
    // Configuration, set before run().
    Settings settings;
    CommandHandler command_handler;
    std::map<std::string, PluginCommandHandler, std::less<>> plugin_handlers;
    MediaHandler media_handler;
    MenuBuilder menu_builder;
    std::vector<MenuEventListener> menu_listeners;
    PageLoadedHandler page_loaded_handler;
    std::string program_path = "/proc/self/exe";
    std::string argv0 = "morbakuvet-qc";
    std::string policy; // the content security policy as sent

    std::thread::id main_thread = std::this_thread::get_id();
    GMainLoop* loop = nullptr;
    std::atomic<bool> running{false};
    std::atomic<int> exit_code{0};

    GtkWidget* window = nullptr;
    GtkWidget* menu_bar = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content_manager = nullptr;
    WebKitWebView* view = nullptr;
    bool fullscreen = false;

    // Media server.
    SoupServer* media_server = nullptr;
    ListenerLimits media_limits;
    std::unique_ptr<MediaListener> media_listener; // holds a reference to media_server
    std::string media_secret;
    std::string media_host; // "127.0.0.1:PORT"
    std::string media_base;

    // Channels and events. A page's channel ids restart with every document, so
    // the back end sees shell-wide ids that remember the page's id and document.
    struct ChannelRef {
        std::uint64_t generation;
        std::uint64_t page_id;
    };
    struct Listener {
        std::string event;
        std::uint64_t channel;
    };
    struct Pending {
        std::uint64_t generation;
        std::uint64_t page_id;
        std::string text;
    };
    std::mutex mutex; // guards the members below
    std::uint64_t generation = 0; // the document shown; changes on every load and on close
    bool page_alive = false;
    std::uint64_t next_channel = 1;
    std::map<std::uint64_t, ChannelRef> channels;
    std::uint64_t next_event_id = 1;
    std::map<std::uint64_t, Listener> listeners;
    std::deque<Pending> pending;
    bool flush_scheduled = false;
#ifdef QC_SHELL_AUTOMATION
    std::deque<FileChoice> dialog_answers;
#endif

    // Drag and drop in progress (main thread only).
    struct Drag {
        bool active = false;
        bool dropping = false;
        guint leave_source = 0;
        std::vector<std::string> paths;
    } drag;

    ResourceTable resources;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
    // Runs `fn` on the main thread: at once when called there, else queued.
    void on_main(std::function<void()> fn);

    // IPC (ipc.cpp).
    void handle_call(const std::string& cmd, const std::string& args, Completion done);
    std::string adopt_channels(std::string_view args_json);
    qc::expected<void, std::string> post(std::uint64_t channel, std::string text);
    void flush_channels();
    qc::expected<void, std::string> emit(std::string_view event, std::string payload);
    void page_changed(bool alive);

    // The window (window.cpp).
    qc::expected<void, std::string> build_window(const MenuBar& menu);
    // The page scheme and the navigation guard (page.cpp).
    void register_page_scheme();
    void guard_navigation();
    // Drag and drop (drag_and_drop.cpp).
    void accept_file_drops();
    void drop(std::vector<std::string> paths, double x, double y);
    // The menu bar and its predefined actions (menu_bar.cpp).
    void build_menu_bar(const MenuBar& menu);
    void activate_menu_item(const MenuItem& item);

    // Media server (media_server.cpp).
    qc::expected<void, std::string> start_media_server();

    // Dialogs (dialogs.cpp).
    FileChoice file_dialog(bool save, std::string title, std::string suggested,
                           std::vector<FileFilter> filters);
};

std::string restart_program(const Shell::Impl& shell);
gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data);

// The bootstrap script injected at document start (bootstrap.cpp).
std::string bootstrap_script(std::string_view media_base);

} // namespace qc::shell
