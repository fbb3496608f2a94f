#pragma once
// The fatal ends of start-up: an error report on standard error and exit status 101.

#include <functional>
#include <string>
#include <string_view>

#include "qc/app/configuration.hpp"
#include "qc/expected.hpp"

namespace qc::app {

// The start-up thread's stack.
inline constexpr std::size_t kConfigurationStack = 8 * 1024 * 1024;

// Writes "message: cause" and a line break to standard error and ends the process with 101.
[[noreturn]] void fatal(std::string_view message, std::string_view cause);

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it. When the thread
// cannot be made, or `build` fails (the thread reports why, then a line says the application
// context failed), the process ends with status 101.
Configuration
build_configuration(const std::function<qc::expected<Configuration, std::string>()>& build);

} // namespace qc::app
