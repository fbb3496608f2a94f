#pragma once
// The page's updater commands, ready for the shell to route to:
//   "plugin:updater|check" {timeout?: ms}
//       → null, or {rid, currentVersion, version, date, body, rawJson}
//   "plugin:updater|download_and_install" {rid, onEvent: {"__qcChannel": N}, timeout?: ms}
//       → null once installed; onEvent receives, in order,
//         {"event":"Started","data":{"contentLength":N|null}},
//         {"event":"Progress","data":{"chunkLength":N}} for every chunk, {"event":"Finished"}
//   "plugin:resources|close" {rid} → null; an unknown or released rid is an error.
// A found update lives in the shell's resource table under its rid until closed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "qc/expected.hpp"
#include "qc/page_bridge.hpp"
#include "qc/updater/settings.hpp"
#include "qc/updater/updater.hpp"

namespace qc::updater {

using ResourceId = std::uint32_t;

// Anything the shell keeps for the page under a handle.
class Resource {
public:
    virtual ~Resource() = default;
};

// The shell's table of handles. Every member may be called from any thread.
class ResourceTable {
public:
    virtual ~ResourceTable() = default;
    virtual ResourceId add(std::shared_ptr<Resource> resource) = 0;
    // Null when the id is unknown or closed.
    virtual std::shared_ptr<Resource> get(ResourceId rid) = 0;
    // False when the id is unknown or already closed.
    virtual bool close(ResourceId rid) = 0;
};

// A plain table: ids count up from 1 and are never reused.
class MemoryResourceTable final : public ResourceTable {
public:
    ResourceId add(std::shared_ptr<Resource> resource) override;
    std::shared_ptr<Resource> get(ResourceId rid) override;
    bool close(ResourceId rid) override;

private:
    std::mutex mutex_;
    ResourceId next_ = 1;
    std::map<ResourceId, std::shared_ptr<Resource>> resources_;
};

// The answer to one command (qc/page_bridge.hpp).
using qc::CommandAnswer;
using qc::CommandCompletion;

// Posts one JSON text on the page-side channel with this id; fails once the page is gone,
// which stops the download.
using ChannelPost =
    std::function<qc::expected<void, std::string>(std::uint64_t channel_id, std::string json)>;

struct UpdaterContext {
    Settings settings;
    std::string current_version;   // the running program's version
    std::filesystem::path program; // the file an update replaces (running_program_path())
    ChannelPost post_channel;
    ResourceTable* resources = nullptr; // outlives the commands
    DownloadOptions download;
};

// Without a "timeout" argument a check gives up after this long.
inline constexpr std::chrono::milliseconds kDefaultCheckTimeout{30000};

class UpdaterCommands {
public:
    explicit UpdaterCommands(UpdaterContext context);
    // Stops running downloads and checks and waits for them (their answers still arrive).
    ~UpdaterCommands();
    UpdaterCommands(const UpdaterCommands&) = delete;
    UpdaterCommands& operator=(const UpdaterCommands&) = delete;

    // True when `name` is one of the three commands: `done` is then called exactly once, from
    // a worker thread of these commands or, for argument errors and close, at once. False
    // leaves the call (and `done`) to the caller.
    bool dispatch(std::string_view name, std::string_view args_json, CommandCompletion done);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qc::updater
