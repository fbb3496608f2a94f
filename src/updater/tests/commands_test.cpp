/*
 * Drives the updater's command dispatcher as a page would: JSON arguments go in under a command
 * name, and JSON text or an error text comes back. A test publishes a release on a loopback host,
 * runs the check command to get a resource id, passes that id to the download command, and
 * compares the program file on disk with what the release held. Progress arrives beside the
 * answers, through a channel callback that records messages under a mutex.
 */
#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "qc/updater/commands.hpp"
#include "update_server.hpp"

namespace mu = qc::updater;
using nlohmann::json;
using updater_test::Release;
using updater_test::ReleaseHost;
using updater_test::Route;

namespace {

// The page's side: the channel messages it received and the answers of its calls.
class Page {
public:
    ReleaseHost host;
    mu::MemoryResourceTable resources;
    // Guards messages and gone inside the channel callback. The tests read messages without it,
    // once call() has returned the download's answer.
    std::mutex mutex;
    std::vector<json> messages;
    bool gone = false;
    // Declared last, so it is destroyed first, while the host, resource table, mutex and message
    // list that its context refers to still exist.
    std::unique_ptr<mu::UpdaterCommands> commands;

    // The context keeps a pointer to resources and a callback that captures this, so a Page has to
    // stay where it was built; its mutex already rules out copying and moving.
    Page() {
        commands = std::make_unique<mu::UpdaterCommands>(mu::UpdaterContext{
            .settings = host.settings(),
            .current_version = "0.4.0",
            .program = host.program,
            .post_channel = [this](std::uint64_t channel,
                                   std::string text) -> qc::expected<void, std::string> {
                std::lock_guard lock(mutex);
                // 7 is the id that kChannel carries. A message for another id fails just as one
                // for a closed page does, so a mixed-up channel can't pass unnoticed.
                if (gone || channel != 7) {
                    return qc::unexpected(std::string("the page is gone"));
                }
                messages.push_back(json::parse(text));
                return {};
            },
            .resources = &resources,
            .download = {},
        });
    }

    // Turns the callback style of dispatch into a plain call: the callback fulfils the promise and
    // get() waits for it. The name must be one that dispatch takes, because the wait ends only
    // when the callback has run.
    mu::CommandAnswer call(std::string_view name, const json& args) {
        std::promise<mu::CommandAnswer> answer;
        auto future = answer.get_future();
        EXPECT_TRUE(commands->dispatch(
            name, args.dump(), [&](mu::CommandAnswer a) { answer.set_value(std::move(a)); }));
        return future.get();
    }

    // A failed answer is recorded as a test failure and comes back as JSON null. Null is also a
    // valid success, as for a check that finds nothing, so the recorded failure is what tells the
    // two apart.
    json call_ok(std::string_view name, const json& args) {
        auto a = call(name, args);
        EXPECT_TRUE(a.ok) << name << ": " << a.text;
        return a.ok ? json::parse(a.text) : json();
    }
};

const json kChannel = {{"__qcChannel", 7}};

} // namespace

TEST(UpdaterCommands, CheckDownloadInstallAndCloseAsThePageDoes) {
    Page page;
    Release release{.body = Route::Body::Chunked};
    page.host.publish(release);

    json found = page.call_ok("plugin:updater|check", {{"timeout", 15000}});
    ASSERT_TRUE(found.is_object()) << found;
    EXPECT_EQ(found["currentVersion"], "0.4.0");
    EXPECT_EQ(found["version"], "0.5.0");
    EXPECT_EQ(found["date"], "2025-03-01T10:00:00Z");
    EXPECT_EQ(found["body"], "Faster scans.");
    EXPECT_EQ(found["rawJson"]["platforms"]["linux-x86_64"]["url"],
              page.host.server.url("/qc-0.5.0"));
    ASSERT_TRUE(found["rid"].is_number_unsigned());
    auto rid = found["rid"].get<std::uint32_t>();

    json done =
        page.call_ok("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", kChannel}});
    EXPECT_EQ(done, nullptr);
    EXPECT_EQ(updater_test::read_text(page.host.program), release.program);

    // The least possible sequence is Started, one Progress and Finished. Chunked transfer
    // announces no length, which is why contentLength is null in the first message.
    ASSERT_GE(page.messages.size(), 3u);
    EXPECT_EQ(page.messages.front(),
              json::parse(R"({"event":"Started","data":{"contentLength":null}})"));
    EXPECT_EQ(page.messages.back(), json::parse(R"({"event":"Finished"})"));
    std::uint64_t total = 0;
    // Visits what lies between Started and Finished: with three messages, only index 1. The chunk
    // lengths must add up to the whole program, however it was split.
    for (std::size_t i = 1; i + 1 < page.messages.size(); ++i) {
        const json& m = page.messages[i];
        ASSERT_EQ(m["event"], "Progress") << m;
        ASSERT_EQ(m.size(), 2u) << m;
        total += m["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(total, release.program.size());

    EXPECT_EQ(page.call_ok("plugin:resources|close", {{"rid", rid}}), nullptr);
    // Closing has removed the id, so a second close and a download with it must both fail with the
    // same text.
    for (const char* name : {"plugin:resources|close", "plugin:updater|download_and_install"}) {
        auto closed = page.call(name, {{"rid", rid}, {"onEvent", kChannel}});
        EXPECT_FALSE(closed.ok) << name;
        EXPECT_EQ(closed.text, "resource id " + std::to_string(rid) + " is invalid") << name;
    }
}

TEST(UpdaterCommands, CheckAnswersNullWithoutANewerRelease) {
    Page page;
    // The same version as current_version: equal doesn't count as newer, and the answer is a
    // successful null, not an error.
    page.host.publish(Release{.version = "0.4.0"});
    EXPECT_EQ(page.call_ok("plugin:updater|check", {{"timeout", 15000}}), nullptr);
}

TEST(UpdaterCommands, ADeeplyNestedManifestIsRefusedAndTheNextCheckWorks) {
    Page page;
    page.host.publish(Release{});
    const std::string nested = std::string(100'000, '[') + std::string(100'000, ']');
    // Version, platform and address after the nested part are well formed, so the depth is the
    // only reason left to refuse this manifest.
    page.host.server.route(
        "/latest.json",
        Route{.body = R"({"deep":)" + nested +
                      R"(,"version":"0.5.0","platforms":{"linux-x86_64":{"url":")" +
                      page.host.server.url("/qc-0.5.0") + R"(","signature":"S"}}})"});
    auto refused = page.call("plugin:updater|check", {{"timeout", 15000}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text,
              "The update manifest is malformed: it is nested more than 64 levels deep");

    page.host.publish(Release{});
    json found = page.call_ok("plugin:updater|check", {{"timeout", 15000}});
    EXPECT_EQ(found["version"], "0.5.0");
}

TEST(UpdaterCommands, ContentLengthReachesThePageAndFailuresAreErrors) {
    Page page;
    Release release;
    page.host.publish(release);
    auto rid = page.call_ok("plugin:updater|check", json::object())["rid"];
    ASSERT_TRUE(
        page.call_ok("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", kChannel}})
            .is_null());
    EXPECT_EQ(page.messages.front()["data"]["contentLength"], release.program.size());

    // The manifest announces 0.6.0 while the signed comment says 0.5.0. The check still hands out
    // an id; the mismatch comes out when the download verifies the signature.
    page.host.publish(Release{.version = "0.6.0", .trusted_comment = "version:0.5.0"});
    rid = page.call_ok("plugin:updater|check", json::object())["rid"];
    // The first install in this test has already replaced the program, so the old text is put back
    // to show that the refused update changes nothing.
    updater_test::write_file(page.host.program, ReleaseHost::kOldProgram);
    auto refused =
        page.call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", kChannel}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text,
              "The update signature is for version 0.5.0, not for the announced 0.6.0.");
    EXPECT_EQ(updater_test::read_text(page.host.program), ReleaseHost::kOldProgram);
}

TEST(UpdaterCommands, APageThatIsGoneStopsTheDownload) {
    Page page;
    page.host.publish(Release{});
    auto rid = page.call_ok("plugin:updater|check", json::object())["rid"];
    {
        // Set after the check has succeeded, so it is the download's channel messages that meet
        // the closed page.
        std::lock_guard lock(page.mutex);
        page.gone = true;
    }
    auto stopped =
        page.call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", kChannel}});
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(updater_test::read_text(page.host.program), ReleaseHost::kOldProgram);
}

TEST(UpdaterCommands, RefusesBadArgumentsAndLeavesOtherCommands) {
    Page page;
    // The table is empty, so rid 1 names no resource; the expected text still complains about the
    // arguments, which means they are judged before the id is looked up.
    const std::pair<const char*, json> cases[] = {
        {"plugin:updater|check", {{"timeout", "soon"}}},
        {"plugin:updater|check", {{"timeout", -1}}},
        {"plugin:updater|check", json::array()},
        {"plugin:updater|download_and_install", {{"onEvent", kChannel}}},
        {"plugin:updater|download_and_install", {{"rid", 1}}},
        {"plugin:updater|download_and_install", {{"rid", 1}, {"onEvent", 7}}},
        {"plugin:resources|close", {{"rid", "1"}}},
    };
    for (const auto& [name, args] : cases) {
        auto a = page.call(name, args);
        EXPECT_FALSE(a.ok) << name << " " << args;
        EXPECT_TRUE(a.text.starts_with("invalid args for ")) << a.text;
    }
    // A false result leaves the command to some other handler, and then the callback must not run.
    EXPECT_FALSE(page.commands->dispatch("plugin:app|version", "{}", [](mu::CommandAnswer) {
        ADD_FAILURE() << "not ours to answer";
    }));
}
