#pragma once
// The Help menu and what its items do.

#include <string>
#include <string_view>

#include "qc/expected.hpp"
#include "qc/shell/shell.hpp"

namespace qc::app {

inline constexpr std::string_view kCheckForUpdatesId = "qc-check-for-updates";
inline constexpr std::string_view kAboutId = "qc-about";
inline constexpr std::string_view kThirdPartyLicensesId = "qc-third-party-licenses";
inline constexpr std::string_view kFfmpegHelpId = "qc-ffmpeg-help";

inline constexpr std::string_view kAboutTitle = "Morbakuvet Film Quality Control";
inline constexpr std::string_view kGuideFailureTitle = "Morbakuvet QC";

// The shell's default menu bar with its Help submenu replaced by our four items
// (unchanged when there is no Help submenu). `product_name` names the shell's
// own About item, which is removed.
qc::expected<qc::shell::MenuBar, std::string> build_help_menu(const qc::shell::Shell& app);
// The same edit on a given default menu bar (the part tested without a display).
qc::expected<qc::shell::MenuBar, std::string> edit_help_menu(qc::shell::MenuBar bar);

// The about box's text: "Version …", the publisher, the download page.
std::string about_message(std::string_view version);

// Runs on the main thread when the user chooses a menu item.
void handle_menu_event(qc::shell::Shell& app, std::string_view item_id);

// Opens the FFmpeg installation guide in the browser; the error is the opener's text.
qc::expected<void, std::string> open_ffmpeg_install_help(qc::shell::Shell& app);

} // namespace qc::app
