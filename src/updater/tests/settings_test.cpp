/*
 * Checks the settings built into the program, and that an update channel counts as ready once its
 * key holds something other than white space.
 */
#include <gtest/gtest.h>

#include "qc/product.hpp"
#include "qc/updater/settings.hpp"

namespace mu = qc::updater;

TEST(Settings, TheDefaultBuildAsksTheMakerAndHasNoKey) {
    mu::Settings settings = mu::compiled_settings();
    EXPECT_EQ(settings.endpoint, qc::maker::kUpdateManifest);
    EXPECT_EQ(settings.pubkey, "");
    EXPECT_TRUE(settings.require_signed_version);
    EXPECT_EQ(settings.install_mode, mu::InstallMode::Passive);
    EXPECT_FALSE(mu::channel_ready(settings));
}

TEST(Settings, TheChannelIsReadyWithAnyNonBlankKey) {
    // Blank is Unicode white space, as update_channel_ready judges it.
    for (auto [key, ready] : {std::pair{"", false},
                              {" \t\r\n", false},
                              {"\u3000\u00A0\u2028", false},
                              {"x", true},
                              {"  dW50cnVzdGVk  ", true},
                              {"\u00A0k\u3000", true},
                              {"\xC2 ", true}}) { // a broken sequence is no white space
        EXPECT_EQ(mu::channel_ready({.endpoint = "https://h/", .pubkey = key}), ready)
            << "“" << key << "”";
    }
}
