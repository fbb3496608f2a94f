// The loopback media server over real sockets, with a fake back end that answers
// like the real one: at most one 4 MiB piece per request. No display is needed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "shell_impl.hpp"

// Checks an HTTP media server end to end. Each test loads bytes into an in-memory back end, lets
// client threads talk to the server over loopback TCP, and compares status, headers and body with
// those bytes. The server runs on the test's own thread and advances while that thread turns the
// GLib main loop, so anything that blocks for an answer must run on another thread. Back-end
// answers come either inside the call or from threads of their own, and a log of requested ranges
// shows what the server asked for and when. Fixtures must set handler and limits before starting
// the server, and must collect the back end's threads before taking it down.
extern char** environ;

namespace qc::shell {
namespace {

// The piece boundaries written out in the tests' expected ranges, such as "bytes=4194304-", are
// multiples of this value and must change with it.
constexpr std::size_t kPiece = 4'194'304;

// Repeatable pseudo-random bytes: the same size and seed give the same string, and a shorter
// result is the beginning of a longer one. Files that must differ from the first byte on therefore
// need different seeds.
std::string file_bytes(std::size_t size, std::uint32_t seed = 12345) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low 8 bits of this generator repeat every 256 steps.
        // With those, every piece of the file would look the same, and a piece delivered at the
        // wrong place would go unnoticed.
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Busy loops in processes of their own, as a scan loads the machine; ended on destruction.
class BusyLoops {
public:
    explicit BusyLoops(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            // Writable arrays, because posix_spawnp takes pointers to non-const char, to which
            // string literals do not convert.
            char sh[] = "sh", c[] = "-c", loop[] = "while :; do :; done";
            char* argv[] = {sh, c, loop, nullptr};
            pid_t pid = 0;
            // A loop that fails to start is left out of pids_, so the load is then lighter but the
            // destructor still signals only real children.
            if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) == 0) {
                pids_.push_back(pid);
            }
        }
    }
    ~BusyLoops() {
        // All are killed before the first wait, so none goes on burning time while another is
        // reaped. The wait keeps ended children from staying behind as zombies.
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
        }
        for (pid_t pid : pids_) {
            waitpid(pid, nullptr, 0);
        }
    }
    // A copy would hold the same process ids and signal and reap them a second time.
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> pids_;
};

// Serves "/movie-N" from memory as the back end does: HEAD answers the size, GET at most
// one piece, 206 with Content-Range for a range or for the first piece of a larger file.
// N counts the opens; a streamed answer reads on from the file it started with.
struct FakeBackEnd {
    // True: the responder is called before run returns, on the caller's thread. False: it is
    // called from a new thread.
    bool answer_inline = false;
    // From this offset on, pieces are answered with `failure` instead.
    std::size_t fail_from = SIZE_MAX;
    MediaResponse failure;

    // Guards file, key, ranges and threads. The settings answer_inline, fail_from and failure are
    // read without it, so a test changes them while no answer is being made.
    std::mutex mutex;
    // Shared, so that an answer in progress keeps its bytes alive after serve or open has put
    // another file here.
    std::shared_ptr<const std::string> file = std::make_shared<const std::string>();
    // Starts at 1 to match the "/movie-1" path that the fixture's SetUp builds.
    int key = 1;
    std::vector<std::string> ranges; // the Range of each request and piece ("" for none)
    std::vector<std::thread> threads;
    // Answer threads whose responder has not yet returned. TearDown turns the main loop until this
    // is zero, and joins the threads after that.
    std::atomic<int> outstanding{0};

    // The same key with other bytes, for tests that need no new open.
    void serve(std::string bytes) {
        std::lock_guard lock(mutex);
        file = std::make_shared<const std::string>(std::move(bytes));
    }
    // A new movie under the next key: the old key answers 404 from now on.
    std::string open(std::string bytes) {
        std::lock_guard lock(mutex);
        file = std::make_shared<const std::string>(std::move(bytes));
        // The key is raised first, so the first call returns "/movie-2".
        return "/movie-" + std::to_string(++key);
    }
    // The reference outlives the lock: it holds until serve or open replaces the file. A test that
    // needs the old bytes after that must copy them.
    const std::string& bytes() {
        std::lock_guard lock(mutex);
        return *file;
    }
    // Counts first requests and follow-up pieces together since the log was last cleared. A 404
    // for an unknown path is not counted, because handle answers it without going through run.
    std::size_t requests() {
        std::lock_guard lock(mutex);
        return ranges.size();
    }

    // Builds one answer from the file it is given rather than the current one. For
    // "bytes=5000000-9999999" of a 12582912-byte file, start is 5000000 and end 10000000; the
    // 5000000 bytes between are cut to one piece, so Content-Range reads "bytes
    // 5000000-9194303/12582912".
    MediaResponse answer(const MediaRequest& request,
                         const std::shared_ptr<const std::string>& from) {
        std::vector<std::pair<std::string, std::string>> headers = {
            {"Accept-Ranges", "bytes"}, {"Content-Type", "video/quicktime"}};
        if (request.method == "HEAD") {
            headers.emplace_back("Content-Length", std::to_string(from->size()));
            return {200, headers, {}, {}};
        }
        std::size_t start = 0, end = from->size();
        if (request.range) {
            // Skips "bytes=". The number parse that follows stops by itself at the dash.
            std::string spec = request.range->substr(6);
            start = std::stoull(spec);
            // A range ending in a dash runs to the end of the file. Otherwise the last position is
            // inclusive, hence the + 1, and is clipped to the file's size.
            if (spec.back() != '-') {
                end = std::min<std::size_t>(end, std::stoull(spec.substr(spec.find('-') + 1)) + 1);
            }
        }
        // Compared with the start of the piece: with fail_from at two pieces, those starting at 0
        // and 4194304 are still good and the one at 8388608 fails.
        if (start >= fail_from) {
            return failure;
        }
        std::size_t length = std::min(end - start, kPiece);
        headers.emplace_back("Content-Length", std::to_string(length));
        int status = 200;
        MediaPieces more;
        // A large file asked for without a range is also answered 206, with its first piece.
        // Turning that into the 200 for the whole file that the client expects is left to the
        // server.
        if (request.range || from->size() > kPiece) {
            status = 206;
            headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                      std::to_string(start + length - 1) + "/" +
                                                      std::to_string(from->size()));
            // Holds on to the file and calls run directly, past the key check in handle. That is
            // how a stream goes on from its own file after another movie has been opened. The path
            // stays empty because nothing from run onwards reads it.
            more = [this, from](std::uint64_t offset, MediaResponder respond) {
                run({"GET", "", "bytes=" + std::to_string(offset) + "-"}, from, std::move(respond));
            };
        }
        return {status, headers, from->substr(start, length), std::move(more)};
    }

    // Logs the range, then answers at once or from a new thread. First requests come here through
    // handle, later pieces through the continuation made in answer.
    void run(MediaRequest request, std::shared_ptr<const std::string> from,
             MediaResponder respond) {
        {
            // The lock ends with this block, before any responder is called. A responder that asks
            // for the next piece from inside the call enters run again, and would deadlock on a
            // mutex still held.
            std::lock_guard lock(mutex);
            ranges.push_back(request.range.value_or(""));
        }
        if (answer_inline) {
            respond(answer(request, from));
            return;
        }
        // Raised before the thread exists, so that TearDown cannot see zero while an answer is
        // about to start.
        ++outstanding;
        std::lock_guard lock(mutex);
        threads.emplace_back([this, request = std::move(request), from = std::move(from),
                              respond = std::move(respond)] {
            respond(answer(request, from));
            // Lowered after the responder has returned, so zero means that each answer has been
            // handed over.
            --outstanding;
        });
    }

    void handle(MediaRequest request, MediaResponder respond) {
        std::shared_ptr<const std::string> current;
        {
            // Key and file are read under one lock, so a request cannot match the old key and then
            // get the new file.
            std::lock_guard lock(mutex);
            if (request.path == "/movie-" + std::to_string(key)) {
                current = file;
            }
        }
        if (!current) {
            respond({404, {}, {}, {}});
            return;
        }
        run(std::move(request), std::move(current), std::move(respond));
    }
};

struct Reply {
    // Stays -1 when the connection fails or no complete header arrives.
    int status = -1;
    std::string head;
    std::string body;
    // Set when a read meets the end of the stream. A timeout, a reset, or a client that stops by
    // itself leaves it false.
    bool closed = false; // the server ended the connection

    std::optional<std::uint64_t> content_length() const {
        auto at = head.find("\r\nContent-Length: ");
        if (at == std::string::npos) {
            return std::nullopt;
        }
        // 18 is the length of the searched text: line break 2, name 14, colon and space 2. The
        // number ends at the next carriage return.
        return std::stoull(head.substr(at + 18));
    }
};

// How a client reads an answer.
struct Reading {
    // Tested between reads, so the body can run past this by up to one read buffer.
    std::size_t stop_after = SIZE_MAX; // body bytes, then close (or pause, below)
    std::function<void()> pause;       // called once at stop_after; reading then goes on
    std::chrono::microseconds per_read{0};
};

// One GET (HTTP/1.1, kept alive) on a fresh connection with a small receive buffer.
Reply http_get(int port, const std::string& path, const std::string& host,
               const std::string& extra = "", const Reading& how = {}) {
    Reply reply;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Kept small so that the kernel cannot take in much of a file on behalf of a client that has
    // stopped reading. It is set before connecting because the TCP window is negotiated then.
    int small = 64 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // A server that falls silent makes a read fail after 20 seconds instead of hanging the test.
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
    // The extra text must be whole header lines, each with its own line break, since the final
    // break here ends the header.
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    (void)!write(fd, request.data(), request.size());
    std::string data;
    std::vector<char> buf(256 * 1024);
    std::size_t head_end = std::string::npos;
    std::optional<std::uint64_t> length;
    bool paused = false;
    while (true) {
        // The connection is kept alive, so the end of an answer is told by Content-Length. Without
        // that header, reading goes on until the server closes.
        if (head_end != std::string::npos) {
            std::size_t body = data.size() - head_end;
            if (length && body >= *length) {
                break;
            }
            // Without a pause function the client leaves here and closes with bytes unread, as a
            // player that goes away does. With one, it is called a single time and reading then
            // runs to the end.
            if (body >= how.stop_after) {
                if (!how.pause) {
                    break;
                }
                if (!paused) {
                    paused = true;
                    how.pause();
                }
            }
        }
        if (how.per_read.count() > 0) {
            std::this_thread::sleep_for(how.per_read);
        }
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n <= 0) {
            reply.closed = n == 0;
            break;
        }
        data.append(buf.data(), static_cast<std::size_t>(n));
        // The whole of the data is searched, because the blank line may be split over two reads.
        if (head_end == std::string::npos && data.find("\r\n\r\n") != std::string::npos) {
            head_end = data.find("\r\n\r\n") + 4;
            reply.head = data.substr(0, head_end);
            // The status code follows "HTTP/1.1 ", which is 9 characters.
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

// Each test gets its own server and back end. The get helpers run a client on a second thread and
// serve from the test's thread; spin_until is the means by which the server makes progress.
class MediaServer : public ::testing::Test {
protected:
    void SetUp() override {
        impl.media_handler = [this](MediaRequest r, MediaResponder respond) {
            backend.handle(std::move(r), std::move(respond));
        };
        ASSERT_TRUE(impl.start_media_server().has_value());
        // media_host has the form host:port, and can be read once the server has started.
        port = std::stoi(impl.media_host.substr(impl.media_host.find(':') + 1));
        movie = path_of("/movie-1");
    }

    void TearDown() override {
        // Let the back end's answers in flight arrive before the server goes.
        spin_until([this] { return backend.outstanding == 0; });
        for (auto& t : backend.threads) {
            t.join();
        }
        // Runs whatever the answer threads left for the main loop while the server still exists.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        soup_server_disconnect(impl.media_server);
        g_object_unref(impl.media_server);
        impl.media_server = nullptr;
        // Disconnecting may leave work queued as well. It runs here, before the members it could
        // refer to are destroyed.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    // The key brings its own leading slash, as in "/movie-1".
    std::string path_of(const std::string& key) const { return "/" + impl.media_secret + key; }

    // Runs the main loop (the server) until `done` holds, at most `limit`.
    void spin_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < end) {
            if (!g_main_context_iteration(nullptr, FALSE)) {
                // Nothing was ready: a short sleep spares the processor while client and back-end
                // threads work.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    // The client runs on its own thread while this one serves.
    Reply get(const std::string& extra = "", const Reading& how = {}) {
        return get_path(movie, extra, how);
    }
    Reply get_path(const std::string& path, const std::string& extra = "",
                   const Reading& how = {}) {
        Reply reply;
        std::atomic<bool> done{false};
        std::thread client([&] {
            reply = http_get(port, path, impl.media_host, extra, how);
            // Set after the reply is complete. The join below then makes it safe to read on this
            // thread.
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
        // Sized before the threads start, so each client writes its own element and no lock is
        // needed.
        std::vector<Reply> replies(count);
        std::atomic<int> done{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < count; ++i) {
            clients.emplace_back([&, i] {
                // Range ends are inclusive: with a size of 1000, client 2 asks for bytes
                // 2000-2999.
                std::string range = "Range: bytes=" + std::to_string(i * size) + "-" +
                                    std::to_string((i + 1) * size - 1) + "\r\n";
                replies[i] = http_get(port, movie, impl.media_host, range);
                ++done;
            });
        }
        spin_until(
            [&] {
                // Runs on the serving thread between turns of the main loop, so it may look at the
                // server's state without a lock.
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
            // Compared inside EXPECT_TRUE, here and below, so that a failure does not print the
            // bodies themselves.
            EXPECT_TRUE(replies[i].body == backend.bytes().substr(i * size, size));
        }
    }

    Shell::Impl impl;
    FakeBackEnd backend;
    int port = 0;
    std::string movie;
};

// The file is 12583912 bytes. Read from the start it takes four requests, the last for 1000 bytes.
// From 5000000 the second request starts at 9194304, where 3389608 bytes remain, less than a
// piece, so two are enough.
TEST_F(MediaServer, StreamsAWholeFileOrItsRestFromConsecutivePieces) {
    backend.serve(file_bytes(3 * kPiece + 1000));
    const std::string& file = backend.bytes();
    const std::string size = std::to_string(file.size());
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
            // The log is compared as a whole below, so it must hold this case's requests alone.
            backend.ranges.clear();
            Reply reply = get(c.range.empty() ? "" : "Range: " + c.range + "\r\n");
            EXPECT_EQ(reply.status, c.status);
            // The length of everything still to come, although the back end's first answer
            // declares one piece at most.
            EXPECT_EQ(reply.content_length(), file.size() - c.from);
            std::string content_range = "\r\nContent-Range: bytes " + std::to_string(c.from) + "-" +
                                        std::to_string(file.size() - 1) + "/" + size + "\r\n";
            EXPECT_EQ(reply.head.find(content_range) != std::string::npos, c.status == 206)
                << reply.head;
            EXPECT_NE(reply.head.find("Content-Type: video/quicktime"), std::string::npos);
            EXPECT_TRUE(reply.body == file.substr(c.from)) << reply.body.size();
            EXPECT_EQ(backend.ranges, c.asked);
        }
    }
}

// A bounded range is not continued: the client asked for 5000000 bytes, the back end gave one
// piece, and that shorter 206 reaches the client after a single request.
TEST_F(MediaServer, PassesBoundedRangesAndSmallFilesStraightThrough) {
    backend.serve(file_bytes(3 * kPiece));
    Reply ranged = get("Range: bytes=5000000-9999999\r\n");
    EXPECT_EQ(ranged.status, 206);
    EXPECT_NE(ranged.head.find("Content-Range: bytes 5000000-9194303/12582912\r\n"),
              std::string::npos)
        << ranged.head;
    EXPECT_TRUE(ranged.body == backend.bytes().substr(5000000, kPiece)) << ranged.body.size();
    EXPECT_EQ(backend.requests(), 1u);

    backend.serve(file_bytes(1000));
    Reply small = get();
    EXPECT_EQ(small.status, 200);
    EXPECT_TRUE(small.body == backend.bytes()) << small.body.size();
    // Two in total, as serve does not clear the log: one for the range above and one for the small
    // file.
    EXPECT_EQ(backend.requests(), 2u);
}

TEST_F(MediaServer, AsksForPiecesOnlyAsTheClientReadsThem) {
    backend.serve(file_bytes(16 * kPiece));
    std::size_t asked_while_paused = 0;
    // The client stops after 1 MiB of 64 and sleeps on its own thread while the server keeps
    // running. A server that did not wait for its reader would fetch far more than the few pieces
    // allowed below.
    Reply reply = get("", {kPiece / 4,
                           [&] {
                               std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                               asked_while_paused = backend.requests();
                           },
                           {}});
    // Written: the first piece; fetched ahead: one more; the socket may hold a piece.
    EXPECT_LE(asked_while_paused, 4u);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == backend.bytes()) << reply.body.size();
    EXPECT_EQ(backend.requests(), 16u);
}

TEST_F(MediaServer, AClientThatGoesAwayStopsTheStream) {
    backend.serve(file_bytes(16 * kPiece));
    // No pause function, so the client closes the connection after about 1 MiB.
    Reply gone = get("", {kPiece / 4, {}, {}});
    EXPECT_EQ(gone.status, 200);
    // Let the server notice; it asks for nothing more after that.
    std::size_t before = 0;
    for (int i = 0; i < 3; ++i) {
        // Ends up holding the count from the start of the last half second, so the check below
        // says that nothing was asked during that time.
        before = backend.requests();
        spin_until([] { return false; }, std::chrono::milliseconds(500));
    }
    EXPECT_EQ(backend.requests(), before);
    EXPECT_LE(before, 5u);
    // The server goes on serving.
    backend.serve(file_bytes(2 * kPiece + 1));
    Reply next = get();
    EXPECT_TRUE(next.body == backend.bytes()) << next.body.size();
}

// The 200 and the full length have already been sent when the third piece fails. Closing early is
// then how the client can learn of it, after exactly the two good pieces.
TEST_F(MediaServer, AFailingPieceEndsTheConnectionAfterTheGoodBytes) {
    const std::size_t size = 3 * kPiece + 1000;
    const std::string wrong_range = "bytes 0-4194303/" + std::to_string(size);
    // The last two look like successes by status. One carries a full piece but names the file's
    // first bytes instead of those from 8388608; the other starts at the right place but gives a
    // total of 9000000 instead of 12583912.
    const std::vector<std::pair<std::string, MediaResponse>> failures = {
        {"stale key", {404, {}, {}, {}}},
        {"read error", {500, {}, {}, {}}},
        {"wrong bytes", {206, {{"Content-Range", wrong_range}}, std::string(kPiece, 'x'), {}}},
        {"other size", {206, {{"Content-Range", "bytes 8388608-8388609/9000000"}}, "xx", {}}},
    };
    backend.serve(file_bytes(size));
    backend.fail_from = 2 * kPiece;
    // Answered inline too, as a back end that cannot queue the piece refuses it.
    for (bool answer_inline : {false, true}) {
        for (const auto& [name, failure] : failures) {
            SCOPED_TRACE(name + (answer_inline ? " answered inline" : " answered later"));
            backend.answer_inline = answer_inline;
            backend.failure = failure;
            Reply reply = get();
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.content_length(), size);
            EXPECT_TRUE(reply.closed);
            EXPECT_EQ(reply.body.size(), 2 * kPiece);
            EXPECT_TRUE(backend.bytes().starts_with(reply.body));
        }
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
            // Succeeds as soon as the kernel has queued the connection. The main loop does not
            // turn in here, so the listen queue must have room for the whole count or this call
            // blocks.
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
            // 0 means the server ended the connection, and it is returned again on later calls. An
            // open, silent connection gives -1 and is not counted.
            closed += recv(fd, &byte, 1, MSG_DONTWAIT) == 0 ? 1 : 0;
        }
        return closed;
    }
    void close_all() {
        for (int fd : fds) {
            close(fd);
        }
        // Emptied so that the destructor, coming after an explicit call, does not close numbers
        // that may belong to other descriptors by then.
        fds.clear();
    }
};

// Status alone would not tell decoding apart, since several of these paths answer 404 either way.
// The recorded path shows exactly what was handed on.
TEST_F(MediaServer, PathsAreTakenAsSentWithoutDecoding) {
    backend.serve(file_bytes(1000));
    std::vector<std::string> paths;
    impl.media_handler = [&](MediaRequest r, MediaResponder respond) {
        paths.push_back(r.path);
        backend.handle(std::move(r), std::move(respond));
    };
    const std::string& secret = impl.media_secret;
    const std::string last = secret.substr(secret.size() - 1);
    char escaped[4];
    // Writes the secret's last character as a percent escape, "a" becoming "%61". A server that
    // decoded paths before comparing would accept it. The buffer fits the three characters and the
    // terminator.
    std::snprintf(escaped, sizeof escaped, "%%%02x", static_cast<unsigned char>(last[0]));
    struct Case {
        std::string path;
        int status;
        std::string handed; // the path the back end is given; empty: not asked
    };
    const std::vector<Case> cases = {
        {"/" + secret + "/movie-1", 200, "/movie-1"},
        {"/" + secret + "/movie-1?t=5", 200, "/movie-1"},
        {"/" + secret + "%2fmovie-1", 404, ""},
        {"/" + secret + "%2Fmovie-1", 404, ""},
        {"/" + secret.substr(0, secret.size() - 1) + escaped + "/movie-1", 404, ""},
        {"/" + secret + "/movi%65", 404, "/movi%65"},
        {"/" + secret + "/x/../movie-1", 404, "/x/../movie-1"},
        {"/" + secret + "/%2e%2e/movie-1", 404, "/%2e%2e/movie-1"},
        {"http://" + impl.media_host + "/" + secret + "/movie-1", 200, "/movie-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        paths.clear();
        Reply reply = get_path(c.path);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(paths, c.handed.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{c.handed});
        if (c.status == 200) {
            EXPECT_TRUE(reply.body == backend.bytes());
        }
    }
}

// How many of `count` connections the kernel completes while the server accepts none: the
// ones its listen queue holds.
int connections_queued(int port, int count) {
    std::vector<pollfd> fds;
    sockaddr_in addr = loopback(port);
    for (int i = 0; i < count; ++i) {
        // Non-blocking, so that connect returns at once and all the attempts are pending together.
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
            // Starts as a failure, so a socket counts as connected only once the kernel reports no
            // error. POLLOUT by itself is not enough, since a failed attempt can raise it too.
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
    backend.serve(file_bytes(200 * 1000));
    constexpr int kClients = 200;
    // The main loop is not turning during this call, so the kernel's queue has to hold all 200.
    // The real clients come after it.
    EXPECT_EQ(connections_queued(port, kClients), kClients);
    expect_ranges_answered_at_once(kClients, 1000);
}

TEST_F(MediaServer, AcceptingOutlivesRunningOutOfDescriptors) {
    backend.serve(file_bytes(1000));
    // These wait in the listen queue before the limit drops, so the server finds connections that
    // it has no descriptor to accept with.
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
    // Put back before the request below, whose client needs a descriptor in this same process.
    setrlimit(RLIMIT_NOFILE, &old_limit);
    waiting.close_all();

    Reply reply = get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == backend.bytes());
}

// Limits small enough to reach in a test.
class MediaServerLimits : public MediaServer {
protected:
    static constexpr std::size_t kMaxConnections = 8;

    void SetUp() override {
        // Set before the base SetUp, which starts the server.
        impl.media_limits = {.request_deadline = std::chrono::milliseconds(1000),
                             .max_connections = kMaxConnections};
        MediaServer::SetUp();
    }

    std::size_t connections() const { return impl.media_listener->connections(); }
};

TEST_F(MediaServerLimits, IdleConnectionsAreClosedAndNeverStarveRequests) {
    backend.serve(file_bytes(1000));
    std::size_t most = 0;
    // Returns false so that it can stand in front of a condition: the peak is updated on each turn
    // and the other side is still evaluated.
    auto count = [&] {
        most = std::max(most, connections());
        return false;
    };
    {
        IdleClients flood(port, 300);
        // During the flood.
        Reply reply = get();
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.body == backend.bytes());
        // Every idle connection is closed: made room for, or past its deadline.
        spin_until([&] { return count() || flood.closed_by_server() == 300; });
        EXPECT_EQ(flood.closed_by_server(), 300);
        EXPECT_LE(most, kMaxConnections);
    }
    // After it.
    Reply reply = get();
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == backend.bytes());
    spin_until([&] { return connections() == 0; });
    EXPECT_EQ(connections(), 0u);
}

TEST_F(MediaServerLimits, ConnectionsOverTheCapWaitForTheirTurn) {
    backend.serve(file_bytes(40 * 1000));
    // Each answer takes a while, so that the connections answering fill the cap.
    impl.media_handler = [this](MediaRequest r, MediaResponder respond) {
        backend.handle(std::move(r), [respond = std::move(respond)](MediaResponse response) {
            // Sleeps on the back end's answer thread, not on the one that runs the server, so
            // other connections are still accepted meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            respond(std::move(response));
        });
    };
    std::size_t most = 0;
    // With 40 clients and 8 slots, most have to wait in the queue. Each client closes after its
    // answer and so frees a slot for the next.
    expect_ranges_answered_at_once(40, 1000, [&] { most = std::max(most, connections()); });
    EXPECT_LE(most, kMaxConnections);
}

TEST_F(MediaServerLimits, AConnectionMustSendItsWholeRequestInTime) {
    backend.serve(file_bytes(1000));
    // (A whole header that declares a body is refused at once: MediaServerBodies.)
    const std::vector<std::string> partial = {
        "",
        "GET " + movie + " HTTP/1.1\r\nHost: " + impl.media_host + "\r\n",
    };
    IdleClients slow(port, static_cast<int>(partial.size()));
    for (std::size_t i = 0; i < partial.size(); ++i) {
        (void)!write(slow.fds[i], partial[i].data(), partial[i].size());
    }
    auto start = std::chrono::steady_clock::now();
    spin_until([&] { return slow.closed_by_server() == static_cast<int>(partial.size()); });
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(slow.closed_by_server(), static_cast<int>(partial.size()));
    // A little under the one-second deadline, to leave room for timing. Closing much earlier would
    // mean that slow clients are cut off before their time.
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_EQ(backend.requests(), 0u);
}

// A deadline far off: an answer that comes well within it came at once, not at the deadline.
class MediaServerBodies : public MediaServer {
protected:
    void SetUp() override {
        impl.media_limits = {.request_deadline = std::chrono::seconds(30)};
        MediaServer::SetUp();
    }

    std::size_t connections() const { return impl.media_listener->connections(); }
};

// Media requests carry no body: one that declares a body is refused on the spot, rather than
// holding its slot while the body trickles in.
TEST_F(MediaServerBodies, TrickledBodiesAreRefusedAtOnceAndNeverStarveRequests) {
    backend.serve(file_bytes(64 * 1024));
    constexpr int kClients = 300;
    IdleClients flood(port, kClients);
    const std::string header = "GET " + movie + " HTTP/1.1\r\nHost: " + impl.media_host +
                               "\r\nContent-Length: 1000000000\r\n\r\n";
    for (int fd : flood.fds) {
        EXPECT_EQ(send(fd, header.data(), header.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(header.size()));
    }
    const auto start = std::chrono::steady_clock::now();
    // Each client sends a byte of its body now and then, and reads what comes back until the
    // server ends the connection.
    std::vector<std::string> answers(kClients);
    std::atomic<bool> all_ended{false};
    std::thread trickle([&] {
        std::vector<bool> ended(kClients);
        int open = kClients;
        // Gives up before the 25 seconds that the main thread waits, so the join after it does not
        // hang.
        while (open > 0 && std::chrono::steady_clock::now() < start + std::chrono::seconds(20)) {
            for (int i = 0; i < kClients; ++i) {
                if (ended[i]) {
                    continue;
                }
                int fd = flood.fds[i];
                (void)send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                char buf[512];
                ssize_t n;
                while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
                    answers[i].append(buf, static_cast<std::size_t>(n));
                }
                // Closed, or reset for the bytes sent after the close.
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    ended[i] = true;
                    --open;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        all_ended = open == 0;
    });
    Reply range;
    std::atomic<bool> got{false};
    std::thread client([&] {
        range = http_get(port, movie, impl.media_host, "Range: bytes=1024-2047\r\n");
        got = true;
    });
    spin_until([&] { return all_ended && got; }, std::chrono::seconds(25));
    const auto took = std::chrono::steady_clock::now() - start;
    trickle.join();
    client.join();

    EXPECT_TRUE(all_ended);
    // Far below the 30-second deadline, so the connections ended because the requests were refused
    // and not because time ran out.
    EXPECT_LT(took, std::chrono::seconds(10));
    std::vector<std::string> wrong;
    for (int i = 0; i < kClients; ++i) {
        const std::string& answer = answers[i];
        // A proper refusal is a header alone: it ends with the blank line, declares a length of 0
        // and announces the close.
        if (!answer.starts_with("HTTP/1.1 413 ") || !answer.ends_with("\r\n\r\n") ||
            answer.find("\r\nContent-Length: 0\r\n") == std::string::npos ||
            answer.find("\r\nConnection: close\r\n") == std::string::npos) {
            wrong.push_back(std::to_string(i) + ": " + answer);
        }
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first "
                               << (wrong.empty() ? "" : wrong.front());
    EXPECT_EQ(range.status, 206);
    EXPECT_TRUE(range.body == backend.bytes().substr(1024, 1024)) << range.body.size();
    // Just the ranged request got through; none of the 300 refused ones reached the back end.
    EXPECT_EQ(backend.requests(), 1u);
    spin_until([&] { return connections() == 0; });
    EXPECT_EQ(connections(), 0u);
}

TEST_F(MediaServerBodies, WhateverDeclaresABodyIsRefusedAndAnEmptyOneIsServed) {
    backend.serve(file_bytes(1000));
    // Header names count in any letter case. A body whose length is clear gets 413, contradictory
    // or malformed framing gets 400, and a declared length of zero is served like a request
    // without the header.
    const std::vector<std::pair<std::string, int>> cases = {
        {"Transfer-Encoding: chunked\r\n", 413},
        {"tRANSFER-eNCODING: gzip, chunked\r\n", 413},
        {"content-LENGTH: 5\r\n", 413},
        // Where the body would end cannot be told.
        {"Transfer-Encoding: gzip\r\n", 400},
        {"Content-Length: -1\r\n", 400},
        {"Content-Length: 5 5\r\n", 400},
        {"Content-Length: 0\r\nContent-Length: 5\r\n", 400},
        {"Content-Length : 5\r\n", 400},
        {"Content-Length: 0\r\n 5\r\n", 400},
        // No body at all.
        {"Content-Length: 0\r\n", 200},
        {"Content-Length: 000\r\n", 200},
    };
    for (const auto& [headers, status] : cases) {
        SCOPED_TRACE(headers);
        // Compared as a difference, since the log keeps growing from case to case.
        std::size_t asked = backend.requests();
        Reply reply = get(headers);
        EXPECT_EQ(reply.status, status);
        if (status == 200) {
            EXPECT_TRUE(reply.body == backend.bytes());
            EXPECT_EQ(backend.requests(), asked + 1);
        } else {
            EXPECT_EQ(reply.content_length(), 0u);
            EXPECT_NE(reply.head.find("\r\nConnection: close\r\n"), std::string::npos);
            EXPECT_EQ(backend.requests(), asked);
        }
    }
}

TEST_F(MediaServer, AStreamEndsFromItsOwnFileWhenAnotherMovieOpens) {
    backend.serve(file_bytes(4 * kPiece + 10));
    // A copy, because open replaces the file that bytes() refers to while the stream is still
    // running.
    const std::string first = backend.bytes();
    std::string second_key;
    Reply reply =
        get("", {kPiece / 2, [&] { second_key = backend.open(file_bytes(5 * kPiece, 777)); }, {}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_length(), first.size());
    // The answer ended by its length and not by a close, so the change of movie did not cut it
    // short.
    EXPECT_FALSE(reply.closed);
    EXPECT_TRUE(reply.body == first) << reply.body.size();
    // Requests made after the open: the old key is gone, the new one serves the new file.
    EXPECT_EQ(get().status, 404);
    Reply now = get_path(path_of(second_key));
    EXPECT_EQ(now.status, 200);
    EXPECT_TRUE(now.body == backend.bytes()) << now.body.size();
}

// Players seek by dropping a running answer and asking again from elsewhere; each answer's
// bytes are the file's, and the last answer of each reader runs to the end, on a busy machine.
TEST_F(MediaServer, ConcurrentStreamsSurviveSeeksAndSlowOrVanishingReadersUnderLoad) {
    backend.serve(file_bytes(6 * kPiece + 4321));
    const std::string& file = backend.bytes();
    // More loops than processors, so server and clients have to compete for time. Where the
    // processor count is unknown it reads as 0, which still leaves 4.
    BusyLoops load(std::thread::hardware_concurrency() + 4);

    constexpr int kReaders = 6;
    std::atomic<int> running{kReaders};
    std::mutex mutex;
    std::vector<std::string> faults;
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            // Seeded with the reader's number, so each run makes the same seeks even though the
            // timing differs.
            std::mt19937 random(static_cast<unsigned>(r));
            auto fault = [&](const std::string& what) {
                std::lock_guard lock(mutex);
                faults.push_back("reader " + std::to_string(r) + ": " + what);
            };
            Reading how;
            if (r % 3 == 1) {
                how.per_read = std::chrono::microseconds(500); // a slow reader
            }
            for (int seek = 0; seek <= 3; ++seek) {
                const bool last = seek == 3;
                // Even-numbered readers begin without a Range header and expect 200; the other
                // requests ask for a range and expect 206.
                const bool whole = seek == 0 && r % 2 == 0;
                const std::size_t from = whole ? 0 : random() % file.size();
                // Dropped after some bytes, none at all, or read to the end.
                how.stop_after = last ? SIZE_MAX : random() % (2 * kPiece) * (seek % 2);
                Reply reply =
                    http_get(port, movie, impl.media_host,
                             whole ? "" : "Range: bytes=" + std::to_string(from) + "-\r\n", how);
                const std::string at = " at " + std::to_string(from);
                if (reply.status != (whole ? 200 : 206)) {
                    fault("status " + std::to_string(reply.status) + at);
                } else if (reply.content_length() != file.size() - from) {
                    fault("length" + at);
                } else if (file.compare(from, reply.body.size(), reply.body) != 0) {
                    fault("wrong bytes" + at);
                } else if (last && reply.body.size() != file.size() - from) {
                    fault("short body " + std::to_string(reply.body.size()) + at);
                }
            }
            --running;
        });
    }
    spin_until([&] { return running == 0; }, std::chrono::seconds(120));
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

} // namespace
} // namespace qc::shell
