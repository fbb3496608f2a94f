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
#include "qc/page_bridge.hpp"

namespace qc::backend {

// A command's answer and a media request with its answer, as the shell passes them
// (qc/page_bridge.hpp).
using qc::CommandAnswer;
using qc::CommandCompletion;
using qc::MediaPieces;
using qc::MediaRequest;
using qc::MediaResponder;
using qc::MediaResponse;

enum class Dispatch { Handled, NotFound };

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
    // a matched request is answered from the media pool. A full 4 MiB piece answering a GET of
    // the whole file or of "bytes=N-" carries `more`, the rest of the file in pieces of at most
    // 4 MiB: they read the file the first answer came from even after another movie was
    // opened, and answer 404 once the back end is closing.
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
