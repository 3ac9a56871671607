// Where the view may go and what the page may call: plain rules, kept apart from the window so that they
// can be checked without one.

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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

struct GFree {
    void operator()(gpointer data) const { g_free(data); }
};
using GText = std::unique_ptr<char, GFree>;

constexpr std::string_view kNotALink = "Only http, https, mailto and tel addresses can be opened: ";

// C0 controls, DEL, and the C1 controls as UTF-8 (U+0080 to U+009F); the length of the one at `at`.
std::size_t control_length(std::string_view text, std::size_t at) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7f) return 1;
    if (byte == 0xc2 && at + 1 < text.size()) {
        auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9f) return 2;
    }
    return 0;
}

bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (control_length(text, i) != 0) return true;
    }
    return false;
}

// A host as a registered name or an address literal may spell it; GLib has already turned an
// international name into its ASCII form.
bool is_plain_host(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host) {
        if (!g_ascii_isalnum(c) && !std::strchr("-._~!$&'()*+,;=:%", c)) return false;
    }
    return true;
}

// Mail programs attach the files that a mailto address names in these parameters.
bool asks_for_attachment(std::string_view query) {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find_first_of("&;", start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view parameter = query.substr(start, end - start);
        std::string name(parameter.substr(0, parameter.find('=')));
        GText decoded(g_uri_unescape_string(name.c_str(), nullptr));
        // A name that cannot be decoded cannot be told apart from an attachment either.
        if (!decoded) return true;
        GText lower(g_ascii_strdown(g_strstrip(decoded.get()), -1));
        if (std::strcmp(lower.get(), "attach") == 0 || std::strcmp(lower.get(), "attachment") == 0)
            return true;
        start = end + 1;
    }
    return false;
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
        return user_gesture && normalized_link_uri(uri) ? NavigationDecision::OpenExternally
                                                        : NavigationDecision::Refuse;
    }
    if (is_app_uri(uri)) return NavigationDecision::Allow;
    if (user_gesture && kind == NavigationKind::LinkClick && normalized_link_uri(uri)) {
        return NavigationDecision::OpenExternally;
    }
    return NavigationDecision::Refuse;
}

Expected<std::string, std::string> normalized_link_uri(std::string_view uri) {
    // Checked before anything else: a message with a NUL in it would be cut, and the address is not echoed.
    if (has_control(uri)) {
        return unexpected(std::string("This address cannot be opened: it holds a control character"));
    }
    if (!is_link_uri(uri)) return unexpected(std::string(kNotALink) + std::string(uri));
    std::string text(uri);
    GError* error = nullptr;
    GUri* parsed = g_uri_parse(
        text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), &error);
    if (!parsed) {
        std::string message = "This address cannot be opened: " + std::string(error->message);
        g_error_free(error);
        return unexpected(message);
    }
    std::unique_ptr<GUri, decltype(&g_uri_unref)> held(parsed, g_uri_unref);
    std::string scheme = g_uri_get_scheme(parsed);
    // The address is not echoed: the user part may hold a password.
    if (g_uri_get_userinfo(parsed)) {
        return unexpected(std::string("This address cannot be opened: it names a user before its host"));
    }
    const char* host = g_uri_get_host(parsed);
    if (scheme == "http" || scheme == "https") {
        if (!host || !is_plain_host(host)) {
            return unexpected("This address cannot be opened: it names no proper host: " + text);
        }
    } else if (host) {
        return unexpected("This address cannot be opened: a " + scheme +
                          " address has no host part: " + text);
    }
    const char* query = g_uri_get_query(parsed);
    if (scheme == "mailto" && query && asks_for_attachment(query)) {
        return unexpected(
            std::string("This mail address cannot be opened: it asks for files to be attached"));
    }
    GText normal(g_uri_to_string(parsed));
    return std::string(normal.get());
}

Expected<std::string, std::string> reveal_fallback_folder(std::string_view path) {
    std::string text(path);
    if (!g_path_is_absolute(text.c_str()))
        return unexpected("Cannot show " + text + ": it is not a full path");
    GText folder(g_path_get_dirname(text.c_str()));
    if (!g_file_test(folder.get(), G_FILE_TEST_IS_DIR)) {
        return unexpected("Cannot show " + text + ": " + folder.get() + " is not a folder");
    }
    return std::string(folder.get());
}

void remove_inspector_variables() {
    constexpr std::string_view kPrefix = "WEBKIT_INSPECTOR";
    // Names first: unsetenv moves the entries of environ under the loop.
    std::vector<std::string> names;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view variable = *entry;
        if (variable.starts_with(kPrefix)) names.emplace_back(variable.substr(0, variable.find('=')));
    }
    for (const std::string& name : names) unsetenv(name.c_str());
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

std::string call_not_found_text(std::string_view name) {
    std::string text = "Command ";
    if (!has_control(name)) {
        text += name;
    } else {
        text += '"';
        for (std::size_t i = 0; i < name.size();) {
            std::size_t length = control_length(name, i);
            if (length == 0) {
                if (name[i] == '"' || name[i] == '\\') text += '\\';
                text += name[i++];
                continue;
            }
            unsigned code =
                length == 1 ? static_cast<unsigned char>(name[i]) : static_cast<unsigned char>(name[i + 1]);
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", code);
            text += escape;
            i += length;
        }
        text += '"';
    }
    text += " not found";
    return text;
}

Expected<std::monostate, std::string> check_new_listener(std::size_t held, std::string_view event) {
    if (event.size() > kMaxEventNameBytes) {
        return unexpected("An event name is at most " + std::to_string(kMaxEventNameBytes) +
                          " bytes long; this one has " + std::to_string(event.size()));
    }
    if (held >= kMaxListeners) {
        return unexpected(
            std::string("A page holds at most 1,000 event listeners; drop one before adding another"));
    }
    return std::monostate{};
}

std::string too_deep_text() {
    return "A call's arguments may nest at most " + std::to_string(kMaxMessageNesting) + " levels deep";
}

}  // namespace corvane::shell
