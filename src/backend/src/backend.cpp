// The command handler and the media router: which command runs where, and how each call is
// answered exactly once.

#include "qc/backend/backend.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "backend_impl.hpp"
#include "qc/backend/maker.hpp"
#include "qc/backend/media.hpp"
#include "qc/backend/temp_file.hpp"

namespace qc::backend {
namespace {

// The text a command answers once the back end has begun to close.
constexpr std::string_view kClosing = "Morbakuvet QC is closing.";

// Decodes one UTF-8 character at `at` (advancing it); an ill-formed byte counts as visible.
char32_t next_character(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC0 ? 2
                                        : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return 0xFFFD;
    }
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        value = (value << 6) | (byte(at + k) & 0x3F);
    at += length;
    return value;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

} // namespace

bool has_visible_character(std::string_view utf8) {
    for (std::size_t at = 0; at < utf8.size();) {
        if (!is_white_space(next_character(utf8, at)))
            return true;
    }
    return false;
}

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
}

void Backend::wait_until_idle() {
    impl_->runner.wait_until_idle();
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
        if (!impl_->runner.try_spawn(std::move(task)))
            done(answer_error(std::string(kClosing)));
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
    std::function<void()> task = [request = std::move(request), respond, source]() {
        respond(serve_media_request(request, *source));
    };
    if (!impl_->runner.try_spawn(std::move(task)))
        respond(media_not_found());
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
    return answer_json(has_visible_character(desktop.updater_public_key()) ? "true" : "false");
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
