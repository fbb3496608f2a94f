// The page scheme, which serves the embedded files with the content security policy, and the
// navigation guard that keeps the web view on them; with the page's load events.

#include "shell_impl.hpp"
#include "web_data.hpp"

namespace qc::shell {

namespace {

// Serves one file from memory, or a short 404 text. A request must have the page's origin as well
// as a known path to get a file.
void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Shell::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const Asset* asset = origin_of(uri ? uri : "") == kPageOrigin && path != nullptr
                             ? self->settings.assets->find(path)
                             : nullptr;
    static constexpr std::string_view kNotFound = "Not found";
    const void* bytes = asset ? static_cast<const void*>(asset->bytes.data()) : kNotFound.data();
    gsize size = asset ? asset->bytes.size() : kNotFound.size();
    // The stream reads the bytes in place and may do so after this function has returned. The
    // asset table must therefore outlive the view's requests, and the fallback text is static for
    // the same reason.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, asset ? 200 : 404, asset ? "OK" : "Not Found");
    std::string mime = asset ? std::string(asset->mime) : "text/plain";
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    // Sent with the 404 answer too. run() composes the policy before build_window() starts the
    // first load, so it is ready by the first request.
    soup_message_headers_append(headers, "Content-Security-Policy", self->policy.c_str());
    // Module scripts are fetched in CORS mode; WebKit wants the page's own origin named.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                std::string(kPageOrigin).c_str());
    // The response takes over the headers, which is why they are not released below with the
    // response and the stream.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Returning TRUE tells WebKit that the decision has been made here; FALSE leaves it to the default
// handling. Requests for a new window are refused whatever their address, navigations only when
// they lead to another origin, and decisions about responses are left alone.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* req = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(req);
        // The page never leaves the program's own files (a dropped file, a link).
        if (origin_of(uri ? uri : "") != kPageOrigin) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// A commit is the moment a new document replaces the old one, so the channel state is renewed
// there, before the loaded handler can run. WebKit also reports a load as finished when it failed,
// and again after a reload, so that handler may run more than once and is no proof of success.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Shell::Impl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        self->page_changed(true);
    } else if (event == WEBKIT_LOAD_FINISHED && self->page_loaded_handler) {
        self->page_loaded_handler();
    }
}

// Without its process the page can receive nothing more, so it is marked as gone, while the window
// and the main loop carry on.
gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                   gpointer data) {
    static_cast<Shell::Impl*>(data)->page_changed(false);
    return FALSE;
}

} // namespace

// Has to run before the view loads its first address, or WebKit would not know the scheme. The
// context keeps `this` as a bare pointer, so the Impl must outlive its requests.
void Shell::Impl::register_page_scheme() {
    std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_page_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure makes the pages count as a secure context, local keeps pages of non-local schemes
    // from linking to or reading these files, and CORS-enabled lets the module scripts be fetched
    // at all.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// Needs `view`, and must come before the first load so that this one is checked and reported as
// well.
void Shell::Impl::guard_navigation() {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

} // namespace qc::shell
