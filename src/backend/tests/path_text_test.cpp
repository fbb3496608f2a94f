/*
 * Runs the path and name helpers over tables of literal inputs. The last component, stem and
 * extension are checked together for each path, as optionals, so that an absent part and an empty
 * one stay distinct. The UTF-8 replacement is checked alone first, then through the display name
 * and the suggested review name, whose results show it applied to a movie's name.
 */
#include "path_text.hpp"
#include "review_file.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qc::backend;

TEST(PathText, NamesStemsAndExtensionsOfTheLastComponent) {
    struct Case {
        const char* path;
        std::optional<std::string> name, stem, extension;
    };
    // "/m/clip." has a dot with nothing after it, so its extension is the empty string, while
    // "/m/clip" has no dot and answers nullopt. A trailing "/" or "/." does not count as a
    // component.
    const Case cases[] = {
        {"/m/clip.mov", "clip.mov", "clip", "mov"},
        {"/m/Final.mix.mov", "Final.mix.mov", "Final.mix", "mov"},
        {"/m/.mov", ".mov", ".mov", std::nullopt}, // its only dot is the first character
        {"/m/.a.b", ".a.b", ".a", "b"},
        {"/m/clip", "clip", "clip", std::nullopt},
        {"/m/clip.", "clip.", "clip", ""},
        {"/m/dir/", "dir", "dir", std::nullopt},
        {"/m/dir/.", "dir", "dir", std::nullopt},
        {"relative.md", "relative.md", "relative", "md"},
        {"/m/..", std::nullopt, std::nullopt, std::nullopt},
        {"/", std::nullopt, std::nullopt, std::nullopt},
        {".", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(last_component(c.path), c.name);
        EXPECT_EQ(path_stem(c.path), c.stem);
        EXPECT_EQ(path_extension(c.path), c.extension);
    }
}

TEST(PathText, ReplacesEveryIllFormedSequence) {
    struct Case {
        std::string bytes, text;
    };
    // The literals are split after a hex escape because the escape would otherwise swallow a
    // following "b" or "A" as a further digit. E2 82 is a good start of a longer sequence and gets
    // one replacement; C0 can start nothing, so it and AF get one each.
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"}, // cut short: one replacement
        {"\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lossy_utf8(c.bytes), c.text);
    EXPECT_EQ(movie_display_name("/m/\xFF.mov"), "\xEF\xBF\xBD.mov");
    // With no last component to show, the display name falls back to the whole path.
    EXPECT_EQ(movie_display_name("/m/.."), "/m/..");
}

TEST(ReviewName, IsTheMovieStemWithQcMd) {
    // Only the last extension is dropped before "-qc.md" is added, so "Final.mix.mov" keeps its
    // "Final.mix".
    EXPECT_EQ(suggested_review_name("/m/Final.mix.mov"), "Final.mix-qc.md");
    EXPECT_EQ(suggested_review_name("/m/.mov"), ".mov-qc.md");
    EXPECT_EQ(suggested_review_name("/m/clip"), "clip-qc.md");
    EXPECT_EQ(suggested_review_name("/m/b\xFF.mov"), "b\xEF\xBF\xBD-qc.md");
    EXPECT_EQ(suggested_review_name("/"), std::nullopt);
}

} // namespace
