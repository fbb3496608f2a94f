#pragma once
// Hooks that exist only in the test build of the updater (library qc-updater-testing); the
// program's own library has none of them.

#ifndef QC_UPDATER_TESTING
#error "the updater's test hooks exist only in qc-updater-testing"
#endif

#include <filesystem>

namespace qc::updater::test_hooks {

// Trusts the certificate authority in this PEM file (instead of the system's) for every later
// transfer: a loopback HTTPS server with a certificate made by the test.
void trust_certificate_file(const std::filesystem::path& pem);

} // namespace qc::updater::test_hooks
