#pragma once
// The back end's desktop, served by the shell.

#include "qc/backend/desktop.hpp"
#include "qc/shell/shell.hpp"

namespace qc::app {

class ShellDesktop final : public qc::backend::Desktop {
public:
    // `updater_public_key` is the configuration's, read at each call (the
    // configuration is built after the desktop exists).
    ShellDesktop(qc::shell::Shell& shell, const std::string& updater_public_key)
        : shell_(shell), updater_public_key_(updater_public_key) {}

    qc::backend::DialogAnswer show_open_dialog() override;
    qc::backend::DialogAnswer show_save_dialog(std::string_view suggested_name) override;
    qc::expected<void, std::string> post_channel(std::uint64_t channel_id,
                                                 std::string json_text) override;
    qc::expected<void, std::string> open_url(std::string_view url) override;
    std::string updater_public_key() const override { return updater_public_key_; }

private:
    qc::shell::Shell& shell_;
    const std::string& updater_public_key_;
};

} // namespace qc::app
