/*
 * Hands out the session's single job slot, refusing a second job while it is filled, and builds
 * the text keys for movies and previews; it takes no lock itself.
 */
#include "qc/backend/session.hpp"

namespace qc::backend {

qc::Result<void> claim_job_slot(std::optional<RunningJob>& slot, JobKind kind,
                                std::optional<qc::CancelFlag> cancel) {
    if (slot)
        return qc::fail(std::string(kJobRunning));
    slot = RunningJob{kind, std::move(cancel)};
    return {};
}

qc::Result<JobStart> begin_job(Session& session, JobKind kind,
                               std::optional<qc::CancelFlag> cancel) {
    if (!session.movie_path || !session.current)
        return qc::fail(std::string(kOpenMovieFirst));
    // Built before the slot is claimed, so that an exception while copying cannot leave the slot
    // taken with no job to run.
    JobStart start{*session.movie_path, session.current->source};
    if (auto claimed = claim_job_slot(session.job, kind, std::move(cancel)); !claimed)
        return qc::fail(std::move(claimed.error()));
    return start;
}

std::string movie_key(std::uint64_t key_number) {
    return "movie-" + std::to_string(key_number);
}
std::string preview_key(std::uint64_t key_number) {
    return "preview-" + std::to_string(key_number);
}

} // namespace qc::backend
