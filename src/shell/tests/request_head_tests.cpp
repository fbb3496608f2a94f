/*
 * These tests pin how an HTTP request's head is recognised, when its declared body is refused, and
 * which path its target names. Each test walks a table of inputs and expected answers and passes
 * every row to one function. The functions are tried separately: the later two get hand-written
 * heads rather than the output of whole_request_head. Rows are independent, so a new case is one
 * more line.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qc/shell/request_head.hpp"

using qc::shell::request_body_refusal;
using qc::shell::request_target_path;
using qc::shell::whole_request_head;

// The returned head keeps the last line's terminator but drops the empty line after it. A bare LF
// ends a line as well as CRLF does. In "\r\r\n" the first CR belongs to the line's text, so that
// line is not an empty one.
TEST(RequestHead, IsWholeOnlyOnceAnEmptyLineEndsIt) {
    struct Case {
        std::string bytes;
        std::optional<std::string> head;
    };
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\n"},
        {"GET / HTTP/1.1\n\n", "GET / HTTP/1.1\n"},
        {"GET / HTTP/1.1\r\n\nrest", "GET / HTTP/1.1\r\n"},
        // Empty lines before the request line are skipped.
        {"\r\n\nGET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n"},
        // What follows the head (a body, a second request) is not part of it.
        {"GET / HTTP/1.1\r\n\r\nGET /x HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n"},
        {"", std::nullopt},
        {"\r\n\r\n\n", std::nullopt},
        {"GET / HTTP/1.1\r\nHost: a\r\n", std::nullopt},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r", std::nullopt},
        {"GET / HTTP/1.1\r\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // Prints the row with CR and LF escaped, since rows may differ in nothing else.
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const auto head = whole_request_head(c.bytes);
        EXPECT_EQ(head ? std::optional<std::string>(*head) : std::nullopt, c.head);
    }
}

// Lengths are compared by value: 05 and 5 agree and give 413, while 5 and 6 conflict and give 400.
// A number too long for 64 bits is still a length, hence 413. Chunked must be the last coding, in
// any letter case, and a malformed length beside it still gives 400. Folding is tolerated on Host
// but not on the two body headers.
TEST(RequestHead, AnyDeclaredBodyIsRefusedWith413OrWith400WhenItsEndCannotBeTold) {
    const std::vector<std::pair<std::string, std::optional<unsigned>>> cases = {
        {"Host: a\r\n", std::nullopt},
        {"Content-Length: 0\r\n", std::nullopt},
        {"Content-Length: 0\r\nContent-Length: 000\r\n", std::nullopt},
        {"Host: a\r\n folded\r\nContent-Length: 0\r\n", std::nullopt},
        {"X-Content-Length: 5\r\nContent-Length 5\r\n", std::nullopt},
        {"Content-Length: 5\r\n", 413},
        {"content-length:\t5 \r\n", 413},
        {"Content-Length: 05\r\nContent-Length: 5\r\n", 413},
        {"Content-Length: 99999999999999999999999999\r\n", 413},
        {"Transfer-Encoding: chunked\n", 413},
        {"Transfer-Encoding: gzip ,CHUNKED\r\n", 413},
        {"Content-Length: 0\r\nTransfer-Encoding: chunked\r\n", 413},
        {"Transfer-Encoding: chunked, gzip\r\n", 400},
        {"Transfer-Encoding:\r\n", 400},
        {"Transfer-Encoding: chunked\r\nContent-Length: x\r\n", 400},
        {"Content-Length:\r\n", 400},
        {"Content-Length: +5\r\n", 400},
        {"Content-Length: 5\r\nContent-Length: 6\r\n", 400},
        {"Content-Length\t: 5\r\n", 400},
        {"Content-Length: 0\r\n\t5\r\n", 400},
        {"Transfer-Encoding: gzip\r\n chunked\r\n", 400},
    };
    for (const auto& [fields, status] : cases) {
        SCOPED_TRACE(testing::PrintToString(fields));
        EXPECT_EQ(request_body_refusal("GET /m HTTP/1.1\r\n" + fields), status);
    }
    // The request line is no header, whatever it holds.
    EXPECT_EQ(request_body_refusal("GET /Content-Length:5 HTTP/1.1\r\n"), std::nullopt);
}

TEST(RequestHead, TheTargetsPathIsTakenAsSentFromTheOriginOrTheAbsoluteForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"GET /k/movie-1 HTTP/1.1\r\nHost: a\r\n", "/k/movie-1"},
        {"GET /k/movie-1?t=5&u HTTP/1.1\r\n", "/k/movie-1"},
        {"GET /%2e%2e/x%2Fy HTTP/1.1\r\n", "/%2e%2e/x%2Fy"},
        {"GET //x/../y HTTP/1.1\r\n", "//x/../y"},
        {"GET /a://b HTTP/1.1\r\n", "/a://b"},
        {"GET /no-version\r\n", "/no-version"},
        {"GET http://127.0.0.1:8080/k/movie-1?t HTTP/1.1\r\n", "/k/movie-1"},
        {"GET http://127.0.0.1:8080 HTTP/1.1\r\n", "/"},
        {"GET http://127.0.0.1:8080?t=5 HTTP/1.1\r\n", "/"},
        // Forms without a path.
        {"OPTIONS * HTTP/1.1\r\n", ""},
        {"CONNECT 127.0.0.1:443 HTTP/1.1\r\n", ""},
        {"GET k/movie-1 HTTP/1.1\r\n", ""},
        {"GET\r\n/k/movie-1 HTTP/1.1\r\n", ""},
        {"", ""},
    };
    for (const auto& [head, path] : cases) {
        SCOPED_TRACE(testing::PrintToString(head));
        EXPECT_EQ(request_target_path(head), path);
    }
}
