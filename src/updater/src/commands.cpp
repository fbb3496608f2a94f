/*
 * Answers the page's updater commands. dispatch picks the command and parses its arguments; bad
 * arguments and close are answered on the calling thread, while the blocking check and download
 * each run on a thread of their own. A check stores the update it finds in the shared resource
 * table and hands out its rid, which a later download needs to find that update again. The threads
 * use the context held in Impl, so the destructor stops and joins them before Impl goes.
 */
#include "qc/updater/commands.hpp"

#include <atomic>
#include <limits>
#include <list>
#include <stop_token>
#include <thread>

#include <nlohmann/json.hpp>

namespace qc::updater {
namespace {

using nlohmann::json;

constexpr std::string_view kCheck = "plugin:updater|check";
constexpr std::string_view kDownloadAndInstall = "plugin:updater|download_and_install";
constexpr std::string_view kClose = "plugin:resources|close";

// A found update, held in the resource table under its rid.
class UpdateResource final : public Resource {
public:
    explicit UpdateResource(Update update) : update(std::move(update)) {}
    // Const, so that several threads holding the same resource can read it without a lock.
    const Update update;
};

// A null value becomes the text "null", the answer for "no update" and for a finished install or
// close.
CommandAnswer ok(const json& value) {
    return {true, value.dump()};
}
CommandAnswer error(std::string text) {
    return {false, std::move(text)};
}

json optional_text(const std::optional<std::string>& text) {
    return text ? json(*text) : json(nullptr);
}

// Reads an optional whole number of milliseconds.
qc::expected<std::optional<std::chrono::milliseconds>, std::string>
timeout_arg(const json& args, std::string_view command) {
    // Missing and null mean the same: an empty result, for which each caller picks its own
    // default. Zero is accepted; -1, 1.5 and "5" are refused, because the parser stores only
    // non-negative whole numbers as unsigned.
    auto it = args.find("timeout");
    if (it == args.end() || it->is_null()) {
        return std::optional<std::chrono::milliseconds>{};
    }
    if (!it->is_number_unsigned()) {
        return qc::unexpected("invalid args for " + std::string(command) +
                              ": “timeout” must be a whole number of milliseconds");
    }
    return std::optional{std::chrono::milliseconds(it->get<std::uint64_t>())};
}

qc::expected<ResourceId, std::string> rid_arg(const json& args, std::string_view command) {
    auto it = args.find("rid");
    // The range is tested on the 64-bit value before narrowing; otherwise 4294967296 would turn
    // into rid 0 and could name the wrong entry.
    if (it == args.end() || !it->is_number_unsigned() ||
        it->get<std::uint64_t>() > std::numeric_limits<ResourceId>::max()) {
        return qc::unexpected("invalid args for " + std::string(command) +
                              ": “rid” must be a resource id");
    }
    return it->get<ResourceId>();
}

std::string invalid_rid(ResourceId rid) {
    return "resource id " + std::to_string(rid) + " is invalid";
}

json update_json(ResourceId rid, const Update& update) {
    // Parsing runs without exceptions: text that is not JSON yields a discarded value, sent as a
    // null rawJson while the other fields still arrive.
    json raw = json::parse(update.raw_json, nullptr, false);
    return {{"rid", rid},
            {"currentVersion", update.current_version},
            {"version", update.version},
            {"date", optional_text(update.date)},
            {"body", optional_text(update.body)},
            {"rawJson", raw.is_discarded() ? json(nullptr) : raw}};
}

} // namespace

ResourceId MemoryResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    ResourceId rid = next_++;
    resources_.emplace(rid, std::move(resource));
    return rid;
}

std::shared_ptr<Resource> MemoryResourceTable::get(ResourceId rid) {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    // The caller shares ownership, so a resource it holds stays alive when another thread closes
    // the id.
    return it == resources_.end() ? nullptr : it->second;
}

bool MemoryResourceTable::close(ResourceId rid) {
    std::lock_guard lock(mutex_);
    return resources_.erase(rid) == 1;
}

struct UpdaterCommands::Impl {
    UpdaterContext context;
    std::mutex mutex;
    struct Task {
        // Shared with the thread's lambda, so both sides can reach the flag without the lambda
        // pointing into the list.
        std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
        std::jthread thread;
    };
    std::list<Task> tasks;

    // Runs `work` on a thread of its own; threads that have ended are joined on the way.
    void spawn(std::function<void(std::stop_token)> work) {
        std::lock_guard lock(mutex);
        // Dropping a task joins its thread, which is brief because the flag is set as its last
        // step. A completion that dispatches again from its worker runs before that flag is set,
        // so the thread never tries to join itself.
        tasks.remove_if([](const Task& t) { return t.ended->load(); });
        Task& task = tasks.emplace_back();
        task.thread =
            std::jthread([work = std::move(work), ended = task.ended](std::stop_token stop) {
                work(stop);
                ended->store(true);
            });
    }

    void check(const json& args, CommandCompletion done) {
        auto timeout = timeout_arg(args, kCheck);
        if (!timeout) {
            return done(error(timeout.error()));
        }
        spawn([this, timeout = timeout->value_or(kDefaultCheckTimeout),
               done = std::move(done)](std::stop_token stop) {
            auto found = updater::check(context.settings, context.current_version, timeout, stop);
            if (!found) {
                return done(error(found.error()));
            }
            // Two layers: the outer result holds failure, the inner optional is empty when there
            // is no newer version.
            if (!*found) {
                return done(ok(nullptr));
            }
            // The update is moved into the resource first, so the answer below must read
            // resource->update and no longer `found`.
            auto resource = std::make_shared<UpdateResource>(std::move(**found));
            ResourceId rid = context.resources->add(resource);
            done(ok(update_json(rid, resource->update)));
        });
    }

    void download_and_install(const json& args, CommandCompletion done) {
        auto rid = rid_arg(args, kDownloadAndInstall);
        if (!rid) {
            return done(error(rid.error()));
        }
        auto timeout = timeout_arg(args, kDownloadAndInstall);
        if (!timeout) {
            return done(error(timeout.error()));
        }
        auto channel = args.find("onEvent");
        // The order matters: contains must come before the lookup, because operator[] on a const
        // JSON object needs the key to exist.
        if (channel == args.end() || !channel->is_object() || !channel->contains("__qcChannel") ||
            !(*channel)["__qcChannel"].is_number_unsigned()) {
            return done(error("invalid args for " + std::string(kDownloadAndInstall) +
                              ": “onEvent” must be a channel"));
        }
        std::uint64_t channel_id = (*channel)["__qcChannel"].get<std::uint64_t>();
        // The cast gives null both for an unknown rid and for a resource of another kind, so both
        // get the same error.
        auto resource = std::dynamic_pointer_cast<UpdateResource>(context.resources->get(*rid));
        if (!resource) {
            return done(error(invalid_rid(*rid)));
        }
        // A copy, so the page's timeout replaces the configured one for this call only;
        // stall_limit stays as configured.
        DownloadOptions options = context.download;
        if (*timeout) {
            options.timeout = *timeout;
        }
        // Capturing the resource keeps the update alive even if the page closes its rid during the
        // download.
        spawn([this, resource, channel_id, options, done = std::move(done)](std::stop_token outer) {
            // The download stops when the commands go away or the page stops listening.
            std::stop_source stop;
            // Declared after `stop`, which it refers to, so it is destroyed first. If the outer
            // stop was already requested, it forwards that at once.
            std::stop_callback forward(outer, [&] { stop.request_stop(); });
            auto post = [&](const json& message) {
                // After a stop nothing more is posted. A failed post requests the stop itself,
                // which the download sees through its token.
                if (!stop.stop_requested() && !context.post_channel(channel_id, message.dump())) {
                    stop.request_stop();
                }
            };
            DownloadEvents events;
            events.started = [&](std::optional<std::uint64_t> length) {
                post({{"event", "Started"},
                      {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
            };
            events.progress = [&](std::uint64_t chunk) {
                post({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
            };
            events.finished = [&] { post({{"event", "Finished"}}); };
            auto outcome =
                updater::download_and_install(context.settings, resource->update, context.program,
                                              events, stop.get_token(), options);
            if (!outcome) {
                return done(error(outcome.error()));
            }
            // Reported as an error, so that a null answer means the update was installed.
            if (*outcome == InstallOutcome::Cancelled) {
                return done(error("The update was not installed: its download was stopped."));
            }
            done(ok(nullptr));
        });
    }

    void close(const json& args, const CommandCompletion& done) {
        auto rid = rid_arg(args, kClose);
        if (!rid) {
            return done(error(rid.error()));
        }
        // Works on a resource of any kind, not just updates. A running download is not ended by
        // this, as it holds its own pointer.
        if (!context.resources->close(*rid)) {
            return done(error(invalid_rid(*rid)));
        }
        done(ok(nullptr));
    }
};

UpdaterCommands::UpdaterCommands(UpdaterContext context) : impl_(std::make_unique<Impl>()) {
    impl_->context = std::move(context);
}

UpdaterCommands::~UpdaterCommands() {
    std::list<Impl::Task> tasks;
    {
        std::lock_guard lock(impl_->mutex);
        // Taking the list out under the lock lets the joins happen without it. Every thread is
        // asked to stop before the first join, so they wind down together rather than one after
        // another.
        tasks.swap(impl_->tasks);
    }
    for (auto& task : tasks) {
        task.thread.request_stop();
    }
    // Each jthread joins as the list goes.
}

bool UpdaterCommands::dispatch(std::string_view name, std::string_view args_json,
                               CommandCompletion done) {
    if (name != kCheck && name != kDownloadAndInstall && name != kClose) {
        return false;
    }
    json args = json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    // Valid JSON of another kind, such as [] or 5, is refused too, because the handlers look up
    // arguments by key.
    if (args.is_discarded() || !args.is_object()) {
        done(error("invalid args for " + std::string(name) + ": expected a JSON object"));
        return true;
    }
    if (name == kCheck) {
        impl_->check(args, std::move(done));
    } else if (name == kDownloadAndInstall) {
        impl_->download_and_install(args, std::move(done));
    } else {
        impl_->close(args, done);
    }
    return true;
}

} // namespace qc::updater
