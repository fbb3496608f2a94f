#pragma once
// What crosses between the web-view shell and the parts that answer its page (the back end and
// the updater): a command's answer, and a request to the loopback media server with its answer.
// Plain types, so that the back end needs no GUI toolkit and the shell knows nothing of movies.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qc {

// The answer to one command: the JSON text of the value (ok), or the error text.
struct CommandAnswer {
    bool ok = false;
    std::string text;
};
// Called exactly once per handled command, from any thread.
using CommandCompletion = std::function<void(CommandAnswer)>;

// One media request as the loopback server received it, the server's own secret and Host
// checks already passed.
struct MediaRequest {
    std::string method; // "GET", "HEAD", ...
    std::string path;   // the path after the secret, e.g. "/movie-1" (still URL-encoded)
    std::optional<std::string> range; // the Range header, when present
};
struct MediaResponse;
// Called exactly once per request, from any thread.
using MediaResponder = std::function<void(MediaResponse)>;
// Answers the piece of the same file that starts at byte `offset` as a "bytes=N-" request would
// be answered (206 with its Content-Range), through the responder, once, from any thread.
using MediaPieces = std::function<void(std::uint64_t offset, MediaResponder)>;
struct MediaResponse {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // On the first piece of a file whose answer the server may stream (a GET of the whole file
    // or of "bytes=N-"): where the server asks for the rest. Kept until that answer ends.
    MediaPieces more;
};

} // namespace qc
