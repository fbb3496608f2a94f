// A bare WebKitGTK window that loads one address and exits when the page sets its title to
// "DONE" (passed, exit 0) or "DONE <failures>" (exit 1). Nothing of ours is linked in: it
// shows how WebKit plays movies from a plain HTTP server.
//
//   webkit-reference-driver URL

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void on_title(WebKitWebView* view, GParamSpec* spec, gpointer data) {
    (void)spec;
    (void)data;
    const char* title = webkit_web_view_get_title(view);
    if (title != NULL && strncmp(title, "DONE", 4) == 0) {
        printf("%s\n", title);
        fflush(stdout);
        exit(strcmp(title, "DONE") == 0 ? 0 : 1);
    }
}

static gboolean give_up(gpointer data) {
    (void)data;
    printf("TIMEOUT\n");
    fflush(stdout);
    exit(2);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
    webkit_web_view_load_uri(view, argv[1]);
    g_timeout_add_seconds(300, give_up, NULL);
    gtk_main();
    return 0;
}
