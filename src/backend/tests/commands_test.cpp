// The ten commands through dispatch_command with a fake desktop and real movies: the job slot,
// the open movie and its keys, cancellation, the unchanged check around each job, media requests.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include "qc/product.hpp"
#include "support.hpp"

namespace qc_backend_test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Kind = DialogAnswer::Kind;

// The tests expect these refusals word for word. The destruction test also reads kBusy as a sign
// that closing has not begun yet.
constexpr std::string_view kOpenFirst = "Open a movie first.";
constexpr std::string_view kBusy = "An inspection is already in progress.";
constexpr std::string_view kChanged = "The movie changed on disk. Reopen it before continuing.";

// Building the object through json escapes quotes and backslashes in the path, so the arguments
// stay valid JSON for odd file names too.
std::string dropped(const fs::path& path) {
    return json{{"droppedPath", path.string()}}.dump();
}
// channel(id) gives JSON text; it is parsed first so that it nests as an object and does not end
// up as a quoted string. The id is the number that desktop.hold, messages and fail take later, so
// tests with several jobs give each job they watch its own.
std::string scan_args(std::uint64_t id, const char* method = "builtIn") {
    return json{{"method", method}, {"progress", json::parse(channel(id))}}.dump();
}
std::string progress_args(std::uint64_t id) {
    return json{{"progress", json::parse(channel(id))}}.dump();
}
// The program prints 64 hex digits and then the file name; the cut keeps the digits. A shorter
// output does not throw here but fails the later comparison.
std::string sha256sum(const fs::path& path) {
    return qc_test::run_command({"sha256sum", path.string()}).output.substr(0, 64);
}

// The keys of a JSON object in the order written.
std::vector<std::string> keys_of(const std::string& text) {
    std::vector<std::string> keys;
    // ordered_json keeps the keys as written. Plain json would sort them, and an answer written as
    // report, fingerprint would read back as fingerprint, report.
    const auto object = nlohmann::ordered_json::parse(text);
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

using Commands = BackendTest;

// Names match exactly: a capital letter, a trailing space or an empty name is enough for NotFound.
// The callback must stay uncalled then, since the shell gives the answer for such names.
TEST_F(Commands, UnknownNamesAreLeftToTheShell) {
    bool answered = false;
    for (const char* name : {"Open_movie", "open_movie ", "plugin:event|listen", ""})
        EXPECT_EQ(backend->dispatch_command(name, "{}", [&](CommandAnswer) { answered = true; }),
                  qc::backend::Dispatch::NotFound);
    EXPECT_FALSE(answered);
}

// `answered` is a plain local read straight after the dispatch, with no wait, so the test passes
// only when the callback ran before dispatch_command returned.
TEST_F(Commands, AtOnceCommandsAnswerOnTheCallingThread) {
    for (const auto& [key, ready] : std::vector<std::pair<std::string, const char*>>{
             {"", "false"},
             {"  \t\n", "false"},
             {"\u3000\u00A0", "false"}, // Unicode white space only
             {"RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3", "true"},
             {" k ", "true"}}) {
        // Only the presence of something other than white space counts, not the form of the key: "
        // k " is ready, while a no-break space is not.
        desktop.public_key = key;
        bool answered = false;
        backend->dispatch_command("update_channel_ready", "{}", [&](CommandAnswer answer) {
            answered = true;
            expect_ok(answer, ready);
        });
        EXPECT_TRUE(answered);
    }
    expect_ok(call(*backend, "open_ffmpeg_install_help"), "null");
    desktop.open_url_error = "No application knows how to open the address.";
    expect_error(call(*backend, "open_ffmpeg_install_help"),
                 "No application knows how to open the address.");
    // Two equal entries are expected: the call that succeeded and the one that failed both reached
    // the desktop with the same address.
    EXPECT_EQ(desktop.opened_urls,
              std::vector<std::string>(
                  2, "https://qc.morbakuvet.example/tools/qc/download#install-ffmpeg"));
    EXPECT_EQ(qc::backend::ffmpeg_install_guide_url(), qc::maker::kFfmpegInstallGuide);
    // With no job running, cancel_scan says false because there was nothing to cancel; cancelling
    // a preparation answers null either way.
    expect_ok(call(*backend, "cancel_scan"), "false");
    expect_ok(call(*backend, "cancel_playback_preparation"), "null");
}

// The arguments in each row are complete, so the missing movie is the one reason left for the
// refusal.
TEST_F(Commands, WithoutAMovieJobsAskForOneFirst) {
    for (const auto& [name, args] : std::vector<std::pair<const char*, std::string>>{
             {"inspect_samples", "{}"},
             {"scan_movie", scan_args(1)},
             {"identify_movie", progress_args(1)},
             {"prepare_playback", progress_args(1)},
             {"save_review", R"({"markdown":"# Review"})"}})
        expect_error(call(*backend, name, args), kOpenFirst);
    EXPECT_TRUE(desktop.suggestions().empty()) << "no save dialog without a movie";
    EXPECT_EQ(media(*backend, "GET", "/movie-1").status, 404);
}

// No movie is open here, yet the bad scan, identify, prepare and save calls get the argument text
// and not the request to open one: arguments are judged before the state of the back end. A change
// in that order would break these rows.
TEST_F(Commands, RefusesMissingAndWronglyTypedArguments) {
    struct Case {
        const char* name;
        std::string args;
        std::string text;
    };
    // Each text names the argument and the command, except in the last row, where the arguments
    // are not an object and no single key is at fault. A channel number of -1 counts as a wrong
    // type, reported as an object because that is what was passed.
    const Case cases[] = {
        {"scan_movie", R"({"progress":{"__qcChannel":1}})",
         "invalid args `method` for command `scan_movie`: missing required key `method`"},
        {"scan_movie", R"({"method":"fast","progress":{"__qcChannel":1}})",
         "invalid args `method` for command `scan_movie`: unknown variant `fast`, expected one "
         "of `automatic`, `builtIn`, `compatibility`."},
        {"scan_movie", R"({"method":"builtIn"})",
         "invalid args `progress` for command `scan_movie`: missing required key `progress`"},
        {"identify_movie", R"({"progress":7})",
         "invalid args `progress` for command `identify_movie`: invalid type: number, expected "
         "a channel"},
        {"prepare_playback", R"({"progress":{"__qcChannel":-1}})",
         "invalid args `progress` for command `prepare_playback`: invalid type: object, "
         "expected a channel"},
        {"open_movie", R"({"droppedPath":5})",
         "invalid args `droppedPath` for command `open_movie`: invalid type: number, expected a "
         "string or null"},
        {"save_review", "{}",
         "invalid args `markdown` for command `save_review`: missing required key `markdown`"},
        {"save_review", R"({"markdown":null})",
         "invalid args `markdown` for command `save_review`: invalid type: null, expected a "
         "string"},
        {"open_movie", "[1]", "invalid args for command `open_movie`: expected a JSON object"},
    };
    for (const Case& c : cases)
        expect_error(call(*backend, c.name, c.args), c.text);
    // A droppedPath of the wrong type must be refused outright; falling back to the open dialog
    // would raise this count.
    EXPECT_EQ(desktop.open_dialog_count(), 0);
}

TEST_F(Commands, OpeningGivesKeysInTurnAndKeepsTheOldMovieOnFailure) {
    const auto movie = prores_movie();
    // Dismissed: null, and no key number used up.
    expect_ok(call(*backend, "open_movie"), "null");
    desktop.open_dialog_answers({Kind::Failed, "The chosen file is not on this computer."});
    expect_error(call(*backend, "open_movie"), "The chosen file is not on this computer.");
    desktop.open_dialog_answers(chosen(movie));
    const auto first = call(*backend, "open_movie");
    ASSERT_TRUE(first.ok) << first.text;
    const auto answer = json::parse(first.text);
    EXPECT_EQ(answer.at("inspection").at("fileName"), "backend-prores.mov");
    EXPECT_TRUE(answer.at("inspection").at("video").is_object());
    EXPECT_EQ(answer.at("ffmpegAvailable"), true);
    EXPECT_EQ(answer.at("playbackKey"), "movie-1");
    EXPECT_EQ(keys_of(first.text),
              (std::vector<std::string>{"inspection", "ffmpegAvailable", "playbackKey"}));
    // One dialog each for the dismissed, the failed and the successful try. None of the first two
    // used up a number, which is why the key above is movie-1.
    EXPECT_EQ(desktop.open_dialog_count(), 3);

    // This puts the fingerprint in the cache of the open movie. The scan after the three failed
    // openings relies on it to show that they left the cache alone as well as the movie.
    const auto fingerprint = call(*backend, "identify_movie", progress_args(1));
    // The answer is JSON text, so the digest comes inside quotation marks.
    expect_ok(fingerprint, '"' + sha256sum(movie) + '"');

    // Not a movie: its name, an em dash and the reader's error; the old movie stays.
    const auto text = dir / "notes.mov";
    std::ofstream(text) << "not a movie at all";
    const auto failed = call(*backend, "open_movie", dropped(text));
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(
        failed.text.starts_with("notes.mov \u2014 Reading the QuickTime or MP4 container: "))
        << failed.text;
    // Not a regular file: the playback error without the name.
    expect_error(call(*backend, "open_movie", dropped(dir.path())),
                 "Opening the movie for playback: Playback requires a regular movie file.");
    expect_error(call(*backend, "open_movie", dropped(dir / "gone.mov")),
                 "Opening the movie for playback: No such file or directory");
    EXPECT_EQ(media(*backend, "HEAD", "/movie-1").status, 200);
    const auto scanned = call(*backend, "scan_movie", scan_args(2));
    ASSERT_TRUE(scanned.ok) << scanned.text;
    // Not null, unlike in a scan without an earlier identification: the cached digest survived the
    // failed openings.
    EXPECT_EQ(json::parse(scanned.text).at("fingerprint"), sha256sum(movie));

    // Any extension opens when dropped; the next key is 2 and the cache starts empty.
    const auto renamed = copy_of(movie, "renamed.bin");
    // Five openings have come to nothing by now, yet the number moves from 1 to 2: a key is spent
    // on success only.
    open(renamed, "movie-2");
    const auto rescanned = call(*backend, "scan_movie", scan_args(3));
    ASSERT_TRUE(rescanned.ok) << rescanned.text;
    // The bytes are the same as in the first movie, but the cache belongs to the opening and not
    // to the content, so nothing is known yet.
    EXPECT_TRUE(json::parse(rescanned.text).at("fingerprint").is_null());
    EXPECT_EQ(media(*backend, "GET", "/movie-1").status, 404);
    const auto served = media(*backend, "GET", "/movie-2", "bytes=0-3");
    EXPECT_EQ(served.status, 206);
    // The type follows the file name: .bin falls to video/mp4, while the same bytes named .mov are
    // served as video/quicktime in the media test below.
    EXPECT_EQ(header(served, "Content-Type"), "video/mp4");
}

// An opening that stops abnormally still frees the slot: the next command is not refused.
TEST_F(Commands, AnOpeningThatStopsAbnormallyFreesTheSlot) {
    desktop.open_dialog_throws("the dialog broke");
    expect_error(call(*backend, "open_movie"),
                 "Opening the movie stopped unexpectedly: the dialog broke");
    open(prores_movie(), "movie-1");
    // The second round repeats the failure with a movie open, to show that it takes away neither
    // the movie nor the slot.
    desktop.open_dialog_throws("the dialog broke again");
    expect_error(call(*backend, "open_movie"),
                 "Opening the movie stopped unexpectedly: the dialog broke again");
    EXPECT_TRUE(call(*backend, "inspect_samples").ok) << "the movie stays open, the slot free";
}

// No identification runs in this test, so the fingerprint has to be null although its key is
// present in the answer.
TEST_F(Commands, ScanAnswersTheReportAndTheCachedFingerprint) {
    open(prores_movie(), "movie-1");
    const auto scanned = call(*backend, "scan_movie", scan_args(1));
    ASSERT_TRUE(scanned.ok) << scanned.text;
    const auto answer = json::parse(scanned.text);
    EXPECT_EQ(keys_of(scanned.text), (std::vector<std::string>{"report", "fingerprint"}));
    EXPECT_EQ(answer.at("report").at("frames"), 50);
    EXPECT_TRUE(answer.at("fingerprint").is_null());
    const auto messages = desktop.messages(1);
    // An ASSERT and not an EXPECT, because front() on an empty vector is undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(json::parse(messages.front()).at("decoder"), "nativeAv");

    const auto inspected = call(*backend, "inspect_samples");
    ASSERT_TRUE(inspected.ok) << inspected.text;
    EXPECT_FALSE(json::parse(inspected.text).at("video").at("samples").empty());
    EXPECT_TRUE(call(*backend, "inspect_samples").ok) << "runs again";
}

TEST_F(Commands, OneJobAtATime) {
    const auto movie = prores_movie();
    open(movie, "movie-1");
    // The hold is set before the scan starts and the wait returns once its first message is there,
    // so every call up to the release meets a running job. Without this a quick scan could end
    // first and the refusals would depend on timing.
    desktop.hold(1);
    auto scan = start(*backend, "scan_movie", scan_args(1));
    desktop.wait_for_messages(1, 1);

    for (const auto& [name, args] :
         std::vector<std::pair<const char*, std::string>>{{"scan_movie", scan_args(2)},
                                                          {"identify_movie", progress_args(2)},
                                                          {"inspect_samples", "{}"},
                                                          {"prepare_playback", progress_args(2)},
                                                          {"open_movie", "{}"}})
        expect_error(call(*backend, name, args), kBusy);
    EXPECT_EQ(desktop.open_dialog_count(), 0) << "refused before any dialog";
    // A save runs beside the scan.
    desktop.save_dialog_answers(chosen(dir / "review.md"));
    expect_ok(call(*backend, "save_review", R"({"markdown":"# Review\n"})"), "true");
    // The suggestion is the movie's name with its extension replaced: backend-prores.mov gives
    // backend-prores-qc.md.
    EXPECT_EQ(desktop.suggestions(), std::vector<std::string>{"backend-prores-qc.md"});
    // Cancelling a preparation does not touch a scan.
    expect_ok(call(*backend, "cancel_playback_preparation"), "null");
    // The release has to come before finish, which waits for the answer of the held scan.
    desktop.release(1);
    const auto answer = finish(scan);
    ASSERT_TRUE(answer.ok) << answer.text;
    // A cancelled scan also answers ok, but with null, so ok alone would not show that cancelling
    // the preparation left the scan running.
    EXPECT_NE(answer.text, "null");

    // A cancel after the job has ended does not reach the next job.
    expect_ok(call(*backend, "cancel_scan"), "false");
    EXPECT_TRUE(call(*backend, "scan_movie", scan_args(3)).ok);
}

TEST_F(Commands, CancelAndLostChannelsEndJobsWithNull) {
    open(prores_movie(), "movie-1");
    // Scan cancelled by cancel_scan.
    desktop.hold(1);
    // The order is the same for both cancelled jobs: hold, start, wait for a message, cancel,
    // release. The flag is thus set while the job is under way, and the job finds it when it goes
    // on. Cancelling is an ok answer of null, not an error.
    auto scan = start(*backend, "scan_movie", scan_args(1));
    desktop.wait_for_messages(1, 1);
    expect_ok(call(*backend, "cancel_scan"), "true");
    desktop.release(1);
    expect_ok(finish(scan), "null");
    // Identification cancelled by cancel_scan: nothing cached.
    desktop.hold(2);
    auto identify = start(*backend, "identify_movie", progress_args(2));
    desktop.wait_for_messages(2, 1);
    EXPECT_EQ(desktop.messages(2), std::vector<std::string>{"0"});
    expect_ok(call(*backend, "cancel_scan"), "true");
    desktop.release(2);
    expect_ok(finish(identify), "null");
    const auto scanned = call(*backend, "scan_movie", scan_args(3));
    ASSERT_TRUE(scanned.ok);
    // Null shows that the cancelled identification left no digest, not even a partial one, for
    // later scans to report.
    EXPECT_TRUE(json::parse(scanned.text).at("fingerprint").is_null());
    // A page that is gone cancels scans and identifications.
    desktop.fail(4);
    // Channel 4 refuses its messages, and a job that cannot post treats that as a cancel, so both
    // answer null without any call to cancel_scan.
    expect_ok(call(*backend, "scan_movie", scan_args(4)), "null");
    expect_ok(call(*backend, "identify_movie", progress_args(4)), "null");
    // A later identification has a flag of its own.
    expect_ok(call(*backend, "identify_movie", progress_args(5)),
              '"' + sha256sum(prores_movie()) + '"');
}

TEST_F(Commands, AMovieChangedBeforeOrDuringAJobGivesTheChangedText) {
    // A copy of its own, since the changes below write to the file and other tests use the movie
    // that prores_movie gives.
    const auto movie = copy_of(prores_movie(), "movie.mov");
    open(movie, "movie-1");
    struct stat original {};
    ASSERT_EQ(stat(movie.c_str(), &original), 0);
    // Copying the bytes back sets a new modification time, so the old times are put back as well.
    // The change time of the inode cannot be set this way, so the unchanged check can pass after a
    // restore only if it leaves that time out. The lambda returns nothing because ASSERT_EQ leaves
    // it with a plain return.
    const auto restore = [&] {
        fs::copy_file(prores_movie(), movie, fs::copy_options::overwrite_existing);
        const timespec times[2] = {original.st_atim, original.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, movie.c_str(), times, 0), 0);
    };
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"grown", [&] { std::ofstream(movie, std::ios::binary | std::ios::app) << "tail"; }},
        {"touched",
         [&] {
             timespec times[2] = {original.st_atim, original.st_mtim};
             // Five seconds later with the same bytes and size: the time alone has to count as a
             // change.
             times[1].tv_sec += 5;
             ASSERT_EQ(utimensat(AT_FDCWD, movie.c_str(), times, 0), 0);
         }},
        {"replaced",
         [&] {
             // The copy is made beside the movie and renamed over it, so the path now leads to
             // another file with the same bytes and size.
             fs::copy_file(prores_movie(), dir / "other.mov");
             fs::rename(dir / "other.mov", movie);
         }},
    };
    // Each job with a channel gets a fresh id: 11 to 14 for grown, 15 to 18 for touched, 19 and 20
    // for replaced. Reusing one would let wait_for_messages return on messages of an earlier job.
    std::uint64_t id = 10;
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        change();
        expect_error(call(*backend, "scan_movie", scan_args(++id)), kChanged);
        expect_error(call(*backend, "inspect_samples"), kChanged);
        expect_error(call(*backend, "identify_movie", progress_args(++id)), kChanged);
        if (std::string_view(what) == "replaced")
            break; // the open movie is another file now; nothing restores it
        restore();
        // Proves that the restore worked, so the errors that follow come from the change made
        // during the scan and not from the one before it.
        ASSERT_TRUE(call(*backend, "inspect_samples").ok);
        // The same change while a scan runs turns its report into the changed text.
        desktop.hold(++id);
        // The change waits for the first message, so the scan starts on the unchanged movie and
        // the difference is found only by the check after it.
        auto scan = start(*backend, "scan_movie", scan_args(id));
        desktop.wait_for_messages(id, 1);
        change();
        desktop.release(id);
        expect_error(finish(scan), kChanged);
        // ... and so does a cancelled scan.
        restore();
        desktop.hold(++id);
        scan = start(*backend, "scan_movie", scan_args(id));
        desktop.wait_for_messages(id, 1);
        change();
        // The cancel is accepted, and alone it would give null; the changed text wins because the
        // movie is checked after a cancelled scan too.
        expect_ok(call(*backend, "cancel_scan"), "true");
        desktop.release(id);
        expect_error(finish(scan), kChanged);
        // Leaves the movie as it was opened, so that the next entry in the table tests its own
        // change alone.
        restore();
    }
}

TEST_F(Commands, SaveReviewAsksWhereAndWritesTheTextWhole) {
    // Two dots in the name show that just the last extension goes: Final.mix.mov is suggested as
    // Final.mix-qc.md.
    open(copy_of(prores_movie(), "Final.mix.mov"), "movie-1");
    const std::string args = R"({"markdown":"# QC review\n"})";
    expect_ok(call(*backend, "save_review", args), "false"); // dismissed
    desktop.save_dialog_answers({Kind::Failed, "The chosen location is not a local file."});
    expect_error(call(*backend, "save_review", args), "The chosen location is not a local file.");
    desktop.save_dialog_answers(chosen(dir / "review.txt"));
    expect_error(call(*backend, "save_review", args), "Choose a .md filename for the review.");
    // The extension is judged before anything is written, so a refused name leaves no file behind.
    EXPECT_FALSE(fs::exists(dir / "review.txt"));
    // The extension may be in any case: .MD passes as .md does.
    desktop.save_dialog_answers(chosen(dir / "REVIEW.MD"));
    expect_ok(call(*backend, "save_review", args), "true");
    // In the raw string \n is a JSON escape that becomes one byte, so "# QC review" with 11 bytes
    // and the line end make 12.
    EXPECT_EQ(qc_test::read_file(dir / "REVIEW.MD").size(), 12u);
    desktop.save_dialog_answers(chosen(dir / "REVIEW.MD"));
    // An empty review is a valid one, and saving over the 12 bytes replaces them whole instead of
    // leaving a tail.
    expect_ok(call(*backend, "save_review", R"({"markdown":""})"), "true");
    EXPECT_TRUE(qc_test::read_file(dir / "REVIEW.MD").empty());
    // Five saves, five dialogs: the dismissed, the failed and the refused one were each asked for
    // with the same suggestion as the two that wrote.
    EXPECT_EQ(desktop.suggestions(), std::vector<std::string>(5, "Final.mix-qc.md"));
}

TEST_F(Commands, MediaRequestsNameTheCurrentMovieByKey) {
    const auto movie = prores_movie();
    open(movie, "movie-1");
    const auto size = fs::file_size(movie);
    // Leading slashes, none or several, and a query after the key make no difference to which
    // movie is meant.
    for (const char* path : {"/movie-1", "movie-1", "///movie-1", "/movie-1?t=5"}) {
        const auto head = media(*backend, "HEAD", path);
        EXPECT_EQ(head.status, 200) << path;
        EXPECT_EQ(header(head, "Content-Length"), std::to_string(size));
        EXPECT_EQ(header(head, "Content-Type"), "video/quicktime");
    }
    // What remains must equal the key as text: movie-01 is not read as the number 1, and a slash
    // at the end is not dropped. A refusal carries no headers.
    for (const char* path : {"/movie-01", "/movie-1/", "/movie-2", "/preview-1", "/", ""}) {
        const auto response = media(*backend, "GET", path);
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_TRUE(response.headers.empty());
    }
    const auto whole = media(*backend, "GET", "/movie-1");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), size);
    EXPECT_EQ(media(*backend, "POST", "/movie-1").status, 405);

    // A request routed before another movie opens completes from the first file.
    std::promise<MediaResponse> routed;
    auto pending = routed.get_future();
    backend->route_media_request({"GET", "/movie-1", "bytes=0-99"},
                                 [&routed](MediaResponse r) { routed.set_value(std::move(r)); });
    open(h264_movie(), "movie-2");
    const auto first = pending.get();
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(header(first, "Content-Range"), "bytes 0-99/" + std::to_string(size));
    const auto bytes = qc_test::read_file(movie);
    // Both ends of a range count, so 0-99 is 100 bytes. They are compared with the first movie,
    // although the second was open by the time the answer was read.
    EXPECT_TRUE(first.body == std::string(bytes.begin(), bytes.begin() + 100));
    EXPECT_EQ(media(*backend, "GET", "/movie-1").status, 404);
    EXPECT_EQ(media(*backend, "GET", "/movie-2").status, 200);
}

TEST_F(Commands, TheRestOfAStreamedAnswerComesFromItsOwnFileAfterANewOpen) {
    // Larger than one 4 MiB answer.
    const auto movie = qc_test::ffmpeg_movie("backend-prores-8mb.mov",
                                             {"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=5",
                                              "-c:v", "prores_ks", "-profile:v", "3"});
    // If the encoder made a file of 4194304 bytes or less, one answer could hold nearly all of it
    // and the test would no longer reach the streamed case.
    ASSERT_GT(fs::file_size(movie), 4u << 20);
    open(movie, "movie-1");
    const auto file = qc_test::read_file(movie);
    const std::string bytes(file.begin(), file.end());
    // A range with no end may be answered in part, with `more` set to fetch the rest. The range
    // 100-199 names its end and is answered in one go, so it has none.
    const auto first = media(*backend, "GET", "/movie-1", "bytes=100-");
    ASSERT_EQ(first.status, 206);
    ASSERT_TRUE(first.more);
    EXPECT_FALSE(media(*backend, "GET", "/movie-1", "bytes=100-199").more) << "a bounded range";
    // The offset counts from the start of the file, not from the end of the first piece. get()
    // waits for the answer, which keeps the local promise alive as long as the callback needs it.
    const auto piece = [](const qc::backend::MediaPieces& more, std::uint64_t offset) {
        std::promise<MediaResponse> promise;
        more(offset, [&promise](MediaResponse r) { promise.set_value(std::move(r)); });
        return promise.get_future().get();
    };

    open(h264_movie(), "movie-2");
    EXPECT_EQ(media(*backend, "GET", "/movie-1").status, 404);
    const std::uint64_t from = bytes.size() - 50;
    // The key movie-1 is already refused, but `more` still reaches the file it came from. Starting
    // 50 bytes before the end gives exactly the last 50 bytes, up to size - 1.
    const auto rest = piece(first.more, from);
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(header(rest, "Content-Range"), "bytes " + std::to_string(from) + "-" +
                                                 std::to_string(bytes.size() - 1) + "/" +
                                                 std::to_string(bytes.size()));
    EXPECT_TRUE(rest.body == bytes.substr(from)) << rest.body.size();

    // Many requests at once queue on the media pool rather than each starting a thread.
    const std::size_t threads = thread_count();
    std::vector<std::future<MediaResponse>> answers;
    // Made at full size at once: the callbacks keep references to the elements, which a growing
    // vector would move.
    std::vector<std::promise<MediaResponse>> promises(32);
    for (auto& promise : promises) {
        answers.push_back(promise.get_future());
        backend->route_media_request(
            {"GET", "/movie-2", "bytes=0-99"},
            [&promise](MediaResponse r) { promise.set_value(std::move(r)); });
    }
    EXPECT_EQ(thread_count(), threads);
    for (auto& answer : answers)
        EXPECT_EQ(answer.get().status, 206);

    // Once the back end has gone, the rest of a stream is refused, not crashed on.
    backend.reset();
    // `first.more` outlives the back end it came from and must notice that, so it answers 404 even
    // for an offset that was valid before.
    EXPECT_EQ(piece(first.more, 0).status, 404);
    backend.emplace(desktop);
}

TEST_F(Commands, CommandsDuringDestructionAreAnsweredWithoutCrashing) {
    open(prores_movie(), "movie-1");
    desktop.hold(1);
    auto scan = start(*backend, "scan_movie", scan_args(1));
    desktop.wait_for_messages(1, 1);
    // The destructor is called directly, so `backend` still counts as filled and can be called
    // from this thread meanwhile. The held scan keeps the destruction from finishing until the
    // release.
    std::thread destroyer([&] { backend->~Backend(); });
    // Once closing has begun, task commands and media requests are turned away.
    CommandAnswer late;
    // Until closing begins, the held scan makes inspect_samples answer kBusy, so the first other
    // text is the one to check. The limit of 2000 rounds with a pause of a millisecond each turns
    // a missing refusal into a failure instead of an endless loop.
    for (int i = 0; i < 2000; ++i) {
        late = call(*backend, "inspect_samples");
        if (late.text != kBusy)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    expect_error(late, "Morbakuvet QC is closing.");
    EXPECT_EQ(media(*backend, "GET", "/movie-1").status, 404);
    // Released before the join: the destructor waits for the running scan, so joining first would
    // wait for ever.
    desktop.release(1);
    destroyer.join();
    // Nobody called cancel_scan; closing the back end cancelled the scan, and its answer still
    // arrived.
    expect_ok(finish(scan), "null");
    // Builds a new object in the storage whose object was destroyed by hand, since `backend` never
    // learned of it and would otherwise be destroyed twice.
    new (&*backend) Backend(desktop); // the fixture destroys it again
}

} // namespace
} // namespace qc_backend_test
