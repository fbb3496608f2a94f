// Open and save dialogs: GtkFileChooserNative on the main thread; a worker that
// asks waits until the dialog is closed.

#include <future>

#include "shell_impl.hpp"

namespace qc::shell {

namespace {

// "mov" → "*.[mM][oO][vV]", so the filter matches any letter case.
std::string any_case_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        // Only ASCII letters get a bracket pair and other characters stand as they are, so "mp4"
        // becomes "*.[mM][pP]4".
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// The caller owns the returned reference and must unref it once the dialog has answered. The
// dialog is not shown here, because the two callers show it in different ways.
GtkFileChooserNative* make_dialog(GtkWindow* parent, bool save, const std::string& title,
                                  const std::string& suggested,
                                  const std::vector<FileFilter>& filters) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
            gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
    }
    // Both settings concern a file about to be written, so a suggested name is ignored when
    // opening.
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!suggested.empty()) {
            gtk_file_chooser_set_current_name(chooser, suggested.c_str());
        }
    }
    return dialog;
}

// Reads the dialog's selection, so it must run before the dialog is unreferenced.
FileChoice choice_of(GtkFileChooserNative* dialog, gint response) {
    if (response != GTK_RESPONSE_ACCEPT) {
        return {FileChoice::Kind::Dismissed, {}};
    }
    // A file can be chosen that GTK cannot express as a local path, such as one on a remote mount.
    // That is reported as a failure, not as a dismissal.
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (path == nullptr) {
        return {FileChoice::Kind::Failed, "the chosen file has no local path"};
    }
    FileChoice choice{FileChoice::Kind::Chosen, path};
    g_free(path);
    return choice;
}

} // namespace

// Blocks until there is an answer, whichever thread calls. Queued automation answers come first,
// even when the window is closed.
FileChoice Shell::Impl::file_dialog(bool save, std::string title, std::string suggested,
                                    std::vector<FileFilter> filters) {
#ifdef QC_SHELL_AUTOMATION
    {
        std::lock_guard lock(mutex);
        if (!dialog_answers.empty()) {
            FileChoice answer = std::move(dialog_answers.front());
            dialog_answers.pop_front();
            return answer;
        }
    }
#endif
    if (!running) {
        return {FileChoice::Kind::Failed, "the window is closed"};
    }
    if (on_main_thread()) {
        GtkFileChooserNative* dialog =
            make_dialog(GTK_WINDOW(window), save, title, suggested, filters);
        // Runs a nested main loop, so events are still handled while this call waits.
        gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
        FileChoice choice = choice_of(dialog, response);
        g_object_unref(dialog);
        return choice;
    }
    // Shared, because the closure and then the signal handler must keep the promise alive until
    // the user responds.
    auto promise = std::make_shared<std::promise<FileChoice>>();
    std::future<FileChoice> answer = promise->get_future();
    on_main([this, promise, save, title, suggested, filters] {
        // The window may have closed between the check above and this closure's turn on the main
        // thread, so the parent is looked at again.
        GtkFileChooserNative* dialog =
            make_dialog(window ? GTK_WINDOW(window) : nullptr, save, title, suggested, filters);
        // The signal connection owns this heap copy. Its destroy notify deletes it when the
        // handler is disconnected, which the final unref of the dialog brings about.
        auto* holder = new std::shared_ptr<std::promise<FileChoice>>(promise);
        g_signal_connect_data(
            dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                auto& p = *static_cast<std::shared_ptr<std::promise<FileChoice>>*>(data);
                p->set_value(choice_of(GTK_FILE_CHOOSER_NATIVE(d), response));
                g_object_unref(d);
            }),
            holder,
            +[](gpointer data, GClosure*) {
                delete static_cast<std::shared_ptr<std::promise<FileChoice>>*>(data);
            },
            G_CONNECT_DEFAULT);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    return answer.get();
}

} // namespace qc::shell
