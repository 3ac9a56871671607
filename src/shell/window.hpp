#pragma once
// Inside the shell: the running application (window, view, runtime, events) and how a call of the page is
// answered. Everything here lives on the main thread unless it says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/runtime.hpp"
#include "shell/shell.hpp"
#include "shell/updater.hpp"

namespace corvane::shell {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// What the start-up thread builds before any window exists.
struct AppContext {
    Grant grant;
    ResourceBytes bridge_script;
    std::unique_ptr<GdkPixbuf, ObjectUnref> window_icon;
    std::string executable;  // this program's file, resolved at start
};
Expected<AppContext, std::string> build_context();

// Runs `work` on the main loop; callable from any thread.
void post_to_main(UniqueFunction<void()> work);

// The answer to one call of the page. Main thread only; an answer dropped unanswered rejects the call.
class Reply {
public:
    Reply(WebKitScriptMessageReply* reply, JSCContext* context);
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&&) = delete;
    Reply(const Reply&) = delete;
    ~Reply();

    void resolve_json(const std::string& json);
    void reject(const std::string& text);

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// The events of the application (the run's progress) on their way to the page: posted from any thread,
// delivered by the main loop in batches, one script evaluation per batch and at most one batch per 16 ms.
class EventChannel final : public AppHandle, public std::enable_shared_from_this<EventChannel> {
public:
    bool emit(std::string_view name, std::string_view payload_json) override;

    // Main thread.
    void attach(WebKitWebView* view) { view_ = view; }
    void detach();
    std::uint64_t add_listener(std::string event);
    void remove_listener(std::uint64_t listener);
    std::size_t listener_count() const { return listeners_.size(); }
    void clear_listeners() { listeners_.clear(); }

private:
    void schedule_locked();
    void flush();

    std::mutex mutex_;
    std::vector<EventRecord> pending_;
    bool scheduled_ = false;
    bool closed_ = false;
    gint64 last_flush_us_ = 0;

    WebKitWebView* view_ = nullptr;
    std::map<std::uint64_t, std::string> listeners_;
    std::uint64_t next_listener_ = 1;
};

struct Shell;

// A service: the calls under its prefix ("dialog." ...), started in the order of registration.
struct Service {
    std::string_view prefix;
    void (*start)(Shell& shell);
    void (*call)(Shell& shell, std::string_view name, const nlohmann::json& args, Reply reply);
};
Service opener_service();
Service dialog_service();
Service updater_service();
Service process_service();

struct Shell {
    AppContext context;
    std::vector<Service> services;
    std::shared_ptr<JobState> job_state;
    std::unique_ptr<TaskRuntime> runtime;
    std::shared_ptr<EventChannel> events;
    std::unique_ptr<update::Updater> updater;
    bool (*dispatch)(CommandCall& call) = nullptr;  // the application's command handler
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;  // the view's; holds the page script
    std::string page_token;                       // what the page script of the current page sends
    bool restart = false;  // set by the process service: start again once the window is gone
};

// launch_app with a look inside for the benchmarks: `window_ready` runs once the window has been opened,
// just before the main loop.
struct LaunchHooks {
    void (*window_ready)(Shell& shell, void* data) = nullptr;
    void* data = nullptr;
};
std::string launch_app_with(const LaunchHooks& hooks, std::string_view invoked_as = {});

// Creates the window "main" with its view and loads the page; false with a description when it cannot.
Expected<std::monostate, std::string> open_main_window(Shell& shell);
// Whether the page's context menu offers the item of `action`: editing, yes; navigation and the rest, no.
bool keeps_context_menu_action(WebKitContextMenuAction action);
// Installs the page script and the message handler that carries every call of the page.
void install_bridge(Shell& shell, WebKitUserContentManager* content);
// Where the page script holds the page token.
inline constexpr std::string_view kPageTokenSlot = "@CORVANE_PAGE_TOKEN@";
// Gives the page script a new token for the next page that loads in the top frame; calls with an older
// token are refused from now on.
void renew_page_token(Shell& shell);

// Opens a link address (http, https, mailto, tel) with the system's program for it.
Expected<std::monostate, std::string> open_external(Shell& shell, const std::string& uri);

// A call's arguments as the command readers see them, for the services' own argument texts.
CommandCall service_call(std::string_view name, const nlohmann::json& args);

}  // namespace corvane::shell
