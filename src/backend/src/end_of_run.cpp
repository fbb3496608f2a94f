/*
 * Ends the child processes first, then removes the temporary files still left.
 */
#include "qc/backend/backend.hpp"
#include "qc/backend/temp_file.hpp"
#include "qc/platform/process.hpp"

namespace qc::backend {

void end_of_run() noexcept {
    qc::platform::end_all_children();
    TempFile::remove_all_remaining();
}

} // namespace qc::backend
