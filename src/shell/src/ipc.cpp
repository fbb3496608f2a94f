// Commands from the page, their answers, channels and events.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "shell_impl.hpp"

namespace qc::shell {

namespace {

using Json = nlohmann::ordered_json;

std::string json_string(std::string_view text) {
    return Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// The reply to one call: answered exactly once, on the main thread. A completion
// dropped without an answer still answers, so the page's promise never hangs.
class PendingReply {
public:
    // Takes its own references, because the answer may come long after the signal handler that
    // supplied these objects has returned.
    PendingReply(Shell::Impl& shell, WebKitScriptMessageReply* reply, JSCContext* context)
        : shell_(shell), reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    // Does nothing when an answer was already given, since complete() lets only the first one
    // through.
    ~PendingReply() { complete({false, "The command ended without an answer."}); }

    // May be called from any thread. On success the text must already be JSON and goes in
    // unquoted, with empty text standing for null; on failure it is plain text and is quoted here.
    void complete(Answer answer) {
        // The exchange settles a race between two answers: only the caller that finds false goes
        // on, so the references are released once.
        if (answered_.exchange(true)) {
            return;
        }
        std::string envelope =
            answer.ok
                ? R"({"ok":true,"value":)" + (answer.text.empty() ? "null" : answer.text) + "}"
                : R"({"ok":false,"error":)" + json_string(answer.text) + "}";
        // Copied into locals so that the closure does not use this object, which may be destroyed
        // before the closure runs. The closure takes over both references and drops them on the
        // main thread.
        WebKitScriptMessageReply* reply = reply_;
        JSCContext* context = context_;
        shell_.on_main([reply, context, envelope = std::move(envelope)] {
            JSCValue* value = jsc_value_new_string(context, envelope.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

private:
    Shell::Impl& shell_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::atomic<bool> answered_{false};
};

// Gives an empty string when the message is not an object or the property is missing or not a
// string.
std::string property(JSCValue* object, const char* name) {
    if (!jsc_value_is_object(object)) {
        return {};
    }
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    if (jsc_value_is_string(value)) {
        gchar* s = jsc_value_to_string(value);
        text = s;
        g_free(s);
    }
    g_object_unref(value);
    return text;
}

} // namespace

// Returns TRUE for refused calls too, since the reply is taken care of either way.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Shell::Impl*>(data);
    auto pending = std::make_shared<PendingReply>(*self, reply, jsc_value_get_context(message));
    Completion done = [pending](Answer answer) { pending->complete(std::move(answer)); };
    std::string cmd = property(message, "cmd");
    std::string args = property(message, "args");

    // Permissions are judged by the address the view shows now, not by anything the message says.
    // Without a view or an address, the origin is worked out from an empty string.
    const char* uri = self->view != nullptr ? webkit_web_view_get_uri(self->view) : nullptr;
    std::string refusal = self->settings.permissions.refusal(self->settings.window.label,
                                                             origin_of(uri ? uri : ""), cmd);
    if (!refusal.empty()) {
        done({false, std::move(refusal)});
        return TRUE;
    }
    // Channels are adopted only after the permission check, so a refused call registers none.
    self->handle_call(cmd, self->adopt_channels(args), std::move(done));
    return TRUE;
}

// Built-in commands are matched first, then registered plugin handlers, and last the general
// command handler. `args` must already have been through adopt_channels.
void Shell::Impl::handle_call(const std::string& cmd, const std::string& args, Completion done) {
    // Does not throw on bad JSON: it yields a discarded value, which fails the is_object() checks
    // below.
    auto parsed = [&] { return Json::parse(args, nullptr, false); };
    if (cmd == "plugin:app|version") {
        done({true, json_string(settings.version)});
    } else if (cmd == "plugin:event|listen") {
        Json a = parsed();
        // Indexing a missing key of this non-const object inserts null, so an absent field simply
        // fails its type check. is_object() must come first, because indexing other kinds of value
        // by key can throw.
        if (!a.is_object() || !a["event"].is_string() || !a["handler"].is_object() ||
            !a["handler"]["__qcChannel"].is_number_unsigned()) {
            done({false, "invalid args for plugin:event|listen: expected {event, handler}"});
            return;
        }
        std::lock_guard lock(mutex);
        std::uint64_t id = next_event_id++;
        // The handler's number is the shell-wide id that adopt_channels put there, not the page's
        // own, so emit() can pass it straight to post().
        listeners[id] = {a["event"].get<std::string>(),
                         a["handler"]["__qcChannel"].get<std::uint64_t>()};
        done({true, std::to_string(id)});
    } else if (cmd == "plugin:event|unlisten") {
        Json a = parsed();
        if (!a.is_object() || !a["eventId"].is_number_unsigned()) {
            done({false, "invalid args for plugin:event|unlisten: expected {event, eventId}"});
            return;
        }
        std::lock_guard lock(mutex);
        // Erasing an unknown id is harmless, so unlistening twice succeeds both times.
        listeners.erase(a["eventId"].get<std::uint64_t>());
        done({true, "null"});
    } else if (cmd == "plugin:resources|close") {
        Json a = parsed();
        if (!a.is_object() || !a["rid"].is_number_unsigned()) {
            done({false, "invalid args for plugin:resources|close: expected {rid}"});
            return;
        }
        auto rid = a["rid"].get<std::uint64_t>();
        // The range is checked before the cast, so an id above 4294967295 is refused and cannot be
        // narrowed into some other resource's id.
        if (rid > UINT32_MAX || !resources.close(static_cast<ResourceId>(rid))) {
            done({false, "resource id " + std::to_string(rid) + " is invalid"});
            return;
        }
        done({true, "null"});
    } else if (cmd == "plugin:process|restart") {
        // Answers only when re-executing failed.
        std::string error = restart_program(*this);
        done({false, std::move(error)});
#ifdef QC_SHELL_AUTOMATION
    } else if (cmd == "automation:queue_dialog_answer") {
        Json a = parsed();
        std::string kind =
            a.is_object() && a["kind"].is_string() ? a["kind"].get<std::string>() : "";
        FileChoice choice;
        if (kind == "chosen") {
            choice.kind = FileChoice::Kind::Chosen;
        } else if (kind == "dismissed") {
            choice.kind = FileChoice::Kind::Dismissed;
        } else if (kind == "failed") {
            choice.kind = FileChoice::Kind::Failed;
        } else {
            done({false, "kind must be chosen, dismissed or failed"});
            return;
        }
        // Indexing is allowed here because a recognised kind proves that `a` is an object.
        if (a["text"].is_string()) {
            choice.text = a["text"].get<std::string>();
        }
        std::lock_guard lock(mutex);
        dialog_answers.push_back(std::move(choice));
        done({true, "null"});
    } else if (cmd == "automation:drop") {
        Json a = parsed();
        std::vector<std::string> paths;
        if (a.is_object() && a["paths"].is_array()) {
            for (const auto& p : a["paths"]) {
                if (p.is_string()) {
                    paths.push_back(p.get<std::string>());
                }
            }
        }
        double x = 0, y = 0;
        if (a.is_object() && a["position"].is_object()) {
            x = a["position"].value("x", 0.0);
            y = a["position"].value("y", 0.0);
        }
        drop(std::move(paths), x, y);
        done({true, "null"});
#endif
    } else if (auto it = plugin_handlers.find(cmd); it != plugin_handlers.end()) {
        it->second(args, std::move(done));
    } else if (cmd.starts_with("plugin:")) {
        // Reached only when no registered handler has this name, so plugin commands never fall
        // through to the general handler.
        done({false, "Command " + cmd + " is not available in this build"});
    } else if (!command_handler || !command_handler(cmd, args, done)) {
        // The handler gets a copy of `done`, so it can still be used here when the handler returns
        // false to say it does not know the command.
        done({false, "Command " + cmd + " not found"});
    }
}

// Gives every {"__qcChannel": N} of the arguments a shell-wide id bound to the
// document that made it.
std::string Shell::Impl::adopt_channels(std::string_view args_json) {
    // Most arguments hold no channel, and a plain text search spares them the parse and keeps
    // their text exactly as sent.
    if (args_json.find("__qcChannel") == std::string_view::npos) {
        return std::string(args_json);
    }
    Json args = Json::parse(args_json, nullptr, false);
    // Malformed text is passed on unchanged, so that the command itself can report it.
    if (args.is_discarded()) {
        return std::string(args_json);
    }
    // Held for the whole walk, so all channels of one call are bound to the same generation.
    std::lock_guard lock(mutex);
    auto walk = [&](auto& self, Json& node) -> void {
        if (node.is_object()) {
            auto it = node.find("__qcChannel");
            // Only an object with this single key and an unsigned number is a channel. With
            // next_channel at 12, {"__qcChannel":3} becomes {"__qcChannel":12}, and channels[12]
            // records the page's own id 3.
            if (node.size() == 1 && it != node.end() && it->is_number_unsigned()) {
                std::uint64_t id = next_channel++;
                channels[id] = {generation, it->get<std::uint64_t>()};
                *it = id;
                return;
            }
            for (auto& [key, value] : node.items()) {
                self(self, value);
            }
        } else if (node.is_array()) {
            for (auto& value : node) {
                self(self, value);
            }
        }
    };
    walk(walk, args);
    return args.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Success means the text is queued, not that the page has received it. It may be called from any
// thread.
qc::expected<void, std::string> Shell::Impl::post(std::uint64_t channel, std::string text) {
    {
        std::lock_guard lock(mutex);
        auto it = channels.find(channel);
        if (it == channels.end()) {
            return qc::unexpected("channel " + std::to_string(channel) + " does not exist");
        }
        // A channel of an earlier document is dropped on its first use, so a later post to it
        // reports that it does not exist.
        if (!page_alive || it->second.generation != generation) {
            channels.erase(it);
            return qc::unexpected(std::string("the page of this channel is gone"));
        }
        pending.push_back({it->second.generation, it->second.page_id, std::move(text)});
        // A flush already on its way will take this text too, so a burst of posts costs one trip
        // to the main thread.
        if (flush_scheduled) {
            return {};
        }
        flush_scheduled = true;
    }
    // One queue for every poster keeps the order; the main thread sends it.
    on_main([this] { flush_channels(); });
    return {};
}

// Runs on the main thread and sends everything queued as one script, in the order it was posted.
void Shell::Impl::flush_channels() {
    std::deque<Pending> batch;
    std::uint64_t current;
    {
        std::lock_guard lock(mutex);
        // Swapping the queue out keeps the lock short. The flag is cleared under the same lock, so
        // a text queued after the swap schedules a new flush.
        batch.swap(pending);
        flush_scheduled = false;
        // With no page alive, this value matches no generation, so the whole batch is skipped.
        current = page_alive ? generation : UINT64_MAX;
    }
    std::string script;
    for (const auto& p : batch) {
        if (p.generation != current) {
            continue; // posted just before the page went away
        }
        // Two texts make window.__QC_SHELL__.__deliver([[3,"a"],[4,"b"]]); where each number is
        // the page's own channel id and each text is a quoted string.
        script += script.empty() ? "window.__QC_SHELL__.__deliver([" : ",";
        script += "[" + std::to_string(p.page_id) + "," + json_string(p.text) + "]";
    }
    if (script.empty() || view == nullptr) {
        return;
    }
    script += "]);";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

qc::expected<void, std::string> Shell::Impl::emit(std::string_view event, std::string payload) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> targets; // event id, channel
    {
        std::lock_guard lock(mutex);
        if (!page_alive) {
            return qc::unexpected("there is no window labelled \"" + settings.window.label + "\"");
        }
        // Targets are collected first because post() takes the same mutex, so it must not be
        // called while this lock is held.
        for (const auto& [id, l] : listeners) {
            if (l.event == event) {
                targets.emplace_back(id, l.channel);
            }
        }
    }
    // Keeps the message valid JSON, since the payload is inserted as it stands.
    if (payload.empty()) {
        payload = "null";
    }
    for (const auto& [id, channel] : targets) {
        std::string message = R"({"event":)" + json_string(event) + R"(,"id":)" +
                              std::to_string(id) + R"(,"payload":)" + payload + "}";
        // A failed post means the listener's channel is gone, so the listener goes too. The
        // remaining targets are still served, and the caller sees success even when nobody
        // listens.
        if (!post(channel, std::move(message))) {
            std::lock_guard lock(mutex);
            listeners.erase(id);
        }
    }
    return {};
}

// A new document (or none): its channels and listeners start empty.
void Shell::Impl::page_changed(bool alive) {
    std::lock_guard lock(mutex);
    // Texts still queued for the old document are not removed here; flush_channels drops them
    // because their generation no longer matches.
    ++generation;
    page_alive = alive;
    channels.clear();
    listeners.clear();
}

} // namespace qc::shell
