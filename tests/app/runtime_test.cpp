/*
 * Exercises TaskRuntime on its own. spawn_blocking_job returns a handle whose on_complete
 * continuation receives a JobOutcome, which holds either the job's value or an error with a
 * description. spawn_async_task runs fire-and-forget work on the worker threads. The tests fix
 * that a continuation attached late still runs, and that thrown values become "task N panicked"
 * descriptions. They also fix that jobs run side by side up to the thread limit and queue beyond
 * it, that shutdown cancels queued jobs but waits for running ones, and that a job's captures are
 * destroyed before its continuation runs.
 */
#include "app/runtime.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "app/test_support.hpp"

namespace corvane {
namespace {

using testing::Arrivals;
using testing::Gate;

// Runs `job` on `runtime` and waits for its outcome through the continuation.
template <class F>
auto outcome_of(TaskRuntime& runtime, F job) {
    using T = std::invoke_result_t<F&>;
    // The continuation refers to this local promise. get() below blocks until the value is set
    // even if the timed wait fails, so the promise outlives the continuation.
    std::promise<JobOutcome<T>> promise;
    auto future = promise.get_future();
    runtime.spawn_blocking_job(std::move(job)).on_complete([&promise](JobOutcome<T> outcome) {
        promise.set_value(std::move(outcome));
    });
    EXPECT_EQ(future.wait_for(testing::kAnswerTimeout), std::future_status::ready);
    return future.get();
}

TEST(TaskRuntimeTest, JobResultReachesTheContinuation) {
    TaskRuntime runtime;
    auto outcome = outcome_of(runtime, [] { return 41 + 1; });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, 42);
}

TEST(TaskRuntimeTest, ContinuationAttachedAfterTheJobEndedStillRuns) {
    TaskRuntime runtime;
    Arrivals done;
    auto handle = runtime.spawn_blocking_job([&] {
        done.arrive();
        return std::string("late");
    });
    ASSERT_TRUE(done.reached(1));
    runtime.wait_idle();
    std::promise<std::string> result;
    // The job has already ended, so the continuation is attached to a finished handle. The second
    // wait_idle leaves room for it to run on a worker.
    handle.on_complete([&](JobOutcome<std::string> outcome) { result.set_value(*outcome); });
    runtime.wait_idle();
    EXPECT_EQ(result.get_future().get(), "late");
}

TEST(TaskRuntimeTest, ExceptionsBecomeTheFailureDescription) {
    TaskRuntime runtime;
    struct NotStd {};
    struct Case {
        std::function<int()> job;
        std::string description_tail;
    };
    // The message after "panicked with message" is quoted, with its quote, backslash and newline
    // escaped. A thrown std::string gives a message as well, while a thrown value of any other
    // type gives only " panicked".
    const Case cases[] = {
        {[]() -> int { throw std::runtime_error("disk \"D\" gone\\\n"); },
         R"( panicked with message "disk \"D\" gone\\\n")"},
        {[]() -> int { throw std::string("plain text"); }, R"( panicked with message "plain text")"},
        // DEL and the C1 controls are control characters too; other non-ASCII text stays as it is.
        {[]() -> int {
             throw std::runtime_error("del\x7f c1\xc2\x80\xc2\x9f nel\xc2\x85 caf\xc3\xa9 \xc2\xa0");
         },
         " panicked with message \"del\\u007f c1\\u0080\\u009f nel\\u0085 caf\xc3\xa9 \xc2\xa0\""},
        {[]() -> int { throw NotStd{}; }, " panicked"},
        {[]() -> int { throw 7; }, " panicked"},
    };
    for (const auto& c : cases) {
        auto outcome = outcome_of(runtime, c.job);
        ASSERT_FALSE(outcome.has_value());
        const std::string& text = outcome.error().description;
        EXPECT_TRUE(text.starts_with("task ")) << text;
        EXPECT_TRUE(text.ends_with(c.description_tail)) << text;
        // The number is the job's own, a positive decimal.
        const std::string number = text.substr(5, text.size() - 5 - c.description_tail.size());
        EXPECT_FALSE(number.empty());
        EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << text;
        EXPECT_NE(number, "0");
    }
}

TEST(TaskRuntimeTest, JobsRunAtTheSameTime) {
    TaskRuntime runtime;
    Arrivals both;
    std::atomic<int> finished{0};
    for (int i = 0; i < 2; ++i) {
        runtime.spawn_blocking_job([&] {
            both.arrive();
            // Each job waits for the other: only jobs on threads of their own get past this.
            const bool met = both.reached(2);
            finished += met ? 1 : 0;
            return met;
        });
    }
    runtime.wait_idle();
    EXPECT_EQ(finished.load(), 2);
}

// With a single blocking thread, the second job queues until the first one passes the gate, so the
// recorded order is always 1 then 2.
TEST(TaskRuntimeTest, JobsBeyondTheThreadLimitWaitAndThenRun) {
    TaskRuntime runtime(RuntimeOptions{1, 1});
    Gate gate;
    std::vector<int> order;
    std::mutex mutex;
    auto record = [&](int n) {
        std::lock_guard lock(mutex);
        order.push_back(n);
    };
    runtime.spawn_blocking_job([&] {
        gate.pass();
        record(1);
        return 0;
    });
    runtime.spawn_blocking_job([&] {
        record(2);
        return 0;
    });
    gate.open();
    runtime.wait_idle();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// The second job is still waiting for the single thread when shutdown begins, so it is cancelled,
// while the running first job is let finish.
TEST(TaskRuntimeTest, ShutdownCancelsJobsStillWaitingForAThread) {
    auto runtime = std::make_unique<TaskRuntime>(RuntimeOptions{1, 1});
    Gate gate;
    Arrivals started;
    std::promise<JobOutcome<int>> first, second;
    runtime
        ->spawn_blocking_job([&] {
            started.arrive();
            gate.pass();
            return 1;
        })
        .on_complete([&](JobOutcome<int> outcome) { first.set_value(std::move(outcome)); });
    ASSERT_TRUE(started.reached(1));
    runtime->spawn_blocking_job([] { return 2; }).on_complete([&](JobOutcome<int> outcome) {
        second.set_value(std::move(outcome));
    });

    // Resetting blocks on the running job, so it runs on another thread. The cancelled outcome
    // must arrive while the gate is still closed.
    std::thread shutdown([&] { runtime.reset(); });
    auto cancelled = second.get_future();
    ASSERT_EQ(cancelled.wait_for(testing::kAnswerTimeout), std::future_status::ready);
    gate.open();
    shutdown.join();

    auto second_outcome = cancelled.get();
    ASSERT_FALSE(second_outcome.has_value());
    EXPECT_TRUE(second_outcome.error().description.starts_with("task "));
    EXPECT_TRUE(second_outcome.error().description.ends_with(" was cancelled"));
    // The job that was running is waited for, not cut off.
    auto first_outcome = first.get_future().get();
    ASSERT_TRUE(first_outcome.has_value());
    EXPECT_EQ(*first_outcome, 1);
}

// With a single worker, the second task runs only if the exception thrown by the first one left
// that worker running.
TEST(TaskRuntimeTest, TaskExceptionDoesNotStopTheWorkers) {
    TaskRuntime runtime(RuntimeOptions{1, 1});
    runtime.spawn_async_task([] { throw std::runtime_error("boom"); });
    std::promise<void> ran;
    runtime.spawn_async_task([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(testing::kAnswerTimeout), std::future_status::ready);
}

// owned is moved into the job, so the job holds the only reference. watch is expired inside the
// continuation only if the job's closure was destroyed before the continuation ran.
TEST(TaskRuntimeTest, JobReleasesWhatItOwnsBeforeItsContinuationRuns) {
    TaskRuntime runtime;
    auto owned = std::make_shared<int>(5);
    std::weak_ptr<int> watch = owned;
    std::promise<bool> released;
    runtime.spawn_blocking_job([owned = std::move(owned)] { return *owned; })
        .on_complete([&](JobOutcome<int>) { released.set_value(watch.expired()); });
    EXPECT_TRUE(released.get_future().get());
}

}  // namespace
}  // namespace corvane
