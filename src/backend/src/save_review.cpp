// save_review: asks where to save the page's Markdown review and writes it there whole. It
// claims no job slot, so a review can be saved while any job runs.

#include "backend_impl.hpp"
#include "review_file.hpp"

namespace qc::backend {

CommandAnswer Backend::Impl::save_review(const CommandArgs& args) {
    auto markdown = args.text("markdown");
    if (!markdown)
        return answer_error(std::move(markdown.error()));
    std::optional<std::string> suggested;
    {
        const std::lock_guard lock(session_mutex);
        if (session.movie_path)
            suggested = suggested_review_name(*session.movie_path);
    }
    if (!suggested)
        return answer_error(std::string(kOpenMovieFirst));
    DialogAnswer chosen = desktop.show_save_dialog(*suggested);
    if (chosen.kind == DialogAnswer::Kind::Dismissed)
        return answer_json("false");
    if (chosen.kind == DialogAnswer::Kind::Failed)
        return answer_error(std::move(chosen.text));
    if (auto written = write_review_file(chosen.text, *markdown); !written)
        return answer_error(std::move(written.error()));
    return answer_json("true");
}

} // namespace qc::backend
