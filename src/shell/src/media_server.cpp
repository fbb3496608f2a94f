// The loopback media server: the page's player cannot read a custom scheme, so the
// media answers come over HTTP on 127.0.0.1, behind a per-run secret path segment
// and an exact Host check. Everything else answers 404. The back end answers at most
// one piece of a file per request; a client asking for a whole file, or for all of it
// from some byte on, gets that streamed from consecutive pieces.

#include <sys/random.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <strings.h>

#include "shell_impl.hpp"

namespace qc::shell {

namespace {

// One request waiting for its answer, and for a streamed answer its progress.
// Only the main thread touches it; the message may finish (client gone) first.
struct Exchange {
    Shell::Impl* shell = nullptr;
    SoupServerMessage* message = nullptr;
    bool head = false;
    bool ranged = false;                    // the client asked for a byte range
    std::optional<std::uint64_t> open_from; // ...from this byte to the end ("bytes=N-")
    bool in_handler = true;
    bool answered = false;
    bool finished = false;
    bool held = false; // we hold a reference to `message`

    // A whole file streamed as consecutive pieces of the file the first piece came from.
    // libsoup's writer pauses the message by itself whenever it has written all the body it
    // has; here every piece appended is followed by an unpause, and nothing else pauses or
    // unpauses a streamed message.
    MediaPieces more;
    std::uint64_t size = 0;
    std::uint64_t next = 0; // the first byte not yet asked for
    bool fetching = false;
    int unwritten = 0;  // pieces in the body not yet all written
    bool ended = false; // a piece failed: no more are asked for
};
using ExchangePtr = std::shared_ptr<Exchange>;

// Pieces in the body or on their way: one being written while the next is read.
constexpr int kPiecesInFlight = 2;

struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t total = 0;
};

// "bytes FIRST-LAST/TOTAL" with plain decimal numbers.
std::optional<ContentRange> parse_content_range(std::string_view text) {
    if (!text.starts_with("bytes ")) {
        return std::nullopt;
    }
    text.remove_prefix(6);
    auto number = [&text](char end) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        std::size_t used = static_cast<std::size_t>(ptr - text.data());
        if (ec != std::errc() || used == 0 ||
            (end != '\0' ? used >= text.size() || text[used] != end : used != text.size())) {
            return std::nullopt;
        }
        text.remove_prefix(end != '\0' ? used + 1 : used);
        return value;
    };
    auto first = number('-');
    auto last = first ? number('/') : std::nullopt;
    auto total = last ? number('\0') : std::nullopt;
    if (!total || *first > *last || *last >= *total) {
        return std::nullopt;
    }
    return ContentRange{*first, *last, *total};
}

// N of a Range "bytes=N-".
std::optional<std::uint64_t> open_range_start(std::string_view text) {
    if (!text.starts_with("bytes=") || !text.ends_with('-')) {
        return std::nullopt;
    }
    text = text.substr(6, text.size() - 7);
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || text.empty() || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

const std::string* header_of(const MediaResponse& response, const char* name) {
    for (const auto& [n, value] : response.headers) {
        if (strcasecmp(n.c_str(), name) == 0) {
            return &value;
        }
    }
    return nullptr;
}

// The range a 206 answer carries, when its body is exactly that range.
std::optional<ContentRange> piece_range(const MediaResponse& response) {
    if (response.status != 206) {
        return std::nullopt;
    }
    const std::string* header = header_of(response, "Content-Range");
    auto range = header != nullptr ? parse_content_range(*header) : std::nullopt;
    if (!range || response.body.size() != range->last - range->first + 1) {
        return std::nullopt;
    }
    return range;
}

void answer_not_found(SoupServerMessage* message) {
    soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
}

void release(Exchange& ex) {
    if (ex.held) {
        ex.held = false;
        g_object_unref(ex.message);
    }
}

// Hands a piece to libsoup without copying it.
void append_piece(SoupServerMessage* msg, std::string piece) {
    auto* owned = new std::string(std::move(piece));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
    g_bytes_unref(bytes);
}

// After a piece went into the body: a writer that had run out of body goes on; one still
// writing is not disturbed.
void resume(const Exchange& ex) {
    if (!ex.finished && !ex.in_handler) {
        soup_server_message_unpause(ex.message);
    }
}

void fetch_more(const ExchangePtr& ex);

// A following piece failed: the client has been promised the whole size, so the
// connection ends after what was sent (the client sees a short body), rather than
// carrying wrong bytes.
void end_stream(const ExchangePtr& ex) {
    // `more` stays: a refused piece may be answered from inside it.
    ex->ended = true;
    SoupServerMessage* msg = ex->message;
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection",
                                 "close");
    soup_message_body_complete(soup_server_message_get_response_body(msg));
    resume(*ex);
}

void on_piece(const ExchangePtr& ex, MediaResponse response) {
    ex->fetching = false;
    if (ex->finished || ex->ended) {
        return;
    }
    auto range = piece_range(response);
    if (!range || range->first != ex->next || range->total != ex->size) {
        end_stream(ex);
        return;
    }
    ex->next = range->last + 1;
    ++ex->unwritten;
    append_piece(ex->message, std::move(response.body));
    resume(*ex);
    fetch_more(ex);
}

void fetch_more(const ExchangePtr& ex) {
    if (ex->finished || ex->ended || ex->fetching || ex->next >= ex->size ||
        ex->unwritten >= kPiecesInFlight) {
        return;
    }
    ex->fetching = true;
    Shell::Impl* shell = ex->shell;
    ex->more(ex->next, [shell, ex](MediaResponse response) {
        shell->on_main(
            [ex, response = std::move(response)]() mutable { on_piece(ex, std::move(response)); });
    });
}

// The client asked for the whole file, or for all of it from one byte on, and the back
// end gave the first piece of that: answer 200 with the whole size (or 206 with the
// range to the end) and ask for the following pieces as the earlier ones are written.
// WebKit's media loader takes the end of the answer it gets for the end of the file.
void start_stream(const ExchangePtr& ex, MediaResponse response, const ContentRange& first) {
    SoupServerMessage* msg = ex->message;
    if (!ex->held) {
        g_object_ref(msg);
        ex->held = true;
    }
    ex->more = std::move(response.more);
    ex->size = first.total;
    ex->next = first.last + 1;
    soup_server_message_set_status(msg, ex->ranged ? SOUP_STATUS_PARTIAL_CONTENT : SOUP_STATUS_OK,
                                   nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : response.headers) {
        if (strcasecmp(name.c_str(), "Content-Length") != 0 &&
            strcasecmp(name.c_str(), "Content-Range") != 0) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
    }
    if (ex->ranged) {
        soup_message_headers_set_content_range(headers, static_cast<goffset>(first.first),
                                               static_cast<goffset>(first.total - 1),
                                               static_cast<goffset>(first.total));
    }
    soup_message_headers_set_content_length(headers,
                                            static_cast<goffset>(first.total - first.first));
    // Written pieces are dropped from the body rather than kept.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    g_signal_connect_data(
        msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer d) {
            const ExchangePtr& ex = *static_cast<ExchangePtr*>(d);
            --ex->unwritten;
            fetch_more(ex);
        }),
        new ExchangePtr(ex), +[](gpointer d, GClosure*) { delete static_cast<ExchangePtr*>(d); },
        G_CONNECT_DEFAULT);
    ex->unwritten = 1;
    append_piece(msg, std::move(response.body));
    resume(*ex);
    fetch_more(ex);
}

void apply_response(const ExchangePtr& ex, MediaResponse response) {
    if (ex->answered) {
        return;
    }
    ex->answered = true;
    if (ex->finished) {
        release(*ex);
        return;
    }
    SoupServerMessage* msg = ex->message;
    if (!ex->head && (!ex->ranged || ex->open_from) && response.more) {
        auto range = piece_range(response);
        if (range && range->first == ex->open_from.value_or(0) && range->last + 1 < range->total) {
            start_stream(ex, std::move(response), *range);
            return;
        }
    }
    soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    std::optional<goffset> length;
    for (const auto& [name, value] : response.headers) {
        if (strcasecmp(name.c_str(), "Content-Length") == 0) {
            length = std::strtoll(value.c_str(), nullptr, 10);
            continue; // the server writes it from the body, or below for HEAD
        }
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    if (ex->head && length) {
        soup_message_headers_set_content_length(headers, *length);
    } else if (!response.body.empty()) {
        append_piece(msg, std::move(response.body));
    }
    if (!ex->in_handler) {
        soup_server_message_unpause(msg);
    }
    release(*ex);
}

void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
    auto* self = static_cast<Shell::Impl*>(data);
    SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(msg);
    const char* host = soup_message_headers_get_one(request_headers, "Host");
    // The path as the client sent it: the server library's own is decoded and normalised.
    std::string_view p = raw_request_path(msg);
    std::string prefix = "/" + self->media_secret + "/";
    if (host == nullptr || self->media_host != host || !p.starts_with(prefix) ||
        !self->media_handler) {
        answer_not_found(msg);
        return;
    }
    MediaRequest request;
    request.method = soup_server_message_get_method(msg);
    request.path = std::string(p.substr(prefix.size() - 1));
    if (const char* range = soup_message_headers_get_one(request_headers, "Range")) {
        request.range = range;
    }
    auto ex = std::make_shared<Exchange>();
    ex->shell = self;
    ex->message = msg;
    ex->head = request.method == "HEAD";
    ex->ranged = request.range.has_value();
    if (request.range) {
        ex->open_from = open_range_start(*request.range);
    }
    g_signal_connect_data(
        msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer d) {
            Exchange& ex = **static_cast<ExchangePtr*>(d);
            ex.finished = true;
            ex.more = nullptr; // lets the file go
            release(ex);
        }),
        new ExchangePtr(ex), +[](gpointer d, GClosure*) { delete static_cast<ExchangePtr*>(d); },
        G_CONNECT_DEFAULT);
    self->media_handler(std::move(request), [self, ex](MediaResponse response) {
        self->on_main([ex, response = std::move(response)]() mutable {
            apply_response(ex, std::move(response));
        });
    });
    ex->in_handler = false;
    if (!ex->answered) {
        // Answered later, from another thread, through the main loop.
        g_object_ref(msg);
        ex->held = true;
        soup_server_message_pause(msg);
    }
}

std::string random_secret() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        }
    }
    std::string hex;
    char buf[3];
    for (unsigned char b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

} // namespace

qc::expected<void, std::string> Shell::Impl::start_media_server() {
    media_server = soup_server_new("server-header", nullptr, "raw-paths", TRUE, nullptr);
    soup_server_add_handler(media_server, nullptr, on_request, this, nullptr);
    auto listener = MediaListener::start(media_server, media_limits);
    if (!listener) {
        return qc::unexpected(listener.error());
    }
    media_listener = std::move(*listener);
    int port = media_listener->port();
    media_secret = random_secret();
    media_host = "127.0.0.1:" + std::to_string(port);
    media_base = "http://" + media_host + "/" + media_secret + "/";
    return {};
}

} // namespace qc::shell
