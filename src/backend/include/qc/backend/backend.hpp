#pragma once
// The desktop back end: one session, the program's ten commands and the media
// answers behind the loopback media server. No GUI toolkit here; the desktop
// is reached through Desktop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qc/backend/desktop.hpp"

namespace qc::backend {

// The answer to one command: the JSON text of the value (ok), or the error text.
struct CommandAnswer {
    bool ok = false;
    std::string text;
};
// Called exactly once per handled command, from any thread.
using CommandCompletion = std::function<void(CommandAnswer)>;

enum class Dispatch { Handled, NotFound };

// One media request as the loopback server received it, the server's own
// secret and Host checks already passed.
struct MediaRequest {
    std::string method; // "GET", "HEAD", ...
    std::string path;   // the path after the secret, e.g. "/movie-1" (still URL-encoded)
    std::optional<std::string> range; // the Range header, when present
};
struct MediaResponse;
// Called exactly once per request, from any thread.
using MediaResponder = std::function<void(MediaResponse)>;
// Answers the piece of the same file that starts at byte `offset` (at most 4 MiB, as for a
// "bytes=N-" request) through the responder, once, from any thread. It reads the file the
// first answer came from even after another movie was opened, and answers 404 once the back
// end is closing.
using MediaPieces = std::function<void(std::uint64_t offset, MediaResponder)>;
struct MediaResponse {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Set on a full 4 MiB piece answering a GET of the whole file or of "bytes=N-": the rest
    // of the file, for a server that streams it.
    MediaPieces more;
};

class Backend {
public:
    explicit Backend(Desktop& desktop);
    ~Backend(); // waits for running tasks to end
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // One of the ten commands by exact name, its arguments as a JSON object
    // text. NotFound leaves the call (and its completion) to the shell.
    Dispatch dispatch_command(std::string_view name, std::string_view args_json,
                              CommandCompletion done);

    // Routes at once on the calling thread (404 without a matching source);
    // a matched request is answered from the media pool.
    void route_media_request(MediaRequest request, MediaResponder respond);

    // Waits until every command and media request handled so far has answered and its task
    // has ended.
    void wait_until_idle();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The FFmpeg installation guide on the maker's site.
std::string ffmpeg_install_guide_url();

// The end of a run: kills the FFmpeg children still running, waits for them, then deletes the
// temporary files still held (the session's playback copy, or one being made). The program calls
// it when its loop has ended, right before it exits without destroying anything. FFmpeg goes
// first: it could otherwise create its output again after the deletion.
void end_of_run() noexcept;

} // namespace qc::backend
