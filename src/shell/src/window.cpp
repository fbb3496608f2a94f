// The window "main": its size, icons and state, with the menu bar above the web view on the
// embedded page; and (test build) the automation that drives it.

#include "shell_impl.hpp"
#include "web_data.hpp"

namespace qc::shell {

namespace {

#ifdef QC_SHELL_AUTOMATION
// WebKit asks for a view when an automation session wants one. The existing view is given, so the
// session drives the real window instead of a new one.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Shell::Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->settings.product_name.c_str());
    guint64 v[3] = {0, 0, 0};
    const char* p = self->settings.version.c_str();
    // Reads up to three numbers split by dots, and missing ones stay 0: "2.5" gives 2, 5, 0. Other
    // text stops the progress: in "1.4-beta" the third read finds no digits at "-beta", so the
    // result is 1, 4, 0.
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

// Gives a reference that the caller must release, or null when the bytes cannot be decoded as an
// image.
GdkPixbuf* pixbuf_of(std::span<const unsigned char> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    // The image is complete only after the loader is closed, so it is fetched after that. A loader
    // must also be closed before its last reference goes, hence the call on the failure path.
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf != nullptr) {
            // The loader only lends its pixbuf; without this reference the image would be freed
            // together with the loader.
            g_object_ref(pixbuf);
        }
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

} // namespace

// Expects GTK to be initialised, and `media_base` and `policy` to be filled in. The context, with
// its scheme, and the content manager, with its script, are made before the view that uses them,
// and loading starts last, so the first document already finds everything in place.
qc::expected<void, std::string> Shell::Impl::build_window(const MenuBar& menu) {
    context = new_web_context(settings.identifier);
    if (kAutomation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
#ifdef QC_SHELL_AUTOMATION
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
#endif
    }
    register_page_scheme();

    content_manager = webkit_user_content_manager_new();
    // Runs before the page's own scripts, and in the top frame only, so embedded frames do not get
    // it.
    WebKitUserScript* script = webkit_user_script_new(
        bootstrap_script(media_base).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_manager, script);
    webkit_user_script_unref(script);
    // The name here and the detail after "::" in the signal must stay the same, or messages from
    // the page would not reach on_script_message().
    webkit_user_content_manager_register_script_message_handler_with_reply(content_manager, "qc",
                                                                           nullptr);
    g_signal_connect(content_manager, "script-message-with-reply-received::qc",
                     G_CALLBACK(on_script_message), this);

    // These properties can be set only while the view is being constructed, which is why they are
    // all passed here. The view's floating reference is taken over by the box it is packed into.
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "user-content-manager", content_manager,
                                        "is-controlled-by-automation", kAutomation, nullptr));
    WebKitSettings* web_settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_write_console_messages_to_stdout(web_settings,
                                                                settings.console_to_stdout);
    webkit_settings_set_enable_developer_extras(web_settings, FALSE);
    guard_navigation();
    accept_file_drops();

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), settings.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), settings.window.width, settings.window.height);
    // Setting one of the two is enough; the other then goes in as 0, which is no real lower bound.
    if (settings.window.min_width > 0 || settings.window.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = settings.window.min_width;
        hints.min_height = settings.window.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    GList* icons = nullptr;
    for (auto png : settings.icons) {
        // An icon that cannot be decoded is left out, and the window still opens.
        if (GdkPixbuf* pixbuf = pixbuf_of(png)) {
            icons = g_list_append(icons, pixbuf);
        }
    }
    if (icons != nullptr) {
        gtk_window_set_icon_list(GTK_WINDOW(window), icons);
        // GTK has taken its own references to the icons, so the list and the ones held here are
        // released.
        g_list_free_full(icons, g_object_unref);
    }
    // Follows the window's actual state, so a change made through the window manager is noticed as
    // well as one from the menu. FALSE lets other handlers see the event.
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer d) -> gboolean {
                         static_cast<Shell::Impl*>(d)->fullscreen =
                             (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                         return FALSE;
                     }),
                     this);
    // However the window goes, the page is marked as gone first, and the pointers are cleared
    // because the widgets do not outlive this. The loop is still null if that happens before run()
    // has made it.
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

    build_menu_bar(menu);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The bar keeps its natural height, and the view, packed to expand and fill, takes the rest.
    gtk_box_pack_start(GTK_BOX(box), menu_bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    // The slash is added here, so the setting is a path without one: "index.html" becomes
    // "/index.html" under the page's origin.
    std::string start = std::string(kPageOrigin) + "/" + settings.window.url;
    webkit_web_view_load_uri(view, start.c_str());
    gtk_widget_show_all(window);
    // Gives the keyboard to the page from the start, without a click into it first.
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return {};
}

} // namespace qc::shell
