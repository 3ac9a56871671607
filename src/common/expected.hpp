#pragma once
// A small expected-like type: holds a value or an error. Failures are values in this code base;
// nothing throws across a module boundary.

#include <cassert>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane {

template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Expected {
public:
    Expected()
        requires std::is_default_constructible_v<T>
        : v_(std::in_place_index<0>) {}
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    Expected(Unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error)) {}

    bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { assert(has_value()); return std::get<0>(v_); }
    const T& value() const& { assert(has_value()); return std::get<0>(v_); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { assert(!has_value()); return std::get<1>(v_); }
    const E& error() const& { assert(!has_value()); return std::get<1>(v_); }
    E&& error() && { assert(!has_value()); return std::get<1>(std::move(v_)); }

    // The same value, or the error passed through `f`: how a layer turns a lower layer's error into its own.
    template <class F>
    auto transform_error(F&& f) && -> Expected<T, std::decay_t<std::invoke_result_t<F, E&&>>> {
        if (has_value()) return std::get<0>(std::move(v_));
        return Unexpected<std::decay_t<std::invoke_result_t<F, E&&>>>{
            std::invoke(std::forward<F>(f), std::get<1>(std::move(v_)))};
    }

private:
    std::variant<T, E> v_;
};

// Success without a value.
struct Ok {};

}  // namespace corvane

// Passing a failure on. Both evaluate `expr`, an Expected, once; on failure the enclosing function returns
// its error (which the enclosing result's error type must be constructible from; use transform_error to
// convert). CORVANE_TRY drops the value; CORVANE_TRY_INTO moves it into `decl`, a declaration or a target:
//
//     CORVANE_TRY_INTO(auto file, open_for_reading(path).transform_error(from_io_error));
#define CORVANE_TRY(expr)                                                                 \
    do {                                                                                  \
        auto&& corvane_try_result_ = (expr);                                              \
        if (!corvane_try_result_) return ::corvane::unexpected(std::move(corvane_try_result_).error()); \
    } while (false)

#define CORVANE_TRY_INTO(decl, expr) CORVANE_TRY_INTO_(CORVANE_TRY_NAME_(__COUNTER__), decl, expr)

#define CORVANE_TRY_NAME_(n) CORVANE_TRY_CONCAT_(corvane_try_, n)
#define CORVANE_TRY_CONCAT_(a, b) a##b
#define CORVANE_TRY_INTO_(tmp, decl, expr)                                 \
    auto tmp = (expr);                                                     \
    if (!tmp) return ::corvane::unexpected(std::move(tmp).error());        \
    decl = std::move(tmp).value()
