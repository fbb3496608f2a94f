#pragma once
// The one session of a run: the open movie, the single job slot and the running job's cancel
// flag, the cached fingerprint and the playback copy. It lives behind the back end's
// "QC session lock", which is held only for bookkeeping: never across a dialog, file work,
// a wait or an answer.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qc/backend/playback_source.hpp"
#include "qc/cancel.hpp"
#include "qc/expected.hpp"

namespace qc::backend {

enum class JobKind : std::uint8_t {
    OpenMovie = 0,
    InspectSamples = 1,
    Scan = 2,
    Identify = 3,
    PreparePlayback = 4,
};

// An occupied job slot. Scan, Identify and PreparePlayback carry their cancel flag.
struct RunningJob {
    JobKind kind = JobKind::OpenMovie;
    std::optional<qc::CancelFlag> cancel;
};

struct CurrentMovie {
    std::optional<std::string> fingerprint;
    std::shared_ptr<PlaybackSource> source;
    std::uint64_t key_number = 0; // 1 for the first movie of a run
    std::shared_ptr<PlaybackSource> playback_copy;
};

// What a job takes from the session when it starts: the movie's path and its source, to
// check the movie against before and after its work.
struct JobStart {
    std::filesystem::path movie_path;
    std::shared_ptr<PlaybackSource> source;
};

// The movie path and the current movie are set together, by a successful opening, and never
// cleared.
struct Session {
    std::optional<RunningJob> job;
    std::optional<std::filesystem::path> movie_path;
    std::optional<CurrentMovie> current;
};

inline constexpr std::string_view kOpenMovieFirst = "Open a movie first.";
inline constexpr std::string_view kJobRunning = "An inspection is already in progress.";

// Takes the empty slot for a job of `kind`; an occupied slot stays as it was.
qc::Result<void> claim_job_slot(std::optional<RunningJob>& slot, JobKind kind,
                                std::optional<qc::CancelFlag> cancel);

// Starts a job on the open movie. "Open a movie first." takes precedence over a busy slot; on
// failure the session is unchanged.
qc::Result<JobStart> begin_job(Session& session, JobKind kind,
                               std::optional<qc::CancelFlag> cancel);

// A claimed job slot, owned by the command that claimed it from the claim on. The slot is freed
// exactly once: by release(), which also makes the command's changes to the session under the
// same lock, or else by the destructor, so that work stopping abnormally (an exception on its
// way out) cannot leave the slot taken for the rest of the run.
class JobSlotClaim {
public:
    // Made under `session_lock` right after a successful claim; locks it again only to free.
    JobSlotClaim(std::mutex& session_lock, Session& session) noexcept
        : lock_(&session_lock), session_(&session) {}
    JobSlotClaim(const JobSlotClaim&) = delete;
    JobSlotClaim& operator=(const JobSlotClaim&) = delete;
    ~JobSlotClaim() {
        release([](Session&) {});
    }

    // Empties the slot, then runs `changes` on the session, both under the session lock.
    template <class Changes> void release(Changes&& changes) {
        if (!session_)
            return;
        Session& session = *std::exchange(session_, nullptr);
        const std::lock_guard lock(*lock_);
        session.job.reset();
        changes(session);
    }
    void release() {
        release([](Session&) {});
    }

private:
    std::mutex* lock_;
    Session* session_;
};

// "movie-" or "preview-" and the key number in decimal.
std::string movie_key(std::uint64_t key_number);
std::string preview_key(std::uint64_t key_number);

} // namespace qc::backend
