#pragma once

#include <exception>
#include <string>
#include <utility>
#include <variant>

namespace nimbrel {

/// Tag that marks an error text when building a Result.
struct Error {
    std::string message;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

/// A value or the text of what went wrong. Errors on the core's paths are values,
/// never exceptions; the text is what the user or caller eventually sees.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error.message)) {}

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

    /// The error text; only valid when !ok().
    const std::string& error() const { return std::get<1>(state_); }

    /// Moves the value out; only valid when ok().
    T release_value() && { return std::get<0>(std::move(state_)); }
    /// Moves the error text out; only valid when !ok().
    std::string release_error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, std::string> state_;
};

/// Success without a value, or an error text.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error.message)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

    /// Nothing to move out; lets NIMBREL_TRY treat every Result alike.
    void release_value() && {}
    std::string release_error() && { return std::move(error_); }

private:
    std::string error_;
    bool failed_ = false;
};

using Status = Result<void>;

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

/// Evaluates `expression`, a Result: on an error, returns that error from the enclosing
/// function (which returns some Result); otherwise the expression's value is the Result's
/// value (nothing for Result<void>). `auto key = NIMBREL_TRY(open_key());`
/// Not for coroutines: spell out `co_return` there.
#define NIMBREL_TRY(expression)                                                                            \
    ({                                                                                                     \
        auto&& nimbrel_try_result_ = (expression);                                                         \
        if (!nimbrel_try_result_) return ::nimbrel::Error{std::move(nimbrel_try_result_).release_error()}; \
        std::move(nimbrel_try_result_).release_value();                                                    \
    })
