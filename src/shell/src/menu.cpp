/*
 * Builds menus as plain values: small factories make the items, submenus nest through `items`, and
 * a MenuBar gathers the top level. Adding to a submenu goes through a checked insert, which
 * reports a refusal as text and leaves the menu as it was. The default bar is put together from
 * the same factories, and Shell::run uses it when no menu builder has been set.
 */
#include "qc/shell/menu.hpp"

#include <algorithm>

namespace qc::shell {

MenuItem MenuItem::action(std::string id, std::string label) {
    return MenuItem{Kind::Action, std::move(id), std::move(label), {}, {}};
}

MenuItem MenuItem::submenu(std::string id, std::string label, std::vector<MenuItem> items) {
    return MenuItem{Kind::Submenu, std::move(id), std::move(label), {}, std::move(items)};
}

qc::expected<void, std::string> MenuItem::insert(std::size_t position, MenuItem item) {
    if (kind != Kind::Submenu) {
        return qc::unexpected("menu item " + id + " is not a submenu");
    }
    // An empty id is exempt, since separators have none and one menu may hold several. Only direct
    // children are compared, so the same id deeper down or in another menu is not noticed.
    if (!item.id.empty() && std::any_of(items.begin(), items.end(),
                                        [&](const MenuItem& m) { return m.id == item.id; })) {
        return qc::unexpected("the menu " + id + " already holds an item with the id " + item.id);
    }
    // A position equal to the size is valid and appends: with 3 items, 0 to 3 are accepted and 4
    // is refused.
    if (position > items.size()) {
        return qc::unexpected("position " + std::to_string(position) +
                              " is past the end of the menu " + id);
    }
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
    return {};
}

qc::expected<void, std::string> MenuItem::append(MenuItem item) {
    return insert(items.size(), std::move(item));
}

// Looks at the top-level menus only, not inside them. The pointer leads into the bar's own list,
// so it must not be kept across changes to that list; nullptr means no match.
MenuItem* MenuBar::find(std::string_view id) {
    auto it =
        std::find_if(menus.begin(), menus.end(), [&](const MenuItem& m) { return m.id == id; });
    return it == menus.end() ? nullptr : &*it;
}

namespace {

// Without an accelerator the string stays empty, as for Maximize and About.
MenuItem predefined(std::string_view id, std::string label, std::string accelerator = {}) {
    return MenuItem{
        MenuItem::Kind::Predefined, std::string(id), std::move(label), std::move(accelerator), {}};
}

MenuItem separator() {
    return MenuItem{MenuItem::Kind::Separator, {}, {}, {}, {}};
}

} // namespace

MenuBar default_menu_bar(std::string_view product_name) {
    MenuBar bar;
    bar.menus.push_back(
        MenuItem::submenu(std::string(kFileMenuId), "File",
                          {predefined(kCloseWindowId, "Close Window", "<Control>w"), separator(),
                           predefined(kQuitId, "Quit", "<Control>q")}));
    bar.menus.push_back(MenuItem::submenu(std::string(kEditMenuId), "Edit",
                                          {predefined(kUndoId, "Undo", "<Control>z"),
                                           predefined(kRedoId, "Redo", "<Shift><Control>z"),
                                           separator(), predefined(kCutId, "Cut", "<Control>x"),
                                           predefined(kCopyId, "Copy", "<Control>c"),
                                           predefined(kPasteId, "Paste", "<Control>v"), separator(),
                                           predefined(kSelectAllId, "Select All", "<Control>a")}));
    bar.menus.push_back(MenuItem::submenu(std::string(kViewMenuId), "View",
                                          {predefined(kFullScreenId, "Full Screen", "F11")}));
    bar.menus.push_back(MenuItem::submenu(
        std::string(kWindowMenuId), "Window",
        {predefined(kMinimizeId, "Minimize", "<Control>m"), predefined(kMaximizeId, "Maximize")}));
    bar.menus.push_back(
        MenuItem::submenu(std::string(kHelpMenuId), "Help",
                          {predefined(kAboutId, "About " + std::string(product_name))}));
    return bar;
}

} // namespace qc::shell
