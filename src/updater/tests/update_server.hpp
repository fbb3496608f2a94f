// A release host for the updater's tests: a Minisign key, a loopback HTTPS server serving the
// manifest and signed program files, and a "running program" file to update.
#pragma once

#include <sys/stat.h>

#include <string>

#include "fixtures.hpp"
#include "qc/updater/settings.hpp"

namespace updater_test {

struct Release {
    std::string version = "0.5.0";
    std::string program = "new program " + std::string(64 * 1024, 'x');
    std::string trusted_comment{}; // empty: "timestamp:1 version:<version>"
    SignatureForm form = SignatureForm::Prehashed;
    Route::Body body = Route::Body::Sized;
    const MinisignKey* signer = nullptr; // null: the release key
    std::string notes = "Faster scans.";
};

class ReleaseHost {
public:
    qc_test::TempDir dir;
    MinisignKey key = make_minisign_key(dir.path(), "release");
    HttpsServer server;
    std::filesystem::path program = dir / "bin" / "morbakuvet-qc";
    static constexpr const char* kOldProgram = "old program\n";

    ReleaseHost() {
        std::filesystem::create_directories(program.parent_path());
        write_file(program, kOldProgram);
        ::chmod(program.c_str(), 0755);
    }

    qc::updater::Settings settings() const {
        return {.endpoint = server.url("/latest.json"), .pubkey = key.pubkey};
    }

    // Publishes a release: its program file at /qc-<version> and the manifest announcing it.
    void publish(const Release& release) {
        std::filesystem::path file = dir / ("qc-" + release.version);
        write_file(file, release.program);
        std::string comment = release.trusted_comment.empty()
                                  ? "timestamp:1 version:" + release.version
                                  : release.trusted_comment;
        std::string signature =
            sign(release.signer ? *release.signer : key, file, comment, release.form);
        std::string path = "/qc-" + release.version;
        server.route(path, Route{.body = release.program, .mode = release.body});
        server.route(
            "/latest.json",
            Route{.body = R"({"version":")" + release.version + R"(","notes":")" + release.notes +
                          R"(","pub_date":"2025-03-01T10:00:00Z","platforms":{)"
                          R"("linux-x86_64":{"url":")" +
                          server.url(path) + R"(","signature":")" + signature + R"("}}})"});
    }
};

} // namespace updater_test
