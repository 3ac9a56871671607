/*
 * Runs asynchronous tasks on a fixed set of worker threads and runs blocking jobs on threads of
 * their own, at most max_blocking_threads at once, with the excess waiting in waiting_jobs_. One
 * mutex guards every queue and counter. pending_ counts each queued or running task and job,
 * work_done lowers it, and wait_idle waits for it to reach zero. A job ends through settle, which
 * hands its finish callback an optional failure, worded by describe_panic when the job threw.
 * Blocking threads that have ended are joined later, by start_blocking or by the destructor.
 */
#include "app/runtime.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/app.hpp"

namespace corvane {

namespace {

std::string task_label(std::uint64_t task_number) {
    return "task " + std::to_string(task_number);
}

// The message of a non-std exception that still carries a text.
std::optional<std::string> panic_message(std::exception_ptr failure) {
    // Rethrows to learn the type. std::exception gives what(), a thrown std::string or non-null
    // const char* gives its text, and anything else, including a null pointer, gives no message,
    // so describe_panic ends at "panicked".
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        if (text != nullptr) return std::string(text);
    } catch (...) {
    }
    return std::nullopt;
}

// The message in double quotes, with quotes, backslashes and every control character escaped: the C0 ones
// as a JSON string writes them, DEL and the C1 ones (U+0080 to U+009F) as \u00xx.
void append_quoted_message(std::string& out, std::string_view message) {
    static constexpr char kHex[] = "0123456789abcdef";
    // json_string already escapes quotes, backslashes and C0 bytes. This pass adds DEL, a single
    // byte, and the C1 code points, whose UTF-8 form is 0xC2 followed by a byte from 0x80 to 0x9F.
    std::string json = json_string(message);
    out.reserve(out.size() + json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json[i]);
        unsigned control = 0x100;
        if (byte == 0x7F) {
            control = byte;
        } else if (byte == 0xC2 && i + 1 < json.size()) {
            const auto next = static_cast<unsigned char>(json[i + 1]);
            if (next >= 0x80 && next <= 0x9F) control = next;
        }
        if (control == 0x100) {
            out += json[i];
            continue;
        }
        if (control != 0x7F) ++i;
        out += "\\u00";
        out += kHex[control >> 4];
        out += kHex[control & 0xF];
    }
}

}  // namespace

std::string describe_panic(std::uint64_t task_number, std::exception_ptr failure) {
    std::string text = task_label(task_number) + " panicked";
    if (auto message = panic_message(failure)) {
        text += " with message ";
        append_quoted_message(text, *message);
    }
    return text;
}

TaskRuntime::TaskRuntime(RuntimeOptions options) : options_(options) {
    // A zero count is raised to one. With no worker no task would run, and with a limit of zero
    // every job would wait with no thread to take it.
    if (options_.worker_threads == 0) options_.worker_threads = 1;
    if (options_.max_blocking_threads == 0) options_.max_blocking_threads = 1;
    workers_.reserve(options_.worker_threads);
    for (std::size_t i = 0; i < options_.worker_threads; ++i)
        workers_.emplace_back([this] { worker_loop(); });
}

TaskRuntime::~TaskRuntime() {
    std::deque<BlockingJob> cancelled;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // stopping_ is set under the same lock, so later start_blocking calls cancel their jobs
        // instead of queuing them. Each job taken here is settled and counted off pending_.
        cancelled.swap(waiting_jobs_);
    }
    for (auto& job : cancelled) {
        settle(job, JobFailure{task_label(job.number) + " was cancelled"});
        work_done();
    }
    // The workers still run here, so running jobs, their continuations and any tasks these queue
    // all finish before the workers are told to stop.
    wait_idle();
    std::vector<std::thread> to_join;
    {
        std::lock_guard lock(mutex_);
        workers_stop_ = true;
        // The list keeps its (now empty) entries: a thread still on its way out refers to its own.
        for (auto& thread : blocking_threads_) to_join.push_back(std::move(thread));
    }
    work_ready_.notify_all();
    for (auto& worker : workers_) worker.join();
    // The joins happen outside the lock, because a blocking thread takes mutex_ on its way out of
    // blocking_loop.
    for (auto& thread : to_join) thread.join();
}

std::uint64_t TaskRuntime::spawn_async_task(Task task) {
    std::uint64_t number;
    {
        std::lock_guard lock(mutex_);
        // Tasks and jobs share one counter, so their numbers never repeat. pending_ rises before
        // the task becomes visible.
        number = next_number_++;
        ++pending_;
        tasks_.push_back(std::move(task));
    }
    work_ready_.notify_one();
    return number;
}

void TaskRuntime::worker_loop() {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            work_ready_.wait(lock, [this] { return workers_stop_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A task answers its own call; an exception that escapes it must not end the worker.
        }
        // Destroys the task's captured state before work_done, so wait_idle never returns while a
        // task still owns it.
        task = Task();
        work_done();
    }
}

void TaskRuntime::start_blocking(Task body, UniqueFunction<void(std::optional<JobFailure>)> finish) {
    BlockingJob job;
    std::vector<std::thread> to_join;
    {
        std::lock_guard lock(mutex_);
        job.number = next_number_++;
        job.body = std::move(body);
        job.finish = std::move(finish);
        ++pending_;
        reap_finished_locked(to_join);
        if (!stopping_) {
            if (running_blocking_ >= options_.max_blocking_threads) {
                waiting_jobs_.push_back(std::move(job));
                // An empty body afterwards means the job was handed on. A body still present once
                // the lock is released means nobody will run it, so it is cancelled.
                job.body = Task();
            } else {
                // The placeholder is added first so that the thread can be given its own list
                // position, which stays valid while other entries come and go.
                auto self = blocking_threads_.emplace(blocking_threads_.end());
                // Held apart from the thread's function so that a thread that cannot start gives it back.
                auto held = std::make_shared<BlockingJob>(std::move(job));
                try {
                    *self = std::thread([this, self, held] { blocking_loop(self, std::move(*held)); });
                    ++running_blocking_;
                } catch (const std::system_error&) {
                    job = std::move(*held);
                    blocking_threads_.erase(self);
                    // A thread that is running will take the job up; without one nobody would.
                    if (running_blocking_ > 0) {
                        waiting_jobs_.push_back(std::move(job));
                        job.body = Task();
                    }
                }
            }
        }
    }
    for (auto& thread : to_join) thread.join();
    if (job.body) {
        settle(job, JobFailure{task_label(job.number) + " was cancelled"});
        work_done();
    }
}

void TaskRuntime::blocking_loop(std::list<std::thread>::iterator self, BlockingJob job) {
    for (;;) {
        std::optional<JobFailure> failure;
        try {
            job.body();
        } catch (...) {
            failure = JobFailure{describe_panic(job.number, std::current_exception())};
        }
        // Release what the job owns before its result travels on.
        job.body = Task();
        // When a continuation is already waiting, settle queues it and raises pending_ before
        // work_done lowers it, so pending_ does not reach zero between a job and its continuation.
        settle(job, std::move(failure));
        work_done();

        std::lock_guard lock(mutex_);
        // When jobs are waiting, the thread takes the next one itself. Otherwise it records its
        // list position for reaping, since a thread cannot join itself.
        if (waiting_jobs_.empty()) {
            --running_blocking_;
            finished_threads_.push_back(self);
            return;
        }
        job = std::move(waiting_jobs_.front());
        waiting_jobs_.pop_front();
    }
}

void TaskRuntime::settle(BlockingJob& job, std::optional<JobFailure> failure) {
    auto finish = std::move(job.finish);
    job.finish = {};
    finish(std::move(failure));
}

void TaskRuntime::work_done() {
    std::lock_guard lock(mutex_);
    if (--pending_ == 0) idle_.notify_all();
}

void TaskRuntime::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
}

void TaskRuntime::reap_finished_locked(std::vector<std::thread>& to_join) {
    for (auto it : finished_threads_) {
        to_join.push_back(std::move(*it));
        blocking_threads_.erase(it);
    }
    finished_threads_.clear();
}

}  // namespace corvane
