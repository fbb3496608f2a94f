// The updater's libcurl functions, opened at run time. The program is not linked with libcurl:
// it and the libraries it needs would lengthen every start, and only a look for updates needs
// them. Each function here has libcurl's name and type and passes its call on to libcurl's own;
// when libcurl cannot be opened it answers as a failed call does.
#include "curl_library.hpp"

#include <cstdarg>

#include <curl/curl.h>

#include "qc/shared_library.hpp"

namespace {

const qc::SharedLibrary& libcurl() {
    static const qc::SharedLibrary* const opened = new qc::SharedLibrary(QC_CURL_SONAME);
    return *opened;
}

} // namespace

QC_FORWARD CURLcode curl_global_init(long flags) {
    QC_FORWARD_TO(libcurl(), curl_global_init);
    return real != nullptr ? real(flags) : CURLE_FAILED_INIT;
}
QC_FORWARD CURL* curl_easy_init(void) {
    QC_FORWARD_TO(libcurl(), curl_easy_init);
    return real != nullptr ? real() : nullptr;
}
QC_FORWARD void curl_easy_cleanup(CURL* curl) {
    QC_FORWARD_TO(libcurl(), curl_easy_cleanup);
    if (real != nullptr) {
        real(curl);
    }
}
QC_FORWARD CURLcode curl_easy_perform(CURL* curl) {
    QC_FORWARD_TO(libcurl(), curl_easy_perform);
    return real != nullptr ? real(curl) : CURLE_FAILED_INIT;
}
QC_FORWARD const char* curl_easy_strerror(CURLcode code) {
    QC_FORWARD_TO(libcurl(), curl_easy_strerror);
    if (real != nullptr) {
        return real(code);
    }
    return libcurl().loaded() ? "libcurl has no curl_easy_strerror" : libcurl().error().c_str();
}

// The value's type follows from the option's number, as libcurl itself reads it.
QC_FORWARD CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    QC_FORWARD_TO(libcurl(), curl_easy_setopt);
    if (real == nullptr) {
        return CURLE_FAILED_INIT;
    }
    std::va_list values;
    va_start(values, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = real(curl, option, va_arg(values, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = real(curl, option, va_arg(values, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        result = real(curl, option, va_arg(values, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = real(curl, option, va_arg(values, curl_off_t));
    } else {
        result = real(curl, option, va_arg(values, curl_blob*));
    }
    va_end(values);
    return result;
}

// Every kind of information is written through a pointer.
QC_FORWARD CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    QC_FORWARD_TO(libcurl(), curl_easy_getinfo);
    if (real == nullptr) {
        return CURLE_FAILED_INIT;
    }
    std::va_list values;
    va_start(values, info);
    CURLcode result = real(curl, info, va_arg(values, void*));
    va_end(values);
    return result;
}

namespace qc::updater {

qc::expected<void, std::string> load_http_client() {
    if (!libcurl().loaded()) {
        return qc::unexpected(libcurl().error());
    }
    return {};
}

} // namespace qc::updater
