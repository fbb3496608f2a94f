/*
 * Reworks the Help submenu of the shell's default menu bar and acts on the item the user chooses.
 * The item ids join the two halves: edit_help_menu puts them in the menu and handle_menu_event
 * compares against them. Two choices are served here through the shell, and the other two are
 * passed on as events.
 */
#include "qc/app/help_menu.hpp"

#include <iostream>

#include "qc/product.hpp"

namespace qc::app {

using qc::shell::MenuBar;
using qc::shell::MenuItem;

qc::expected<MenuBar, std::string> edit_help_menu(MenuBar bar) {
    // Points into bar, the by-value parameter, so the edits below land in the bar that is
    // returned.
    MenuItem* help = bar.find(qc::shell::kHelpMenuId);
    if (help == nullptr || help->kind != MenuItem::Kind::Submenu) {
        return bar;
    }
    if (!help->items.empty()) {
        // Removes whatever comes first without looking at its id, so it relies on the default bar
        // placing About there.
        help->items.erase(help->items.begin()); // the shell's own About item
    }
    for (auto item : {MenuItem::action(std::string(kAboutId), "About Morbakuvet QC"),
                      MenuItem::action(std::string(kThirdPartyLicensesId), "Legal…"),
                      MenuItem::action(std::string(kFfmpegHelpId), "How to install FFmpeg")}) {
        if (auto added = help->append(std::move(item)); !added) {
            return qc::unexpected(added.error());
        }
    }
    // Inserted at the front after the others are appended, so items left over from the default
    // menu end up between this one and About.
    if (auto added = help->insert(
            0, MenuItem::action(std::string(kCheckForUpdatesId), "Check for Updates…"));
        !added) {
        return qc::unexpected(added.error());
    }
    return bar;
}

qc::expected<MenuBar, std::string> build_help_menu(const qc::shell::Shell& app) {
    return edit_help_menu(qc::shell::default_menu_bar(app.settings().product_name));
}

std::string about_message(std::string_view version) {
    return "Version " + std::string(version) + "\n" + std::string(qc::maker::kCompanyName) + "\n" +
           std::string(qc::maker::kDownloadPage);
}

qc::expected<void, std::string> open_ffmpeg_install_help(qc::shell::Shell& app) {
    return app.open_url(qc::maker::kFfmpegInstallGuide);
}

void handle_menu_event(qc::shell::Shell& app, std::string_view item_id) {
    if (item_id == kAboutId) {
        app.show_message(std::string(kAboutTitle), about_message(app.settings().version));
    } else if (item_id == kFfmpegHelpId) {
        if (auto opened = open_ffmpeg_install_help(app); !opened) {
            app.show_message(std::string(kGuideFailureTitle),
                             "Couldn’t open the FFmpeg installation guide. " + opened.error());
        }
    } else if (item_id == kCheckForUpdatesId) {
        // The item id doubles as the event name, so a listener must use the same text. A failed
        // send goes to standard error, with no message box.
        if (auto sent = app.emit(kCheckForUpdatesId, "null"); !sent) {
            std::cerr << "Could not open QC’s update checker: " << sent.error() << "\n";
        }
    } else if (item_id == kThirdPartyLicensesId) {
        if (auto sent = app.emit(kThirdPartyLicensesId, "null"); !sent) {
            std::cerr << "Could not open QC’s third-party licenses: " << sent.error() << "\n";
        }
    }
}

} // namespace qc::app
