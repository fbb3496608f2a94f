#include <gtest/gtest.h>

#include "qc/backend/maker.hpp"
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
    for (auto [key, ready] :
         {std::pair{"", false}, {" \t\r\n", false}, {"x", true}, {"  dW50cnVzdGVk  ", true}}) {
        EXPECT_EQ(mu::channel_ready({.endpoint = "https://h/", .pubkey = key}), ready)
            << "“" << key << "”";
    }
}
