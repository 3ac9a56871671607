/*
 * Exercises Expected with its two early-return macros and transform_error. Small helpers fail on
 * negative input with a LowError, and lift turns that into a HighError. The global evaluations
 * counter records how often counted ran, so each test can show that a macro evaluates its
 * expression once and that nothing after the first failure runs. The values are move-only
 * unique_ptrs, so the macros compile only if they move a success out.
 */
#include "common/expected.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace corvane {
namespace {

struct LowError {
    int code;
};
struct HighError {
    std::string text;
};

HighError lift(LowError e) {
    return {"low " + std::to_string(e.code)};
}

Expected<std::unique_ptr<int>, LowError> low(int v) {
    if (v < 0) return unexpected(LowError{v});
    return std::make_unique<int>(v);
}

int evaluations = 0;

Expected<std::unique_ptr<int>, LowError> counted(int v) {
    ++evaluations;
    return low(v);
}

// Passes a failure on and keeps going with the value; the value is move-only on purpose.
Expected<int, HighError> twice(int v) {
    // On failure twice returns the lifted error at once. On success p is bound to the pointer:
    // input 3 gives p pointing at 3, then counted(1) gives q pointing at 1, and the sum is 4.
    CORVANE_TRY_INTO(auto p, counted(v).transform_error(lift));
    CORVANE_TRY_INTO(std::unique_ptr<int> q, counted(*p - 2).transform_error(lift));
    return *p + *q;
}

Expected<Ok, LowError> check_all(int a, int b) {
    CORVANE_TRY(counted(a));
    CORVANE_TRY(counted(b));
    return Ok{};
}

TEST(Expected, TryIntoPassesTheFirstFailureOnAndEvaluatesOnce) {
    struct Case {
        int input;
        bool ok;
        int value;
        std::string error;
        int evaluations;
    };
    const Case cases[] = {
        {3, true, 4, "", 2},          // 3 + 1
        {-5, false, 0, "low -5", 1},  // the first call fails: the second is never made
        {1, false, 0, "low -1", 2},   // the second call fails
    };
    for (const Case& c : cases) {
        // The counter is shared by all cases, so it must be reset before each one.
        evaluations = 0;
        auto got = twice(c.input);
        ASSERT_EQ(got.has_value(), c.ok) << c.input;
        if (c.ok) {
            EXPECT_EQ(*got, c.value) << c.input;
        } else {
            EXPECT_EQ(got.error().text, c.error) << c.input;
        }
        EXPECT_EQ(evaluations, c.evaluations) << c.input;
    }
}

TEST(Expected, TryStopsAtTheFirstFailure) {
    evaluations = 0;
    EXPECT_TRUE(check_all(1, 2).has_value());
    EXPECT_EQ(evaluations, 2);
    evaluations = 0;
    auto failed = check_all(-3, -4);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, -3);
    EXPECT_EQ(evaluations, 1);
}

TEST(Expected, TransformErrorKeepsTheValue) {
    auto kept = low(9).transform_error(lift);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(**kept, 9);
}

}  // namespace
}  // namespace corvane
