#pragma once
// libsodium must be initialised once before use; safe from any thread.

#include <cstdio>
#include <cstdlib>

#include <sodium.h>

namespace qc::updater {

inline void ensure_sodium() {
    static const bool ready = [] {
        if (sodium_init() < 0) {
            std::fputs("libsodium could not be initialised\n", stderr);
            std::abort();
        }
        return true;
    }();
    (void)ready;
}

} // namespace qc::updater
