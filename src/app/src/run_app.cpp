#include "qc/app/run_app.hpp"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <utility>

#include "qc/app/configuration.hpp"
#include "qc/app/embedded.hpp"
#include "qc/app/help_menu.hpp"
#include "qc/app/shell_desktop.hpp"
#include "qc/app/startup.hpp"
#include "qc/backend/backend.hpp"
#include "qc/codecs.hpp"
#include "qc/shell/shell.hpp"
#include "qc/updater/commands.hpp"
#if defined(QC_UPDATER_TESTING) && defined(QC_SHELL_AUTOMATION)
// The test build can point its updater at a test server for the run.
#define QC_UPDATE_AUTOMATION 1
#include <nlohmann/json.hpp>

#include "qc/updater/test_hooks.hpp"
#endif

namespace qc::app {

namespace {

// The updater keeps a found update in the shell's resource table.
class ShellResources final : public qc::updater::ResourceTable {
public:
    explicit ShellResources(qc::shell::ResourceTable& table) : table_(table) {}
    qc::updater::ResourceId add(std::shared_ptr<qc::updater::Resource> resource) override {
        return table_.add(std::move(resource));
    }
    std::shared_ptr<qc::updater::Resource> get(qc::updater::ResourceId rid) override {
        return table_.get<qc::updater::Resource>(rid);
    }
    bool close(qc::updater::ResourceId rid) override { return table_.close(rid); }

private:
    qc::shell::ResourceTable& table_;
};

qc::updater::UpdaterCommands& make_updater_commands(qc::shell::Shell& shell,
                                                    qc::updater::Settings settings) {
    qc::updater::UpdaterContext context;
    context.settings = std::move(settings);
    context.current_version = kVersion;
    context.program = qc::updater::running_program_path().value_or(std::filesystem::path());
    context.post_channel = [&shell](std::uint64_t channel, std::string json) {
        return shell.post_channel(channel, std::move(json));
    };
    context.resources = new ShellResources(shell.resources());
    return *new qc::updater::UpdaterCommands(std::move(context));
}

// The commands the page's updater calls reach; only the test build ever replaces them.
using UpdaterRoute = std::atomic<qc::updater::UpdaterCommands*>;

UpdaterRoute& add_updater(qc::shell::Shell& shell) {
    auto& route =
        *new UpdaterRoute(&make_updater_commands(shell, qc::updater::compiled_settings()));
    for (const char* name : {"plugin:updater|check", "plugin:updater|download_and_install"}) {
        shell.add_plugin_command(name, [&route, name](std::string_view args,
                                                      qc::shell::Completion done) {
            bool handled = route.load()->dispatch(name, args, done);
            if (!handled) {
                done({false, std::string("Command ") + name + " is not available in this build"});
            }
        });
    }
    return route;
}

#if QC_UPDATE_AUTOMATION
constexpr std::string_view kConfigureUpdater = "automation:configure_updater";

// automation:configure_updater {endpoint, pubkey, certificate}: from now on the updater asks
// this manifest, verifies with this key and trusts this PEM certificate authority, and
// update_channel_ready answers for this key (the page asks it when it loads).
qc::shell::Answer configure_updater(qc::shell::Shell& shell, Configuration& configuration,
                                    UpdaterRoute& route, std::string_view args_json) {
    auto args = nlohmann::json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    auto text = [&args](const char* key) -> std::optional<std::string> {
        if (!args.is_object() || !args.contains(key) || !args[key].is_string()) {
            return std::nullopt;
        }
        return args[key].get<std::string>();
    };
    auto endpoint = text("endpoint");
    auto pubkey = text("pubkey");
    auto certificate = text("certificate");
    if (!endpoint || !pubkey || !certificate) {
        return {false, "invalid args for " + std::string(kConfigureUpdater) +
                           ": expected {endpoint, pubkey, certificate} as texts"};
    }
    qc::updater::test_hooks::trust_certificate_file(*certificate);
    qc::updater::Settings settings = qc::updater::compiled_settings();
    settings.endpoint = *endpoint;
    settings.pubkey = *pubkey;
    // The old commands stay alive: a check already running on them still answers.
    route.store(&make_updater_commands(shell, std::move(settings)));
    // Read on this (the main) thread by update_channel_ready.
    configuration.updater.endpoints = {*endpoint};
    configuration.updater.pubkey = *pubkey;
    return {true, "null"};
}
#endif

} // namespace

void run_app(int argc, char** argv) {
    // Nothing here is destroyed: the process ends with the loop (running work is
    // neither cancelled nor waited for).
    qc::shell::Shell& shell = *new qc::shell::Shell();
    shell.set_program_arguments(argc, argv);
    Configuration& configuration = *new Configuration();

    qc::shell::CommandHandler commands;
    auto& desktop = *new ShellDesktop(shell, configuration.updater.pubkey);
    auto& backend = *new qc::backend::Backend(desktop);
    shell.set_media_handler([&backend](qc::MediaRequest r, qc::MediaResponder respond) {
        backend.route_media_request(std::move(r), std::move(respond));
    });
    commands = [&backend](std::string_view name, std::string_view args,
                          qc::CommandCompletion done) {
        return backend.dispatch_command(name, args, std::move(done)) ==
               qc::backend::Dispatch::Handled;
    };
    [[maybe_unused]] UpdaterRoute& updater = add_updater(shell);
#if QC_UPDATE_AUTOMATION
    commands = [&shell, &configuration, &updater, program = std::move(commands)](
                   std::string_view name, std::string_view args, qc::shell::Completion done) {
        if (name == kConfigureUpdater) {
            done(configure_updater(shell, configuration, updater, args));
            return true;
        }
        return program && program(name, args, std::move(done));
    };
#endif
    shell.set_command_handler(std::move(commands));
    // The decoders are opened in the background once the window shows its page, so neither
    // the start nor a first open waits for them.
    shell.set_page_loaded_handler([] {
        static bool started = false;
        if (!std::exchange(started, true)) {
            std::thread([] {
                if (auto loaded = qc::load_codecs(); !loaded) {
                    std::cerr << "Opening the built-in decoders: " << loaded.error() << std::endl;
                }
            }).detach();
        }
    });
    shell.set_menu_builder([&shell] { return build_help_menu(shell); });
    shell.add_menu_event_listener([&shell](std::string_view id) { handle_menu_event(shell, id); });

    configuration =
        build_configuration([] { return make_configuration(page_assets(), icon_assets()); });

    qc::shell::Settings settings = shell_settings(configuration);
#if QC_UPDATE_AUTOMATION
    settings.permissions.app_commands.emplace_back(kConfigureUpdater);
#endif
    auto code = shell.run(std::move(settings));
    if (!code) {
        fatal("failed to run Morbakuvet QC", code.error());
    }
    // Nothing is destroyed at the end, so a running FFmpeg would go on working for nobody, and
    // the session's playback copy (and one being made) would stay in the temporary folder.
    qc::backend::end_of_run();
    std::exit(*code);
}

} // namespace qc::app
