#pragma once
// Answers to the player's media requests: which source a request path names, and the answer
// to one request (HEAD, or GET with at most one byte range) read from that source.

#include <cstdint>
#include <string_view>

#include "qc/backend/backend.hpp"
#include "qc/backend/playback_source.hpp"

namespace qc::backend {

// No answer carries more body than this; a player that needs more asks again with a Range.
inline constexpr std::uint64_t kMaxMediaBody = 4 * 1024 * 1024;

// The playback key a request path names: the path without its query, every leading "/"
// removed, not percent-decoded ("///movie-1?t=5" names "movie-1").
std::string_view media_key_of(std::string_view path);

// The answer to one request for `source`: HEAD 200 with the size; GET 200 or 206 with at most
// kMaxMediaBody bytes; 416 for a Range that is not exactly one non-empty satisfiable range; 405
// for any other method; 500 when the file cannot be read.
MediaResponse serve_media_request(const MediaRequest& request, const PlaybackSource& source);

// The answer for a path that names no source.
MediaResponse media_not_found();

} // namespace qc::backend
