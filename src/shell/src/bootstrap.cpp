// The page's transport, injected at document start in the main frame. It is the
// shell's own code, outside the page's policy; the page reaches it only through
// window.__QC_SHELL__ (web/src/shell/transport.ts).

#include <nlohmann/json.hpp>

#include "shell_impl.hpp"

namespace qc::shell {

namespace {

// Calls go out as two strings, and the reply is JSON text whose `ok` decides whether the promise
// yields `value` or throws `error`. Channel ids count up from 1 within one page; texts for an
// unregistered id are skipped, and a throwing listener is logged so that the rest of the batch
// still arrives. `__deliver` has to be defined before the freeze, which forbids new properties.
constexpr std::string_view kBootstrap = R"JS((() => {
  "use strict";
  if (window.__QC_SHELL__ !== undefined) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const bridge = handlers && handlers.qc;
  if (!bridge) return;
  const post = bridge.postMessage.bind(bridge);
  const channels = new Map();
  let nextChannel = 1;
  const shell = {
    invoke(cmd, argsJson) {
      return post({ cmd: String(cmd), args: String(argsJson) }).then(
        (reply) => {
          const answer = JSON.parse(reply);
          if (answer.ok) return answer.value;
          throw answer.error;
        },
        (failure) => {
          throw String(failure && failure.message !== undefined ? failure.message : failure);
        });
    },
    registerChannel(onMessage) {
      const id = nextChannel++;
      channels.set(id, onMessage);
      return id;
    },
    unregisterChannel(id) {
      channels.delete(id);
    },
    mediaBase: @MEDIA_BASE@,
  };
  // Called by the shell with [[channelId, jsonText], ...] in the order posted.
  Object.defineProperty(shell, "__deliver", {
    value(batch) {
      for (const [id, text] of batch) {
        const onMessage = channels.get(id);
        if (onMessage === undefined) continue;
        try {
          onMessage(text);
        } catch (error) {
          console.error(error);
        }
      }
    },
  });
  Object.freeze(shell);
  Object.defineProperty(window, "__QC_SHELL__", { value: shell, writable: false, configurable: false });
})();
)JS";

} // namespace

// Fills in the media address, which must be known before the script is injected because the frozen
// object cannot change later.
std::string bootstrap_script(std::string_view media_base) {
    std::string script(kBootstrap);
    constexpr std::string_view marker = "@MEDIA_BASE@";
    script.replace(script.find(marker), marker.size(), nlohmann::json(media_base).dump());
    return script;
}

} // namespace qc::shell
