// The window "main": menu bar, the web view on the embedded page, the page scheme,
// navigation guard, drag and drop, and (test build) automation.

#include <nlohmann/json.hpp>

#include "shell_impl.hpp"
#include "web_data.hpp"

namespace qc::shell {

namespace {

using Json = nlohmann::json;

// ---- page scheme ----------------------------------------------------------

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Shell::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const Asset* asset = origin_of(uri ? uri : "") == kPageOrigin && path != nullptr
                             ? self->settings.assets->find(path)
                             : nullptr;
    static constexpr std::string_view kNotFound = "Not found";
    const void* bytes = asset ? static_cast<const void*>(asset->bytes.data()) : kNotFound.data();
    gsize size = asset ? asset->bytes.size() : kNotFound.size();
    GInputStream* stream =
        g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, asset ? 200 : 404, asset ? "OK" : "Not Found");
    std::string mime = asset ? std::string(asset->mime) : "text/plain";
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", self->policy.c_str());
    // Module scripts are fetched in CORS mode; WebKit wants the page's own origin named.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(kPageOrigin).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// ---- navigation -----------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        // The page never leaves the program's own files (a dropped file, a link).
        if (origin_of(uri ? uri : "") != kPageOrigin) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Shell::Impl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        self->page_changed(true);
    } else if (event == WEBKIT_LOAD_FINISHED && self->page_loaded_handler) {
        self->page_loaded_handler();
    }
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                   gpointer data) {
    static_cast<Shell::Impl*>(data)->page_changed(false);
    return FALSE;
}

// ---- drag and drop --------------------------------------------------------

GdkAtom uri_list() {
    return gdk_atom_intern_static_string("text/uri-list");
}

bool offers_files(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) {
            return true;
        }
    }
    return false;
}

std::string drag_payload(const std::vector<std::string>& paths, double x, double y) {
    return Json{{"paths", paths}, {"position", {{"x", x}, {"y", y}}}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
}

void send(Shell::Impl* self, const char* event, const std::vector<std::string>& paths, double x,
          double y) {
    (void)self->emit(event, drag_payload(paths, x, y));
}

void cancel_leave(Shell::Impl* self) {
    if (self->drag.leave_source != 0) {
        g_source_remove(self->drag.leave_source);
        self->drag.leave_source = 0;
    }
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
    auto* self = static_cast<Shell::Impl*>(data);
    if (!offers_files(context)) {
        return FALSE; // a drag inside the page: WebKit's own
    }
    cancel_leave(self);
    if (!self->drag.active) {
        self->drag = {};
        self->drag.active = true;
        gtk_drag_get_data(widget, context, uri_list(), time); // enter is sent with the paths
    } else {
        send(self, "shell://drag-over", {}, x, y);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<Shell::Impl*>(data);
    if (!self->drag.active) {
        return;
    }
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends leave right before a drop too: wait a turn of the loop.
    cancel_leave(self);
    self->drag.leave_source = g_idle_add(
        +[](gpointer d) -> gboolean {
            auto* s = static_cast<Shell::Impl*>(d);
            s->drag.leave_source = 0;
            if (s->drag.active && !s->drag.dropping) {
                s->drag = {};
                send(s, "shell://drag-leave", {}, 0, 0);
            }
            return G_SOURCE_REMOVE;
        },
        self);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
    auto* self = static_cast<Shell::Impl*>(data);
    if (!offers_files(context)) {
        return FALSE;
    }
    cancel_leave(self);
    self->drag.active = true;
    self->drag.dropping = true;
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* self = static_cast<Shell::Impl*>(data);
    if (!self->drag.active) {
        return;
    }
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = list; *u != nullptr; ++u) {
            uris.emplace_back(*u);
        }
        g_strfreev(list);
    }
    std::vector<std::string> paths = paths_from_uris(uris);
    if (self->drag.dropping) {
        self->drag = {};
        gtk_drag_finish(context, TRUE, FALSE, time);
        send(self, "shell://drag-drop", paths, x, y);
    } else {
        self->drag.paths = paths;
        send(self, "shell://drag-enter", paths, x, y);
    }
}

// ---- menu -----------------------------------------------------------------

struct ItemRef {
    Shell::Impl* shell;
    MenuItem item;
};

GtkWidget* make_menu_item(Shell::Impl* self, const MenuItem& item, GtkAccelGroup* accel) {
    if (item.kind == MenuItem::Kind::Separator) {
        return gtk_separator_menu_item_new();
    }
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    gtk_widget_set_name(widget, item.id.c_str());
    if (item.kind == MenuItem::Kind::Submenu) {
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), accel);
        for (const auto& child : item.items) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_menu_item(self, child, accel));
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), menu);
        return widget;
    }
    if (!item.accelerator.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(item.accelerator.c_str(), &key, &mods);
        if (key != 0) {
            gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        }
    }
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
            auto* ref = static_cast<ItemRef*>(d);
            ref->shell->activate_menu_item(ref->item);
        }),
        new ItemRef{self, item}, +[](gpointer d, GClosure*) { delete static_cast<ItemRef*>(d); },
        G_CONNECT_DEFAULT);
    return widget;
}

void show_shell_about(Shell::Impl* self) {
    GtkWidget* about = gtk_about_dialog_new();
    gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about), self->settings.product_name.c_str());
    gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about), self->settings.version.c_str());
    gtk_window_set_transient_for(GTK_WINDOW(about), GTK_WINDOW(self->window));
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(about);
}

// ---- automation (test build only) -----------------------------------------

#ifdef QC_SHELL_AUTOMATION
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Shell::Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->settings.product_name.c_str());
    guint64 v[3] = {0, 0, 0};
    const char* p = self->settings.version.c_str();
    for (int i = 0; i < 3 && *p != '\0'; ++i) {
        char* end = nullptr;
        v[i] = g_ascii_strtoull(p, &end, 10);
        p = (*end == '.') ? end + 1 : end;
    }
    webkit_application_info_set_version(info, v[0], v[1], v[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}
constexpr gboolean kAutomation = TRUE;
#else
constexpr gboolean kAutomation = FALSE;
#endif

GdkPixbuf* pixbuf_of(std::span<const unsigned char> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) {
            g_object_ref(pixbuf);
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

} // namespace

void Shell::Impl::activate_menu_item(const MenuItem& item) {
    if (item.kind == MenuItem::Kind::Action) {
        for (const auto& listener : menu_listeners) {
            listener(item.id);
        }
        return;
    }
    const std::string& id = item.id;
    auto edit = [&](const char* command) {
        webkit_web_view_execute_editing_command(view, command);
    };
    if (id == kCloseWindowId) {
        gtk_window_close(GTK_WINDOW(window));
    } else if (id == kQuitId) {
        g_main_loop_quit(loop);
    } else if (id == kUndoId) {
        edit(WEBKIT_EDITING_COMMAND_UNDO);
    } else if (id == kRedoId) {
        edit(WEBKIT_EDITING_COMMAND_REDO);
    } else if (id == kCutId) {
        edit(WEBKIT_EDITING_COMMAND_CUT);
    } else if (id == kCopyId) {
        edit(WEBKIT_EDITING_COMMAND_COPY);
    } else if (id == kPasteId) {
        edit(WEBKIT_EDITING_COMMAND_PASTE);
    } else if (id == kSelectAllId) {
        edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
    } else if (id == kFullScreenId) {
        fullscreen ? gtk_window_unfullscreen(GTK_WINDOW(window))
                   : gtk_window_fullscreen(GTK_WINDOW(window));
    } else if (id == kMinimizeId) {
        gtk_window_iconify(GTK_WINDOW(window));
    } else if (id == kMaximizeId) {
        gtk_window_is_maximized(GTK_WINDOW(window)) ? gtk_window_unmaximize(GTK_WINDOW(window))
                                                    : gtk_window_maximize(GTK_WINDOW(window));
    } else if (id == kAboutId) {
        show_shell_about(this);
    }
}

void Shell::Impl::drop(std::vector<std::string> paths, double x, double y) {
    send(this, "shell://drag-enter", paths, x, y);
    send(this, "shell://drag-over", {}, x, y);
    send(this, "shell://drag-drop", paths, x, y);
}

qc::expected<void, std::string> Shell::Impl::build_window(const MenuBar& menu) {
    context = new_web_context(settings.identifier);
    if (kAutomation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
#ifdef QC_SHELL_AUTOMATION
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
#endif
    }
    std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_page_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    content_manager = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(
        bootstrap_script(media_base).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager, "qc",
                                                                           nullptr);
    g_signal_connect(content_manager, "script-message-with-reply-received::qc",
                     G_CALLBACK(on_script_message), this);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content_manager,
                                        "is-controlled-by-automation", kAutomation, nullptr));
    WebKitSettings* web_settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_write_console_messages_to_stdout(web_settings,
                                                                settings.console_to_stdout);
    webkit_settings_set_enable_developer_extras(web_settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), settings.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), settings.window.width, settings.window.height);
    if (settings.window.min_width > 0 || settings.window.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = settings.window.min_width;
        hints.min_height = settings.window.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    GList* icons = nullptr;
    for (auto png : settings.icons) {
        if (GdkPixbuf* pixbuf = pixbuf_of(png)) {
            icons = g_list_append(icons, pixbuf);
        }
    }
    if (icons != nullptr) {
        gtk_window_set_icon_list(GTK_WINDOW(window), icons);
        g_list_free_full(icons, g_object_unref);
    }
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer d) -> gboolean {
                         static_cast<Shell::Impl*>(d)->fullscreen =
                             (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                         auto* s = static_cast<Shell::Impl*>(d);
                         s->page_changed(false);
                         s->window = nullptr;
                         s->view = nullptr;
                         if (s->loop != nullptr) {
                             g_main_loop_quit(s->loop);
                         }
                     }),
                     this);

    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accel);
    menu_bar = gtk_menu_bar_new();
    for (const auto& entry : menu.menus) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar), make_menu_item(this, entry, accel));
    }
    g_object_unref(accel);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    std::string start = std::string(kPageOrigin) + "/" + settings.window.url;
    webkit_web_view_load_uri(view, start.c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return {};
}

} // namespace qc::shell
