// The shell's pure parts: menu model, policy, permission check, drop paths, resources.

#include <gtest/gtest.h>

#include "qc/shell/menu.hpp"
#include "qc/shell/policy.hpp"
#include "qc/shell/resources.hpp"
#include "qc/shell/shell.hpp"

namespace qc::shell {
namespace {

// Flattens one level of a menu into strings, so a whole submenu, order included, is compared in
// one expectation. A nested submenu would show only its own label.
std::vector<std::string> labels(const MenuItem& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items) {
        out.push_back(item.kind == MenuItem::Kind::Separator ? "-" : item.label);
    }
    return out;
}

TEST(DefaultMenuBar, HoldsTheUsualSubmenusWithAcceleratorsAndTheShellAbout) {
    MenuBar bar = default_menu_bar("Product");
    ASSERT_EQ(bar.menus.size(), 5u);
    EXPECT_EQ(labels(*bar.find(kFileMenuId)),
              (std::vector<std::string>{"Close Window", "-", "Quit"}));
    EXPECT_EQ(
        labels(*bar.find(kEditMenuId)),
        (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "-", "Select All"}));
    EXPECT_EQ(labels(*bar.find(kViewMenuId)), (std::vector<std::string>{"Full Screen"}));
    EXPECT_EQ(labels(*bar.find(kWindowMenuId)), (std::vector<std::string>{"Minimize", "Maximize"}));
    const MenuItem& help = *bar.find(kHelpMenuId);
    // ASSERT rather than EXPECT, because the next lines index items[0] and must not run on an
    // empty menu.
    ASSERT_EQ(help.items.size(), 1u);
    EXPECT_EQ(help.items[0].id, kAboutId);
    EXPECT_EQ(help.items[0].label, "About Product");
    // Separators take up an index: in File, Quit is items[2] after "Close Window" and "-"; in
    // Edit, Copy is items[4] after Undo, Redo, "-" and Cut.
    EXPECT_EQ(bar.find(kFileMenuId)->items[2].accelerator, "<Control>q");
    EXPECT_EQ(bar.find(kEditMenuId)->items[4].accelerator, "<Control>c");
    EXPECT_EQ(bar.find("nothing"), nullptr);
}

TEST(MenuItem, EditsRefuseDuplicatesNonSubmenusAndPositionsPastTheEnd) {
    MenuItem menu = MenuItem::submenu("m", "M", {});
    EXPECT_TRUE(menu.append(MenuItem::action("a", "A")));
    EXPECT_TRUE(menu.insert(0, MenuItem::action("b", "B")));
    EXPECT_EQ(labels(menu), (std::vector<std::string>{"B", "A"}));
    // Duplicates are judged by id: "a" is refused although its label is new.
    EXPECT_FALSE(menu.append(MenuItem::action("a", "again")));
    // The menu holds two items here, so position 5 lies past the end and the insert is refused,
    // not moved to the last place.
    EXPECT_FALSE(menu.insert(5, MenuItem::action("c", "C")));
    MenuItem leaf = MenuItem::action("x", "X");
    EXPECT_FALSE(leaf.append(MenuItem::action("y", "Y")));
}

TEST(ComposePolicy, AddsTheMediaOriginAndAScriptSourceWithTheHashes) {
    // This base has a media-src but no script-src, so one call covers both extending a directive
    // in place and adding a missing one at the end.
    const std::string base =
        "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; img-src "
        "'self' data:; media-src 'self' qc-media: http://qc-media.localhost; "
        "object-src 'none'; base-uri 'none'";
    EXPECT_EQ(
        compose_policy(base, {"'sha256-abc='"}, "http://127.0.0.1:4000"),
        "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; img-src 'self' data:; "
        "media-src 'self' qc-media: http://qc-media.localhost http://127.0.0.1:4000; object-src "
        "'none'; base-uri 'none'; script-src 'self' 'sha256-abc='");
    // An existing script-src is extended where it stands, since browsers ignore a second directive
    // of the same name. The empty media origin adds no media-src.
    EXPECT_EQ(compose_policy("default-src 'self'; script-src 'self'", {"'sha256-x'"}, ""),
              "default-src 'self'; script-src 'self' 'sha256-x'");
    // With no hashes and no origin no directive is added; the trailing semicolon is dropped.
    EXPECT_EQ(compose_policy("default-src 'self';", {}, ""), "default-src 'self'");
}

TEST(PermissionSet, LetsOnlyTheMainWindowOnThePageOriginCallGrantedCommands) {
    PermissionSet set{"main", "qc-app://localhost", {"plugin:app|version"}, {"open_movie"}};
    // The rows with a foreign origin or another window use granted commands, so their refusal can
    // only come from the caller's identity. The two ungranted commands get different texts: a
    // plugin command is "not allowed", a plain one is "not found".
    struct Case {
        const char* label;
        const char* origin;
        const char* command;
        // The expected refusal text; empty means the call is allowed.
        const char* refusal;
    } cases[] = {
        {"main", "qc-app://localhost", "plugin:app|version", ""},
        {"main", "qc-app://localhost", "open_movie", ""},
        {"main", "qc-app://localhost", "plugin:dialog|open",
         "Command plugin:dialog|open not allowed by the permission set"},
        {"main", "qc-app://localhost", "rm_rf", "Command rm_rf not found"},
        {"main", "https://example.com", "open_movie",
         "Command open_movie not allowed on window \"main\" with origin https://example.com"},
        {"other", "qc-app://localhost", "plugin:app|version",
         "Command plugin:app|version not allowed on window \"other\" with origin "
         "qc-app://localhost"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set.refusal(c.label, c.origin, c.command), c.refusal)
            << c.command << " " << c.origin;
    }
}

TEST(OriginOf, KeepsSchemeHostAndPort) {
    // Path and query are cut off while an explicit port stays. "about:blank" has no host part, so
    // it gives an empty origin, as the empty text does.
    EXPECT_EQ(origin_of("qc-app://localhost/index.html"), "qc-app://localhost");
    EXPECT_EQ(origin_of("http://127.0.0.1:8080/a?b"), "http://127.0.0.1:8080");
    EXPECT_EQ(origin_of("qc-app://localhost"), "qc-app://localhost");
    EXPECT_EQ(origin_of("about:blank"), "");
    EXPECT_EQ(origin_of(""), "");
}

TEST(PathsFromUris, KeepsLocalFilesOnly) {
    // An empty host and "localhost" both count as local, and %20 is decoded to a blank. The web
    // address, comment, other host and malformed entry are skipped without failing the rest, and
    // the kept paths stay in input order.
    EXPECT_EQ(
        paths_from_uris({"file:///tmp/a%20movie.mov", "https://example.com/x.mov", "# a comment",
                         "file://localhost/tmp/b.mp4", "file://otherhost/c.mov", "not a uri"}),
        (std::vector<std::string>{"/tmp/a movie.mov", "/tmp/b.mp4"}));
}

TEST(ResourceTable, AddsGetsByTypeAndCloses) {
    ResourceTable table;
    ResourceId a = table.add(std::make_shared<int>(7));
    ResourceId b = table.add(std::make_shared<std::string>("update"));
    EXPECT_NE(a, b);
    // ASSERT, because the next line dereferences the result.
    ASSERT_NE(table.get<int>(a), nullptr);
    EXPECT_EQ(*table.get<int>(a), 7);
    EXPECT_EQ(table.get<std::string>(a), nullptr); // another type
    EXPECT_TRUE(table.close(a));
    // The first close released the id, so a second reports false instead of failing hard, and get
    // answers null from then on. The other entry is untouched.
    EXPECT_FALSE(table.close(a));
    EXPECT_EQ(table.get<int>(a), nullptr);
    EXPECT_EQ(*table.get<std::string>(b), "update");
}

} // namespace
} // namespace qc::shell
