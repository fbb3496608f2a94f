// The loopback media server: the page's player cannot read a custom scheme, so the
// media answers come over HTTP on 127.0.0.1, behind a per-run secret path segment
// and an exact Host check. Everything else answers 404.

#include <sys/random.h>

#include <cstdio>
#include <strings.h>

#include "shell_impl.hpp"

namespace qc::shell {

namespace {

// One request waiting for its answer; the message may finish (client gone) first.
struct Exchange {
    SoupServerMessage* message;
    bool in_handler = true;
    bool answered = false;
    bool finished = false;
    bool head = false;
};

void answer_not_found(SoupServerMessage* message) {
    soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
}

void apply_response(const std::shared_ptr<Exchange>& ex, MediaResponse response) {
    if (ex->answered) {
        return;
    }
    ex->answered = true;
    if (!ex->finished) {
        SoupServerMessage* msg = ex->message;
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
            soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                                     response.body.data(), response.body.size());
        }
        if (!ex->in_handler) {
            soup_server_message_unpause(msg);
        }
    }
    if (!ex->in_handler) {
        g_object_unref(ex->message);
    }
}

void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<Shell::Impl*>(data);
    SoupMessageHeaders* request_headers = soup_server_message_get_request_headers(msg);
    const char* host = soup_message_headers_get_one(request_headers, "Host");
    std::string_view p = path != nullptr ? path : "";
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
    ex->message = msg;
    ex->head = request.method == "HEAD";
    g_signal_connect_data(
        msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer d) {
            (*static_cast<std::shared_ptr<Exchange>*>(d))->finished = true;
        }),
        new std::shared_ptr<Exchange>(ex),
        +[](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<Exchange>*>(d); },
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
    media_server = soup_server_new("server-header", nullptr, nullptr);
    soup_server_add_handler(media_server, nullptr, on_request, this, nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(media_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        std::string text = "the media server could not listen: " + std::string(error->message);
        g_error_free(error);
        return qc::unexpected(std::move(text));
    }
    GSList* uris = soup_server_get_uris(media_server);
    int port = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (port <= 0) {
        return qc::unexpected(std::string("the media server has no port"));
    }
    media_secret = random_secret();
    media_host = "127.0.0.1:" + std::to_string(port);
    media_base = "http://" + media_host + "/" + media_secret + "/";
    return {};
}

} // namespace qc::shell
