/*
 * Carries the back end's desktop requests to the shell: the results of both dialogs pass through
 * answer_of to become the back end's own type, while channel posts and web addresses return the
 * shell's result as it is.
 */
#include "qc/app/shell_desktop.hpp"

namespace qc::app {

namespace {

qc::backend::DialogAnswer answer_of(qc::shell::FileChoice choice) {
    using Kind = qc::backend::DialogAnswer::Kind;
    switch (choice.kind) {
    case qc::shell::FileChoice::Kind::Chosen:
        return {Kind::Chosen, std::move(choice.text)};
    case qc::shell::FileChoice::Kind::Failed:
        return {Kind::Failed, std::move(choice.text)};
    case qc::shell::FileChoice::Kind::Dismissed:
        // A dismissal leaves the switch for the shared return below, which also covers a value
        // outside the three kinds, so each path returns an answer.
        break;
    }
    return {Kind::Dismissed, {}};
}

} // namespace

qc::backend::DialogAnswer ShellDesktop::show_open_dialog() {
    return answer_of(shell_.open_file_dialog(
        "Open a movie for inspection", {{"QuickTime and MP4 movies", {"mov", "mp4", "m4v"}}}));
}

qc::backend::DialogAnswer ShellDesktop::show_save_dialog(std::string_view suggested_name) {
    return answer_of(shell_.save_file_dialog("Save QC review", std::string(suggested_name),
                                             {{"Markdown", {"md"}}}));
}

qc::expected<void, std::string> ShellDesktop::post_channel(std::uint64_t channel_id,
                                                           std::string json_text) {
    return shell_.post_channel(channel_id, std::move(json_text));
}

qc::expected<void, std::string> ShellDesktop::open_url(std::string_view url) {
    return shell_.open_url(url);
}

} // namespace qc::app
