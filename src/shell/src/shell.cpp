/*
 * Starts the program's window, runs its main loop to the end, and passes the public calls on to
 * the private state in Impl. run() prepares things in a fixed order, the menu, the media server,
 * the policy and then the window, because later steps use what earlier ones leave behind; a step
 * that fails ends it with a message. Handlers are stored without a lock, so they belong before
 * run(). Work that touches GTK from another thread goes through on_main(), which queues it for the
 * loop that run() drives.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "shell_impl.hpp"
#include "web_data.hpp"

namespace qc::shell {

// A caller on another thread does not wait, so `fn` must own what it uses and not refer to that
// caller's locals. Queued work runs only while the main loop is turning.
void Shell::Impl::on_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    // Always a source of the main context: g_main_context_invoke would run `fn` right here
    // whenever this thread can take the context, which it can between two iterations of a
    // loop that does not hold it.
    auto* box = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    // An idle source would by default wait behind events and redrawing; this priority puts the
    // work level with ordinary events.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

namespace {

// The soft limit on open descriptors is often 1,024, kept for old programs that wait with
// select(); a web view playing media over loopback connections can need more, and GLib's main
// loop polls, so the hard limit is the one that counts.
void raise_descriptor_limit() {
    rlimit limit{};
    // Raising the soft limit as far as the hard one needs no privilege. If either call fails,
    // startup simply goes on with the limit as it was.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

// Returns only on failure: a successful execv() replaces the whole process, so no destructor runs
// and nothing after it is reached. The new program gets just its name, none of the earlier
// arguments.
std::string restart_program(const Shell::Impl& shell) {
    std::string argv0 = shell.argv0;
    char* argv[] = {argv0.data(), nullptr};
    execv(shell.program_path.c_str(), argv);
    return "Could not restart the program: " + std::string(std::strerror(errno));
}

Shell::Shell() : impl_(std::make_unique<Impl>()) {
    // Restart runs the file at the program's path: after an update has been renamed over it,
    // /proc/self/exe would still run the old, replaced file.
    std::error_code error;
    // Read at construction, because once the running file has been replaced Linux adds "
    // (deleted)" to the link's target. If the link cannot be read, the default path in Impl stays.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && path.is_absolute()) {
        impl_->program_path = path.string();
    }
}

// Runs before `impl_` is destroyed, so the server is disconnected while the handlers and the
// listener that its connections may use still exist. The listener's own reference to the server
// goes later, with Impl.
Shell::~Shell() {
    if (impl_->media_server != nullptr) {
        soup_server_disconnect(impl_->media_server);
        g_object_unref(impl_->media_server);
    }
    if (impl_->loop != nullptr) {
        g_main_loop_unref(impl_->loop);
    }
}

void Shell::set_command_handler(CommandHandler handler) {
    impl_->command_handler = std::move(handler);
}
void Shell::add_plugin_command(std::string name, PluginCommandHandler handler) {
    // A second handler under the same name replaces the first.
    impl_->plugin_handlers[std::move(name)] = std::move(handler);
}
void Shell::set_media_handler(MediaHandler handler) {
    impl_->media_handler = std::move(handler);
}
void Shell::set_menu_builder(MenuBuilder builder) {
    impl_->menu_builder = std::move(builder);
}
void Shell::add_menu_event_listener(MenuEventListener listener) {
    impl_->menu_listeners.push_back(std::move(listener));
}
void Shell::set_page_loaded_handler(PageLoadedHandler handler) {
    impl_->page_loaded_handler = std::move(handler);
}
void Shell::set_program_arguments(int argc, char** argv) {
    if (argc > 0 && argv[0] != nullptr) {
        impl_->argv0 = argv[0];
    }
}

const Settings& Shell::settings() const {
    return impl_->settings;
}
ResourceTable& Shell::resources() {
    return impl_->resources;
}
std::string Shell::media_base() const {
    return impl_->media_base;
}

// The calling thread becomes the main thread, the one that on_main() compares with, and is held
// until the loop ends. The result is the exit code, or the reason why the window could not be
// opened.
qc::expected<int, std::string> Shell::run(Settings settings) {
    Impl& s = *impl_;
    s.settings = std::move(settings);
    s.main_thread = std::this_thread::get_id();
#ifdef QC_SHELL_AUTOMATION
    s.settings.permissions.app_commands.push_back("automation:queue_dialog_answer");
    s.settings.permissions.app_commands.push_back("automation:drop");
#endif
    if (s.settings.assets == nullptr) {
        return qc::unexpected(std::string("no page files to show"));
    }
    // Checked before anything is started, since build_window() uses the identifier to place the
    // web view's data and cache.
    if (!is_folder_name(s.settings.identifier)) {
        return qc::unexpected("the identifier “" + s.settings.identifier +
                              "” cannot name the web view’s data folder");
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return qc::unexpected(display != nullptr && *display != '\0'
                                  ? "cannot open display " + std::string(display)
                                  : std::string("cannot open display: no display is set"));
    }
    // Built before the server and the window, so a menu that fails leaves neither of them behind.
    auto menu = s.menu_builder ? s.menu_builder() : default_menu_bar(s.settings.product_name);
    if (!menu) {
        return qc::unexpected(menu.error());
    }
    raise_descriptor_limit();
    if (auto started = s.start_media_server(); !started) {
        return qc::unexpected(started.error());
    }
    std::vector<std::string> hashes(s.settings.assets->script_hashes.begin(),
                                    s.settings.assets->script_hashes.end());
    // Has to follow start_media_server(), as the policy names the media server's host and port,
    // and precede build_window(), which starts loading the page that the policy is sent with.
    s.policy = compose_policy(s.settings.content_security_policy, hashes, "http://" + s.media_host);
    if (auto built = s.build_window(*menu); !built) {
        return qc::unexpected(built.error());
    }
    // The loop is kept after it ends and released by the destructor, so a late quit() still has a
    // valid loop to call.
    s.loop = g_main_loop_new(nullptr, FALSE);
    s.running = true;
    g_main_loop_run(s.loop);
    s.running = false;
    return s.exit_code.load();
}

// The code is stored before the loop is stopped, so run() reads the new value: quit(3) makes it
// return 3, while a plain window close leaves 0. Both steps may be taken from any thread once the
// loop exists.
void Shell::quit(int exit_code) {
    impl_->exit_code = exit_code;
    if (impl_->loop != nullptr) {
        g_main_loop_quit(impl_->loop);
    }
}

qc::expected<void, std::string> Shell::post_channel(std::uint64_t channel_id,
                                                    std::string json_text) {
    return impl_->post(channel_id, std::move(json_text));
}

qc::expected<void, std::string> Shell::emit(std::string_view event, std::string payload_json) {
    return impl_->emit(event, std::move(payload_json));
}

void Shell::show_message(std::string title, std::string text) {
    // The texts move into the function because it may run after this call has returned. Nobody
    // waits for the dialog, which destroys itself on its response.
    impl_->on_main([title = std::move(title), text = std::move(text)] {
        // The text goes in as an argument of "%s", so a percent sign in it is shown and not read
        // as a format.
        GtkWidget* dialog =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                   GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
        g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(dialog);
    });
}

FileChoice Shell::open_file_dialog(std::string title, std::vector<FileFilter> filters) {
    return impl_->file_dialog(false, std::move(title), {}, std::move(filters));
}

FileChoice Shell::save_file_dialog(std::string title, std::string suggested_name,
                                   std::vector<FileFilter> filters) {
    return impl_->file_dialog(true, std::move(title), std::move(suggested_name),
                              std::move(filters));
}

qc::expected<void, std::string> Shell::open_url(std::string_view url) {
    GError* error = nullptr;
    // GLib wants text that ends in NUL, which a string_view does not promise.
    std::string uri(url);
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        // The message belongs to the error, so it is copied before the error is freed.
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return qc::unexpected(std::move(text));
    }
    return {};
}

std::string Shell::restart() {
    return restart_program(*impl_);
}

#ifdef QC_SHELL_AUTOMATION
void Shell::queue_dialog_answer(FileChoice answer) {
    // The answers are among the members that the mutex guards, so they can be queued from a thread
    // other than the one showing dialogs.
    std::lock_guard lock(impl_->mutex);
    impl_->dialog_answers.push_back(std::move(answer));
}

void Shell::synthetic_drop(std::vector<std::string> paths, double x, double y) {
    impl_->on_main(
        [this, paths = std::move(paths), x, y]() mutable { impl_->drop(std::move(paths), x, y); });
}
#endif

} // namespace qc::shell
