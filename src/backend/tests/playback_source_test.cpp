/*
 * Checks how a movie file is opened, watched for change and served in answer to media requests,
 * using real files in a temporary folder. A source is opened from a path and then keeps its own
 * descriptor, size and MIME type; the unchanged check compares it with what the path leads to now,
 * and the serving tests hand it straight to the request function. File contents follow a fixed
 * pattern, so a body can be checked against its offset alone.
 */
#include "qc/backend/media.hpp"
#include "qc/backend/playback_source.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "qc_test/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qc::backend;

// A file whose byte i is i mod 251, so any slice tells where it came from.
fs::path patterned_file(const fs::path& path, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 251);
    // Opening truncates an existing file instead of making a new one, so writing to the same path
    // again keeps the file's identity. The unchanged check's first rewrite depends on this.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Computes the pattern from the offset without reading the file. A slice from 4990 begins with
// 4990 mod 251 = 221. As 251 is not a power of two, a slice shifted by a block such as 4096 bytes
// would not match.
std::string expected_slice(std::uint64_t start, std::uint64_t length) {
    std::string bytes(length, '\0');
    for (std::uint64_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((start + i) % 251);
    return bytes;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

MediaResponse serve(const PlaybackSource& source, std::string method,
                    std::optional<std::string> range = std::nullopt) {
    return serve_media_request({std::move(method), "/movie-1", std::move(range)}, source);
}

TEST(PlaybackSource, OpensRegularFilesAndFollowsLinks) {
    qc_test::TempDir dir;
    const auto file = patterned_file(dir / "clip.mov", 1000);
    fs::create_symlink(file, dir / "link.mp4");
    // The MIME type follows the name that was asked for, not the link's target: link.mp4 leads to
    // clip.mov and still answers video/mp4.
    for (const auto& [path, mime] :
         {std::pair{file, "video/quicktime"}, std::pair{dir / "link.mp4", "video/mp4"}}) {
        const auto source = open_playback_source(path);
        ASSERT_TRUE(source.has_value()) << source.error();
        EXPECT_EQ((*source)->size(), 1000u);
        EXPECT_EQ((*source)->mime_type(), mime);
        EXPECT_TRUE((*source)->last_write().has_value());
    }
}

// A plain open of a FIFO for reading waits for a writer, and none ever comes here, so an open that
// blocks would hang this test instead of failing it.
TEST(PlaybackSource, RefusesEverythingButRegularFilesWithoutBlocking) {
    qc_test::TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo.mov").c_str(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "socket.mov").string();
    // The path must be strictly shorter than sun_path: the zeroed address then supplies the
    // terminating null that copy() does not write.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    socket_path.copy(address.sun_path, socket_path.size());
    // Binding is what creates the socket's file in the folder; nothing needs to listen on it.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink(dir.path(), dir / "dirlink.mov");
    for (const fs::path& path : {dir.path(), dir / "fifo.mov", dir / "socket.mov",
                                 fs::path("/dev/null"), dir / "dirlink.mov"}) {
        SCOPED_TRACE(path);
        const auto source = open_playback_source(path);
        ASSERT_FALSE(source.has_value());
        EXPECT_EQ(source.error(), kRegularFileRequired);
    }
    close(sock);
    // A path that leads nowhere gives the system's own error text, not the regular-file message.
    const auto missing = open_playback_source(dir / "missing.mov");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(PlaybackSource, MimeTypeComesFromTheExtension) {
    // The last extension decides, in upper or lower case. Below, ".mov" has no extension, since
    // its only dot comes first, and "clip.mov.mp4" ends in mp4, so both fall to the video/mp4
    // default.
    for (const char* name : {"clip.mov", "clip.MOV", "clip.Mov", "/x.y/a.mov"})
        EXPECT_EQ(playback_mime_type(name), "video/quicktime") << name;
    for (const char* name : {"clip.mp4", "clip.m4v", "clip", ".mov", "clip.mov.mp4", "mov"})
        EXPECT_EQ(playback_mime_type(name), "video/mp4") << name;
}

TEST(UnchangedCheck, SeesReplacementGrowthAndNewTimes) {
    qc_test::TempDir dir;
    const auto path = patterned_file(dir / "movie.mov", 5000);
    const auto source = open_playback_source(path);
    ASSERT_TRUE(source.has_value());
    EXPECT_TRUE(check_movie_unchanged(**source, path).has_value());

    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // Puts back the access and modification times only. The change time cannot be set this way, so
    // the check must accept a file whose change time has moved on. A failed ASSERT in here leaves
    // just the lambda, and the test carries on.
    const auto restore_time = [&] {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    // Rewritten in place, same size, old time restored: still the same movie.
    patterned_file(path, 5000);
    restore_time();
    EXPECT_TRUE(check_movie_unchanged(**source, path).has_value());

    const auto expect_changed = [&](const char* what) {
        const auto checked = check_movie_unchanged(**source, path);
        ASSERT_FALSE(checked.has_value()) << what;
        EXPECT_EQ(checked.error(), kMovieChanged) << what;
    };
    { // touched
        timespec times[2] = {before.st_atim, before.st_mtim};
        // One nanosecond is enough to count as touched. The remainder keeps the value below a full
        // second, as utimensat requires: 999999999 becomes 0, which still differs.
        times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        expect_changed("touched");
        restore_time();
    }
    { // grown
        std::ofstream(path, std::ios::binary | std::ios::app) << 'x';
        // With the old time back, the size of 5001 is the only difference left to find.
        restore_time();
        expect_changed("grown");
        fs::resize_file(path, 5000);
        // Shrinking the file sets a new modification time too, so size and time must both be put
        // back before the file passes again. The next case then starts from an unchanged movie.
        restore_time();
        EXPECT_TRUE(check_movie_unchanged(**source, path).has_value());
    }
    { // replaced by another file of the same name, size and time
        patterned_file(dir / "other.mov", 5000);
        const timespec times[2] = {before.st_atim, before.st_mtim};
        // Name, size and time now all match, which leaves the file's identity as the only
        // difference. The old file still exists at this point, so the two cannot share an inode
        // number.
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / "other.mov").c_str(), times, 0), 0);
        fs::rename(dir / "other.mov", path);
        expect_changed("replaced");
    }
    fs::remove(path);
    // A path that no longer exists is reported as a changed movie, not with the system's error
    // text.
    expect_changed("deleted");
    // The source itself still reads through the descriptor it opened.
    std::string bytes(10, '\0');
    ASSERT_TRUE((*source)->read_at(4990, bytes).has_value());
    EXPECT_EQ(bytes, expected_slice(4990, 10));
}

TEST(MediaServing, AnswersGetsWithAndWithoutRanges) {
    qc_test::TempDir dir;
    const auto small = *open_playback_source(patterned_file(dir / "small.mov", 3'000'000));
    const auto large = *open_playback_source(patterned_file(dir / "large.mp4", 10'485'760));
    struct Case {
        const PlaybackSource* source;
        std::optional<std::string> range;
        int status;
        std::uint64_t start, length;
        std::optional<std::string> content_range;
    };
    // One answer carries at most 4194304 bytes. The small file fits and comes whole with 200; the
    // large one gets 206 and its first part even when no range was asked for. Content-Range names
    // the last byte, not the end, hence 4194303. The suffix of 10 starts at 10485760 - 10 =
    // 10485750.
    const Case cases[] = {
        {small.get(), std::nullopt, 200, 0, 3'000'000, std::nullopt},
        {large.get(), std::nullopt, 206, 0, 4'194'304, "bytes 0-4194303/10485760"},
        {small.get(), "bytes=100-199", 206, 100, 100, "bytes 100-199/3000000"},
        {large.get(), "bytes=0-", 206, 0, 4'194'304, "bytes 0-4194303/10485760"},
        {large.get(), "bytes=-10", 206, 10'485'750, 10, "bytes 10485750-10485759/10485760"},
        {small.get(), "bytes=2999990-5000000", 206, 2'999'990, 10, "bytes 2999990-2999999/3000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range.value_or("no range"));
        const auto response = serve(*c.source, "GET", c.range);
        EXPECT_EQ(response.status, c.status);
        // Headers are compared as a list, so their order counts, and Content-Range comes last when
        // there is one.
        Headers headers = {{"Accept-Ranges", "bytes"},
                           {"Cache-Control", "no-store"},
                           {"Content-Type", c.source->mime_type()},
                           {"Content-Length", std::to_string(c.length)}};
        if (c.content_range)
            headers.emplace_back("Content-Range", *c.content_range);
        EXPECT_EQ(response.headers, headers);
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of body.
        EXPECT_TRUE(response.body == expected_slice(c.start, c.length));
    }
}

TEST(MediaServing, RefusesRangesMethodsAndReadsThatFail) {
    qc_test::TempDir dir;
    const auto path = patterned_file(dir / "clip.mov", 1000);
    const auto source = *open_playback_source(path);
    const Headers refused = {{"Accept-Ranges", "bytes"},
                             {"Cache-Control", "no-store"},
                             {"Content-Type", "video/quicktime"},
                             {"Content-Range", "bytes */1000"}};
    // Two ranges are refused here although the parser accepts such a list, since one answer holds
    // one range. An empty header also gets 416, unlike a missing one, which is served as a request
    // without a range.
    for (const char* range :
         {"bytes=0-1,5-6", "bytes=1000-", "bytes=5000-", "", "bytes=", "garbage", "bytes=5-1"}) {
        SCOPED_TRACE(range);
        const auto response = serve(*source, "GET", range);
        EXPECT_EQ(response.status, 416);
        EXPECT_EQ(response.headers, refused);
        EXPECT_TRUE(response.body.empty());
    }
    // HEAD ignores the range: it answers 200 with the length of the whole file.
    const auto head = serve(*source, "HEAD", "bytes=0-1");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers, (Headers{{"Accept-Ranges", "bytes"},
                                     {"Cache-Control", "no-store"},
                                     {"Content-Type", "video/quicktime"},
                                     {"Content-Length", "1000"}}));
    EXPECT_TRUE(head.body.empty());
    // Method names are matched by case, so "get" is refused like the others.
    for (const char* method : {"POST", "OPTIONS", "get", "PUT"}) {
        const auto response = serve(*source, method);
        EXPECT_EQ(response.status, 405) << method;
        EXPECT_TRUE(response.headers.empty());
        EXPECT_TRUE(response.body.empty());
    }
    // The file shrank under the source: the read ends early.
    fs::resize_file(path, 10);
    // The range lies within the 1000 bytes known from opening, so it passes the range check, but
    // only 10 of the 100 bytes can be read. The answer is then a bare 500, not a short body.
    const auto cut = serve(*source, "GET", "bytes=0-99");
    EXPECT_EQ(cut.status, 500);
    EXPECT_TRUE(cut.headers.empty());
    EXPECT_TRUE(cut.body.empty());
}

TEST(MediaServing, AnEmptyFileAnswersEmptyBodies) {
    qc_test::TempDir dir;
    std::ofstream(dir / "empty.mp4").close();
    const auto source = *open_playback_source(dir / "empty.mp4");
    const auto get = serve(*source, "GET");
    EXPECT_EQ(get.status, 200);
    // Content-Length being last also shows that no Content-Range was added.
    EXPECT_EQ(get.headers.back(), (std::pair<std::string, std::string>{"Content-Length", "0"}));
    EXPECT_TRUE(get.body.empty());
    const auto head = serve(*source, "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.back(), (std::pair<std::string, std::string>{"Content-Length", "0"}));
    // The parser turns this suffix into a range of length zero, which cannot be written as first
    // and last byte, so serving refuses it.
    EXPECT_EQ(serve(*source, "GET", "bytes=-5").status, 416);
}

// Leading slashes and the query are cut off and the rest is kept as it is: no percent decoding, no
// trimming of a trailing slash, and "movie-01" stays a different key from "movie-1".
TEST(MediaServing, KeysComeFromThePathAsWritten) {
    for (const char* path : {"/movie-1", "movie-1", "///movie-1", "/movie-1?t=5"})
        EXPECT_EQ(media_key_of(path), "movie-1") << path;
    EXPECT_EQ(media_key_of("/movie-01"), "movie-01");
    EXPECT_EQ(media_key_of("/movie-1/"), "movie-1/");
    EXPECT_EQ(media_key_of("/movie%2D1"), "movie%2D1");
    EXPECT_EQ(media_key_of(""), "");
}

} // namespace
