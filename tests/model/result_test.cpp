#include "model/result.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <string>

#include "platform/block_on.h"

namespace nimbrel {

// A domain whose callers branch on what went wrong; the text is made only when asked for.
enum class LookupKind { Missing, Refused };

struct LookupError {
    LookupKind kind;
    std::string name;
};

std::string error_text(const LookupError& error) {
    return (error.kind == LookupKind::Missing ? "no entry " : "refused entry ") + error.name;
}

namespace {

namespace asio = boost::asio;

Result<int> number(bool ok) {
    if (!ok) return make_error("no number");
    return 7;
}

Status check(bool ok) {
    if (!ok) return make_error("check failed");
    return {};
}

Result<int, LookupError> look_up(std::string name) {
    if (name == "seven") return 7;
    return make_error(LookupError{name.empty() ? LookupKind::Refused : LookupKind::Missing, name});
}

Result<int> twice(bool check_ok, bool number_ok) {
    NIMBREL_TRY(check(check_ok));
    NIMBREL_TRY(const int value, number(number_ok));
    int doubled = 0;
    NIMBREL_TRY(doubled, number(number_ok));
    return value + doubled;
}

// A caller that branches on the kind keeps it; one that only reports gets the text.
Result<int, LookupError> look_up_twice(std::string name) {
    NIMBREL_TRY(const int value, look_up(name));
    return value * 2;
}

// A step that says which of its parts failed; values pass through untouched.
Result<int> doubled_entry(std::string name, bool check_ok) {
    NIMBREL_TRY(with_context("checking: ", check(check_ok)));
    NIMBREL_TRY(const int value, with_context("looking up: ", look_up(std::move(name))));
    return value * 2;
}

Result<int> look_up_for_report(std::string name) {
    NIMBREL_TRY(const int value, look_up(std::move(name)));
    return value;
}

asio::awaitable<Result<int>> number_later(bool ok) { co_return number(ok); }

asio::awaitable<Result<int>> twice_later(bool check_ok, bool number_ok) {
    NIMBREL_CO_TRY(check(check_ok));
    NIMBREL_CO_TRY(const int value, co_await number_later(number_ok));
    co_return value * 2;
}

Result<int> run(asio::awaitable<Result<int>> task) {
    asio::thread_pool pool(1);
    return platform::block_on(pool.get_executor(), std::move(task));
}

TEST(Result, TryPassesTheFirstErrorOnAndTakesValuesOtherwise) {
    EXPECT_EQ(*twice(true, true), 14);
    EXPECT_EQ(twice(false, true).error(), "check failed");
    EXPECT_EQ(twice(true, false).error(), "no number");
}

TEST(Result, CoTryReadsTheSameInACoroutine) {
    EXPECT_EQ(*run(twice_later(true, true)), 14);
    EXPECT_EQ(run(twice_later(false, true)).error(), "check failed");
    EXPECT_EQ(run(twice_later(true, false)).error(), "no number");
}

TEST(Result, AKindedErrorKeepsItsKindUntilItBecomesText) {
    EXPECT_EQ(*look_up_twice("seven"), 14);
    auto missing = look_up_twice("eight");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, LookupKind::Missing);
    EXPECT_EQ(look_up_twice("").error().kind, LookupKind::Refused);

    EXPECT_EQ(look_up_for_report("eight").error(), "no entry eight");
    EXPECT_EQ(*look_up_for_report("seven"), 7);
}

TEST(Result, WithContextPutsTheStepBeforeTheErrorText) {
    EXPECT_EQ(*doubled_entry("seven", true), 14);
    EXPECT_EQ(doubled_entry("seven", false).error(), "checking: check failed");
    EXPECT_EQ(doubled_entry("eight", true).error(), "looking up: no entry eight");
}

}  // namespace
}  // namespace nimbrel
