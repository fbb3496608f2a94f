// The menu bar's widgets, built from the MenuBar description, and the predefined actions its
// items without a listener of their own stand for (close, quit, editing, window, about).

#include "shell_impl.hpp"

namespace qc::shell {

namespace {

// What one item's "activate" handler needs. The item is a copy, so the handler does not depend on
// the menu description staying alive; the shell is only pointed at and must outlive the widget.
struct ItemRef {
    Shell::Impl* shell;
    MenuItem item;
};

// Calls itself for the children of a submenu, so menus can nest to any depth. A submenu returns
// before the accelerator and the "activate" handler are set up: only the items inside it can be
// chosen. The widget comes back with a floating reference, which the menu shell it is appended to
// takes over.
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
        // Text that GTK cannot parse leaves the key at 0, and the item is then made without a
        // shortcut instead of failing. "<Control>q" gives the key q with the control modifier.
        gtk_accelerator_parse(item.accelerator.c_str(), &key, &mods);
        if (key != 0) {
            gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        }
    }
    // The connection owns the ItemRef: the second function deletes it when the handler goes away
    // with its widget. A shortcut emits the same "activate" signal as a click, so both end in
    // activate_menu_item().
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
    // The dialog does not block. Whatever the response, closing it included, the signal destroys
    // it, and no pointer to it is kept.
    g_signal_connect(about, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(about);
}

} // namespace

// Needs `window` to exist already, as the shortcuts work through an accelerator group attached to
// it. Leaves the finished bar in `menu_bar` for build_window() to place.
void Shell::Impl::build_menu_bar(const MenuBar& menu) {
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(window), accel);
    menu_bar = gtk_menu_bar_new();
    for (const auto& entry : menu.menus) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar), make_menu_item(this, entry, accel));
    }
    // The window holds its own reference to the group, so the one from its creation can go.
    g_object_unref(accel);
}

void Shell::Impl::activate_menu_item(const MenuItem& item) {
    if (item.kind == MenuItem::Kind::Action) {
        // The listeners run in the order they were added and tell items apart by id. One must not
        // add another listener from inside its call: the vector could move while it is being
        // walked.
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
        // Ends the loop directly, so run() returns with the stored exit code, whereas closing the
        // window gets there through its "destroy" handler.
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
        // The flag is not changed here; the window's state event updates it once the change has
        // really happened.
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

} // namespace qc::shell
