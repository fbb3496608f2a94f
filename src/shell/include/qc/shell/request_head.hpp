#pragma once
// The media listener's rules for a request head, on the bytes a client has sent so far: when
// the head is whole, whether it is refused for declaring a body, and the path of its target.
// Pure functions of the bytes, so that they can be tested and fuzzed without a socket.

#include <optional>
#include <string>
#include <string_view>

namespace qc::shell {

// The head in `bytes`, from its request line to the empty line that ends it, once it is whole;
// nothing while it is not. Empty lines before the request line are skipped, as servers do.
std::optional<std::string_view> whole_request_head(std::string_view bytes);

// The status a request is refused with when its head declares a body; nothing when it declares
// none. Media requests carry none, and one handed over with a body would keep its connection's
// slot until the body came or its deadline passed: 413 when where the body ends can be told,
// 400 when it cannot.
std::optional<unsigned> request_body_refusal(std::string_view head);

// The path of the request line's target: origin form "/path?query", or absolute form
// "http://host/path?query"; anything else has none (empty). Taken as sent, without decoding.
std::string request_target_path(std::string_view head);

} // namespace qc::shell
