// The five commands that run a job on the movie: open_movie, inspect_samples, scan_movie,
// identify_movie and prepare_playback. Each claims the job slot, runs its file work on a
// blocking thread without any lock, frees the slot, updates the session, and only then answers.
// The claim is held by a JobSlotClaim from the moment it is made, so that the slot is freed on
// every path, also when the work stops abnormally.

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "backend_impl.hpp"
#include "path_text.hpp"
#include "qc/backend/fingerprint.hpp"
#include "qc/backend/temp_file.hpp"
#include "qc/ffmpeg.hpp"
#include "qc/inspection.hpp"
#include "qc/playback_copy.hpp"
#include "qc/records_json.hpp"
#include "qc/scan.hpp"

namespace qc::backend {
namespace {

// Checks the movie before the main step; the main step runs only when it is unchanged, and a
// change found after it replaces whatever it produced.
template <class T, class Step> qc::Result<T> between_checks(const JobStart& start, Step&& step) {
    if (auto before = check_movie_unchanged(*start.source, start.movie_path); !before)
        return qc::fail(std::move(before.error()));
    qc::Result<T> result = step();
    // Checked even when the step failed, so that a movie changed under it is reported as changed
    // and not by whatever error the change caused.
    if (auto after = check_movie_unchanged(*start.source, start.movie_path); !after)
        return qc::fail(std::move(after.error()));
    return result;
}

// The work's result, or the command's own text when the work stopped abnormally.
template <class T>
qc::Result<T> unless_stopped(qc::expected<qc::Result<T>, std::string> ran,
                             std::string_view stopped_text) {
    // Two layers of failure meet here. The outer error means the work stopped abnormally and gets
    // the command's text in front; an ordinary failure sits in the inner result and passes through
    // as it is.
    if (!ran)
        return qc::fail(std::string(stopped_text) + ran.error());
    return std::move(*ran);
}

// What opening yields: the source goes into the session, the inspection into the answer.
struct OpenedMovie {
    std::shared_ptr<PlaybackSource> source;
    MovieInspection inspection;
};

qc::Result<OpenedMovie> open_movie_work(const std::filesystem::path& path) {
    // Opened before the inspection, because both checks need the source to hold the path against.
    auto source = open_playback_source(path);
    if (!source)
        return qc::fail("Opening the movie for playback: " + source.error());
    const auto named = [&](std::string error) {
        return qc::fail(movie_display_name(path) + " \u2014 " + error);
    };
    if (auto before = check_movie_unchanged(**source, path); !before)
        return named(std::move(before.error()));
    auto inspection = inspect_movie(path);
    if (auto after = check_movie_unchanged(**source, path); !after)
        return named(std::move(after.error()));
    // Looked at only after the second check, so a changed movie takes precedence over a failed
    // inspection.
    if (!inspection)
        return named(std::move(inspection.error()));
    return OpenedMovie{std::move(*source), std::move(*inspection)};
}

// Takes a reference because channel_sink wants a plain function of `const T&`, here with T as
// double.
std::string number_message(const double& value) {
    return qc::playback_progress_message(value);
}
std::string scan_message(const ScanProgress& progress) {
    return qc::serialize_scan_progress(progress);
}

// A command's job: the slot it holds, and what it took from the session (nothing for the
// opening, which needs no movie).
struct CommandJob {
    std::optional<JobSlotClaim> claim;
    std::optional<JobStart> start;
};

struct NoEarlyAnswer {
    std::optional<CommandAnswer> operator()(const Session&) const { return std::nullopt; }
};

// In one hold of the session lock: `early` may answer in place of the job, reading the session
// as it is; otherwise the slot is claimed for `kind` (and the job begun on the open movie, but
// for the opening) and held by `job.claim` from then on. Answers the refusal or the early
// answer, or nothing once the job holds the slot.
template <class Early = NoEarlyAnswer>
std::optional<CommandAnswer> start_job(std::mutex& session_mutex, Session& session,
                                       CommandJob& job, JobKind kind,
                                       std::optional<qc::CancelFlag> cancel,
                                       Early&& early = Early{}) {
    const std::lock_guard lock(session_mutex);
    if (auto answer = early(std::as_const(session)))
        return answer;
    if (kind == JobKind::OpenMovie) {
        if (auto claimed = claim_job_slot(session.job, kind, std::move(cancel)); !claimed)
            return answer_error(std::move(claimed.error()));
    } else {
        auto begun = begin_job(session, kind, std::move(cancel));
        if (!begun)
            return answer_error(std::move(begun.error()));
        job.start = std::move(*begun);
    }
    job.claim.emplace(session_mutex, session);
    return std::nullopt;
}

} // namespace

CommandAnswer Backend::Impl::open_movie(const CommandArgs& args) {
    auto dropped = args.optional_text("droppedPath");
    if (!dropped)
        return answer_error(std::move(dropped.error()));
    CommandJob job;
    if (auto refused = start_job(session_mutex, session, job, JobKind::OpenMovie, std::nullopt))
        return std::move(*refused);
    auto& claim = job.claim;
    std::filesystem::path path;
    if (*dropped) {
        path = std::move(**dropped);
    } else {
        DialogAnswer chosen = desktop.show_open_dialog();
        if (chosen.kind != DialogAnswer::Kind::Chosen) {
            claim->release();
            if (chosen.kind == DialogAnswer::Kind::Dismissed)
                return answer_null();
            return answer_error(std::move(chosen.text));
        }
        path = std::move(chosen.text);
    }

    auto opened = unless_stopped(run_blocking([&] { return open_movie_work(path); }),
                                 "Opening the movie stopped unexpectedly: ");

    std::optional<CurrentMovie> released; // the previous movie, let go of outside the lock
    std::string key;
    bool ffmpeg = false;
    claim->release([&](Session& updated) {
        if (!opened)
            return;
        const std::uint64_t key_number = updated.current ? updated.current->key_number + 1 : 1;
        // Looked up under the lock so that the answer tells what was found at this moment.
        ffmpeg = qc::ffmpeg_available();
        key = movie_key(key_number);
        released = std::exchange(updated.current,
                                 CurrentMovie{std::nullopt, opened->source, key_number, nullptr});
        updated.movie_path = path;
    });
    released.reset();
    if (!opened)
        return answer_error(std::move(opened.error()));
    std::string json = "{\"inspection\":";
    json += qc::serialize_movie_inspection(opened->inspection);
    json += ",\"ffmpegAvailable\":";
    json += ffmpeg ? "true" : "false";
    json += ",\"playbackKey\":";
    json += json_plain_string(key);
    json += '}';
    return answer_json(std::move(json));
}

CommandAnswer Backend::Impl::inspect_samples(const CommandArgs&) {
    CommandJob job;
    if (auto refused =
            start_job(session_mutex, session, job, JobKind::InspectSamples, std::nullopt))
        return std::move(*refused);
    auto& claim = job.claim;
    auto& start = job.start;
    auto inspection = unless_stopped(run_blocking([&] {
                                         return between_checks<MovieInspection>(*start, [&] {
                                             return qc::inspect_movie_samples(start->movie_path);
                                         });
                                     }),
                                     "The sample inspection stopped unexpectedly: ");
    start.reset();
    claim->release();
    if (!inspection)
        return answer_error(std::move(inspection.error()));
    return answer_json(qc::serialize_movie_inspection(*inspection));
}

CommandAnswer Backend::Impl::scan_movie(const CommandArgs& args) {
    const auto* method_value = args.find("method");
    if (!method_value)
        return answer_error(args.refusal("method", "missing required key `method`"));
    const auto method = qc::deserialize_scan_method(*method_value);
    if (!method)
        return answer_error(method.error());
    const auto channel = args.channel("progress");
    if (!channel)
        return answer_error(channel.error());

    const qc::CancelFlag cancel;
    std::optional<std::string> fingerprint; // as it was when the scan began
    CommandJob job;
    if (auto refused = start_job(session_mutex, session, job, JobKind::Scan, cancel,
                                 [&](const Session& now) -> std::optional<CommandAnswer> {
                                     if (now.current)
                                         fingerprint = now.current->fingerprint;
                                     return std::nullopt;
                                 }))
        return std::move(*refused);
    auto& claim = job.claim;
    auto& start = job.start;
    const auto sink = channel_sink<ScanProgress>(*channel, cancel, scan_message);
    auto ran = run_blocking([&]() -> ScanOutcome {
        const auto changed = [](qc::Result<void> check) {
            return ScanOutcome(ScanFailed{std::move(check.error())});
        };
        if (auto before = check_movie_unchanged(*start->source, start->movie_path); !before)
            return changed(std::move(before));
        ScanOutcome outcome;
        if (auto inspection = qc::inspect_movie(start->movie_path); !inspection)
            outcome = ScanFailed{std::move(inspection.error())};
        else
            outcome = qc::scan_movie_file(start->movie_path, *inspection, *method, cancel, sink);
        if (auto after = check_movie_unchanged(*start->source, start->movie_path); !after)
            return changed(std::move(after));
        return outcome;
    });
    start.reset();
    claim->release();
    if (!ran)
        return answer_error("The scan stopped unexpectedly: " + ran.error());
    if (auto* failed = std::get_if<ScanFailed>(&*ran))
        return answer_error(std::move(failed->error));
    if (std::holds_alternative<ScanCancelled>(*ran))
        return answer_null();
    std::string json = "{\"report\":";
    json += qc::serialize_scan_report(std::get<ScanReport>(*ran));
    json += ",\"fingerprint\":";
    json += fingerprint ? json_plain_string(*fingerprint) : "null";
    json += '}';
    return answer_json(std::move(json));
}

CommandAnswer Backend::Impl::identify_movie(const CommandArgs& args) {
    const auto channel = args.channel("progress");
    if (!channel)
        return answer_error(channel.error());
    const qc::CancelFlag cancel;
    CommandJob job;
    if (auto refused = start_job(session_mutex, session, job, JobKind::Identify, cancel))
        return std::move(*refused);
    auto& claim = job.claim;
    auto& start = job.start;
    const auto sink = channel_sink<double>(*channel, cancel, number_message);
    using Fingerprint = std::optional<std::string>;
    auto fingerprint =
        unless_stopped(run_blocking([&] {
                           return between_checks<Fingerprint>(*start, [&] {
                               auto hashed = fingerprint_movie(start->movie_path, cancel, sink);
                               if (!hashed)
                                   return qc::Result<Fingerprint>(qc::fail(
                                       "Reading the movie for identification: " + hashed.error()));
                               return hashed;
                           });
                       }),
                       "File identification stopped unexpectedly: ");
    start.reset();
    claim->release([&](Session& updated) {
        if (fingerprint && *fingerprint && updated.current)
            updated.current->fingerprint = **fingerprint;
    });
    if (!fingerprint)
        return answer_error(std::move(fingerprint.error()));
    if (!*fingerprint)
        return answer_null();
    return answer_json(json_plain_string(**fingerprint));
}

CommandAnswer Backend::Impl::prepare_playback(const CommandArgs& args) {
    const auto channel = args.channel("progress");
    if (!channel)
        return answer_error(channel.error());
    const qc::CancelFlag cancel;
    CommandJob job;
    // A copy made before answers at once, without the slot.
    if (auto answered = start_job(session_mutex, session, job, JobKind::PreparePlayback, cancel,
                                  [](const Session& now) -> std::optional<CommandAnswer> {
                                      if (now.current && now.current->playback_copy)
                                          return answer_json(json_plain_string(
                                              preview_key(now.current->key_number)));
                                      return std::nullopt;
                                  }))
        return std::move(*answered);
    auto& claim = job.claim;
    auto& start = job.start;
    const auto sink = channel_sink<double>(*channel, cancel, number_message);
    using Copy = std::shared_ptr<PlaybackSource>; // nullptr when cancelled
    auto copy = unless_stopped(
        run_blocking([&]() -> qc::Result<Copy> {
            std::error_code error;
            const auto folder = std::filesystem::temp_directory_path(error);
            if (error)
                return qc::fail("Creating a temporary playback file: " + error.message());
            auto temporary = TempFile::create(folder, kPlaybackCopyPrefix, kPlaybackCopySuffix);
            if (!temporary)
                return qc::fail("Creating a temporary playback file: " + temporary.error());
            auto made = between_checks<void>(*start, [&] {
                return qc::prepare_playback_copy(start->movie_path, temporary->path(), cancel,
                                                 sink);
            });
            if (!made)
                return qc::fail(std::move(made.error()));
            // A copy that finished after the cancel request still counts as cancelled.
            if (cancel.is_set())
                return Copy();
            auto source = open_playback_source(temporary->path());
            if (!source)
                return qc::fail("Opening the playback copy: " + source.error());
            (*source)->adopt_temporary_file(std::move(*temporary));
            return std::move(*source);
        }),
        "Playback preparation stopped unexpectedly: ");
    start.reset();

    Copy released; // a replaced or unwanted copy, let go of outside the lock
    std::string key;
    bool no_movie = false;
    claim->release([&](Session& updated) {
        if (!copy || !*copy)
            return;
        if (updated.current) {
            released = std::exchange(updated.current->playback_copy, *copy);
            key = preview_key(updated.current->key_number);
        } else {
            released = *copy;
            no_movie = true;
        }
    });
    released.reset();
    if (!copy)
        return answer_error(std::move(copy.error()));
    if (!*copy)
        return answer_null();
    copy->reset();
    if (no_movie)
        return answer_error(std::string(kOpenMovieFirst));
    return answer_json(json_plain_string(key));
}

} // namespace qc::backend
