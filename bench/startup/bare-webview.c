// A bare WebKitGTK window of the program's default size that loads one address: what
// start-up costs with nothing of ours in it. Nothing of the program is linked in.
//
//   bare-webview URL

#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
    gtk_window_set_default_size(GTK_WINDOW(window), 1080, 800);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_main();
    return 0;
}
