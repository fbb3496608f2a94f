/*
 * Checks how manifest text is turned into a version, notes, date, address and signature for one
 * platform, and which error each kind of malformed text gives. The tests hand JSON strings
 * straight to the parser, so they need neither files nor a server.
 */
#include <gtest/gtest.h>

#include "qc/updater/manifest.hpp"

using qc::updater::parse_manifest;

namespace {
constexpr const char* kPlatform = "linux-x86_64";
}

TEST(Manifest, ReadsThePlatformsEntryAndKeepsTheManifest) {
    auto m = parse_manifest(R"({"version":"0.5.0","notes":"Faster scans.\nFixes.",
        "pub_date":"2025-03-01T10:00:00Z",
        "platforms":{"windows-x86_64":{"url":"https://h/w.msi","signature":"W"},
                     "linux-x86_64":{"url":"https://h/qc","signature":"U0lH"}}})",
                            kPlatform);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->version_text, "0.5.0");
    EXPECT_EQ(m->notes, "Faster scans.\nFixes.");
    EXPECT_EQ(m->pub_date, "2025-03-01T10:00:00Z");
    EXPECT_EQ(m->url, "https://h/qc");
    EXPECT_EQ(m->signature, "U0lH");
    // The other platform's entry supplies no field, but it must survive in raw_json, which holds
    // the whole manifest.
    EXPECT_NE(m->raw_json.find("windows-x86_64"), std::string::npos);
}

TEST(Manifest, NotesAndDateAreOptional) {
    // Notes is null and the date is absent; both must come out as no value.
    auto m = parse_manifest(
        R"({"version":"0.5.0","notes":null,"platforms":{"linux-x86_64":{"url":"https://h/qc","signature":"S"}}})",
        kPlatform);
    ASSERT_TRUE(m) << m.error();
    EXPECT_FALSE(m->notes);
    EXPECT_FALSE(m->pub_date);
}

TEST(Manifest, RefusesMalformedManifestsWithAClearReason) {
    // The second text is a fragment to be found in the error. Several cases also have an empty
    // “platforms”, so a fault in the version or the notes must be reported ahead of the missing
    // platform entry.
    const std::pair<const char*, const char*> cases[] = {
        {"not json", "is not JSON"},
        {"[1]", "not a JSON object"},
        {R"({"platforms":{}})", "“version” is missing"},
        {R"({"version":5,"platforms":{}})", "“version” is missing or not text"},
        {R"({"version":"five","platforms":{}})", "announces a bad version"},
        {R"({"version":"0.5.0","notes":3,"platforms":{}})", "“notes” is not text"},
        {R"({"version":"0.5.0"})", "“platforms” is missing"},
        {R"({"version":"0.5.0","platforms":{"darwin-aarch64":{}}})", "no entry for linux-x86_64"},
        {R"({"version":"0.5.0","platforms":{"linux-x86_64":"x"}})", "is not an object"},
        {R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://h/qc"}}})",
         "has no text “signature”"},
        {R"({"version":"0.5.0","platforms":{"linux-x86_64":{"signature":"S"}}})",
         "has no text “url”"},
        {R"({"version":"0.5.0","platforms":{"linux-x86_64":{"url":"http://h/qc","signature":"S"}}})",
         "download address is not HTTPS"},
    };
    for (auto [json, reason] : cases) {
        auto m = parse_manifest(json, kPlatform);
        // Stops at the first manifest that is accepted, since there is no error text to read then.
        ASSERT_FALSE(m) << json;
        EXPECT_NE(m.error().find(reason), std::string::npos) << json << " → " << m.error();
    }
}

TEST(Manifest, RefusesDeepNestingAndKeepsTheTextAsReceived) {
    // A valid manifest but for an extra member holding `depth` nested empty arrays.
    auto nested = [](std::size_t depth) {
        return R"({"deep":)" + std::string(depth, '[') + std::string(depth, ']') +
               R"(, "version":"0.5.0","platforms":{"linux-x86_64":{"url":"https://h/qc","signature":"S"}}})";
    };
    // The outer object counts as a level too: 63 arrays make 64 levels and are accepted, while 64
    // arrays make 65 and are refused.
    auto shallow = parse_manifest(nested(63), kPlatform);
    ASSERT_TRUE(shallow) << shallow.error();
    // The text has a space before "version", which writing the parsed JSON out again would lose;
    // raw_json must therefore be the received text itself.
    EXPECT_EQ(shallow->raw_json, nested(63));
    // One level too many and a huge depth must give the same error, so the parser can't rely on
    // the stack being deep enough.
    for (std::size_t depth : {64, 100'000}) {
        auto deep = parse_manifest(nested(depth), kPlatform);
        ASSERT_FALSE(deep) << depth;
        EXPECT_EQ(deep.error(), "The update manifest is malformed: it is nested more than 64 "
                                "levels deep");
    }
}
