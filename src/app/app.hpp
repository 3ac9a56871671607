#pragma once
// The command surface as the shell and the driver see it: configuration, the shared job state, one call of
// the page and its answer, and the dispatcher with its eight commands; besides, the JSON string writer and
// the text-argument readers that the shell's own services share. The web-view shell plugs in through
// `Responder` (answers) and `AppHandle` (events).

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/expected.hpp"

namespace corvane {

// ---------------------------------------------------------------- configuration

inline constexpr std::string_view kProductName = "Corvane";
inline constexpr std::string_view kAppVersion = "0.1.2";
inline constexpr std::string_view kAppIdentifier = "com.tessaline.app";

// ---------------------------------------------------------------- shared state and shell handles

// The one value that commands share across threads. Stores use the default (sequentially consistent) order.
struct JobState {
    std::atomic<bool> cancel_requested{false};
};

// How the shell answers one call of the page. Exactly one of the two is called, once.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(std::string json) = 0;  // the page's call completes with this JSON value
    virtual void reject(std::string json) = 0;   // the page's call fails with this JSON value
};

// A responder made of two callbacks, for shells and tests that need no class of their own.
std::unique_ptr<Responder> make_responder(std::function<void(std::string)> on_resolve,
                                          std::function<void(std::string)> on_reject);

// The answer handle of one call: answers at most once; every later answer is dropped.
class CommandAnswer {
public:
    CommandAnswer() = default;
    explicit CommandAnswer(std::unique_ptr<Responder> responder) : responder_(std::move(responder)) {}

    bool answered() const { return responder_ == nullptr; }
    void resolve(std::string json);
    void reject(std::string json);
    // Rejects with `message` written as a JSON string, the form of every failure of this program.
    void reject_with_message(std::string_view message);

private:
    std::unique_ptr<Responder> responder_;
};

// The application's event channel to the page.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Hands the event to every listener of the page and returns without waiting for them; false when it
    // could not be sent. Called from worker threads while the main thread serves the window.
    virtual bool emit(std::string_view name, std::string_view payload_json) = 0;
};

class TaskRuntime;

// What the shell lends every call besides its arguments: the application handle, its managed state and
// the runtime that `run_process` runs on. The runtime is not owned and outlives every call.
struct ShellContext {
    std::shared_ptr<AppHandle> app;
    std::shared_ptr<JobState> job_state;
    TaskRuntime* runtime = nullptr;
};

// One call of the page.
struct CommandCall {
    std::string command;       // compared whole and case-sensitive with the command names
    nlohmann::json arguments;  // an object keyed by argument name
    CommandAnswer answer;
    ShellContext shell;
};

// ---------------------------------------------------------------- JSON strings

// Appends `text` as a JSON string: \" \\ \b \t \n \f \r, other control characters as \u00xx, the rest raw.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// What the shell sends for one event: its name and the payload's JSON text.
struct EventRecord {
    std::string name;
    std::string payload;
};

// ---------------------------------------------------------------- text arguments

// Every reader gives its value or one message text. The extract_* readers give the complete
// invalid-argument text; the others give the reader's message alone.
template <class T>
using ArgResult = Expected<T, std::string>;

// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_argument_text(std::string_view key, std::string_view command, std::string_view message);
// How a message names a JSON value it did not expect: "null", "boolean `true`", "integer `1`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string json_value_description(const nlohmann::json& value);

ArgResult<std::string> extract_text_argument(const CommandCall& call, std::string_view key);
ArgResult<std::optional<std::string>> extract_optional_text_argument(const CommandCall& call,
                                                                     std::string_view key);

// ---------------------------------------------------------------- dispatcher

// Selects the command by name and answers the call, or starts the run task that will. False, with the
// call untouched, when no command bears the name: the shell then answers "Command {} not found".
bool dispatch_command(CommandCall& call);
std::string command_not_found_text(std::string_view command);

// For a process on its way out (its window closed, or a signal to end): removes the temporary output of
// every run still under way, so that no half-written copy of the input's data stays behind. Whatever was
// at the runs' output paths stays as it was.
void discard_unfinished_outputs();

}  // namespace corvane
