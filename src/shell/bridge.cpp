// The page's calls and the application's events. A call arrives as a script message with reply; the
// eight commands go to the dispatcher, service calls to their service once the grant allows them. Answers
// made on other threads (a run's) are carried to the main loop before they touch the view.

#include <sys/random.h>

#include <cstdio>
#include <thread>

#include "shell/window.hpp"

namespace corvane::shell {

namespace {

// The shortest gap between two event flushes, 16 ms, so events emitted in a burst reach the page
// in one batch.
constexpr gint64 kEventIntervalUs = 16000;

// Set by install_bridge; BridgeResponder compares against it to tell whether it may touch WebKit
// objects directly.
std::thread::id main_thread_id;

// Runs a posted function once; returning G_SOURCE_REMOVE ends the source, and GLib then calls
// drop_posted to free the function.
gboolean run_posted(gpointer data) {
    auto* work = static_cast<UniqueFunction<void()>*>(data);
    (*work)();
    return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) {
    delete static_cast<UniqueFunction<void()>*>(data);
}

// The message text of a rejection: a JSON string is the text itself; anything else is shown as JSON.
std::string rejection_text(const std::string& json) {
    // Parsing without exceptions yields a discarded value on malformed text, which is not a
    // string, so that text is shown as it came.
    nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
    if (value.is_string()) return value.get<std::string>();
    return json;
}

// Answers a command call on the main loop, wherever the command answered from.
class BridgeResponder final : public Responder {
public:
    // The Reply is shared so that a posted answer keeps it alive after this responder is gone.
    explicit BridgeResponder(Reply reply) : reply_(std::make_shared<Reply>(std::move(reply))) {}
    ~BridgeResponder() override { release(); }

    void resolve(std::string json) override {
        answer([json = std::move(json)](Reply& reply) { reply.resolve_json(json); });
    }
    void reject(std::string json) override {
        answer([text = rejection_text(json)](Reply& reply) { reply.reject(text); });
    }

private:
    template <class F>
    void answer(F f) {
        if (std::this_thread::get_id() == main_thread_id) {
            f(*reply_);
            return;
        }
        // Off the main thread the answer is posted with its own reference, so the Reply is touched
        // only on the main loop.
        post_to_main([reply = reply_, f = std::move(f)]() mutable { f(*reply); });
    }
    // The reply's WebKit objects are freed on the main thread only.
    void release() {
        // Elsewhere than the main thread, the last reference moves into a posted function, so the
        // Reply's destructor, which rejects an unanswered call, runs on the main loop.
        if (std::this_thread::get_id() == main_thread_id) return;
        post_to_main([reply = std::move(reply_)]() mutable { reply.reset(); });
    }

    std::shared_ptr<Reply> reply_;
};

// event.listen checks the listener limit and answers the new listener's id; any other event call
// removes the listener whose id it names.
void call_event_service(Shell& shell, std::string_view name, const nlohmann::json& args, Reply reply) {
    CommandCall call = service_call(name, args);
    auto event = extract_text_argument(call, "event");
    if (!event) return reply.reject(event.error());
    if (name == "event.listen") {
        if (auto allowed = check_new_listener(shell.events->listener_count(), *event); !allowed)
            return reply.reject(allowed.error());
        return reply.resolve_json(std::to_string(shell.events->add_listener(std::move(*event))));
    }
    const nlohmann::json* listener =
        args.is_object() && args.contains("listener") ? &args["listener"] : nullptr;
    // A negative, fractional or non-numeric listener is refused with a message naming what it got.
    if (!listener || !listener->is_number_unsigned()) {
        std::string message = listener
                                  ? "invalid type: " + json_value_description(*listener) + ", expected u64"
                                  : "missing field `listener`";
        return reply.reject(invalid_argument_text("listener", name, message));
    }
    // An unknown id removes nothing and still resolves to null.
    shell.events->remove_listener(listener->get<std::uint64_t>());
    reply.resolve_json("null");
}

void route(Shell& shell, std::string name, nlohmann::json args, Reply reply) {
    // The grant decides first; a denied call never reaches a service or the dispatcher.
    switch (route_call(shell.context.grant, name)) {
        case CallRoute::Denied:
            return reply.reject(call_denied_text(name, shell.context.grant.window));
        case CallRoute::Service:
            if (name.starts_with("event.")) return call_event_service(shell, name, args, std::move(reply));
            // Services are tried in their order in shell.services, and the first matching prefix
            // takes the call.
            for (const Service& service : shell.services) {
                if (name.starts_with(service.prefix))
                    return service.call(shell, name, args, std::move(reply));
            }
            return reply.reject(call_not_found_text(name));
        case CallRoute::Command:
            break;
    }
    CommandCall call;
    call.command = std::move(name);
    // A non-object argument becomes an empty object, so commands look fields up in an object.
    call.arguments = args.is_object() ? std::move(args) : nlohmann::json::object();
    // The responder owns the Reply from here; a missing or declining dispatcher gets the call
    // rejected as not found through it.
    call.answer = CommandAnswer(std::make_unique<BridgeResponder>(std::move(reply)));
    call.shell = ShellContext{shell.events, shell.job_state, shell.runtime.get()};
    if (!shell.dispatch || !shell.dispatch(call))
        call.answer.reject_with_message(call_not_found_text(call.command));
}

// Whether the message carries the token of the page now in the top frame; read before anything else of
// it, so that a frame's message costs nothing.
bool from_current_page(const Shell& shell, JSCValue* message) {
    // An empty token, as left when no random bytes were had, makes every message fail here.
    if (!jsc_value_is_object(message) || shell.page_token.empty()) return false;
    JSCValue* token = jsc_value_object_get_property(message, "token");
    bool same = false;
    if (jsc_value_is_string(token)) {
        char* text = jsc_value_to_string(token);
        same = text && shell.page_token == text;
        g_free(text);
    }
    g_object_unref(token);
    return same;
}

// The message as JSON, with nothing kept below kMaxMessageNesting levels; `too_deep` says whether
// anything was left out.
nlohmann::json bounded_message(const char* text, bool& too_deep) {
    // Returning false at an object or array start at kMaxMessageNesting or deeper drops that value
    // and marks the message too deep.
    auto bound = [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        bool opens = event == nlohmann::json::parse_event_t::object_start ||
                     event == nlohmann::json::parse_event_t::array_start;
        if (!opens || depth < kMaxMessageNesting) return true;
        too_deep = true;
        return false;
    };
    // Without exceptions, malformed text yields a discarded value, which then fails the name check
    // in on_message.
    return nlohmann::json::parse(text, bound, false);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* script_reply,
                    gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    // Built first so every path out answers: a Reply still unanswered rejects itself when
    // destroyed.
    Reply reply(script_reply, jsc_value_get_context(message));
    if (!from_current_page(shell, message)) {
        reply.reject("Only the application's own page may call Corvane");
        return TRUE;
    }
    char* text = jsc_value_to_json(message, 0);
    bool too_deep = false;
    nlohmann::json value = text ? bounded_message(text, too_deep) : nlohmann::json();
    g_free(text);
    if (too_deep) {
        reply.reject(too_deep_text());
        return TRUE;
    }
    if (!value.is_object() || !value.contains("name") || !value["name"].is_string()) {
        reply.reject("A call needs a name");
        return TRUE;
    }
    std::string name = value["name"].get<std::string>();
    nlohmann::json args = value.contains("args") ? std::move(value["args"]) : nlohmann::json::object();
    route(shell, std::move(name), std::move(args), std::move(reply));
    return TRUE;
}

}  // namespace

void post_to_main(UniqueFunction<void()> work) {
    // The function lives on the heap until the idle source ends; drop_posted frees it whether it
    // ran or the source was removed.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new UniqueFunction<void()>(std::move(work)), drop_posted);
}

Reply::Reply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

Reply::Reply(Reply&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)), context_(std::exchange(other.context_, nullptr)) {}

Reply::~Reply() {
    if (reply_) reject("The call was dropped without an answer");
    if (context_) g_object_unref(context_);
}

// Nulling reply_ after answering makes each Reply answer once; later resolve or reject calls do
// nothing.
void Reply::resolve_json(const std::string& json) {
    if (!reply_) return;
    JSCValue* value = jsc_value_new_from_json(context_, json.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

void Reply::reject(const std::string& text) {
    if (!reply_) return;
    webkit_script_message_reply_return_error_message(reply_, text.c_str());
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
}

CommandCall service_call(std::string_view name, const nlohmann::json& args) {
    CommandCall call;
    call.command = std::string(name);
    call.arguments = args.is_object() ? args : nlohmann::json::object();
    return call;
}

// ---------------------------------------------------------------- events

bool EventChannel::emit(std::string_view name, std::string_view payload_json) {
    std::lock_guard lock(mutex_);
    // After detach nothing more is queued, and false tells the emitter so.
    if (closed_) return false;
    pending_.push_back(EventRecord{std::string(name), std::string(payload_json)});
    schedule_locked();
    return true;
}

void EventChannel::schedule_locked() {
    // At most one timer is pending; later events join the batch it will flush.
    if (scheduled_) return;
    scheduled_ = true;
    // Waits out the rest of the interval, rounded up: last flush at 100000 µs and now 110000 µs
    // gives 6000 µs, so 6 ms.
    gint64 wait_us = last_flush_us_ + kEventIntervalUs - g_get_monotonic_time();
    guint wait_ms = wait_us > 0 ? static_cast<guint>((wait_us + 999) / 1000) : 0;
    auto self = shared_from_this();
    auto* work = new UniqueFunction<void()>([self] { self->flush(); });
    g_timeout_add_full(G_PRIORITY_DEFAULT, wait_ms, run_posted, work, drop_posted);
}

void EventChannel::flush() {
    std::vector<EventRecord> batch;
    {
        std::lock_guard lock(mutex_);
        // The batch is taken under the lock and the script built outside it, so emitters wait only
        // for the swap.
        batch.swap(pending_);
        scheduled_ = false;
        last_flush_us_ = g_get_monotonic_time();
    }
    // A detached channel has no view, and the taken batch is dropped.
    if (!view_) return;
    std::string script = "window.corvane.__deliver([";
    bool any = false;
    for (const EventRecord& event : batch) {
        bool heard = false;
        // An event that no listener asked for is left out of the script.
        for (const auto& [id, name] : listeners_) heard = heard || name == event.name;
        if (!heard) continue;
        if (any) script += ',';
        any = true;
        script += "{\"event\":";
        append_json_string(script, event.name);
        script += ",\"payload\":";
        script += event.payload;
        script += '}';
    }
    if (!any) return;
    script += "])";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void EventChannel::detach() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    view_ = nullptr;
    pending_.clear();
}

std::uint64_t EventChannel::add_listener(std::string event) {
    std::uint64_t id = next_listener_++;
    listeners_.emplace(id, std::move(event));
    return id;
}

void EventChannel::remove_listener(std::uint64_t listener) {
    listeners_.erase(listener);
}

// ---------------------------------------------------------------- the page token

void renew_page_token(Shell& shell) {
    unsigned char bytes[16];
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked, so the loop runs until all sixteen are in.
    while (filled < sizeof bytes) {
        ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got <= 0) {
            // Without a token no call is answered, which is safer than a guessable one.
            shell.page_token.clear();
            g_warning("no random bytes for the page token: %s", g_strerror(errno));
            return;
        }
        filled += static_cast<std::size_t>(got);
    }
    std::string token;
    for (unsigned char byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    std::string source(shell.context.bridge_script.view());
    // The slot is replaced in a copy of the bridge script; build_context refuses a script without
    // it, so find succeeds.
    source.replace(source.find(kPageTokenSlot), kPageTokenSlot.size(), token);
    // The script with the old token goes first; the new one is injected into the top frame only,
    // at document start.
    webkit_user_content_manager_remove_all_scripts(shell.content);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(shell.content, script);
    webkit_user_script_unref(script);
    // Stored last, once the script carrying the same token is installed, for from_current_page to
    // compare.
    shell.page_token = std::move(token);
}

// ---------------------------------------------------------------- the page script and the handler

void install_bridge(Shell& shell, WebKitUserContentManager* content) {
    // Records the calling thread as the main thread, so install_bridge must run there before any
    // call is answered.
    main_thread_id = std::this_thread::get_id();
    shell.content = content;
    renew_page_token(shell);
    // Messages to the handler named corvane reach on_message with the shell; the handler is
    // registered after the signal is connected.
    g_signal_connect(content, "script-message-with-reply-received::corvane", G_CALLBACK(on_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "corvane", nullptr);
}

}  // namespace corvane::shell
