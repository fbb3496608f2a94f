// Test fixtures for the updater: Minisign keys and signatures made by the minisign program, a
// certificate made by the openssl program, and a loopback HTTPS server.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qc_test/fixtures.hpp"

namespace updater_test {

std::string base64(std::string_view bytes);
std::string read_text(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

// A Minisign key pair in `dir`; `pubkey` is the Base64 of the public key file, the form the
// updater's settings take.
struct MinisignKey {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    std::string pubkey;
};
MinisignKey make_minisign_key(const std::filesystem::path& dir, const std::string& name);

enum class SignatureForm { Prehashed, Legacy };
// Signs `file` and answers the Base64 of the signature file (the manifest's form).
std::string sign(const MinisignKey& key, const std::filesystem::path& file,
                 const std::string& trusted_comment, SignatureForm form = SignatureForm::Prehashed);

// A self-signed certificate for 127.0.0.1, made once per test process.
struct Certificate {
    std::filesystem::path cert_pem;
    std::filesystem::path key_pem;
};
const Certificate& loopback_certificate();

// How one path answers.
struct Route {
    enum class Body {
        Sized,    // Content-Length, then the body
        Chunked,  // no Content-Length: chunked transfer encoding
        CutShort, // Content-Length of the whole body, half of it sent, then the connection closed
        Silent,   // reads the request and never answers
    };
    int status = 200;
    std::string body{};
    Body mode = Body::Sized;
    std::size_t write_size = 4096; // bytes per write, so the client sees several chunks
    std::string location{};        // a Location header (redirects)
};

class HttpsServer {
public:
    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    void route(const std::string& path, Route route);
    std::string url(std::string_view path) const; // "https://127.0.0.1:PORT" + path
    int hits(const std::string& path);

private:
    void serve();
    void answer(int fd);

    void* ctx_ = nullptr; // SSL_CTX
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> hits_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

} // namespace updater_test
