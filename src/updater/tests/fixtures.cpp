/*
 * Makes signing keys, signatures and a TLS certificate by running command-line programs, and
 * serves prepared answers over HTTPS on the loopback address. Constructing a server makes the
 * updater trust the shared certificate, binds a port and starts an accepting thread; each accepted
 * connection gets a thread of its own that reads one request and answers from the route table.
 * Tests and connection threads share that table and the hit counts under one mutex, and an atomic
 * flag tells the threads to stop.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "qc/updater/test_hooks.hpp"

namespace updater_test {
namespace fs = std::filesystem;

std::string base64(std::string_view bytes) {
    // The length macro counts the NUL that sodium_bin2base64 writes: 2 bytes give 5, of which the
    // resize below keeps the 4 characters.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

// Reads the bytes unchanged. A file that can't be opened gives an empty string, not an error.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
    qc_test::write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

MinisignKey make_minisign_key(const fs::path& dir, const std::string& name) {
    MinisignKey key{dir / (name + ".pub"), dir / (name + ".key"), {}};
    // -W makes a key without a password, so neither this run nor a later signing stops to ask for
    // one.
    auto r = qc_test::run_command(
        {QC_MINISIGN, "-G", "-W", "-p", key.public_file.string(), "-s", key.secret_file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    key.pubkey = base64(read_text(key.public_file));
    return key;
}

std::string sign(const MinisignKey& key, const fs::path& file, const std::string& trusted_comment,
                 SignatureForm form) {
    // The signature lands beside the signed file, so signing the same file again reuses that name;
    // the result is read back before returning.
    fs::path sig = file.string() + ".minisig";
    std::vector<std::string> argv{QC_MINISIGN, "-S"};
    if (form == SignatureForm::Legacy) {
        argv.push_back("-l");
    }
    for (const auto& a : {"-s", key.secret_file.c_str(), "-m", file.c_str(), "-x", sig.c_str(),
                          "-t", trusted_comment.c_str()}) {
        argv.emplace_back(a);
    }
    auto r = qc_test::run_command(argv);
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    return base64(read_text(sig));
}

const Certificate& loopback_certificate() {
    // Declared before cert, because the initialiser below writes into this directory. Both are
    // function statics, so the programs run once even if several threads ask at the same time.
    static qc_test::TempDir dir;
    static const Certificate cert = [] {
        Certificate c{dir / "cert.pem", dir / "key.pem"};
        auto r = qc_test::run_command({QC_OPENSSL, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                       c.key_pem.string(), "-out", c.cert_pem.string(), "-days",
                                       "2", "-subj", "/CN=127.0.0.1", "-addext",
                                       "subjectAltName=IP:127.0.0.1"});
        EXPECT_EQ(r.exit_code, 0) << r.errors;
        return c;
    }();
    return cert;
}

HttpsServer::HttpsServer() {
    // A client that hangs up mid-answer must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const Certificate& cert = loopback_certificate();
    qc::updater::test_hooks::trust_certificate_file(cert.cert_pem);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    ctx_ = ctx;
    if (SSL_CTX_use_certificate_file(ctx, cert.cert_pem.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, cert.key_pem.c_str(), SSL_FILETYPE_PEM) != 1) {
        ADD_FAILURE() << "the test certificate cannot be loaded";
    }
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the system pick a free one; getsockname then writes the chosen
    // port back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ADD_FAILURE() << "the loopback server cannot listen";
    }
    port_ = ntohs(addr.sin_port);
    // Started last, since the thread uses the listening socket and the TLS context at once.
    acceptor_ = std::thread([this] { serve(); });
}

// The acceptor is joined first because it alone adds to connections_; after that the list can't
// change while its threads are joined. The socket and the context go last, when no thread uses
// them any more.
HttpsServer::~HttpsServer() {
    stopping_ = true;
    acceptor_.join();
    for (auto& c : connections_) {
        c.join();
    }
    ::close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// Replaces an earlier route for the path. A connection that has already looked its route up goes
// on with its own copy.
void HttpsServer::route(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

std::string HttpsServer::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Requests are counted whether or not a route exists; a path that was never asked for gives 0.
int HttpsServer::hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    return hits_[path];
}

void HttpsServer::serve() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // Waits at most 20 ms, so that stopping_ is looked at regularly; a bare accept would block
        // until the next client came.
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        connections_.emplace_back([this, fd] {
            answer(fd);
            ::close(fd);
        });
    }
}

void HttpsServer::answer(int fd) {
    // A client that stalls makes a read or write fail after five seconds, so the destructor's join
    // doesn't wait on it for ever.
    timeval five{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &five, sizeof five);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    auto finish = [&] {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    };
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    std::string request;
    char buf[4096];
    // The headers may arrive over several reads, so it collects until the blank line that ends
    // them. A request body is not read.
    while (request.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) {
            SSL_free(ssl);
            return;
        }
        request.append(buf, static_cast<std::size_t>(n));
    }
    std::string path;
    if (auto sp = request.find(' '); sp != std::string::npos) {
        // For "GET /latest.json HTTP/1.1" the spaces are at 3 and 16, so 12 characters are taken
        // from position 4: "/latest.json".
        path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
    }
    // The 404 stands unless a route is found. The route is copied out so that the mutex isn't held
    // during the slow sending.
    Route route;
    route.status = 404;
    route.body = "not here";
    {
        std::lock_guard lock(mutex_);
        ++hits_[path];
        if (auto it = routes_.find(path); it != routes_.end()) {
            route = it->second;
        }
    }
    if (route.mode == Route::Body::Silent) {
        // Keeps the connection open until the server is destroyed, so the client has to give up by
        // itself.
        while (!stopping_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        SSL_free(ssl);
        return;
    }
    auto send = [&](std::string_view bytes) {
        // An empty piece counts as sent, since SSL_write is not meant to be called with zero
        // bytes.
        return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
    };
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nConnection: close\r\n";
    if (!route.location.empty()) {
        head += "Location: " + route.location + "\r\n";
    }
    // The length comes from the whole body, before CutShort halves it: a body of 10 bytes
    // announces 10 and sends 5.
    head += route.mode == Route::Body::Chunked
                ? std::string("Transfer-Encoding: chunked\r\n")
                : "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
    if (!send(head + "\r\n")) {
        return finish();
    }
    std::string_view body = route.body;
    if (route.mode == Route::Body::CutShort) {
        body = body.substr(0, body.size() / 2);
    }
    // With 9000 bytes and the default size the pieces are 4096, 4096 and 808. write_size must be
    // above 0, or the loop would not advance.
    for (std::size_t at = 0; at < body.size(); at += route.write_size) {
        std::string_view piece = body.substr(at, route.write_size);
        std::string out(piece);
        if (route.mode == Route::Body::Chunked) {
            std::ostringstream size;
            // Chunk sizes are written in hexadecimal: 4096 becomes "1000".
            size << std::hex << piece.size();
            out = size.str() + "\r\n" + out + "\r\n";
        }
        if (!send(out)) {
            return finish();
        }
        // Separate writes reach the client as separate reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (route.mode == Route::Body::Chunked) {
        // The zero-sized chunk marks the end of the body; without it the client would take the
        // answer as cut off.
        send("0\r\n\r\n");
    }
    finish();
}

} // namespace updater_test
