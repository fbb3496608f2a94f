// The configuration's values and the Help menu edit, without a display.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qc/app/configuration.hpp"
#include "qc/app/embedded.hpp"
#include "qc/app/help_menu.hpp"
#include "qc/app/startup.hpp"
#include "qc/update_channel.hpp"

namespace qc::app {
namespace {

using qc::shell::MenuBar;
using qc::shell::MenuItem;

// Reads only the menu's direct items, in order, so a whole menu compares in one EXPECT_EQ; the
// items of a nested submenu are not collected.
std::vector<std::string> labels(const MenuItem& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items) {
        out.push_back(item.label);
    }
    return out;
}

// A second, untouched default bar serves as the yardstick, so a change to the shell's other
// default menus does not break this test; only the Help entries are spelled out.
TEST(HelpMenu, ReplacesTheShellAboutWithOurFourItemsAndKeepsTheRest) {
    MenuBar bar = *edit_help_menu(qc::shell::default_menu_bar("Morbakuvet QC"));
    MenuBar defaults = qc::shell::default_menu_bar("Morbakuvet QC");
    ASSERT_EQ(bar.menus.size(), defaults.menus.size());
    // The last menu is left out because it is the one allowed to differ. Adding 1 to i, rather
    // than subtracting it from size(), keeps an empty bar from wrapping the unsigned count.
    for (std::size_t i = 0; i + 1 < bar.menus.size(); ++i) {
        EXPECT_EQ(labels(bar.menus[i]), labels(defaults.menus[i]));
    }
    const MenuItem& help = *bar.find(qc::shell::kHelpMenuId);
    EXPECT_EQ(labels(help), (std::vector<std::string>{"Check for Updates…", "About Morbakuvet QC",
                                                      "Legal…", "How to install FFmpeg"}));
    // Ids are checked apart from labels because a menu event carries the id, not the label, to its
    // listener.
    std::vector<std::string> ids;
    for (const auto& item : help.items) {
        ids.push_back(item.id);
        EXPECT_EQ(item.kind, MenuItem::Kind::Action);
        EXPECT_TRUE(item.accelerator.empty());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"qc-check-for-updates", "qc-about",
                                             "qc-third-party-licenses", "qc-ffmpeg-help"}));
}

// Both an absent Help menu and a "help" entry of the wrong kind count as nothing to edit: the call
// still succeeds and hands the bar back as it was.
TEST(HelpMenu, LeavesABarWithoutAHelpSubmenuUnchanged) {
    MenuBar none;
    none.menus.push_back(MenuItem::submenu("file", "File", {MenuItem::action("a", "A")}));
    EXPECT_EQ(edit_help_menu(none)->menus.size(), 1u);
    EXPECT_EQ(labels(edit_help_menu(none)->menus[0]), (std::vector<std::string>{"A"}));

    // The id matches here but the kind is Action, so the id alone must not be enough to have items
    // put into it.
    MenuBar not_submenu;
    not_submenu.menus.push_back(MenuItem::action("help", "Help"));
    MenuBar edited = *edit_help_menu(not_submenu);
    EXPECT_EQ(edited.menus[0].kind, MenuItem::Kind::Action);
    EXPECT_TRUE(edited.menus[0].items.empty());

    MenuBar empty_help;
    empty_help.menus.push_back(MenuItem::submenu("help", "Help", {}));
    EXPECT_EQ(labels(edit_help_menu(empty_help)->menus[0]).size(), 4u); // nothing to remove first
}

// The submenu already holds an item with the id "qc-about", so the program's own About item
// collides with it. The edit then yields no bar at all instead of a half-edited one.
TEST(HelpMenu, FailsWhenAnItemCannotBeAdded) {
    MenuBar bar;
    bar.menus.push_back(MenuItem::submenu(
        "help", "Help",
        {MenuItem::action("about", "About"), MenuItem::action("qc-about", "taken")}));
    EXPECT_FALSE(edit_help_menu(bar).has_value());
}

// Only the version is passed in; publisher and page address are fixed text. The parts are joined
// by newlines, with none after the last.
TEST(AboutBox, ShowsVersionPublisherAndDownloadPage) {
    EXPECT_EQ(
        about_message("0.4.0"),
        "Version 0.4.0\nMorbakuvet Film Tools\nhttps://qc.morbakuvet.example/tools/qc/download");
}

TEST(Configuration, HoldsTheProgramsFixedValues) {
    // The page map can stay empty because no value checked below comes from it. The real icons are
    // needed, since three of them are counted in the shell settings at the end.
    static const qc::shell::AssetMap none{};
    Configuration c = make_configuration(none, icon_assets()).value();
    EXPECT_EQ(c.product_name, "Morbakuvet QC");
    EXPECT_EQ(c.version, "0.4.0");
    EXPECT_EQ(c.package.version, "0.4.0");
    EXPECT_EQ(c.identifier, "com.morbakuvet.qc");
    EXPECT_EQ(c.package.authors, "Morbakuvet Film Tools");
    EXPECT_EQ(c.package.package_name, "morbakuvet-qc");
    EXPECT_EQ(c.window.label, "main");
    EXPECT_EQ(c.window.url, "index.html");
    EXPECT_EQ(c.window.title, "Morbakuvet QC");
    EXPECT_EQ(std::pair(c.window.width, c.window.height), std::pair(1080, 800));
    EXPECT_EQ(std::pair(c.window.min_width, c.window.min_height), std::pair(560, 420));
    // The three pieces of the literal below have 81, 17 and 78 characters, 176 in all. A space
    // lost where two pieces meet would run two policy words together.
    EXPECT_EQ(c.content_security_policy.size(), 176u);
    EXPECT_EQ(c.content_security_policy,
              "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost; img-src 'self' "
              "data:; media-src "
              "'self' qc-media: http://qc-media.localhost; object-src 'none'; base-uri 'none'");
    EXPECT_EQ(c.updater.endpoints,
              (std::vector<std::string>{"https://qc.morbakuvet.example/qc/latest.json"}));
    // The updater reads the same compiled values: a build that names its own endpoint or key
    // reports them here too.
    EXPECT_EQ(c.updater.endpoints,
              (std::vector<std::string>{std::string(qc::update_channel::kEndpoint)}));
    EXPECT_EQ(c.updater.pubkey, qc::update_channel::kPublicKey);
    EXPECT_TRUE(c.updater.require_signed_version);
    EXPECT_EQ(c.updater.windows_install_mode, "passive");
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                        "icons/128x128@2x.png", "icons/icon.icns",
                                                        "icons/icon.ico"}));
    // The counts make a command added to or dropped from either list fail here, so widening what
    // the page may call takes a deliberate change to this test.
    EXPECT_EQ(c.permissions.plugin_commands.size(), 7u);
    EXPECT_EQ(c.permissions.app_commands.size(), 10u);
    // An empty string means the call is allowed; anything else is the reason for refusing it. The
    // arguments are the window label, the page's origin and the command.
    EXPECT_EQ(c.permissions.refusal("main", "qc-app://localhost", "plugin:app|version"), "");
    EXPECT_EQ(c.permissions.refusal("main", "qc-app://localhost", "scan_movie"), "");
    // Window and origin are the same as in the allowed calls above, so the command name alone
    // causes these refusals.
    EXPECT_NE(c.permissions.refusal("main", "qc-app://localhost", "plugin:dialog|open"), "");
    EXPECT_NE(c.permissions.refusal("main", "qc-app://localhost", "plugin:opener|open_url"), "");
    EXPECT_NE(c.permissions.refusal("main", "qc-app://localhost", "automation:drop"), "");

    qc::shell::Settings s = shell_settings(c);
    EXPECT_EQ(s.version, "0.4.0");
    EXPECT_EQ(s.identifier, "com.morbakuvet.qc"); // names the web view's storage
    EXPECT_EQ(s.icons.size(), 3u);                // the PNG window icons
}

// The bad cases fail for different reasons: a missing third number, a leading zero, nothing after
// the hyphen, a leading letter and an empty string.
TEST(Configuration, SemanticVersions) {
    for (const char* good : {"0.4.0", "1.2.3-beta.1", "1.0.0+build.5", "10.20.30-rc.1+x"}) {
        EXPECT_TRUE(is_semantic_version(good)) << good;
    }
    for (const char* bad : {"0.4", "01.2.3", "1.2.3-", "v1.2.3", ""}) {
        EXPECT_FALSE(is_semantic_version(bad)) << bad;
    }
}

TEST(Configuration, AValueThatDoesNotParseIsAnError) {
    static const qc::shell::AssetMap none{};
    // Each case sets one field and leaves the others at their defaults, so the message can only
    // come from the value named. The defaults themselves therefore have to parse.
    struct Case {
        ParsedValues values;
        const char* error;
    };
    for (const auto& [values, error] : std::vector<Case>{
             {{.version = "0.4"}, "invalid version “0.4”: not a semantic version"},
             {{.dev_url = "localhost:1422"},
              "invalid development address “localhost:1422”: not an http or https address"},
             {{.dev_url = "http://"},
              "invalid development address “http://”: not an http or https address"},
             {{.window_label = "main window"},
              "invalid window label “main window”: only letters, digits, -, /, : and _ may be "
              "used"},
             {{.window_label = ""},
              "invalid window label “”: only letters, digits, -, /, : and _ may be used"}}) {
        auto c = make_configuration(none, none, values);
        // The assertion has to stop the test here, because error() may only be read from a result
        // that holds no value.
        ASSERT_FALSE(c.has_value()) << error;
        EXPECT_EQ(c.error(), error);
    }
    EXPECT_TRUE(make_configuration(none, none, {.dev_url = "https://localhost/"}).has_value());
}

TEST(StartUp, BuildsTheConfigurationOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    // The builder measures the thread it runs on and writes the size through a reference. Reading
    // `stack` afterwards relies on build_configuration returning only once the builder has
    // finished.
    Configuration c = build_configuration([&stack] {
        pthread_attr_t attributes;
        // Fills the attributes with the running thread's actual values, not the defaults; the
        // object has to be destroyed afterwards.
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        static const qc::shell::AssetMap none{};
        return make_configuration(none, none);
    });
    EXPECT_EQ(c.version, "0.4.0");
    // At least, not exactly: the system may give a thread more stack than was asked for.
    EXPECT_GE(stack, kConfigurationStack);
}

TEST(StartUpDeathTest, AConfigurationThatFailsEndsTheProcessWith101) {
    // The threadsafe style runs the test binary again for the child process instead of only
    // forking, which matters because build_configuration starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const qc::shell::AssetMap none{};
    // The pattern is matched against the child's standard error. Its anchors at both ends mean the
    // two messages must come in this order with nothing printed around them.
    EXPECT_EXIT(
        build_configuration([] { return make_configuration(none, none, {.version = "4"}); }),
        testing::ExitedWithCode(101),
        "^the application configuration could not be built: invalid version “4”: not a "
        "semantic version\nqc-shell: the generated application context failed during "
        "creation\n$");
}

TEST(EmbeddedPage, HoldsTheBuiltPageWithItsScriptHashes) {
    const qc::shell::AssetMap& page = page_assets();
    // Keys begin with a slash, and find gives a null pointer for an unknown path, as the last
    // check of this test confirms.
    const qc::shell::Asset* index = page.find("/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->mime, "text/html");
    // The built page arrives drawn: the empty page's markup, with its script started by
    // /start.js after the first frame.
    std::string_view html(reinterpret_cast<const char*>(index->bytes.data()), index->bytes.size());
    EXPECT_NE(html.find("<h1>Movie inspector</h1>"), std::string_view::npos);
    // The searched text stops after /assets/, which leaves the page script's file name open.
    EXPECT_NE(html.find("<script src=\"/start.js\" data-page-script=\"/assets/"), std::string_view::npos);
    EXPECT_EQ(html.find("type=\"module\""), std::string_view::npos);
    ASSERT_NE(page.find("/start.js"), nullptr);
    // Start script and page script.
    ASSERT_EQ(page.script_hashes.size(), 2u);
    // Each entry starts with the opening quote, the form in which a content security policy lists
    // a hash.
    for (std::string_view hash : page.script_hashes) {
        EXPECT_TRUE(hash.starts_with("'sha256-"));
    }
    EXPECT_EQ(page.find("/nothing.html"), nullptr);
}

TEST(EmbeddedPage, HoldsTheSoftwareNoticesList) {
    const qc::shell::Asset* notices = page_assets().find("/third-party-notices.json");
    ASSERT_NE(notices, nullptr);
    EXPECT_EQ(notices->mime, "application/json");
    // Malformed JSON throws here and a missing key throws in at() below, so either one fails the
    // test without a check of its own.
    const auto list = nlohmann::json::parse(notices->bytes.begin(), notices->bytes.end());
    ASSERT_TRUE(list.is_object());
    EXPECT_FALSE(list.at("web").empty());
    EXPECT_FALSE(list.at("appPackages").empty());
    EXPECT_FALSE(list.at("texts").empty());
}

} // namespace
} // namespace qc::app
