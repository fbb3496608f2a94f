/*
 * Turns a command's JSON text into an object and hands out typed values from it. parse settles
 * that the whole is an object; after that each getter looks its key up through find, checks the
 * type and gives either the value or a text built by refusal, so callers get errors as results,
 * not exceptions.
 */
#include "arguments.hpp"

namespace qc::backend {

qc::Result<CommandArgs> CommandArgs::parse(std::string_view command, std::string_view json_text) {
    if (json_text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return CommandArgs(std::string(command), nlohmann::json::object());
    // With exceptions off, malformed text gives a discarded value. That is not an object either,
    // so syntax errors and valid non-objects such as `[1]` share the refusal below.
    auto object = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) {
        std::string text = "invalid args for command `";
        text += command;
        text += "`: expected a JSON object";
        return qc::fail(std::move(text));
    }
    return CommandArgs(std::string(command), std::move(object));
}

std::string CommandArgs::refusal(std::string_view name, std::string_view detail) const {
    std::string text = "invalid args `";
    text += name;
    text += "` for command `";
    text += command_;
    text += "`: ";
    text += detail;
    return text;
}

const nlohmann::json* CommandArgs::find(std::string_view name) const {
    const auto it = object_.find(name);
    return it == object_.end() ? nullptr : &*it;
}

qc::Result<std::string> CommandArgs::text(std::string_view name) const {
    const auto* value = find(name);
    if (!value)
        return qc::fail(refusal(name, "missing required key `" + std::string(name) + "`"));
    if (!value->is_string())
        return qc::fail(refusal(name, std::string("invalid type: ") + value->type_name() +
                                          ", expected a string"));
    return value->get<std::string>();
}

qc::Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view name) const {
    // find returns a pointer for a key whose value is null, so absent and null are two tests here.
    const auto* value = find(name);
    if (!value || value->is_null())
        return std::optional<std::string>();
    if (!value->is_string())
        return qc::fail(refusal(name, std::string("invalid type: ") + value->type_name() +
                                          ", expected a string or null"));
    return std::optional<std::string>(value->get<std::string>());
}

qc::Result<std::uint64_t> CommandArgs::channel(std::string_view name) const {
    const auto* value = find(name);
    if (!value)
        return qc::fail(refusal(name, "missing required key `" + std::string(name) + "`"));
    // Only a non-negative integer passes: `{"__qcChannel": 7}` gives 7, while -1, 7.0 or "7" falls
    // through to the refusal, which then names the outer type, "object".
    if (value->is_object()) {
        const auto id = value->find("__qcChannel");
        if (id != value->end() && id->is_number_unsigned())
            return id->get<std::uint64_t>();
    }
    return qc::fail(
        refusal(name, std::string("invalid type: ") + value->type_name() + ", expected a channel"));
}

} // namespace qc::backend
