// A shared library opened at run time. The program's start waits for every library it is
// linked with; the codecs and the HTTP client, with everything they pull in, are opened
// this way instead, when a movie or an update first needs them.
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
            const char* why = dlerror();
            error_ = why != nullptr ? why : std::string(soname) + " could not be opened";
        }
    }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    // Never closed: functions taken from it may be called until the process ends.
    ~SharedLibrary() = default;

    bool loaded() const { return handle_ != nullptr; }
    // Why it could not be opened (empty when it was).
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
