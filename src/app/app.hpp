#pragma once
// The command surface without the window: configuration, the shared job state, one call of the page and
// its answer, the argument readers, the JSON writers, the dispatcher with its eight commands, and the run
// command with the small task runtime it runs on. The web-view shell plugs in through `Responder` (answers)
// and `AppHandle` (events).

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/expected.hpp"
#include "pipeline/pipeline.hpp"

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

// ---------------------------------------------------------------- move-only callables

template <class Signature>
class UniqueFunction;

// A std::function that can own move-only values (a call's answer handle, a request).
template <class R, class... Args>
class UniqueFunction<R(Args...)> {
public:
    UniqueFunction() = default;
    template <class F>
    requires(!std::same_as<std::decay_t<F>, UniqueFunction> && std::is_invocable_r_v<R, F&, Args...>)
        UniqueFunction(F f)
        : impl_(std::make_unique<Impl<F>>(std::move(f))) {}

    R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }
    explicit operator bool() const { return impl_ != nullptr; }

private:
    struct Base {
        virtual ~Base() = default;
        virtual R call(Args... args) = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F g) : f(std::move(g)) {}
        R call(Args... args) override { return f(std::forward<Args>(args)...); }
        F f;
    };
    std::unique_ptr<Base> impl_;
};

using Task = UniqueFunction<void()>;

// ---------------------------------------------------------------- task runtime

// Why a blocking job gave no result: "task N panicked with message \"...\"", "task N panicked" or
// "task N was cancelled".
struct JobFailure {
    std::string description;
};

template <class T>
using JobOutcome = Expected<T, JobFailure>;

// The runtime's description of a job that ended by an exception (none: it carried no message).
std::string describe_panic(std::uint64_t task_number, std::exception_ptr failure);

namespace detail {
template <class T>
struct JobSlot {
    std::mutex mutex;
    std::optional<JobOutcome<T>> outcome;
    UniqueFunction<void(JobOutcome<T>)> resume;
};
}  // namespace detail

template <class T>
class JobHandle;

struct RuntimeOptions {
    std::size_t worker_threads = 2;
    std::size_t max_blocking_threads = 512;
};

// Asynchronous tasks run on a few worker threads; blocking jobs each get a pool thread of their own, up to
// a limit, beyond which they wait for one. Awaiting a job occupies no thread: its continuation is queued as
// a task when the job ends. Destroying the runtime cancels the jobs still waiting for a thread and waits for
// everything else.
class TaskRuntime {
public:
    explicit TaskRuntime(RuntimeOptions options = {});
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Queues `task` and gives its number; the caller may drop it. An exception escaping a task is dropped.
    std::uint64_t spawn_async_task(Task task);

    template <class F>
    JobHandle<std::invoke_result_t<F&>> spawn_blocking_job(F job);

    // Returns when no task, job or continuation is queued or running. Not for tasks and jobs themselves:
    // they would wait for their own end.
    void wait_idle();

private:
    template <class T>
    friend class JobHandle;

    struct BlockingJob {
        std::uint64_t number = 0;
        Task body;
        UniqueFunction<void(std::optional<JobFailure>)> finish;
    };

    void start_blocking(Task body, UniqueFunction<void(std::optional<JobFailure>)> finish);
    void worker_loop();
    void blocking_loop(std::list<std::thread>::iterator self, BlockingJob job);
    void settle(BlockingJob& job, std::optional<JobFailure> failure);
    void work_done();
    void reap_finished_locked(std::vector<std::thread>& to_join);

    RuntimeOptions options_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable idle_;
    std::deque<Task> tasks_;
    std::deque<BlockingJob> waiting_jobs_;
    std::list<std::thread> blocking_threads_;
    std::vector<std::list<std::thread>::iterator> finished_threads_;
    std::vector<std::thread> workers_;
    std::uint64_t next_number_ = 1;
    std::size_t pending_ = 0;  // tasks and jobs queued or running
    std::size_t running_blocking_ = 0;
    bool stopping_ = false;
    bool workers_stop_ = false;
};

template <class T>
class JobHandle {
public:
    JobHandle(TaskRuntime* runtime, std::shared_ptr<detail::JobSlot<T>> slot)
        : runtime_(runtime), slot_(std::move(slot)) {}

    // Runs `resume` as a task of the runtime once the job has ended, with its outcome.
    void on_complete(UniqueFunction<void(JobOutcome<T>)> resume) {
        std::unique_lock lock(slot_->mutex);
        if (!slot_->outcome) {
            slot_->resume = std::move(resume);
            return;
        }
        JobOutcome<T> outcome = std::move(*slot_->outcome);
        slot_->outcome.reset();
        lock.unlock();
        runtime_->spawn_async_task([resume = std::move(resume), outcome = std::move(outcome)]() mutable {
            resume(std::move(outcome));
        });
    }

private:
    TaskRuntime* runtime_;
    std::shared_ptr<detail::JobSlot<T>> slot_;
};

template <class F>
JobHandle<std::invoke_result_t<F&>> TaskRuntime::spawn_blocking_job(F job) {
    using T = std::invoke_result_t<F&>;
    auto slot = std::make_shared<detail::JobSlot<T>>();
    auto value = std::make_shared<std::optional<T>>();
    start_blocking([job = std::move(job), value]() mutable { value->emplace(job()); },
                   [this, slot, value](std::optional<JobFailure> failure) {
                       JobOutcome<T> outcome = failure ? JobOutcome<T>(unexpected(std::move(*failure)))
                                                       : JobOutcome<T>(std::move(**value));
                       std::unique_lock lock(slot->mutex);
                       if (!slot->resume) {
                           slot->outcome = std::move(outcome);
                           return;
                       }
                       auto resume = std::move(slot->resume);
                       lock.unlock();
                       spawn_async_task([resume = std::move(resume), outcome = std::move(outcome)]() mutable {
                           resume(std::move(outcome));
                       });
                   });
    return JobHandle<T>(this, std::move(slot));
}

// ---------------------------------------------------------------- JSON writers

// Appends `text` as a JSON string: \" \\ \b \t \n \f \r, other control characters as \u00xx, the rest raw.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

std::string spreadsheet_inspection_to_json(const SpreadsheetInspection& inspection);
std::string column_scan_to_json(const ColumnScan& scan);
void preview_row_to_json(std::string& out, const PreviewRow& row);
std::string preview_rows_to_json(const std::vector<PreviewRow>& rows);
// The same text; the rows' texts are released as they are written, and `rows` is left empty.
std::string preview_rows_to_json(std::vector<PreviewRow>&& rows);
// The size of the text that append_json_string appends for `text`.
std::size_t json_string_size(std::string_view text);
std::string process_summary_to_json(const ProcessSummary& summary);

// What the shell sends for one event: its name and the payload's JSON text.
struct EventRecord {
    std::string name;
    std::string payload;
};
EventRecord process_progress_to_json(std::string_view name, const ProcessProgress& progress);

// Each appends one member, with the "," that separates it from the member before.
void file_kind_to_json(std::string& out, FileKind kind);
void cancelled_to_json(std::string& out, bool cancelled);

// ---------------------------------------------------------------- argument readers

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
// The shell's managed job state; nothing is read from the page for it.
std::shared_ptr<JobState> extract_job_state(const CommandCall& call, std::string_view key);

ArgResult<DataFormat> extract_format_argument(const CommandCall& call, std::string_view key);
ArgResult<HashAlgorithm> extract_algorithm_argument(const CommandCall& call, std::string_view key);
ArgResult<ProcessRequest> extract_request_argument(const CommandCall& call, std::string_view key);

ArgResult<DataFormat> data_format_from_argument(const CommandCall& call, std::string_view key);
ArgResult<HashAlgorithm> hash_algorithm_from_argument(const CommandCall& call, std::string_view key);
ArgResult<DataFormat> data_format_from_json(const nlohmann::json& value);
ArgResult<HashAlgorithm> hash_algorithm_from_json(const nlohmann::json& value);
// `content` is the member's value of the one-member object form, null for the string form.
ArgResult<DataFormat> data_format_from_text(std::string_view name, const nlohmann::json* content);
ArgResult<HashAlgorithm> hash_algorithm_from_text(std::string_view name, const nlohmann::json* content);

inline constexpr std::size_t kRequestFieldCount = 7;
// 0 input_path, 1 output_path, 2 column, 3 format, 4 algorithm, 5 remove_other_columns, 6 sheet; else 7.
std::size_t request_field_from_key(std::string_view key);

// One member of a JSON object as the request reader visits it.
struct JsonMember {
    std::string_view key;
    const nlohmann::json* value;
};
// Visits the members in the order given (a parsed object gives them in byte order of their keys).
ArgResult<ProcessRequest> request_from_object(std::span<const JsonMember> members);
ArgResult<ProcessRequest> request_from_array(std::span<const nlohmann::json> elements);
void request_expected_text(std::string& sink);

// ---------------------------------------------------------------- commands

ArgResult<SpreadsheetInspection> inspect_spreadsheet(std::string path, std::optional<std::string> sheet);
ArgResult<ColumnScan> scan_column(std::string path, std::string column, DataFormat format,
                                  std::optional<std::string> sheet);
inline constexpr std::uint64_t kPreviewLimit = 5;
ArgResult<std::vector<PreviewRow>> preview_hashes(std::string path, std::string column, DataFormat format,
                                                  HashAlgorithm algorithm, std::optional<std::string> sheet);
// "{stem}-hashed.csv" from the text taken as a path; the stem "output" when it names no file.
std::string suggest_output_name(std::string_view input_file_name);

// Selects the command by name and answers the call, or starts the run task that will. False, with the
// call untouched, when no command bears the name: the shell then answers "Command {} not found".
bool dispatch_command(CommandCall& call);
std::string command_not_found_text(std::string_view command);

// The answer of a command that ran out of memory.
inline constexpr std::string_view kOutOfMemoryText = "There is not enough memory to complete this command.";
// The start of the answer of a command that failed by any other exception: then ": {what}", or ".".
inline constexpr std::string_view kCommandFailedText = "This command failed unexpectedly";
// Runs `body` and, when it ends by an exception, answers with one of the texts above (an answer given
// already stands). No exception leaves it.
void answer_failures_of(CommandAnswer& answer, const std::function<void()>& body);

// ---------------------------------------------------------------- run command

// The run's ProgressSink: the application handle, sending every event as JSON.
class AppProgressSink final : public ProgressSink {
public:
    explicit AppProgressSink(std::shared_ptr<AppHandle> app) : app_(std::move(app)) {}
    bool emit_event(std::string_view name, const ProcessProgress& progress) override;

private:
    std::shared_ptr<AppHandle> app_;
};

// The body of the run task: reads the request, clears the cancel flag, hands the pass to a blocking job
// and answers the call when the job has ended.
void run_process(CommandCall call);
// The blocking job: the processing pass, its failure as the message text.
ArgResult<ProcessSummary> run_process_job(ProcessRequest request, std::shared_ptr<JobState> state,
                                          std::shared_ptr<AppHandle> app);

}  // namespace corvane
