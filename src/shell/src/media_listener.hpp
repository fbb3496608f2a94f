#pragma once
// The media server's listening socket and connections. We accept them ourselves rather than
// let the server library do it: it listens with a backlog of 10, keeps a connection that
// never sends anything open for good, and stops accepting for good after one failed accept
// (out of descriptors, say). Here a connection is watched until its request header is whole,
// its request-target is noted as sent, and only then is it handed to the SoupServer, which
// answers one request on it and closes it. A request whose header declares a body (media
// requests carry none) is answered with an error here and closed at once, so that its
// connection never waits on a body that may never come.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <libsoup/soup.h>

#include "qc/expected.hpp"

namespace qc::shell {

struct ListenerLimits {
    // A connection whose request has not been read whole this long after it was accepted
    // is closed.
    std::chrono::milliseconds request_deadline{5000};
    // Connections open at once. Past it the oldest that is still sending its header is
    // closed to make room; when every one has sent its request, new ones wait in the
    // backlog.
    std::size_t max_connections = 256;
};

class MediaListener {
public:
    // Listens on 127.0.0.1 at a free port and hands what it accepts to `server`.
    static qc::expected<std::unique_ptr<MediaListener>, std::string> start(SoupServer* server,
                                                                           ListenerLimits limits);
    ~MediaListener();
    MediaListener(const MediaListener&) = delete;
    MediaListener& operator=(const MediaListener&) = delete;

    int port() const;
    // Connections accepted and not yet closed.
    std::size_t connections() const;

    struct Impl;

private:
    explicit MediaListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The path of `message`'s request-target exactly as its client sent it: no percent-decoding,
// no dot segments removed, without the query. Empty for a message that did not come through
// a MediaListener, or whose request line could not be read.
std::string_view raw_request_path(SoupServerMessage* message);

} // namespace qc::shell
