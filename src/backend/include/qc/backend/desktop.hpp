#pragma once
// What the back end asks of the desktop. The shell implements it; tests use a
// fake. Every member may be called from any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "qc/expected.hpp"

namespace qc::backend {

// The answer of an open or save dialog.
struct DialogAnswer {
    enum class Kind { Chosen, Dismissed, Failed };
    Kind kind = Kind::Dismissed;
    std::string text;  // the chosen path (Chosen) or the dialog facility's error text (Failed)
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // Shows "Open a movie for inspection" with the filter "QuickTime and MP4
    // movies" (mov, mp4, m4v); blocks the calling worker until it is closed.
    virtual DialogAnswer show_open_dialog() = 0;

    // Shows "Save QC review" with the suggested file name and the filter
    // "Markdown" (md); blocks the calling worker until it is closed.
    virtual DialogAnswer show_save_dialog(std::string_view suggested_name) = 0;

    // Posts one JSON text on the page-side channel with this id (the number in
    // the argument {"__qcChannel": N}). Messages arrive in the order posted.
    // Fails once the page is gone (closed or reloaded).
    virtual qc::expected<void, std::string> post_channel(std::uint64_t channel_id, std::string json_text) = 0;

    // Opens an https address with the system's default handler; the error is
    // the opener's display text.
    virtual qc::expected<void, std::string> open_url(std::string_view url) = 0;

    // The compiled configuration's updater public key (Base64 Minisign key), may be empty.
    virtual std::string updater_public_key() const = 0;
};

}  // namespace qc::backend
