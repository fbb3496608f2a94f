// A real window under Xvfb: the program's shell, configuration and Help menu with a
// test page in place of the real one and fake commands in place of the back end.
// The page runs the checks (page/test.js) and reports them with test:done; this
// program prints one line per check and exits 0 when all passed.
//
//   qc-window-harness [--movie KEY=PATH]...

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "qc/app/configuration.hpp"
#include "qc/app/embedded.hpp"
#include "qc/app/help_menu.hpp"
#include "qc/backend/media.hpp"
#include "qc/shell/shell.hpp"

namespace qc::app {
const qc::shell::AssetMap& test_page_assets();
}

namespace {

using Json = nlohmann::json;
using qc::shell::Answer;
using qc::shell::Completion;

// Filled by main before the shell runs and only read afterwards, which is why the worker threads
// look keys up without a lock.
std::map<std::string, std::string> movies; // key → file
// Raised for each call that reaches the command handler, including the one asking for the count.
// The page can thus tell a call that was stopped earlier from one that got through.
std::atomic<int> handled_calls{0};
// Outlives the call that brought it, so that test:post_remembered can post to the channel after
// that call was answered.
std::uint64_t remembered_channel = 0;

// ---- media: the movies answered by the back end's own media answer (at most 4 MiB
// per request), from a worker thread as the program does ----

// The back end's answer from an open movie; the rest of a streamed file comes from the same
// source, one thread per piece.
qc::shell::MediaResponse serve_from(std::shared_ptr<qc::backend::PlaybackSource> source,
                                    const qc::backend::MediaRequest& request) {
    // Answers one range and attaches the means to fetch the next. The closure holds the shared
    // pointer, so the movie stays open as long as a response may still ask for more.
    qc::MediaResponse response = qc::backend::serve_media_request(request, *source);
    response.more = [source](std::uint64_t offset, qc::shell::MediaResponder next) {
        std::thread([source, offset, next = std::move(next)] {
            // The next piece is an open-ended range from the given offset: after a first piece of
            // 4 MiB that is "bytes=4194304-". Its response carries its own `more`, so the chain
            // goes on piece by piece. The path stays empty because the source is already chosen.
            next(serve_from(source, {"GET", {}, "bytes=" + std::to_string(offset) + "-"}));
        }).detach();
    };
    return response;
}

// Opening and reading a file may take time, so the work moves to a detached thread and the caller
// returns at once. The request and the responder are moved into it, and each way through answers
// once.
void serve_media(qc::shell::MediaRequest request, qc::shell::MediaResponder respond) {
    std::thread([request = std::move(request), respond = std::move(respond)] {
        // Drops the leading slash, so the path must hold at least one character: substr(1) throws
        // on an empty string.
        std::string key = request.path.substr(1);
        // A thousand bytes made in memory, so that media requests can be checked even when no
        // --movie was given.
        if (key == "tiny") {
            std::string bytes(1000, 'x');
            std::size_t first = 0, last = bytes.size() - 1;
            int status = 200;
            // Reads "bytes=FIRST-LAST" and "bytes=FIRST-", both ends inclusive. "bytes=0-99" gives
            // first 0 and last 99, hence "bytes 0-99/1000" and a length of 100; with "bytes=900-"
            // nothing follows the dash and last stays 999.
            if (request.range && request.range->starts_with("bytes=")) {
                std::string spec = request.range->substr(6);
                auto dash = spec.find('-');
                first = std::stoull(spec.substr(0, dash));
                if (dash + 1 < spec.size()) {
                    // An end beyond the body is cut to the last byte, so "bytes=900-5000" is
                    // answered as 900-999.
                    last = std::min<std::size_t>(std::stoull(spec.substr(dash + 1)), last);
                }
                status = 206;
            }
            qc::shell::MediaResponse response{
                status,
                {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}},
                {},
                {}};
            if (status == 206) {
                response.headers.push_back({"Content-Range", "bytes " + std::to_string(first) +
                                                                 "-" + std::to_string(last) + "/" +
                                                                 std::to_string(bytes.size())});
            }
            // Set for HEAD too, although its body stays empty: the headers must announce what a
            // GET would send, and test:http_checks looks for exactly that.
            response.headers.push_back({"Content-Length", std::to_string(last - first + 1)});
            if (request.method != "HEAD") {
                response.body = bytes.substr(first, last - first + 1);
            }
            respond(std::move(response));
            return;
        }
        // Stays null for an unknown key as well as for a file that cannot be opened, so both end
        // in the same 404.
        std::shared_ptr<qc::backend::PlaybackSource> source;
        if (auto it = movies.find(key); it != movies.end()) {
            if (auto opened = qc::backend::open_playback_source(it->second)) {
                source = *opened;
            }
        }
        if (!source) {
            respond({404, {}, {}, {}});
            return;
        }
        respond(serve_from(source, {request.method, request.path, request.range}));
    }).detach();
}

// The status and the response head of one request on a fresh connection.
std::pair<int, std::string> http_request(int port, const std::string& method,
                                         const std::string& path, const std::string& host,
                                         const std::string& extra = "") {
    // A plain socket lets the caller choose the Host header and the path freely, which the checks
    // for a foreign host and a wrong secret depend on.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // No HTTP status is negative, so -1 marks a request that got no usable answer.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return {-1, ""};
    }
    // `extra` is pasted in as it is, so each header in it must end with its own line break.
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
                          "Connection: close\r\n\r\n";
    (void)!write(fd, request.data(), request.size());
    // Reads until the blank line that ends the head, or until the connection closes or fails. The
    // last read may bring some of the body along; it is cut off below.
    std::string head;
    char buf[512];
    ssize_t n;
    while (head.find("\r\n\r\n") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0) {
        head.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    // In "HTTP/1.1 206 …" the status starts at offset 9 and atoi stops at the space after it. The
    // cut keeps the last header's line break, so a search for "Content-Length: 100\r\n" also
    // matches when that header comes last.
    return {head.size() > 12 ? std::atoi(head.c_str() + 9) : -1,
            head.substr(0, head.find("\r\n\r\n") + 2)};
}

int http_status(int port, const std::string& path, const std::string& host,
                const std::string& extra = "") {
    return http_request(port, "GET", path, host, extra).first;
}

// ---- the window's widgets ----

GtkWidget* find_widget(GtkWidget* root, GType type) {
    // Depth first, starting with the root itself; a widget of a derived type matches too.
    if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) {
        return root;
    }
    if (GTK_IS_CONTAINER(root)) {
        // The list belongs to the caller but the widgets in it do not. The loop therefore stops at
        // the first match without returning, so that the list is still freed.
        GList* children = gtk_container_get_children(GTK_CONTAINER(root));
        GtkWidget* found = nullptr;
        for (GList* c = children; c && !found; c = c->next) {
            found = find_widget(GTK_WIDGET(c->data), type);
        }
        g_list_free(children);
        return found;
    }
    return nullptr;
}

// Looks through all top-level windows, as dialogs may be open beside the main one, and returns
// null when none holds a menu bar.
GtkWidget* menu_bar() {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* bar = nullptr;
    for (GList* w = windows; w && !bar; w = w->next) {
        bar = find_widget(GTK_WIDGET(w->data), GTK_TYPE_MENU_BAR);
    }
    g_list_free(windows);
    return bar;
}

// Copies the children into a vector, so callers can return from the middle of a loop without
// having a list to free.
std::vector<GtkWidget*> items_of(GtkWidget* shell) {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
    for (GList* c = children; c; c = c->next) {
        out.push_back(GTK_WIDGET(c->data));
    }
    g_list_free(children);
    return out;
}

// Compares the widget name, which holds the menu item's id. An item is tested before its submenu
// is searched, and null means that the id appears nowhere below `shell`.
GtkWidget* menu_item(GtkWidget* shell, std::string_view id) {
    for (GtkWidget* item : items_of(shell)) {
        if (gtk_widget_get_name(item) == id) {
            return item;
        }
        if (GTK_IS_MENU_ITEM(item)) {
            if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
                if (GtkWidget* found = menu_item(sub, id)) {
                    return found;
                }
            }
        }
    }
    return nullptr;
}

// Reporting a dialog also closes it, so the next call returns only those that appeared since.
// Hidden dialogs are neither reported nor destroyed.
Json take_message_dialogs() {
    Json out = Json::array();
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            gchar* text = nullptr;
            // The property comes back as a copy that must be freed; it may be null, hence the
            // fallback to an empty text.
            g_object_get(w->data, "text", &text, nullptr);
            out.push_back(
                {{"title", gtk_window_get_title(GTK_WINDOW(w->data))}, {"text", text ? text : ""}});
            g_free(text);
            // The list is a snapshot of the windows, so destroying one does not change the links
            // being walked.
            gtk_widget_destroy(GTK_WIDGET(w->data));
        }
    }
    g_list_free(windows);
    return out;
}

// Accepts the file chooser that appears, saving in `folder`: the folder is set
// on one tick and the dialog accepted on later ones, until it is gone (a slow
// build may still be loading the folder and ignore an early accept).
struct ChooserScript {
    std::string folder;
    // Shared with the thread that waits in save_file_dialog: written before the dialog is accepted
    // and read once that call has returned.
    std::shared_ptr<std::string> title;
    bool folder_set = false;
    // Tells a dialog that has gone from one that has not appeared yet, since no chooser is visible
    // in either case.
    bool accepted = false;
};

void accept_file_chooser(std::string folder, std::shared_ptr<std::string> title) {
    // If the dialog is first seen at 600 ms, the folder is set then, the accept goes out at 800 ms
    // and again each 200 ms while the dialog remains. GTK passes a single pointer to the callback,
    // so the state lives on the heap.
    g_timeout_add(
        200,
        [](gpointer data) -> gboolean {
            auto* script = static_cast<ChooserScript*>(data);
            GList* windows = gtk_window_list_toplevels();
            GtkWidget* chooser = nullptr;
            for (GList* w = windows; w; w = w->next) {
                if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) &&
                    gtk_widget_get_visible(GTK_WIDGET(w->data))) {
                    chooser = GTK_WIDGET(w->data);
                }
            }
            g_list_free(windows);
            if (chooser == nullptr) {
                // Gone after an accept means finished. This is the one place where the script is
                // freed, together with the removal of the timer that uses it.
                if (script->accepted) {
                    delete script;
                    return G_SOURCE_REMOVE;
                }
                return G_SOURCE_CONTINUE;
            }
            if (!script->folder_set) {
                *script->title = gtk_window_get_title(GTK_WINDOW(chooser));
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser),
                                                    script->folder.c_str());
                script->folder_set = true;
            } else {
                script->accepted = true;
                gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
            }
            return G_SOURCE_CONTINUE;
        },
        new ChooserScript{std::move(folder), std::move(title)});
}

// Whatever is neither Chosen nor Failed is reported as dismissed; the text is passed on unchanged.
Json choice_json(const qc::shell::FileChoice& c) {
    const char* kind = c.kind == qc::shell::FileChoice::Kind::Chosen   ? "chosen"
                       : c.kind == qc::shell::FileChoice::Kind::Failed ? "failed"
                                                                       : "dismissed";
    return {{"kind", kind}, {"text", c.text}};
}

// These names are only added to the permitted commands. A new test command needs an entry here and
// a branch in main's command handler.
const std::vector<std::string> kTestCommands = {
    "test:echo",
    "test:fail",
    "test:count",
    "test:work_count",
    "test:make_resource",
    "test:remember",
    "test:post_remembered",
    "test:activate_menu",
    "test:menu_labels",
    "test:message_dialogs",
    "test:http_checks",
    "test:open_dialog",
    "test:real_save_dialog",
    "test:movies",
    "test:done",
};

} // namespace

int main(int argc, char** argv) {
    // Arguments are taken in pairs, so a last one without a value is ignored. The split is at the
    // first equals sign, so "a=/x=y.mov" gives key "a" and path "/x=y.mov".
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--movie" && value.find('=') != std::string::npos) {
            movies[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
        }
    }
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char folder_template[] = "/tmp/qc-window-XXXXXX";
    std::string folder = mkdtemp(folder_template);

    qc::shell::Shell shell;
    qc::app::Configuration configuration =
        qc::app::make_configuration(qc::app::test_page_assets(), qc::app::icon_assets()).value();
    qc::shell::Settings settings = qc::app::shell_settings(configuration);
    settings.console_to_stdout = true;
    settings.permissions.app_commands.insert(settings.permissions.app_commands.end(),
                                             kTestCommands.begin(), kTestCommands.end());
    shell.set_menu_builder([&shell] { return qc::app::build_help_menu(shell); });
    shell.add_menu_event_listener(
        [&shell](std::string_view id) { qc::app::handle_menu_event(shell, id); });
    shell.set_media_handler(serve_media);
    int failures = -1;

    // Returning true means the name was recognised and `done` is called now or later, possibly
    // from another thread; false leaves an unknown name to the shell. References to main's locals
    // stay valid because main does not return before the process ends.
    shell.set_command_handler([&](std::string_view name, std::string_view args_text,
                                  Completion done) {
        ++handled_calls;
        Json args = Json::parse(args_text, nullptr, false);
        // Sends back the text as received, not the parsed value, so the page sees exactly what
        // arrived.
        if (name == "test:echo") {
            done({true, std::string(args_text)});
        } else if (name == "test:fail") {
            done({false, "the fake command failed: “why”"});
        } else if (name == "test:count") {
            // The numbers are copied out first because `args` is gone once the handler returns.
            // The thread posts 1 to n in order and answers only after the last one.
            std::uint64_t channel = args["progress"]["__qcChannel"];
            int n = args["n"];
            std::thread([&shell, channel, n, done] {
                for (int i = 1; i <= n; ++i) {
                    (void)shell.post_channel(channel, std::to_string(i));
                }
                done({true, "true"});
            }).detach();
        } else if (name == "test:work_count") {
            done({true, std::to_string(handled_calls.load())});
        } else if (name == "test:make_resource") {
            done({true, std::to_string(shell.resources().add(std::make_shared<int>(5)))});
        } else if (name == "test:remember") {
            remembered_channel = args["progress"]["__qcChannel"];
            done({true, "null"});
        } else if (name == "test:post_remembered") {
            // A refused post is an expected outcome here, so it goes back as data in a successful
            // answer, with the shell's error text beside it.
            auto posted = shell.post_channel(remembered_channel, "1");
            done(
                {true,
                 Json{{"ok", posted.has_value()}, {"error", posted ? "" : posted.error()}}.dump()});
        } else if (name == "test:activate_menu") {
            std::string id = args["id"];
            // A window without a menu bar and an unknown id both end in the same error answer.
            GtkWidget* item = menu_bar() ? menu_item(menu_bar(), id) : nullptr;
            if (item == nullptr) {
                done({false, "no menu item " + id});
                return true;
            }
            if (id == "qc-ffmpeg-help") {
                // Without a handler for https the code goes on to the real activation below, so
                // the program's own failure message is what appears.
                if (GAppInfo* handler = g_app_info_get_default_for_uri_scheme("https")) {
                    // A browser would really open: show the dialog the failure would show.
                    g_object_unref(handler);
                    shell.show_message("Morbakuvet QC",
                                       "Couldn’t open the FFmpeg installation guide. (a "
                                       "browser is installed here; not opened)");
                    done({true, "null"});
                    return true;
                }
            }
            // Emits the same signal as a click, so the choice travels through the menu listener
            // registered above.
            gtk_menu_item_activate(GTK_MENU_ITEM(item));
            done({true, "null"});
        } else if (name == "test:menu_labels") {
            Json top = Json::array(), help = Json::array();
            for (GtkWidget* item : items_of(menu_bar())) {
                top.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
                if (std::string_view(gtk_widget_get_name(item)) == "help") {
                    // Only the Help submenu is listed in depth; of the other menus just the top
                    // label is reported.
                    for (GtkWidget* h : items_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)))) {
                        help.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(h)));
                    }
                }
            }
            done({true, Json{{"top", top}, {"help", help}}.dump()});
        } else if (name == "test:message_dialogs") {
            // Dialogs are queued to the main thread: look a moment later.
            g_timeout_add(
                200,
                [](gpointer d) -> gboolean {
                    // The handler has returned by the time this runs, so it works on a heap copy
                    // of the completion and deletes it after answering.
                    auto* completion = static_cast<Completion*>(d);
                    (*completion)({true, take_message_dialogs().dump()});
                    delete completion;
                    return G_SOURCE_REMOVE;
                },
                new Completion(done));
        } else if (name == "test:http_checks") {
            std::string base = shell.media_base(); // http://127.0.0.1:PORT/SECRET/
            std::string host = base.substr(7, base.find('/', 7) - 7);
            int port = std::stoi(host.substr(host.find(':') + 1));
            std::string secret_path = base.substr(7 + host.size());
            // The requests block on their sockets, so they run on a thread of their own, with
            // copies of the local strings.
            std::thread([=] {
                // Each bad request differs from the good one in what it tests: no secret, a wrong
                // secret, or the right path under another host name. The statuses are passed on as
                // they are for the page to judge.
                Json out{{"noSecret", http_status(port, "/tiny", host)},
                         {"wrongSecret",
                          http_status(port, "/0123456789abcdef0123456789abcdef/tiny", host)},
                         {"foreignHost", http_status(port, secret_path + "tiny",
                                                     "localhost:" + std::to_string(port))},
                         {"good",
                          http_status(port, secret_path + "tiny", host, "Range: bytes=0-99\r\n")}};
                auto head =
                    http_request(port, "HEAD", secret_path + "tiny", host, "Range: bytes=0-99\r\n");
                out["head"] = head.first;
                out["headLength"] =
                    head.second.find("Content-Length: 100\r\n") != std::string::npos;
                done({true, out.dump()});
            }).detach();
        } else if (name == "test:open_dialog") {
            // The dialog call returns only with the user's choice, so waiting for it here would
            // hold up the thread that handles commands.
            std::thread([&shell, done] {
                done({true, choice_json(shell.open_file_dialog(
                                            "Open a movie for inspection",
                                            {{"QuickTime and MP4 movies", {"mov", "mp4"}}}))
                                .dump()});
            }).detach();
        } else if (name == "test:real_save_dialog") {
            auto title = std::make_shared<std::string>();
            // The watcher starts before the dialog is opened; it simply keeps ticking until a
            // chooser shows up.
            accept_file_chooser(folder, title);
            std::thread([&shell, done, title] {
                Json out = choice_json(
                    shell.save_file_dialog("Save QC review", "review.md", {{"Markdown", {"md"}}}));
                // The watcher stored the title before its first accept, so it is there once the
                // save dialog has returned.
                out["title"] = *title;
                done({true, out.dump()});
            }).detach();
        } else if (name == "test:movies") {
            Json keys = Json::array();
            // Keys come in sorted order, as the map keeps them; the file paths stay on this side.
            for (const auto& [key, path] : movies) {
                keys.push_back(key);
            }
            done({true, keys.dump()});
        } else if (name == "test:done") {
            failures = 0;
            // Each result needs "ok", "name" and "detail"; the detail may be empty and is then
            // left out together with its colon.
            for (const auto& r : args["results"]) {
                bool ok = r["ok"];
                failures += ok ? 0 : 1;
                // A failure's detail, or a passing check's note.
                const std::string detail = r["detail"];
                std::cout << (ok ? "PASS " : "FAIL ") << r["name"].get<std::string>()
                          << (detail.empty() ? "" : ": " + detail) << "\n";
            }
            std::cout << "DONE " << args["results"].size() << " checks, " << failures << " failed"
                      << std::endl;
            done({true, "null"});
            // Quitting comes after the answer and the printed summary. The code given here is what
            // run() returns below.
            shell.quit(failures == 0 ? 0 : 1);
        } else {
            return false;
        }
        return true;
    });
    // Ends a run whose page never reports, with a code of its own: 1 means failed checks, 2 a
    // shell that did not run, 3 this timeout.
    g_timeout_add_seconds(
        150,
        [](gpointer s) -> gboolean {
            std::cout << "TIMEOUT: the page did not finish" << std::endl;
            static_cast<qc::shell::Shell*>(s)->quit(3);
            return G_SOURCE_REMOVE;
        },
        &shell);

    auto code = shell.run(std::move(settings));
    // Comes before both exits, so the folder is removed whether or not the shell ran.
    std::filesystem::remove_all(folder);
    if (!code) {
        std::cout << "failed to run: " << code.error() << std::endl;
        return 2;
    }
    // Skips the destructors of globals such as `movies`, which a worker may be reading. It need
    // not flush output either, so the last line printed before it has to end with std::endl.
    std::_Exit(*code); // worker threads of the fakes may still run
}
