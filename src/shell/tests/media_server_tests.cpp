// The loopback media server over real sockets, with a fake back end that answers
// like the real one: at most one 4 MiB piece per request. No display is needed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "shell_impl.hpp"

namespace qc::shell {
namespace {

constexpr std::size_t kPiece = 4'194'304;

std::string file_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Serves "/movie" from memory as the back end does: HEAD answers the size, GET at most
// one piece, 206 with Content-Range for a range or for the first piece of a larger file.
struct FakeBackEnd {
    std::string file;
    bool answer_inline = false;
    // From this offset on, pieces are answered with `failure` instead.
    std::size_t fail_from = SIZE_MAX;
    MediaResponse failure;

    std::mutex mutex;
    std::vector<std::string> ranges; // the Range of each request ("" for none)
    std::vector<std::thread> threads;
    std::atomic<int> outstanding{0};

    std::size_t requests() {
        std::lock_guard lock(mutex);
        return ranges.size();
    }

    MediaResponse answer(const MediaRequest& request) {
        if (request.path != "/movie") {
            return {404, {}, {}};
        }
        std::vector<std::pair<std::string, std::string>> headers = {
            {"Accept-Ranges", "bytes"}, {"Content-Type", "video/quicktime"}};
        if (request.method == "HEAD") {
            headers.emplace_back("Content-Length", std::to_string(file.size()));
            return {200, headers, {}};
        }
        std::size_t start = 0, end = file.size();
        if (request.range) {
            std::string spec = request.range->substr(6);
            start = std::stoull(spec);
            if (spec.back() != '-') {
                end = std::min<std::size_t>(end, std::stoull(spec.substr(spec.find('-') + 1)) + 1);
            }
        }
        if (start >= fail_from) {
            return failure;
        }
        std::size_t length = std::min(end - start, kPiece);
        headers.emplace_back("Content-Length", std::to_string(length));
        int status = 200;
        if (request.range || file.size() > kPiece) {
            status = 206;
            headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                      std::to_string(start + length - 1) + "/" +
                                                      std::to_string(file.size()));
        }
        return {status, headers, file.substr(start, length)};
    }

    void handle(MediaRequest request, MediaResponder respond) {
        {
            std::lock_guard lock(mutex);
            ranges.push_back(request.range.value_or(""));
        }
        if (answer_inline) {
            respond(answer(request));
            return;
        }
        ++outstanding;
        std::lock_guard lock(mutex);
        threads.emplace_back([this, request = std::move(request), respond = std::move(respond)] {
            respond(answer(request));
            --outstanding;
        });
    }
};

struct Reply {
    int status = -1;
    std::string head;
    std::string body;
    bool closed = false; // the server ended the connection

    std::optional<std::uint64_t> content_length() const {
        auto at = head.find("\r\nContent-Length: ");
        if (at == std::string::npos) {
            return std::nullopt;
        }
        return std::stoull(head.substr(at + 18));
    }
};

// One GET (HTTP/1.1, kept alive) on a fresh connection. Reads the whole body unless
// `stop_after` bytes of it came, then waits `pause` before reading on.
Reply http_get(int port, const std::string& path, const std::string& host,
               const std::string& extra = "", std::size_t stop_after = SIZE_MAX,
               std::function<void()> pause = {}) {
    Reply reply;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int small = 64 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval timeout{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return reply;
    }
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    (void)!write(fd, request.data(), request.size());
    std::string data;
    std::vector<char> buf(256 * 1024);
    std::size_t head_end = std::string::npos;
    std::optional<std::uint64_t> length;
    bool paused = false;
    while (true) {
        if (head_end != std::string::npos) {
            std::size_t body = data.size() - head_end;
            if (length && body >= *length) {
                break;
            }
            if (body >= stop_after) {
                if (!pause) {
                    break;
                }
                if (!paused) {
                    paused = true;
                    pause();
                }
            }
        }
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n <= 0) {
            reply.closed = n == 0;
            break;
        }
        data.append(buf.data(), static_cast<std::size_t>(n));
        if (head_end == std::string::npos && data.find("\r\n\r\n") != std::string::npos) {
            head_end = data.find("\r\n\r\n") + 4;
            reply.head = data.substr(0, head_end);
            reply.status = std::atoi(reply.head.c_str() + 9);
            length = reply.content_length();
        }
    }
    close(fd);
    if (head_end != std::string::npos) {
        reply.body = data.substr(head_end);
    }
    return reply;
}

class MediaServer : public ::testing::Test {
protected:
    void SetUp() override {
        impl.media_handler = [this](MediaRequest r, MediaResponder respond) {
            backend.handle(std::move(r), std::move(respond));
        };
        ASSERT_TRUE(impl.start_media_server().has_value());
        port = std::stoi(impl.media_host.substr(impl.media_host.find(':') + 1));
        movie = "/" + impl.media_secret + "/movie";
    }

    void TearDown() override {
        // Let the back end's answers in flight arrive before the server goes.
        spin_until([this] { return backend.outstanding == 0; });
        for (auto& t : backend.threads) {
            t.join();
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        soup_server_disconnect(impl.media_server);
        g_object_unref(impl.media_server);
        impl.media_server = nullptr;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // Runs the main loop (the server) until `done` holds, at most `limit`.
    void spin_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) {
            if (!g_main_context_iteration(nullptr, FALSE)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    // The client runs on its own thread while this one serves.
    Reply get(const std::string& extra = "", std::size_t stop_after = SIZE_MAX,
              std::function<void()> pause = {}) {
        return get_path(movie, extra, stop_after, std::move(pause));
    }
    Reply get_path(const std::string& path, const std::string& extra = "",
                   std::size_t stop_after = SIZE_MAX, std::function<void()> pause = {}) {
        Reply reply;
        std::atomic<bool> done{false};
        std::thread client([&] {
            reply = http_get(port, path, impl.media_host, extra, stop_after, pause);
            done = true;
        });
        spin_until([&] { return done.load(); });
        client.join();
        return reply;
    }

    // `count` clients at once, client i asking for the i-th `size` bytes of the file; each
    // gets its bytes. `watch` runs while they wait.
    void expect_ranges_answered_at_once(int count, std::size_t size,
                                        const std::function<void()>& watch = {}) {
        std::vector<Reply> replies(count);
        std::atomic<int> done{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < count; ++i) {
            clients.emplace_back([&, i] {
                std::string range = "Range: bytes=" + std::to_string(i * size) + "-" +
                                    std::to_string((i + 1) * size - 1) + "\r\n";
                replies[i] = http_get(port, movie, impl.media_host, range);
                ++done;
            });
        }
        spin_until(
            [&] {
                if (watch) {
                    watch();
                }
                return done == count;
            },
            std::chrono::seconds(60));
        for (auto& t : clients) {
            t.join();
        }
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(replies[i].status, 206);
            EXPECT_TRUE(replies[i].body == backend.file.substr(i * size, size));
        }
    }

    Shell::Impl impl;
    FakeBackEnd backend;
    int port = 0;
    std::string movie;
};

TEST_F(MediaServer, StreamsAWholeFileOrItsRestFromConsecutivePieces) {
    backend.file = file_bytes(3 * kPiece + 1000);
    const std::string size = std::to_string(backend.file.size());
    struct Case {
        std::string range;
        int status;
        std::size_t from;
        std::vector<std::string> asked;
    };
    const std::vector<Case> cases = {
        {"", 200, 0, {"", "bytes=4194304-", "bytes=8388608-", "bytes=12582912-"}},
        {"bytes=0-", 206, 0, {"bytes=0-", "bytes=4194304-", "bytes=8388608-", "bytes=12582912-"}},
        {"bytes=5000000-", 206, 5000000, {"bytes=5000000-", "bytes=9194304-"}},
    };
    for (bool answer_inline : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.range + (answer_inline ? " answered inline" : " answered later"));
            backend.answer_inline = answer_inline;
            backend.ranges.clear();
            Reply reply = get(c.range.empty() ? "" : "Range: " + c.range + "\r\n");
            EXPECT_EQ(reply.status, c.status);
            EXPECT_EQ(reply.content_length(), backend.file.size() - c.from);
            std::string content_range = "\r\nContent-Range: bytes " + std::to_string(c.from) + "-" +
                                        std::to_string(backend.file.size() - 1) + "/" + size +
                                        "\r\n";
            EXPECT_EQ(reply.head.find(content_range) != std::string::npos, c.status == 206)
                << reply.head;
            EXPECT_NE(reply.head.find("Content-Type: video/quicktime"), std::string::npos);
            EXPECT_TRUE(reply.body == backend.file.substr(c.from)) << reply.body.size();
            EXPECT_EQ(backend.ranges, c.asked);
        }
    }
}

TEST_F(MediaServer, PassesBoundedRangesAndSmallFilesStraightThrough) {
    backend.file = file_bytes(3 * kPiece);
    Reply ranged = get("Range: bytes=5000000-9999999\r\n");
    EXPECT_EQ(ranged.status, 206);
    EXPECT_NE(ranged.head.find("Content-Range: bytes 5000000-9194303/12582912\r\n"),
              std::string::npos)
        << ranged.head;
    EXPECT_TRUE(ranged.body == backend.file.substr(5000000, kPiece)) << ranged.body.size();
    EXPECT_EQ(backend.requests(), 1u);

    backend.file = file_bytes(1000);
    Reply small = get();
    EXPECT_EQ(small.status, 200);
    EXPECT_TRUE(small.body == backend.file) << small.body.size();
    EXPECT_EQ(backend.requests(), 2u);
}

TEST_F(MediaServer, AsksForPiecesOnlyAsTheClientReadsThem) {
    backend.file = file_bytes(16 * kPiece);
    std::size_t asked_while_paused = 0;
    Reply reply = get("", kPiece / 4, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        asked_while_paused = backend.requests();
    });
    // Written: the first piece; fetched ahead: one more; the socket may hold a piece.
    EXPECT_LE(asked_while_paused, 4u);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == backend.file) << reply.body.size();
    EXPECT_EQ(backend.requests(), 16u);
}

TEST_F(MediaServer, AClientThatGoesAwayStopsTheStream) {
    backend.file = file_bytes(16 * kPiece);
    Reply gone = get("", kPiece / 4);
    EXPECT_EQ(gone.status, 200);
    // Let the server notice; it asks for nothing more after that.
    std::size_t before = 0;
    for (int i = 0; i < 3; ++i) {
        before = backend.requests();
        spin_until([] { return false; }, std::chrono::milliseconds(500));
    }
    EXPECT_EQ(backend.requests(), before);
    EXPECT_LE(before, 5u);
    // The server goes on serving.
    backend.file = file_bytes(2 * kPiece + 1);
    Reply next = get();
    EXPECT_TRUE(next.body == backend.file) << next.body.size();
}

TEST_F(MediaServer, AFailingPieceEndsTheConnectionAfterTheGoodBytes) {
    const std::size_t size = 3 * kPiece + 1000;
    const std::string wrong_range = "bytes 0-4194303/" + std::to_string(size);
    const std::vector<std::pair<std::string, MediaResponse>> failures = {
        {"stale key", {404, {}, {}}},
        {"read error", {500, {}, {}}},
        {"wrong bytes", {206, {{"Content-Range", wrong_range}}, std::string(kPiece, 'x')}},
        {"other size", {206, {{"Content-Range", "bytes 8388608-8388609/9000000"}}, "xx"}},
    };
    backend.file = file_bytes(size);
    backend.fail_from = 2 * kPiece;
    for (const auto& [name, failure] : failures) {
        SCOPED_TRACE(name);
        backend.failure = failure;
        Reply reply = get();
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.content_length(), size);
        EXPECT_TRUE(reply.closed);
        EXPECT_EQ(reply.body.size(), 2 * kPiece);
        EXPECT_TRUE(backend.file.starts_with(reply.body));
    }
}

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Idle clients: connected, never sending a byte. Each holds a descriptor of this process.
struct IdleClients {
    std::vector<int> fds;

    IdleClients(int port, int count) {
        sockaddr_in addr = loopback(port);
        for (int i = 0; i < count; ++i) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            fds.push_back(fd);
        }
    }
    ~IdleClients() { close_all(); }

    // How many the server has closed.
    int closed_by_server() const {
        int closed = 0;
        for (int fd : fds) {
            char byte;
            closed += recv(fd, &byte, 1, MSG_DONTWAIT) == 0 ? 1 : 0;
        }
        return closed;
    }
    void close_all() {
        for (int fd : fds) {
            close(fd);
        }
        fds.clear();
    }
};

TEST_F(MediaServer, PathsAreTakenAsSentWithoutDecoding) {
    backend.file = file_bytes(1000);
    std::vector<std::string> paths;
    impl.media_handler = [&](MediaRequest r, MediaResponder respond) {
        paths.push_back(r.path);
        backend.handle(std::move(r), std::move(respond));
    };
    const std::string& secret = impl.media_secret;
    const std::string last = secret.substr(secret.size() - 1);
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02x", static_cast<unsigned char>(last[0]));
    struct Case {
        std::string path;
        int status;
        std::string handed; // the path the back end is given; empty: not asked
    };
    const std::vector<Case> cases = {
        {"/" + secret + "/movie", 200, "/movie"},
        {"/" + secret + "/movie?t=5", 200, "/movie"},
        {"/" + secret + "%2fmovie", 404, ""},
        {"/" + secret + "%2Fmovie", 404, ""},
        {"/" + secret.substr(0, secret.size() - 1) + escaped + "/movie", 404, ""},
        {"/" + secret + "/movi%65", 404, "/movi%65"},
        {"/" + secret + "/x/../movie", 404, "/x/../movie"},
        {"/" + secret + "/%2e%2e/movie", 404, "/%2e%2e/movie"},
        {"http://" + impl.media_host + "/" + secret + "/movie", 200, "/movie"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        paths.clear();
        Reply reply = get_path(c.path);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(paths, c.handed.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{c.handed});
        if (c.status == 200) {
            EXPECT_TRUE(reply.body == backend.file);
        }
    }
}

// How many of `count` connections the kernel completes while the server accepts none: the
// ones its listen queue holds.
int connections_queued(int port, int count) {
    std::vector<pollfd> fds;
    sockaddr_in addr = loopback(port);
    for (int i = 0; i < count; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fds.push_back({fd, POLLOUT, 0});
    }
    // A connection the queue has no room for stays unanswered: its SYN is dropped.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int connected = 0;
    while (std::chrono::steady_clock::now() < end) {
        connected = 0;
        for (pollfd& p : fds) {
            int error = -1;
            socklen_t size = sizeof error;
            p.revents = 0;
            poll(&p, 1, 0);
            getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size);
            connected += (p.revents & POLLOUT) != 0 && error == 0 ? 1 : 0;
        }
        if (connected == count) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (pollfd& p : fds) {
        close(p.fd);
    }
    return connected;
}

TEST_F(MediaServer, AnswersTwoHundredClientsAtOnce) {
    backend.file = file_bytes(200 * 1000);
    constexpr int kClients = 200;
    EXPECT_EQ(connections_queued(port, kClients), kClients);
    expect_ranges_answered_at_once(kClients, 1000);
}

TEST_F(MediaServer, AcceptingOutlivesRunningOutOfDescriptors) {
    backend.file = file_bytes(1000);
    IdleClients waiting(port, 8);
    // No descriptor can be opened now: every number below the limit is taken.
    int lowest_free = dup(0);
    close(lowest_free);
    rlimit old_limit{};
    getrlimit(RLIMIT_NOFILE, &old_limit);
    rlimit none = old_limit;
    none.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    spin_until([] { return false; }, std::chrono::milliseconds(500));
    setrlimit(RLIMIT_NOFILE, &old_limit);
    waiting.close_all();

    Reply reply = get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == backend.file);
}

// Limits small enough to reach in a test.
class MediaServerLimits : public MediaServer {
protected:
    static constexpr std::size_t kMaxConnections = 8;

    void SetUp() override {
        impl.media_limits = {.request_deadline = std::chrono::milliseconds(1000),
                             .max_connections = kMaxConnections};
        MediaServer::SetUp();
    }

    std::size_t connections() const { return impl.media_listener->connections(); }
};

TEST_F(MediaServerLimits, IdleConnectionsAreClosedAndNeverStarveRequests) {
    backend.file = file_bytes(1000);
    std::size_t most = 0;
    auto count = [&] {
        most = std::max(most, connections());
        return false;
    };
    {
        IdleClients flood(port, 300);
        // During the flood.
        Reply reply = get();
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.body == backend.file);
        // Every idle connection is closed: made room for, or past its deadline.
        spin_until([&] { return count() || flood.closed_by_server() == 300; });
        EXPECT_EQ(flood.closed_by_server(), 300);
        EXPECT_LE(most, kMaxConnections);
    }
    // After it.
    Reply reply = get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == backend.file);
    spin_until([&] { return connections() == 0; });
    EXPECT_EQ(connections(), 0u);
}

TEST_F(MediaServerLimits, ConnectionsOverTheCapWaitForTheirTurn) {
    backend.file = file_bytes(40 * 1000);
    // Each answer takes a while, so that the connections answering fill the cap.
    impl.media_handler = [this](MediaRequest r, MediaResponder respond) {
        backend.handle(std::move(r), [respond = std::move(respond)](MediaResponse response) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            respond(std::move(response));
        });
    };
    std::size_t most = 0;
    expect_ranges_answered_at_once(40, 1000, [&] { most = std::max(most, connections()); });
    EXPECT_LE(most, kMaxConnections);
}

TEST_F(MediaServerLimits, AConnectionMustSendItsWholeRequestInTime) {
    backend.file = file_bytes(1000);
    const std::vector<std::string> partial = {
        "",
        "GET " + movie + " HTTP/1.1\r\nHost: " + impl.media_host + "\r\n",
        "GET " + movie + " HTTP/1.1\r\nHost: " + impl.media_host +
            "\r\nContent-Length: 100\r\n\r\nonly part of the body",
    };
    IdleClients slow(port, static_cast<int>(partial.size()));
    for (std::size_t i = 0; i < partial.size(); ++i) {
        (void)!write(slow.fds[i], partial[i].data(), partial[i].size());
    }
    auto start = std::chrono::steady_clock::now();
    spin_until([&] { return slow.closed_by_server() == static_cast<int>(partial.size()); });
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(slow.closed_by_server(), static_cast<int>(partial.size()));
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_EQ(backend.requests(), 0u);
}

} // namespace
} // namespace qc::shell
