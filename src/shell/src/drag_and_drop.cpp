// Files dragged onto the web view from outside, told to the page as shell://drag-enter,
// -over, -leave and -drop events with their paths and position. Drags inside the page stay
// WebKit's own.

#include <nlohmann/json.hpp>

#include "shell_impl.hpp"
#include "web_data.hpp"

namespace qc::shell {

namespace {

using Json = nlohmann::json;

// GDK interns atoms, so the same name gives the same atom and offers_files can compare with ==.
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

// Gives compact JSON such as {"paths":["/a.mp4"],"position":{"x":10.0,"y":20.0}}. File names may
// hold bytes that are not UTF-8; the replace handler substitutes them, where the default one would
// throw.
std::string drag_payload(const std::vector<std::string>& paths, double x, double y) {
    return Json{{"paths", paths}, {"position", {{"x", x}, {"y", y}}}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
}

void send(Shell::Impl* self, const char* event, const std::vector<std::string>& paths, double x,
          double y) {
    (void)self->emit(event, drag_payload(paths, x, y));
}

// The id is zeroed with the removal, so a source is never removed twice.
void cancel_leave(Shell::Impl* self) {
    if (self->drag.leave_source != 0) {
        g_source_remove(self->drag.leave_source);
        self->drag.leave_source = 0;
    }
}

// The first motion only asks for the URI list; the reply reaches on_drag_data_received, which
// sends enter. Later motions send over with no paths, possibly before that reply.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
    auto* self = static_cast<Shell::Impl*>(data);
    if (!offers_files(context)) {
        return FALSE; // a drag inside the page: WebKit's own
    }
    // Must come before the reset below, which would lose the id of a leave still pending.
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
    // Keeps the web view's own class handler from also acting on this drag.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // GTK sends leave right before a drop too: wait a turn of the loop.
    cancel_leave(self);
    self->drag.leave_source = g_idle_add(
        +[](gpointer d) -> gboolean {
            auto* s = static_cast<Shell::Impl*>(d);
            // Returning G_SOURCE_REMOVE ends this source, so a later cancel_leave must not find
            // its id.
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
    // Set again in case the idle leave has already reset the state; otherwise the data would be
    // ignored on arrival.
    self->drag.active = true;
    self->drag.dropping = true;
    gtk_drag_get_data(widget, context, uri_list(), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* self = static_cast<Shell::Impl*>(data);
    // Data that arrives after the leave was carried out is ignored, so no enter follows a leave.
    if (!self->drag.active) {
        return;
    }
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> uris;
    // Null when the selection holds no URIs; the event then goes out with an empty path list.
    if (gchar** list = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = list; *u != nullptr; ++u) {
            uris.emplace_back(*u);
        }
        g_strfreev(list);
    }
    std::vector<std::string> paths = paths_from_uris(uris);
    if (self->drag.dropping) {
        self->drag = {};
        // Success, and FALSE so that the source does not delete the files it offered.
        gtk_drag_finish(context, TRUE, FALSE, time);
        send(self, "shell://drag-drop", paths, x, y);
    } else {
        self->drag.paths = paths;
        send(self, "shell://drag-enter", paths, x, y);
    }
}

} // namespace

void Shell::Impl::accept_file_drops() {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

// Sends a whole drag's events in order without touching the drag state or GTK.
void Shell::Impl::drop(std::vector<std::string> paths, double x, double y) {
    send(this, "shell://drag-enter", paths, x, y);
    send(this, "shell://drag-over", {}, x, y);
    send(this, "shell://drag-drop", paths, x, y);
}

} // namespace qc::shell
