/*
 * Runs the updater's check and install steps against a loopback HTTPS host. A test publishes a
 * release, has `check` turn the manifest into an `Update`, and hands that to
 * `download_and_install`, which replaces the host's program file. The text of that file then shows
 * whether the install took place. Routes can be changed between the two steps, so the file served
 * may differ from the one the manifest announced.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <variant>

#include "qc/updater/updater.hpp"
#include "update_server.hpp"

namespace mu = qc::updater;
using namespace std::chrono_literals;
using updater_test::Release;
using updater_test::ReleaseHost;
using updater_test::Route;

namespace {

// What the download reported, in order: Started(length), Progress(chunk) or Finished.
struct Started {
    // Empty when the server announces no length, as with a chunked body.
    std::optional<std::uint64_t> length;
};
// The size of one piece, not a running total; summing the pieces gives the file's size.
struct Progress {
    std::uint64_t chunk;
};
struct Finished {};
using Event = std::variant<Started, Progress, Finished>;

struct Recorder {
    std::vector<Event> events;
    // The callbacks capture `this`, so the recorder must outlive the download and must not be
    // moved while it runs.
    mu::DownloadEvents sink() {
        return {.started = [this](auto length) { events.push_back(Started{length}); },
                .progress = [this](auto chunk) { events.push_back(Progress{chunk}); },
                .finished = [this] { events.push_back(Finished{}); }};
    }
};

class Updater : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so routes, key and program file don't carry
    // over from one test to the next. Within a test they do.
    ReleaseHost host;

    // The result of `check` has two layers: the outer one holds an error if the check failed, the
    // inner one is empty if nothing newer was announced. Either case records a failure but lets
    // the test go on with a blank `Update`, because the fatal ASSERT macros can't be used in a
    // function that returns a value.
    mu::Update found(const mu::Settings& settings) {
        auto update = mu::check(settings, "0.4.0", 5s);
        EXPECT_TRUE(update && *update) << (update ? "no update" : update.error());
        return update && *update ? **update : mu::Update{};
    }

    std::string program_text() { return updater_test::read_text(host.program); }
};

} // namespace

TEST_F(Updater, CheckFindsOnlyNewerVersions) {
    // None of these is above 0.4.0: the same version, a lower one, a pre-release that sorts before
    // its own release, and build metadata that doesn't count in comparisons.
    for (const char* announced : {"0.4.0", "0.3.9", "0.4.0-rc.1", "0.4.0+rebuild"}) {
        host.publish(Release{.version = announced});
        auto update = mu::check(host.settings(), "0.4.0", 5s);
        // Having no update is a successful check, so the outer result must hold a value while the
        // inner one is empty.
        ASSERT_TRUE(update) << announced << ": " << update.error();
        EXPECT_FALSE(*update) << announced;
    }
    // A pre-release is offered too when its numbers are higher: minor 5 against 4 decides before
    // `rc.1` is looked at.
    host.publish(Release{.version = "0.5.0-rc.1", .notes = "Release candidate."});
    auto update = mu::check(host.settings(), "0.4.0", 5s);
    ASSERT_TRUE(update && *update);
    EXPECT_EQ((*update)->version, "0.5.0-rc.1");
    EXPECT_EQ((*update)->current_version, "0.4.0");
    EXPECT_EQ((*update)->body, "Release candidate.");
    EXPECT_EQ((*update)->date, "2025-03-01T10:00:00Z");
    EXPECT_EQ((*update)->download_url, host.server.url("/qc-0.5.0-rc.1"));
}

TEST_F(Updater, CheckRefusesAnythingButHttps) {
    host.publish(Release{});
    mu::Settings plain = host.settings();
    // Dropping the five letters of "https" leaves "://host/latest.json", so only the scheme
    // changes.
    plain.endpoint = "http" + plain.endpoint.substr(5);
    auto refused = mu::check(plain, "0.4.0", 5s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The update endpoint is not HTTPS: " + plain.endpoint);
    EXPECT_EQ(host.server.hits("/latest.json"), 0);

    // Nor may a redirect leave HTTPS.
    host.server.route("/moved.json", Route{.status = 302, .location = plain.endpoint});
    mu::Settings moved = host.settings();
    moved.endpoint = host.server.url("/moved.json");
    auto redirected = mu::check(moved, "0.4.0", 5s);
    ASSERT_FALSE(redirected);
    // Only the start of the message is fixed here; the rest is printed if the comparison fails.
    EXPECT_TRUE(redirected.error().starts_with("Could not fetch the update manifest: "))
        << redirected.error();
    EXPECT_EQ(host.server.hits("/latest.json"), 0);
}

TEST_F(Updater, CheckFailsOnServerErrorsAndNeedsAKey) {
    // Nothing has been published yet and this path has no route, hence the 404.
    mu::Settings missing = host.settings();
    missing.endpoint = host.server.url("/nothing.json");
    auto not_found = mu::check(missing, "0.4.0", 5s);
    ASSERT_FALSE(not_found);
    EXPECT_EQ(not_found.error(),
              "Could not fetch the update manifest: the server answered HTTP 404");

    host.publish(Release{});
    mu::Settings keyless = host.settings();
    // A key of nothing but white space counts as no key. The release is published first, so a
    // missing manifest can't be the cause of the error.
    keyless.pubkey = " \n";
    auto no_key = mu::check(keyless, "0.4.0", 5s);
    ASSERT_FALSE(no_key);
    EXPECT_EQ(no_key.error(), "This build has no update key: in-app updates are off.");
}

TEST_F(Updater, CheckGivesUpWhenTheServerNeverAnswers) {
    host.server.route("/latest.json", Route{.mode = Route::Body::Silent});
    // The steady clock doesn't jump when the system time is set. The bound of 5s is far above the
    // 300ms limit, which leaves room for a slow machine.
    auto start = std::chrono::steady_clock::now();
    auto update = mu::check(host.settings(), "0.4.0", 300ms);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(update);
    EXPECT_NE(update.error().find("timed out"), std::string::npos) << update.error();
    EXPECT_LT(elapsed, 5s);
}

TEST_F(Updater, DownloadReportsProgressInOrderThenInstalls) {
    // A sized body announces its length and a chunked one doesn't; both must install the same
    // bytes.
    for (auto body : {Route::Body::Sized, Route::Body::Chunked}) {
        Release release{.body = body};
        host.publish(release);
        Recorder recorder;
        auto installed = mu::download_and_install(host.settings(), found(host.settings()),
                                                  host.program, recorder.sink());
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(*installed, mu::InstallOutcome::Installed);
        EXPECT_EQ(program_text(), release.program);

        auto& events = recorder.events;
        // Four events mean Started, at least two chunks and Finished; the default program has 12 +
        // 65536 = 65548 bytes. The check is fatal because `front()` and `back()` need a vector
        // that isn't empty.
        ASSERT_GE(events.size(), 4u) << "Started, several chunks, Finished";
        ASSERT_TRUE(std::holds_alternative<Started>(events.front()));
        auto length = std::get<Started>(events.front()).length;
        if (body == Route::Body::Sized) {
            EXPECT_EQ(length, release.program.size());
        } else {
            EXPECT_EQ(length, std::nullopt);
        }
        EXPECT_TRUE(std::holds_alternative<Finished>(events.back()));
        std::uint64_t total = 0;
        // Skips the first and last events, already checked above: with five events, `i` runs over
        // 1, 2 and 3.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) {
            ASSERT_TRUE(std::holds_alternative<Progress>(events[i])) << i;
            total += std::get<Progress>(events[i]).chunk;
        }
        EXPECT_EQ(total, release.program.size());
        // Puts the old program back, so the second round can't pass on the file installed by the
        // first.
        updater_test::write_file(host.program, ReleaseHost::kOldProgram);
    }
}

TEST_F(Updater, BothSignatureFormsInstall) {
    // The default form is Prehashed, which the other tests use, so this covers the remaining one.
    host.publish(Release{.form = updater_test::SignatureForm::Legacy});
    Recorder recorder;
    auto installed = mu::download_and_install(host.settings(), found(host.settings()), host.program,
                                              recorder.sink());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(program_text(), Release{}.program);
}

TEST_F(Updater, NothingUnverifiedIsInstalled) {
    // The settings keep the public key of `host.key`, so a signature made with this one can't
    // match. The cases hold a pointer to it, so it must outlive them.
    auto other = updater_test::make_minisign_key(host.dir.path(), "other");
    struct Case {
        const char* name;
        Release release;
        std::string error;
    };
    // Each case changes a single field of an otherwise good release. In the second, the signature
    // itself is valid and made with the release key, so only comparing the signed version with the
    // announced 0.5.0 can refuse the file.
    const Case cases[] = {
        {"another key", Release{.signer = &other}, "signed with another key"},
        {"another version", Release{.trusted_comment = "version:0.6.0"},
         "is for version 0.6.0, not for the announced 0.5.0"},
        {"no version", Release{.trusted_comment = "timestamp:1 file:qc"}, "names no version"},
        {"cut short", Release{.body = Route::Body::CutShort}, "Could not download the update: "},
    };
    for (const auto& c : cases) {
        host.publish(c.release);
        Recorder recorder;
        auto installed = mu::download_and_install(host.settings(), found(host.settings()),
                                                  host.program, recorder.sink());
        ASSERT_FALSE(installed) << c.name;
        EXPECT_NE(installed.error().find(c.error), std::string::npos)
            << c.name << " → " << installed.error();
        EXPECT_EQ(program_text(), ReleaseHost::kOldProgram) << c.name;
    }

    // The file announced with a signature of another file.
    host.publish(Release{});
    // The update is fetched before the route changes, so it carries the signature of the original
    // file while the server hands out other bytes.
    mu::Update update = found(host.settings());
    host.server.route("/qc-0.5.0", Route{.body = "tampered " + Release{}.program});
    Recorder recorder;
    auto tampered =
        mu::download_and_install(host.settings(), update, host.program, recorder.sink());
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error(), "The update’s signature does not match its file.");
    EXPECT_EQ(program_text(), ReleaseHost::kOldProgram);
    // Counts the entries in the program's folder. The program itself is the one expected; a
    // leftover download from this attempt or an earlier case would make it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(host.program.parent_path()),
                            std::filesystem::directory_iterator{}),
              1)
        << "no file is left beside the program";
}

TEST_F(Updater, AStoppedDownloadInstallsNothing) {
    host.publish(Release{});
    std::stop_source stop;
    // Asks for a stop from inside the first progress report, while the download is under way;
    // repeated requests have no further effect. The other two callbacks stay empty.
    mu::DownloadEvents events{.progress = [&](auto) { stop.request_stop(); }};
    auto outcome = mu::download_and_install(host.settings(), found(host.settings()), host.program,
                                            events, stop.get_token());
    ASSERT_TRUE(outcome) << outcome.error();
    // Cancelling is an outcome, not an error, so the result holds a value.
    EXPECT_EQ(*outcome, mu::InstallOutcome::Cancelled);
    EXPECT_EQ(program_text(), ReleaseHost::kOldProgram);
}

TEST_F(Updater, AStalledDownloadEnds) {
    host.publish(Release{});
    // The manifest must be read while the host still answers; only then does the program's route
    // fall silent.
    mu::Update update = found(host.settings());
    host.server.route("/qc-0.5.0", Route{.mode = Route::Body::Silent});
    auto start = std::chrono::steady_clock::now();
    // The empty stop token can never be triggered, so the download has to end by itself. The stall
    // limit is 1s, and the test allows up to 10s.
    auto outcome = mu::download_and_install(host.settings(), update, host.program, {}, {},
                                            {.stall_limit = 1s});
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("Could not download the update: ")) << outcome.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(program_text(), ReleaseHost::kOldProgram);
}
