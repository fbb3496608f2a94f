// The command handler and the media router: which command runs where, and how each call is
// answered exactly once.

#include "qc/backend/backend.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "backend_impl.hpp"
#include "qc/backend/media.hpp"
#include "qc/backend/temp_file.hpp"
#include "qc/product.hpp"
#include "qc/update_channel.hpp"

namespace qc::backend {
namespace {

// The text a command answers once the back end has begun to close.
constexpr std::string_view kClosing = "Morbakuvet QC is closing.";

// Answers `request` from `source` on the media pool; a refused task answers 404 at once.
void serve_on_pool(const std::weak_ptr<TaskRunner>& pool, MediaRequest request,
                   std::shared_ptr<PlaybackSource> source, MediaResponder respond,
                   bool offer_more) {
    // Only a GET of the whole file or of all of it from one byte on can go on past one piece.
    offer_more =
        offer_more && request.method == "GET" && (!request.range || request.range->ends_with('-'));
    std::function<void()> task = [pool, request = std::move(request), source, respond,
                                  offer_more]() {
        MediaResponse response;
        try {
            response = serve_media_request(request, *source);
        } catch (...) {
            response.status = 500; // no memory for the piece
        }
        if (offer_more && response.status == 206 && response.body.size() == kMaxMediaBody) {
            // The rest comes from this same source, whatever the session opens meanwhile.
            response.more = [pool, source](std::uint64_t offset, MediaResponder next) {
                serve_on_pool(pool, {"GET", {}, "bytes=" + std::to_string(offset) + "-"}, source,
                              std::move(next), false);
            };
        }
        respond(std::move(response));
    };
    const std::shared_ptr<TaskRunner> runner = pool.lock();
    if (!runner || !runner->try_submit(std::move(task)))
        respond(media_not_found());
}

} // namespace

Backend::Backend(Desktop& desktop) : impl_(std::make_unique<Impl>(desktop)) {
    // The playback copies of a run that was killed stay in the temporary folder until a later
    // run removes them: this one, now. Those of other runs still going are left alone.
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    if (!error)
        TempFile::remove_abandoned(folder, kPlaybackCopyPrefix, kPlaybackCopySuffix);
}

Backend::~Backend() {
    impl_->closing.store(true);
    {
        // A job still running has nothing left to report to: let it stop at its next poll.
        const std::lock_guard lock(impl_->session_mutex);
        if (impl_->session.job && impl_->session.job->cancel)
            impl_->session.job->cancel->set();
    }
    impl_->runner.close_and_join();
    impl_->media_runner->close_and_join();
}

void Backend::wait_until_idle() {
    impl_->runner.wait_until_idle();
    impl_->media_runner->wait_until_idle();
}

Dispatch Backend::dispatch_command(std::string_view name, std::string_view args_json,
                                   CommandCompletion done) {
    // Four commands answer at once on the calling thread; the others run as tasks.
    using TaskCommand = CommandAnswer (Backend::Impl::*)(const CommandArgs&);
    using AtOnceCommand = CommandAnswer (Backend::Impl::*)();

    struct TaskEntry {
        std::string_view name;
        TaskCommand run;
        std::string_view stopped; // the start of the text when the task itself fails
    };

    static constexpr std::array kTaskCommands = {
        TaskEntry{"open_movie", &Backend::Impl::open_movie,
                  "Opening the movie stopped unexpectedly: "},
        TaskEntry{"inspect_samples", &Backend::Impl::inspect_samples,
                  "The sample inspection stopped unexpectedly: "},
        TaskEntry{"scan_movie", &Backend::Impl::scan_movie, "The scan stopped unexpectedly: "},
        TaskEntry{"identify_movie", &Backend::Impl::identify_movie,
                  "File identification stopped unexpectedly: "},
        TaskEntry{"prepare_playback", &Backend::Impl::prepare_playback,
                  "Playback preparation stopped unexpectedly: "},
        TaskEntry{"save_review", &Backend::Impl::save_review,
                  "Saving the review stopped unexpectedly: "},
    };

    struct AtOnceEntry {
        std::string_view name;
        AtOnceCommand run;
    };

    static constexpr std::array kAtOnceCommands = {
        AtOnceEntry{"cancel_scan", &Backend::Impl::cancel_scan},
        AtOnceEntry{"cancel_playback_preparation", &Backend::Impl::cancel_playback_preparation},
        AtOnceEntry{"update_channel_ready", &Backend::Impl::update_channel_ready},
        AtOnceEntry{"open_ffmpeg_install_help", &Backend::Impl::open_ffmpeg_install_help},
    };

    for (const AtOnceEntry& entry : kAtOnceCommands) {
        if (entry.name == name) {
            done((*impl_.*entry.run)());
            return Dispatch::Handled;
        }
    }
    for (const TaskEntry& entry : kTaskCommands) {
        if (entry.name != name)
            continue;
        if (impl_->closing.load()) {
            done(answer_error(std::string(kClosing)));
            return Dispatch::Handled;
        }
        std::function<void()> task = [impl = impl_.get(), entry, args = std::string(args_json),
                                      done]() {
            CommandAnswer answer;
            try {
                auto parsed = CommandArgs::parse(entry.name, args);
                answer =
                    parsed ? (*impl.*entry.run)(*parsed) : answer_error(std::move(parsed.error()));
            } catch (...) {
                answer = answer_error(std::string(entry.stopped) +
                                      describe_exception(std::current_exception()));
            }
            done(std::move(answer));
        };
        if (!impl_->runner.try_submit(std::move(task))) {
            // Refused: the pool has closed meanwhile, or it could not take the task.
            done(answer_error(impl_->closing.load()
                                  ? std::string(kClosing)
                                  : std::string(entry.stopped) + "no thread could take the work"));
        }
        return Dispatch::Handled;
    }
    return Dispatch::NotFound;
}

void Backend::route_media_request(MediaRequest request, MediaResponder respond) {
    std::shared_ptr<PlaybackSource> source;
    if (!impl_->closing.load()) {
        const std::string_view key = media_key_of(request.path);
        const std::lock_guard lock(impl_->session_mutex);
        if (const auto& current = impl_->session.current) {
            if (key == movie_key(current->key_number))
                source = current->source;
            else if (current->playback_copy && key == preview_key(current->key_number))
                source = current->playback_copy;
        }
    }
    if (!source) {
        respond(media_not_found());
        return;
    }
    serve_on_pool(impl_->media_runner, std::move(request), std::move(source), std::move(respond),
                  true);
}

CommandAnswer Backend::Impl::cancel_scan() {
    const std::lock_guard lock(session_mutex);
    if (session.job && session.job->cancel &&
        (session.job->kind == JobKind::Scan || session.job->kind == JobKind::Identify)) {
        session.job->cancel->set();
        return answer_json("true");
    }
    return answer_json("false");
}

CommandAnswer Backend::Impl::cancel_playback_preparation() {
    const std::lock_guard lock(session_mutex);
    if (session.job && session.job->cancel && session.job->kind == JobKind::PreparePlayback)
        session.job->cancel->set();
    return answer_null();
}

CommandAnswer Backend::Impl::update_channel_ready() {
    return answer_json(qc::update_channel::key_is_set(desktop.updater_public_key()) ? "true"
                                                                                    : "false");
}

CommandAnswer Backend::Impl::open_ffmpeg_install_help() {
    if (auto opened = desktop.open_url(ffmpeg_install_guide_url()); !opened)
        return answer_error(std::move(opened.error()));
    return answer_null();
}

std::string ffmpeg_install_guide_url() {
    return std::string(qc::maker::kFfmpegInstallGuide);
}

} // namespace qc::backend
