/*
 * Answers one media request from a playback source: HEAD with the size, GET with at most
 * kMaxMediaBody bytes, other methods with 405. A range picks where the piece starts, and the same
 * cap applies to it. Failures come back as a status, without a body.
 */
#include "qc/backend/media.hpp"

#include <algorithm>
#include <string>

#include "qc/backend/http_range.hpp"

namespace qc::backend {
namespace {

MediaResponse bare(int status) {
    MediaResponse response;
    response.status = status;
    return response;
}

} // namespace

std::string_view media_key_of(std::string_view path) {
    // Cuts the query and fragment before the slashes: "/a?x#y" becomes "a". With neither present,
    // find_first_of gives npos and the whole path stays.
    path = path.substr(0, path.find_first_of("?#"));
    while (path.starts_with('/'))
        path.remove_prefix(1);
    return path;
}

MediaResponse media_not_found() {
    return bare(404);
}

MediaResponse serve_media_request(const MediaRequest& request, const PlaybackSource& source) {
    MediaResponse response;
    response.headers = {{"Accept-Ranges", "bytes"},
                        {"Cache-Control", "no-store"},
                        {"Content-Type", source.mime_type()}};
    const std::uint64_t size = source.size();
    if (request.method == "HEAD") {
        response.status = 200;
        response.headers.emplace_back("Content-Length", std::to_string(size));
        return response;
    }
    if (request.method != "GET")
        return bare(405);

    std::uint64_t start = 0;
    std::uint64_t length = std::min(size, kMaxMediaBody);
    // A file over the cap is answered with 206 and its first piece even when no range was asked
    // for, so that the Content-Range tells the client there is more.
    bool partial = size > kMaxMediaBody;
    if (request.range) {
        const auto ranges = parse_http_range(*request.range, size);
        // Several ranges are refused as well, since the answer holds one piece. The zero length
        // comes from a suffix range on an empty file; it would make the last position below wrap.
        if (!ranges || ranges->size() != 1 || ranges->front().length == 0) {
            response.status = 416;
            response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
            return response;
        }
        start = ranges->front().start;
        length = std::min(ranges->front().length, kMaxMediaBody);
        partial = true;
    }

    // Read straight into the body, without filling it first.
    bool read = false;
    response.body.resize_and_overwrite(static_cast<std::size_t>(length),
                                       [&](char* data, std::size_t count) {
                                           read = source.read_at(start, {data, count}).has_value();
                                           // The full count is returned even after a failed read;
                                           // the body is then discarded by the check below.
                                           return count;
                                       });
    if (!read)
        return bare(500);
    response.headers.emplace_back("Content-Length", std::to_string(length));
    // length is at least 1 here, so the last position is valid: start 990 and length 10 of 1000
    // gives "bytes 990-999/1000".
    if (partial) {
        response.status = 206;
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                           std::to_string(start + length - 1) +
                                                           "/" + std::to_string(size));
    } else {
        response.status = 200;
    }
    return response;
}

} // namespace qc::backend
