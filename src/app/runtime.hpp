#pragma once
// The small task runtime the run command runs on: asynchronous tasks on a few workers, blocking jobs on
// threads of their own, and continuations that wait for a job without holding a thread.

#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/expected.hpp"

namespace corvane {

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

}  // namespace corvane
