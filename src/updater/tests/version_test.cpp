/*
 * Checks the order, equality and refusals of `parse_version`, which returns either a comparable
 * version or an error text.
 */
#include <gtest/gtest.h>

#include "qc/updater/version.hpp"

using qc::updater::parse_version;

TEST(Version, PrecedenceFollowsSemanticVersioning) {
    // Each pair: lower, higher.
    const std::pair<const char*, const char*> ordered[] = {
        {"0.4.0", "0.5.0"},
        {"0.4.0", "0.4.1"},
        {"0.9.0", "0.10.0"},
        {"1.9.9", "2.0.0"},
        {"0.5.0-rc.1", "0.5.0"},
        {"0.5.0-alpha", "0.5.0-alpha.1"},
        {"0.5.0-alpha.1", "0.5.0-alpha.beta"},
        {"0.5.0-alpha.beta", "0.5.0-beta"},
        {"0.5.0-beta.2", "0.5.0-beta.11"},
        {"0.5.0-beta.11", "0.5.0-rc.1"},
        {"0.4.0", "0.5.0-rc.1"},
        {"18446744073709551614.0.0", "18446744073709551615.0.0"},
    };
    // Several pairs fail if compared as text: "0.10.0" would sort before "0.9.0", and "beta.11"
    // before "beta.2". The last pair reaches the largest unsigned 64-bit number.
    for (auto [low, high] : ordered) {
        auto a = parse_version(low);
        auto b = parse_version(high);
        ASSERT_TRUE(a && b) << low << " / " << high;
        EXPECT_LT(*a, *b) << low << " < " << high;
        EXPECT_GT(*b, *a) << high << " > " << low;
    }
}

TEST(Version, BuildMetadataDoesNotCount) {
    EXPECT_EQ(*parse_version("0.5.0+linux.7"), *parse_version("0.5.0"));
    EXPECT_EQ(*parse_version("0.5.0-rc.1+b2"), *parse_version("0.5.0-rc.1+b3"));
}

TEST(Version, RefusesWhatIsNotASemanticVersion) {
    // 18446744073709551616 is one past that limit and must be refused, not wrapped to 0. Leading
    // zeros are refused in the pre-release part too, as in "0.5.0-01".
    for (const char* text :
         {"", "0.5", "0.5.0.1", "v0.5.0", "01.5.0", "0.5.0-", "0.5.0-rc..1", "0.5.0-01", "0.5.0+",
          "0.5.0-rc_1", " 0.5.0", "0.5.x", "18446744073709551616.0.0", "-1.0.0"}) {
        auto v = parse_version(text);
        ASSERT_FALSE(v) << "“" << text << "”";
        EXPECT_NE(v.error().find("is not a semantic version"), std::string::npos);
    }
}
