#pragma once
// The program's entry.

namespace qc::app {

// Builds the shell with the back end, the configuration and the Help menu and runs
// its event loop; ends the process with the loop's exit code, or with status 101
// after a report on standard error when start-up fails.
[[noreturn]] void run_app(int argc, char** argv);

} // namespace qc::app
