#pragma once

#include <concepts>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace nimbrel {

/// An error of a domain whose callers branch on what went wrong: a small struct with a
/// `kind` (an enum) and the detail its text needs, and beside it one
/// `std::string error_text(const E&)` that makes the text the user or peer sees. The text
/// is made where the reply or event is written, or where the error enters a Result that
/// holds only a text.
template <typename E>
concept KindedError = requires(const E& error) {
    error.kind;
    { error_text(error) } -> std::convertible_to<std::string>;
};

/// Tag that marks an error when building a Result.
template <typename E>
struct Failure {
    E error;
};

/// The plain error: nobody branches on it, so it is its text.
using Error = Failure<std::string>;

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <KindedError E>
Failure<E> make_error(E error) {
    return Failure<E>{std::move(error)};
}

/// A value or what went wrong: the error's text, or an error of a domain (KindedError).
/// Errors on the core's paths are values, never exceptions; the text is what the user or
/// caller eventually sees.
template <typename T, typename E = std::string>
class [[nodiscard]] Result {
public:
    using error_type = E;

    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure<E> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}
    /// A domain's error passed on by a caller that only reports it becomes its text here.
    template <KindedError Domain>
    requires std::same_as<E, std::string> Result(Failure<Domain> failure)
        : state_(std::in_place_index<1>, error_text(failure.error)) {}

    /// True when a value is held.
    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    /// The value; only valid when ok().
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    /// The error (for the plain Result, its text); only valid when !ok().
    const E& error() const { return std::get<1>(state_); }

    /// Moves the value out; only valid when ok().
    T release_value() && { return std::get<0>(std::move(state_)); }
    /// Moves the error out; only valid when !ok().
    E release_error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, E> state_;
};

/// Success without a value, or what went wrong.
template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    using error_type = E;

    Result() = default;
    Result(Failure<E> failure) : error_(std::move(failure.error)) {}
    /// A domain's error passed on by a caller that only reports it becomes its text here.
    template <KindedError Domain>
    requires std::same_as<E, std::string> Result(Failure<Domain> failure)
        : error_(error_text(failure.error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const E& error() const { return *error_; }

    /// Nothing to move out; lets NIMBREL_TRY treat every Result alike.
    void release_value() && {}
    E release_error() && { return std::move(*error_); }

private:
    std::optional<E> error_;
};

using Status = Result<void>;

/// The error of a failed Result, tagged to be returned as it is.
template <typename R>
Failure<typename std::remove_cvref_t<R>::error_type> pass_on_error(R&& result) {
    return {std::move(result).release_error()};
}

/// The error's text with `context` before it: how a step says which of its own parts failed
/// ("failed to read marker: " + the file's error). A value passes through untouched. With
/// NIMBREL_TRY:
///
///     NIMBREL_TRY(auto text, with_context(failed_to_read_marker, read_file(path)));
template <typename T, typename E>
Result<T> with_context(std::string_view context, Result<T, E> result) {
    if (result) {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return std::move(result).release_value();
        }
    }
    std::string text(context);
    if constexpr (KindedError<E>) {
        text += error_text(result.error());
    } else {
        text += result.error();
    }
    return make_error(std::move(text));
}

/// The text of a caught fault: what() of a std::exception, else "unknown fault". For the
/// edges where an exception becomes an error value or a report.
inline std::string exception_text(std::exception_ptr fault) {
    try {
        std::rethrow_exception(std::move(fault));
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown fault";
    }
}

}  // namespace nimbrel

/// Passes an error on. A statement, the same in a function and in a coroutine (spelled
/// NIMBREL_CO_TRY there, as return is co_return):
///
///     NIMBREL_TRY(write_file(path, text));                    // a Result<void>
///     NIMBREL_TRY(auto key, open_key(path));                  // declares `key`
///     NIMBREL_TRY(out, reader.read_bool());                   // assigns to `out`
///     NIMBREL_CO_TRY(auto listener, co_await bind_listener(address));
///
/// The expression is a Result. On an error, the enclosing function returns it unchanged (a
/// domain's error into a plain Result becomes its text); otherwise the value goes to the
/// declaration or variable named first. Commas inside parentheses are safe; a template
/// argument list with a comma needs parentheses of its own. (g++ 12 cannot compile the
/// statement-expression form `({ ... co_await ... })` inside a coroutine: internal compiler
/// error in gimplify_expr.)
#define NIMBREL_TRY(...) \
    NIMBREL_TRY_SELECT_(__VA_ARGS__, NIMBREL_TRY_TAKE_, NIMBREL_TRY_CHECK_, )(return, __VA_ARGS__)
#define NIMBREL_CO_TRY(...) \
    NIMBREL_TRY_SELECT_(__VA_ARGS__, NIMBREL_TRY_TAKE_, NIMBREL_TRY_CHECK_, )(co_return, __VA_ARGS__)

#define NIMBREL_TRY_SELECT_(first, second, chosen, ...) chosen
#define NIMBREL_TRY_CONCAT_(a, b) NIMBREL_TRY_CONCAT_INNER_(a, b)
#define NIMBREL_TRY_CONCAT_INNER_(a, b) a##b

// One statement. After an if of its own it wants braces: g++ warns of the else inside it.
#define NIMBREL_TRY_CHECK_(keyword, expression)                           \
    if (auto&& nimbrel_try_result_ = (expression); !nimbrel_try_result_)  \
        keyword ::nimbrel::pass_on_error(std::move(nimbrel_try_result_)); \
    else                                                                  \
        (void)0

#define NIMBREL_TRY_TAKE_(keyword, target, expression)   \
    NIMBREL_TRY_TAKE_NAMED_(keyword, target, expression, \
                            NIMBREL_TRY_CONCAT_(nimbrel_try_result_, __COUNTER__))
#define NIMBREL_TRY_TAKE_NAMED_(keyword, target, expression, name) \
    auto&& name = (expression);                                    \
    if (!name) keyword ::nimbrel::pass_on_error(std::move(name));  \
    target = std::move(name).release_value()
