#include "media_listener.hpp"

#include "qc/shell/request_head.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <list>
#include <map>
#include <optional>

#include <glib-unix.h>

namespace qc::shell {
namespace {

// A media player opens several connections at once when it seeks, and a page may hold many
// players: a burst must wait in the kernel's queue, not overflow it.
constexpr int kBacklog = 1024;
// A media request's header is well under a kilobyte; one larger than this is nobody's we serve.
constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
// Accepts per wake-up, so that a flood of connections cannot hold the main loop.
constexpr int kAcceptsPerWakeup = 64;
// After running out of descriptors or memory, accepting waits this long before it tries again.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// A connection still sending its header is closed to make room for a new one only once it is
// this part of its deadline old: a real client sends its header at once, so it is never the
// one closed.
constexpr int kGraceDivisor = 20;

constexpr const char* kTagKey = "qc-media-request";

template <typename T> struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T> using GPtr = std::unique_ptr<T, Unref<T>>;

using Clock = std::chrono::steady_clock;

// Put on each request a MediaListener hands over: the path as sent and its connection.
struct MessageTag {
    std::string path;
    std::uint64_t connection = 0;
};

struct Connection {
    MediaListener::Impl* owner = nullptr;
    std::uint64_t id = 0;
    Clock::time_point accepted;
    // Until it is handed over; then `stream`, owned by the server, watched until it goes.
    GPtr<GSocket> socket;
    GSocketConnection* stream = nullptr;
    std::list<Connection*>::iterator in_waiting;
    guint watch = 0;
    guint deadline = 0;
    std::size_t seen = 0; // bytes of the header seen so far
};

enum class HeaderState { Waiting, HandedOver, Closed };

} // namespace

struct MediaListener::Impl {
    SoupServer* server = nullptr; // a reference is held
    ListenerLimits limits;
    GPtr<GSocket> listening;
    int port = 0;
    guint accept_watch = 0;
    guint accept_retry = 0;
    gulong started_handler = 0;
    gulong read_handler = 0;

    std::uint64_t next_id = 1;
    std::map<std::uint64_t, std::unique_ptr<Connection>> connections;
    std::list<Connection*> waiting; // still sending their headers, the oldest first
    // The connection being handed to the server, whose first request takes `handing_path`.
    const Connection* handing = nullptr;
    std::string handing_path;
    std::array<char, kMaxHeaderBytes> peeked{};

    ~Impl();

    void watch_accepts();
    void retry_accepts_in(std::chrono::milliseconds delay);
    bool accept_some();
    bool make_room();
    void admit(GPtr<GSocket> socket);
    HeaderState read_header(Connection& c, bool woken = false);
    void hand_over(Connection& c, std::string path);
    void refuse(Connection& c, guint status);
    void forget(Connection& c);
};

namespace {

gboolean on_deadline(gpointer data) {
    auto& c = *static_cast<Connection*>(data);
    c.deadline = 0;
    if (c.socket) {
        c.owner->forget(c);
    } else if (c.stream != nullptr) {
        // Ends the server's read of the request; it then closes the connection itself.
        g_socket_shutdown(g_socket_connection_get_socket(c.stream), TRUE, TRUE, nullptr);
    }
    return G_SOURCE_REMOVE;
}

gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto& c = *static_cast<Connection*>(data);
    if (c.owner->read_header(c, true) == HeaderState::Waiting) {
        return G_SOURCE_CONTINUE;
    }
    return G_SOURCE_REMOVE; // the watch was removed with it: keep GLib from removing it twice
}

void on_stream_gone(gpointer data, GObject*) {
    auto& c = *static_cast<Connection*>(data);
    c.stream = nullptr;
    c.owner->forget(c);
}

gboolean on_accept_ready(gint, GIOCondition, gpointer data) {
    return static_cast<MediaListener::Impl*>(data)->accept_some() ? G_SOURCE_CONTINUE
                                                                  : G_SOURCE_REMOVE;
}

void on_request_started(SoupServer*, SoupServerMessage* message, gpointer data) {
    auto& self = *static_cast<MediaListener::Impl*>(data);
    if (self.handing == nullptr) {
        return;
    }
    g_object_set_data_full(G_OBJECT(message), kTagKey,
                           new MessageTag{std::move(self.handing_path), self.handing->id},
                           [](gpointer tag) { delete static_cast<MessageTag*>(tag); });
    self.handing = nullptr;
    // Only the request whose header was read here is answered on this connection.
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection",
                                 "close");
}

void on_request_read(SoupServer*, SoupServerMessage* message, gpointer data) {
    auto& self = *static_cast<MediaListener::Impl*>(data);
    auto* tag = static_cast<MessageTag*>(g_object_get_data(G_OBJECT(message), kTagKey));
    if (tag == nullptr) {
        return;
    }
    // The request is whole: answering it may take as long as the client reads.
    if (auto it = self.connections.find(tag->connection);
        it != self.connections.end() && it->second->deadline != 0) {
        g_source_remove(it->second->deadline);
        it->second->deadline = 0;
    }
}

} // namespace

MediaListener::Impl::~Impl() {
    if (accept_watch != 0) {
        g_source_remove(accept_watch);
    }
    if (accept_retry != 0) {
        g_source_remove(accept_retry);
    }
    for (auto& [id, c] : connections) {
        if (c->watch != 0) {
            g_source_remove(c->watch);
        }
        if (c->deadline != 0) {
            g_source_remove(c->deadline);
        }
        if (c->stream != nullptr) {
            g_object_weak_unref(G_OBJECT(c->stream), on_stream_gone, c.get());
        }
    }
    connections.clear();
    if (server != nullptr) {
        g_signal_handler_disconnect(server, started_handler);
        g_signal_handler_disconnect(server, read_handler);
        g_object_unref(server);
    }
}

void MediaListener::Impl::watch_accepts() {
    if (accept_retry != 0) {
        g_source_remove(accept_retry);
        accept_retry = 0;
    }
    if (accept_watch == 0) {
        accept_watch =
            g_unix_fd_add(g_socket_get_fd(listening.get()), G_IO_IN, on_accept_ready, this);
    }
}

void MediaListener::Impl::retry_accepts_in(std::chrono::milliseconds delay) {
    if (accept_retry != 0) {
        return;
    }
    accept_retry = g_timeout_add(
        static_cast<guint>(delay.count()),
        [](gpointer data) {
            auto& self = *static_cast<Impl*>(data);
            self.accept_retry = 0;
            self.watch_accepts();
            return G_SOURCE_REMOVE;
        },
        this);
}

// Accepts what waits, a few at a time. Answers whether the watch stays; when not, accepting
// resumes from a timer or when a connection ends.
bool MediaListener::Impl::accept_some() {
    for (int i = 0; i < kAcceptsPerWakeup; ++i) {
        if (connections.size() >= limits.max_connections && !make_room()) {
            accept_watch = 0;
            return false;
        }
        int fd = accept4(g_socket_get_fd(listening.get()), nullptr, nullptr,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            switch (errno) {
            case EAGAIN:
                return true;
            // Errors of that one connection: the next may be fine.
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
            case EPERM:
            case ENETDOWN:
            case ENETUNREACH:
            case EHOSTDOWN:
            case EHOSTUNREACH:
            case ENONET:
            case ENOPROTOOPT:
            case EOPNOTSUPP:
                continue;
            default:
                // Out of descriptors or memory: what is open now will close, so try again
                // shortly rather than spin on a socket that stays readable.
                accept_watch = 0;
                retry_accepts_in(kAcceptRetry);
                return false;
            }
        }
        GError* error = nullptr;
        GSocket* socket = g_socket_new_from_fd(fd, &error);
        if (socket == nullptr) {
            g_error_free(error);
            ::close(fd);
            continue;
        }
        admit(GPtr<GSocket>(socket));
    }
    return true;
}

// Closes the oldest connection still sending its header, when it has had its grace. Answers
// whether there is room now.
bool MediaListener::Impl::make_room() {
    const auto grace = limits.request_deadline / kGraceDivisor;
    while (!waiting.empty()) {
        Connection& oldest = *waiting.front();
        auto age = Clock::now() - oldest.accepted;
        if (age < grace) {
            retry_accepts_in(std::chrono::ceil<std::chrono::milliseconds>(grace - age) +
                             std::chrono::milliseconds(1));
            return false;
        }
        // Its header may have come since it was last looked at.
        switch (read_header(oldest)) {
        case HeaderState::Waiting:
            forget(oldest);
            return true;
        case HeaderState::Closed:
            return true;
        case HeaderState::HandedOver:
            break;
        }
    }
    return false; // every one has sent its request: new ones wait until one ends
}

void MediaListener::Impl::admit(GPtr<GSocket> socket) {
    g_socket_set_option(socket.get(), IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
    auto owned = std::make_unique<Connection>();
    Connection& c = *owned;
    c.owner = this;
    c.id = next_id++;
    c.accepted = Clock::now();
    c.socket = std::move(socket);
    c.in_waiting = waiting.insert(waiting.end(), &c);
    c.deadline =
        g_timeout_add(static_cast<guint>(limits.request_deadline.count()), on_deadline, &c);
    connections.emplace(c.id, std::move(owned));
    // Most clients send the header with the connection.
    if (read_header(c) == HeaderState::Waiting) {
        c.watch = g_unix_fd_add(g_socket_get_fd(c.socket.get()), G_IO_IN, on_readable, &c);
    }
}

// Looks at what the client sent so far without taking it from the socket: the server reads it
// again once the header is whole. `woken`: the socket was reported readable.
HeaderState MediaListener::Impl::read_header(Connection& c, bool woken) {
    int fd = g_socket_get_fd(c.socket.get());
    ssize_t n = recv(fd, peeked.data(), peeked.size(), MSG_PEEK);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return HeaderState::Waiting;
    }
    if (n <= 0) {
        forget(c); // gone, or failed
        return HeaderState::Closed;
    }
    std::string_view bytes(peeked.data(), static_cast<std::size_t>(n));
    if (auto header = whole_request_head(bytes)) {
        if (auto status = request_body_refusal(*header)) {
            refuse(c, *status);
            return HeaderState::Closed;
        }
        hand_over(c, request_target_path(*header));
        return HeaderState::HandedOver;
    }
    // Too large, or woken with nothing new: the client has ended its side of the connection
    // (and the socket would stay readable).
    if (bytes.size() == peeked.size() || (woken && bytes.size() == c.seen)) {
        forget(c);
        return HeaderState::Closed;
    }
    c.seen = bytes.size();
    // Wake only when more than what was seen has come.
    int more = static_cast<int>(n) + 1;
    setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &more, sizeof more);
    return HeaderState::Waiting;
}

void MediaListener::Impl::hand_over(Connection& c, std::string path) {
    if (c.watch != 0) {
        g_source_remove(c.watch);
        c.watch = 0;
    }
    waiting.erase(c.in_waiting);
    GPtr<GSocket> socket = std::move(c.socket);
    int one = 1;
    setsockopt(g_socket_get_fd(socket.get()), SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    GPtr<GSocketAddress> local(g_socket_get_local_address(socket.get(), nullptr));
    GPtr<GSocketAddress> remote(g_socket_get_remote_address(socket.get(), nullptr));
    GPtr<GSocketConnection> stream(g_socket_connection_factory_create_connection(socket.get()));
    c.stream = stream.get();
    g_object_weak_ref(G_OBJECT(c.stream), on_stream_gone, &c);
    handing = &c;
    handing_path = std::move(path);
    GError* error = nullptr;
    if (!soup_server_accept_iostream(server, G_IO_STREAM(c.stream), local.get(), remote.get(),
                                     &error)) {
        g_error_free(error);
    }
    handing = nullptr;
    // The server holds the stream now; when it did not take it, this ends the connection.
}

// Answers `status` on a connection whose request is not handed over, and closes it: its slot is
// free at once, whatever the client goes on sending.
void MediaListener::Impl::refuse(Connection& c, guint status) {
    int fd = g_socket_get_fd(c.socket.get());
    // Taking what has come lets the close end the connection cleanly; one that still has bytes
    // to read is reset.
    recv(fd, peeked.data(), peeked.size(), 0);
    GDateTime* now = g_date_time_new_now_utc();
    char* date = soup_date_time_to_string(now, SOUP_DATE_HTTP);
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " +
                         soup_status_get_phrase(status) + "\r\nDate: " + date +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    g_free(date);
    g_date_time_unref(now);
    // The socket's send buffer is empty: it takes the answer whole.
    send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    forget(c);
}

void MediaListener::Impl::forget(Connection& c) {
    if (c.watch != 0) {
        g_source_remove(c.watch);
    }
    if (c.deadline != 0) {
        g_source_remove(c.deadline);
    }
    if (c.socket) {
        waiting.erase(c.in_waiting);
    }
    if (c.stream != nullptr) {
        g_object_weak_unref(G_OBJECT(c.stream), on_stream_gone, &c);
    }
    connections.erase(c.id); // closes the socket of one that was not handed over
    // Room for one more, or a descriptor free: accept again.
    if (accept_watch == 0) {
        watch_accepts();
    }
}

MediaListener::MediaListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MediaListener::~MediaListener() = default;

qc::expected<std::unique_ptr<MediaListener>, std::string>
MediaListener::start(SoupServer* server, ListenerLimits limits) {
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    auto failed = [](GError* error) {
        std::string text = "the media server could not listen: " + std::string(error->message);
        g_error_free(error);
        return qc::unexpected(std::move(text));
    };
    GError* error = nullptr;
    impl->listening.reset(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
    if (!impl->listening) {
        return failed(error);
    }
    GSocket* listening = impl->listening.get();
    GPtr<GInetAddress> loopback(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    GPtr<GSocketAddress> any_port(g_inet_socket_address_new(loopback.get(), 0));
    g_socket_set_listen_backlog(listening, kBacklog);
    if (!g_socket_bind(listening, any_port.get(), FALSE, &error) ||
        !g_socket_listen(listening, &error)) {
        return failed(error);
    }
    GPtr<GSocketAddress> bound(g_socket_get_local_address(listening, &error));
    if (!bound) {
        return failed(error);
    }
    impl->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
    impl->server = SOUP_SERVER(g_object_ref(server));
    impl->started_handler =
        g_signal_connect(server, "request-started", G_CALLBACK(on_request_started), impl.get());
    impl->read_handler =
        g_signal_connect(server, "request-read", G_CALLBACK(on_request_read), impl.get());
    impl->watch_accepts();
    return std::unique_ptr<MediaListener>(new MediaListener(std::move(impl)));
}

int MediaListener::port() const {
    return impl_->port;
}

std::size_t MediaListener::connections() const {
    return impl_->connections.size();
}

std::string_view raw_request_path(SoupServerMessage* message) {
    auto* tag = static_cast<MessageTag*>(g_object_get_data(G_OBJECT(message), kTagKey));
    return tag != nullptr ? std::string_view(tag->path) : std::string_view();
}

} // namespace qc::shell
