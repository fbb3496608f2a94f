#pragma once
// A command's JSON arguments, read inside its task. A missing or wrongly typed argument is
// refused with "invalid args `NAME` for command `COMMAND`: " and what was wrong.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qc/expected.hpp"

namespace qc::backend {

class CommandArgs {
public:
    // The arguments' object; empty text counts as no arguments.
    static qc::Result<CommandArgs> parse(std::string_view command, std::string_view json_text);

    // The value of `name`, or nullptr when absent.
    const nlohmann::json* find(std::string_view name) const;
    // A required text.
    qc::Result<std::string> text(std::string_view name) const;
    // A text that may be absent or null.
    qc::Result<std::optional<std::string>> optional_text(std::string_view name) const;
    // A required page channel: {"__qcChannel": N}; answers N.
    qc::Result<std::uint64_t> channel(std::string_view name) const;

    // The refusal text for argument `name`.
    std::string refusal(std::string_view name, std::string_view detail) const;

private:
    CommandArgs(std::string command, nlohmann::json object)
        : command_(std::move(command)), object_(std::move(object)) {}
    std::string command_;
    nlohmann::json object_;
};

} // namespace qc::backend
