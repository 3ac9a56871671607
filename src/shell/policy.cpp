// Where the view may go and what the page may call: plain rules, kept apart from the window so that they
// can be checked without one.

#include <array>

#include "shell/shell.hpp"

namespace corvane::shell {

namespace {

constexpr std::array<std::string_view, 11> kServiceCalls{
    "dialog.open",   "dialog.save",     "dialog.message",  "dialog.confirm", "opener.reveal",  "opener.open",
    "updater.check", "updater.install", "process.restart", "event.listen",   "event.unlisten",
};

// The scheme of an absolute address, lower-cased; empty when there is none.
std::string scheme_of(std::string_view uri) {
    std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = uri[i];
        bool ok = g_ascii_isalpha(c) || (i > 0 && (g_ascii_isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
        scheme += static_cast<char>(g_ascii_tolower(c));
    }
    return scheme;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
    if (scheme_of(uri) != kAppScheme) return false;
    std::string_view rest = uri.substr(kAppScheme.size() + 1);
    if (!rest.starts_with("//")) return false;
    rest.remove_prefix(2);
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // The host is compared as written: no user info, no port, nothing but the one name.
    return host == kAppHost;
}

bool is_link_uri(std::string_view uri) {
    std::string scheme = scheme_of(uri);
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

NavigationDecision decide_navigation(std::string_view uri, NavigationKind kind, bool user_gesture) {
    if (kind == NavigationKind::NewWindow) {
        // There is one window; a new one is never opened, but a link the user asked for still opens.
        return user_gesture && is_link_uri(uri) ? NavigationDecision::OpenExternally
                                                : NavigationDecision::Refuse;
    }
    if (is_app_uri(uri)) return NavigationDecision::Allow;
    if (user_gesture && kind == NavigationKind::LinkClick && is_link_uri(uri)) {
        return NavigationDecision::OpenExternally;
    }
    return NavigationDecision::Refuse;
}

Expected<std::string, std::string> chosen_path_text(std::string_view file_name) {
    if (!g_utf8_validate(file_name.data(), static_cast<gssize>(file_name.size()), nullptr)) {
        return unexpected(
            std::string("The chosen file's name is not valid UTF-8 text, so Corvane cannot use it. Rename "
                        "the file or its "
                        "folder and choose it again."));
    }
    return std::string(file_name);
}

Grant main_window_grant() {
    return Grant{"main", {kServiceCalls.begin(), kServiceCalls.end()}};
}

bool is_service_call(std::string_view name) {
    for (std::string_view call : kServiceCalls) {
        if (call == name) return true;
    }
    return false;
}

CallRoute route_call(const Grant& grant, std::string_view name) {
    if (!is_service_call(name)) return CallRoute::Command;
    for (std::string_view call : grant.calls) {
        if (call == name) return CallRoute::Service;
    }
    return CallRoute::Denied;
}

std::string call_denied_text(std::string_view name, std::string_view window) {
    std::string text = "Command ";
    text += name;
    text += " not allowed for the window ";
    text += window;
    return text;
}

}  // namespace corvane::shell
