// A shared library opened at run time. The program's start waits for every library it is
// linked with; the codecs and the HTTP client, with everything they pull in, are opened
// this way instead, when a movie or an update first needs them.
//
// The code that uses such a library calls its functions by their own names, as if it were
// linked. One source file per library defines each of those functions with the library's name
// and type (the compiler checks both against the library's header) and passes the call on:
//
//     QC_FORWARD CURL* curl_easy_init(void) {
//         QC_FORWARD_TO(libcurl(), curl_easy_init);
//         return real != nullptr ? real() : nullptr; // answers as a failed call when missing
//     }
//
// The library's file name (its SONAME) comes from the build: qc_opened_library() in
// cmake/QcOpenedLibrary.cmake reads it from the library the build found.
#pragma once

#include <dlfcn.h>

#include <string>

namespace qc {

class SharedLibrary {
public:
    // `soname` as the dynamic loader finds it, e.g. "libavcodec.so.59".
    explicit SharedLibrary(const char* soname)
        // Bound at once: a missing symbol shows here, not in the middle of a decode.
        : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            const std::string file(soname);
            const char* why = dlerror();
            error_ = file.substr(0, file.find(".so")) + " could not be opened: " +
                     (why != nullptr ? why : file);
        }
    }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    // Never closed: functions taken from it may be called until the process ends.
    ~SharedLibrary() = default;

    bool loaded() const { return handle_ != nullptr; }
    // Empty when it was opened; otherwise "<name> could not be opened: <the loader's reason>",
    // e.g. "libavcodec could not be opened: libavcodec.so.59: file too short".
    const std::string& error() const { return error_; }

    // The function `name` of type F (e.g. decltype(::av_frame_alloc)), or nullptr when the
    // library is not open or has no such name.
    template <class F>
    F* function(const char* name) const {
        if (handle_ == nullptr) {
            return nullptr;
        }
        return reinterpret_cast<F*>(dlsym(handle_, name));
    }

private:
    void* handle_;
    std::string error_;
};

} // namespace qc

// A function standing in for the library's function of the same name. Not exported: the
// library's own calls to one another must never land here.
#define QC_FORWARD extern "C" __attribute__((visibility("hidden")))

// Declares `real`: the function `name` of `library` (a SharedLibrary), looked up once, or
// nullptr when it cannot be had.
#define QC_FORWARD_TO(library, name)                                                          \
    static auto* const real = (library).function<decltype(::name)>(#name)
