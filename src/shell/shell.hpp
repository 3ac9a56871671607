#pragma once
// The web-view shell: starts the application, serves the embedded front end under the app's own scheme,
// carries the page's calls to the commands and services, and sends events back. The asset lookup, the
// navigation rules and the grant are plain functions so that they can be tested without a window.

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/expected.hpp"

namespace corvane::shell {

// ---------------------------------------------------------------- start-up

// Assembles and runs the application. Ends the process with exit code 0 when the window has closed; returns
// only on a start-up failure, with the text for standard error (the caller exits with 101). `invoked_as`
// is the name the program was started under (its argv[0]), which a restart keeps; empty: the file's path.
std::string launch_app(std::string_view invoked_as);

// ---------------------------------------------------------------- embedded front end

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kStartPage = "app://localhost/index.html";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

// Bytes compiled into the executable; holds a reference of its own.
class ResourceBytes {
public:
    ResourceBytes() = default;
    explicit ResourceBytes(GBytes* bytes) : bytes_(bytes) {}
    ResourceBytes(const ResourceBytes& other) : bytes_(other.bytes_ ? g_bytes_ref(other.bytes_) : nullptr) {}
    ResourceBytes(ResourceBytes&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)) {}
    ResourceBytes& operator=(ResourceBytes other) noexcept {
        std::swap(bytes_, other.bytes_);
        return *this;
    }
    ~ResourceBytes() {
        if (bytes_) g_bytes_unref(bytes_);
    }
    GBytes* get() const { return bytes_; }
    std::string_view view() const;

private:
    GBytes* bytes_ = nullptr;
};

struct AssetReply {
    int status = 404;
    std::string content_type;
    ResourceBytes body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// What the app's scheme answers for `uri`: the embedded file with its type and the page's security policy,
// or 404 for another host, a path that names no file, or an address that is not the app's.
AssetReply serve_asset(std::string_view uri);
std::string content_type_for(std::string_view path);
// A file of the shell's own (the page script, the window icon); empty when absent.
ResourceBytes shell_resource(std::string_view name);

// A file name from a dialog as the text the page receives; a name that is not UTF-8 cannot travel as JSON
// text and fails with a message saying so.
Expected<std::string, std::string> chosen_path_text(std::string_view file_name);

// ---------------------------------------------------------------- navigation

enum class NavigationKind { LinkClick, FormSubmit, BackForward, Reload, Redirect, NewWindow, Other };
enum class NavigationDecision { Allow, Refuse, OpenExternally };

bool is_app_uri(std::string_view uri);
// http, https, mailto and tel: the addresses that the system's programs may open for the page.
bool is_link_uri(std::string_view uri);
// Only the app's own pages load in the view; a foreign link address that the user asked for goes to the
// system's program instead, when normalized_link_uri accepts it.
NavigationDecision decide_navigation(std::string_view uri, NavigationKind kind, bool user_gesture);

// A link address as it may be handed to the system's program: parsed, then written back in GLib's form.
// Refused with a text for the page: another scheme, a control character, user information, an http(s)
// address without a proper host, or a mail address that asks for files to be attached.
Expected<std::string, std::string> normalized_link_uri(std::string_view uri);

// The folder that a reveal without a file manager opens: the path's own folder, when it is one.
Expected<std::string, std::string> reveal_fallback_folder(std::string_view path);

// ---------------------------------------------------------------- environment

// Drops every WEBKIT_INSPECTOR* variable, which would make WebKit serve an unauthenticated inspector.
// Call before any other thread runs.
void remove_inspector_variables();

// ---------------------------------------------------------------- grant

// The service calls that a window may make; the application's own commands need no entry.
struct Grant {
    std::string window;
    std::vector<std::string_view> calls;
};
Grant main_window_grant();
// Every service call the shell offers, granted or not.
bool is_service_call(std::string_view name);

enum class CallRoute { Command, Service, Denied };
// Where a call of the page goes: a granted service, or the command dispatcher (which answers "Command
// NAME not found" for a name it does not bear). A service call outside the grant is denied.
CallRoute route_call(const Grant& grant, std::string_view name);
std::string call_denied_text(std::string_view name, std::string_view window);
// "Command NAME not found" as the page sees it. The text reaches WebKit as a C string, so a name with a
// control character is quoted whole with the characters escaped; any other name stands as it is.
std::string call_not_found_text(std::string_view name);

// ---------------------------------------------------------------- bounds on what a page may send

inline constexpr std::size_t kMaxListeners = 1000;
inline constexpr std::size_t kMaxEventNameBytes = 256;
// Arrays and objects in one call's message, counted from the message itself.
inline constexpr int kMaxMessageNesting = 64;
// Whether one more listener for `event` may be registered beside `held` others; a text for the page if not.
Expected<std::monostate, std::string> check_new_listener(std::size_t held, std::string_view event);
std::string too_deep_text();

}  // namespace corvane::shell
