#include "qc/app/run_app.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

extern "C" {
#include <libavutil/log.h>
}

#include "qc/app/configuration.hpp"
#include "qc/app/embedded.hpp"
#include "qc/app/help_menu.hpp"
#include "qc/app/shell_desktop.hpp"
#include "qc/shell/shell.hpp"

#if QC_HAVE_BACKEND
#include "qc/backend/backend.hpp"
#include "qc/backend/temp_file.hpp"
#endif
#if QC_HAVE_UPDATER
#include "qc/updater/commands.hpp"
#endif

namespace qc::app {

namespace {

[[noreturn]] void fatal(std::string_view message, std::string_view cause) {
    std::cerr << message << ": " << cause << std::endl;
    std::exit(101);
}

constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;

#if QC_HAVE_UPDATER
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

void add_updater(qc::shell::Shell& shell) {
    qc::updater::UpdaterContext context;
    context.settings = qc::updater::compiled_settings();
    context.current_version = kVersion;
    context.program = qc::updater::running_program_path().value_or(std::filesystem::path());
    context.post_channel = [&shell](std::uint64_t channel, std::string json) {
        return shell.post_channel(channel, std::move(json));
    };
    context.resources = new ShellResources(shell.resources());
    auto& commands = *new qc::updater::UpdaterCommands(std::move(context));
    for (const char* name : {"plugin:updater|check", "plugin:updater|download_and_install"}) {
        shell.add_plugin_command(name, [&commands, name](std::string_view args,
                                                         qc::shell::Completion done) {
            bool handled = commands.dispatch(name, args, [done](qc::updater::CommandAnswer a) {
                done({a.ok, std::move(a.text)});
            });
            if (!handled) {
                done({false, std::string("Command ") + name + " is not available in this build"});
            }
        });
    }
}
#endif

} // namespace

void run_app(int argc, char** argv) {
    // The engine reports its own errors; libavcodec's log would only repeat them.
    av_log_set_level(AV_LOG_QUIET);

    // Nothing here is destroyed: the process ends with the loop (running work is
    // neither cancelled nor waited for).
    qc::shell::Shell& shell = *new qc::shell::Shell();
    shell.set_program_arguments(argc, argv);
    Configuration& configuration = *new Configuration();

#if QC_HAVE_BACKEND
    auto& desktop = *new ShellDesktop(shell, configuration.updater.pubkey);
    auto& backend = *new qc::backend::Backend(desktop);
    shell.set_media_handler(
        [&backend](qc::shell::MediaRequest r, qc::shell::MediaResponder respond) {
            backend.route_media_request(
                {std::move(r.method), std::move(r.path), std::move(r.range)},
                [respond = std::move(respond)](qc::backend::MediaResponse m) {
                    respond({m.status, std::move(m.headers), std::move(m.body)});
                });
        });
    shell.set_command_handler(
        [&backend](std::string_view name, std::string_view args, qc::shell::Completion done) {
            return backend.dispatch_command(name, args,
                                            [done = std::move(done)](qc::backend::CommandAnswer a) {
                                                done({a.ok, std::move(a.text)});
                                            }) == qc::backend::Dispatch::Handled;
        });
#endif
#if QC_HAVE_UPDATER
    add_updater(shell);
#endif
    shell.set_menu_builder([&shell] { return build_help_menu(shell); });
    shell.add_menu_event_listener([&shell](std::string_view id) { handle_menu_event(shell, id); });

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConfigurationStack);
    pthread_t thread;
    int created = pthread_create(
        &thread, &attributes,
        [](void* out) -> void* {
            *static_cast<Configuration*>(out) = make_configuration(page_assets(), icon_assets());
            return nullptr;
        },
        &configuration);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        fatal("unable to create thread with 8MiB stack", std::strerror(created));
    }
    pthread_join(thread, nullptr);

    auto code = shell.run(shell_settings(configuration));
    if (!code) {
        fatal("failed to run Morbakuvet QC", code.error());
    }
#if QC_HAVE_BACKEND
    // Nothing is destroyed at the end, so the session's playback copy (and one being made)
    // would stay in the temporary folder for good.
    qc::backend::TempFile::remove_all_remaining();
#endif
    std::exit(*code);
}

} // namespace qc::app
