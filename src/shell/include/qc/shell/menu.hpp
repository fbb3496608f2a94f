#pragma once
// The menu bar as a plain value: built and edited without a display, then
// shown by the shell as a GtkMenuBar above the web view.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qc/expected.hpp"

namespace qc::shell {

struct MenuItem {
    enum class Kind {
        Action,     // the program's own item: chosen ids go to the menu-event listener
        Predefined, // one of the shell's default items, carried out by the shell itself
        Submenu,
        Separator,
    };
    Kind kind = Kind::Action;
    std::string id;
    std::string label;
    std::string accelerator;     // GTK accelerator text ("<Control>q"), empty for none
    std::vector<MenuItem> items; // a submenu's items

    static MenuItem action(std::string id, std::string label);
    static MenuItem submenu(std::string id, std::string label, std::vector<MenuItem> items);

    // Submenu edits; they fail on an item id already present in this submenu.
    qc::expected<void, std::string> append(MenuItem item);
    qc::expected<void, std::string> insert(std::size_t position, MenuItem item);
};

struct MenuBar {
    std::vector<MenuItem> menus;

    // The top-level entry with this id (a submenu or not), or null.
    MenuItem* find(std::string_view id);
};

// The shell's identifiers of its default submenus and items.
inline constexpr std::string_view kFileMenuId = "file";
inline constexpr std::string_view kEditMenuId = "edit";
inline constexpr std::string_view kViewMenuId = "view";
inline constexpr std::string_view kWindowMenuId = "window";
inline constexpr std::string_view kHelpMenuId = "help";

inline constexpr std::string_view kCloseWindowId = "shell:close-window";
inline constexpr std::string_view kQuitId = "shell:quit";
inline constexpr std::string_view kUndoId = "shell:undo";
inline constexpr std::string_view kRedoId = "shell:redo";
inline constexpr std::string_view kCutId = "shell:cut";
inline constexpr std::string_view kCopyId = "shell:copy";
inline constexpr std::string_view kPasteId = "shell:paste";
inline constexpr std::string_view kSelectAllId = "shell:select-all";
inline constexpr std::string_view kFullScreenId = "shell:fullscreen";
inline constexpr std::string_view kMinimizeId = "shell:minimize";
inline constexpr std::string_view kMaximizeId = "shell:maximize";
inline constexpr std::string_view kAboutId = "shell:about";

// The shell's default menu bar on Linux: File (Close Window, Quit), Edit (Undo,
// Redo, Cut, Copy, Paste, Select All), View (Full Screen), Window (Minimize,
// Maximize), Help (About <product>), with the usual accelerators.
MenuBar default_menu_bar(std::string_view product_name);

} // namespace qc::shell
