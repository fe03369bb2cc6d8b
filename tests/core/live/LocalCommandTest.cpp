/*
 * Exercises the in-process properties and commands whose answers come from a supplied function: a
 * generator, an action or a command body. Each operation gets callbacks from an AnswerLog, and the
 * resulting list of strings proves which callbacks ran, how often and in what order. Much of the
 * attention goes to exceptions: properties turn them into error codes for the error callback,
 * whereas commands let them through to the caller. An empty error callback is covered separately,
 * because the outcome differs between a failed operation and a refused one.
 */
#include "core/live/remote/LocalCommand.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/live/Errors.h"
#include "core/live/remote/GeneratorProperty.h"
#include "tests/core/import/support/CapturedLog.h"

namespace quarn::live::remote {
namespace {

// The callbacks that one operation received, in order.
struct AnswerLog {
    // Entries look like "success", "value 42" or "error remote:5", so one vector comparison checks
    // kind, content and order together.
    std::vector<std::string> calls;

    // The returned callbacks keep a pointer to this log. A log must therefore outlive whatever
    // holds the callback, such as a property it was subscribed to, and must not be moved
    // meanwhile.
    std::function<void()> done() {
        return [this] { calls.push_back("success"); };
    }
    // The value goes through std::to_string, so T has to be an arithmetic type. The name is copied
    // into the callback and tells a subscriber's entry from a reader's.
    template <typename T>
    std::function<void(T)> value(std::string name = "value") {
        return [this, name](T v) { calls.push_back(name + " " + std::to_string(v)); };
    }
    // Records the category next to the number, since equal numbers in different categories are
    // different errors.
    std::function<void(std::error_code)> error() {
        return [this](std::error_code ec) {
            calls.push_back(std::string("error ") + ec.category().name() + ":" + std::to_string(ec.value()));
        };
    }
};

using Calls = std::vector<std::string>;
// Built from std::errc instead of a literal number, because the numeric value belongs to the
// platform.
std::string const kInvalidArgument = "error generic:" + std::to_string(int(std::errc::invalid_argument));

// An exception_ptr can carry any thrown object, including a plain int, so one helper covers all
// rows. The lambda needs its written return type because it has no return statement to deduce int
// from.
std::function<int()> throwing(std::exception_ptr exception) {
    return [exception]() -> int { std::rethrow_exception(exception); };
}

TEST(GeneratorProperty, ReportsTheGeneratedValueOrWhatTheGeneratorThrew) {
    struct Case {
        char const* name;
        std::function<int()> generator;
        Calls expected;
    };
    // std::system_error derives from std::runtime_error, yet its own code comes through as
    // remote:5 instead of the camera:4 given for a plain runtime_error; the more specific type has
    // to be recognised first. Something that is no std::exception, such as the integer 7, and a
    // generator that is empty also end as camera:4.
    Case const cases[] = {
        {"value", [] { return 42; }, {"value 42"}},
        {"out of range", throwing(std::make_exception_ptr(std::out_of_range("x"))), {kInvalidArgument}},
        {"runtime error", throwing(std::make_exception_ptr(std::runtime_error("x"))), {"error camera:4"}},
        {"system error",
         throwing(std::make_exception_ptr(std::system_error(make_error_code(errc::noStorageDevice)))),
         {"error remote:5"}},
        {"plain integer", throwing(std::make_exception_ptr(7)), {"error camera:4"}},
        {"empty generator", nullptr, {"error camera:4"}},
    };
    for (auto const& c : cases) {
        AnswerLog log;
        GeneratorProperty<int> property(c.generator);
        property.get(log.value<int>(), log.error());
        EXPECT_EQ(log.calls, c.expected) << c.name;
        // A wait of zero seconds proves that the future is already answered when get returns, for
        // failures too; nothing is left to another thread.
        auto const future = property.get();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.name;
    }
    GeneratorProperty<int> property([] { return 42; });
    EXPECT_EQ(property.getSync().value(), 42);
    EXPECT_TRUE(property.isAvailable());
}

// Here the generator succeeds and the receiver of the value fails. One read then produces two
// calls, first the value and then an error, so a reader cannot assume that exactly one callback
// runs.
TEST(GeneratorProperty, ExceptionsOfTheSuccessCallbackReachTheErrorCallback) {
    quarn::import::testing::CapturedLog captured;
    struct Case {
        char const* name;
        std::function<void(int)> onSuccess;
        Calls expected;
    };
    // The table's lambdas refer to this single log, which is why it is declared before them and
    // cleared for each row.
    AnswerLog log;
    Case const cases[] = {
        {"throws runtime error",
         [&](int) { log.calls.push_back("value"); throw std::runtime_error("in the value callback"); },
         {"value", "error camera:4"}},
        {"throws out of range",
         [&](int) { log.calls.push_back("value"); throw std::out_of_range("in the value callback"); },
         {"value", kInvalidArgument}},
        {"empty", nullptr, {"error camera:4"}},
    };
    GeneratorProperty<int> property([] { return 1; });
    for (auto const& c : cases) {
        log.calls.clear();
        EXPECT_NO_THROW(property.get(c.onSuccess, log.error())) << c.name;
        EXPECT_EQ(log.calls, c.expected) << c.name;
    }
    EXPECT_TRUE(captured.lines().empty());

    // With an empty error callback a failing generator has nobody to tell: the read returns
    // normally and the failure is dropped.
    GeneratorProperty<int> failing(throwing(std::make_exception_ptr(std::runtime_error("x"))));
    EXPECT_NO_THROW(failing.get(log.value<int>(), nullptr));
    // An error callback that throws lets its exception leave the read.
    EXPECT_THROW(property.get([](int) { throw std::runtime_error("x"); },
                              [](std::error_code) { throw std::logic_error("from onError"); }),
                 std::logic_error);
}

TEST(GeneratorProperty, RefusesWritesAndSubscriptions) {
    int source = 1;
    GeneratorProperty<int> property([&] { return source; });
    AnswerLog log;
    property.set(5, log.done(), log.error());
    EXPECT_EQ(log.calls, (Calls{"error remote:2"}));
    EXPECT_EQ(property.setSync(5), make_error_code(errc::propertyReadOnly));
    // A refusal calls the error callback directly, so an empty one surfaces as
    // std::bad_function_call. This differs from a failing generator, whose error an empty callback
    // swallows.
    EXPECT_THROW(property.set(5, log.done(), nullptr), std::bad_function_call);
    EXPECT_EQ(property.subscribe(log.value<int>()), make_error_code(errc::propertyNotSubscribable));
    property.unsubscribe();
    // The generator runs again on each read: after source changes from 1 to 2 the next read yields
    // 2. The refused writes of 5 left no trace.
    source = 2;
    EXPECT_EQ(property.getSync().value(), 2);
}

// The action form passes its first argument to the function and, if that returns, calls success
// without a value. The first call throws and logs an error only; the second returns and logs
// success only.
TEST(ForwardToCallbacks, ActionFormCallsSuccessOnlyWhenTheFunctionReturned) {
    AnswerLog log;
    forwardToCallbacks(3, log.done(), log.error(), [](int) { throw std::invalid_argument("x"); });
    forwardToCallbacks(3, log.done(), log.error(), [](int) {});
    EXPECT_EQ(log.calls, (Calls{kInvalidArgument, "success"}));

    // A success callback that throws is reported like a throwing function.
    log.calls.clear();
    forwardToCallbacks(
        3, [&] { log.calls.push_back("success"); throw std::invalid_argument("x"); }, log.error(), [](int) {});
    EXPECT_EQ(log.calls, (Calls{"success", kInvalidArgument}));
    // Once the error callback itself throws there is no further place to report to, so its
    // exception reaches the caller.
    EXPECT_THROW(forwardToCallbacks(
                     3, [] { throw std::invalid_argument("x"); },
                     [](std::error_code) { throw std::logic_error("from onError"); }, [](int) {}),
                 std::logic_error);
}

using ActionProperty = LocalActionProperty<int>;

TEST(LocalActionProperty, StoresOnlyWhatTheActionAccepts) {
    // Refuses in two ways, by a standard exception and by a bare integer, to cover both routes to
    // an error code.
    auto const refuseNegative = [](int const& v) {
        if (v < 0) throw std::out_of_range("negative");
        if (v == 99) throw 99;
    };
    struct Case {
        char const* name;
        int value;
        Calls expected;
        int heldAfter;
    };
    // The property starts at 1 in each row. An accepted value answers success first and notifies
    // the subscriber second. Setting 1 over 1 still notifies, so no comparison with the old value
    // takes place. A refused value reaches neither the store nor the subscriber.
    Case const cases[] = {
        {"accepted", 3, {"success", "sub 3"}, 3},
        {"same value notifies again", 1, {"success", "sub 1"}, 1},
        {"refused", -1, {kInvalidArgument}, 1},
        {"plain integer thrown", 99, {"error camera:4"}, 1},
    };
    for (auto const& c : cases) {
        AnswerLog log;
        ActionProperty property(1, refuseNegative);
        property.subscribe(log.value<int>("sub"));
        property.set(c.value, log.done(), log.error());
        EXPECT_EQ(log.calls, c.expected) << c.name;
        EXPECT_EQ(property.getSync().value(), c.heldAfter) << c.name;
    }
    ActionProperty property(1, refuseNegative);
    EXPECT_EQ(property.setSync(-1), std::errc::invalid_argument);
    EXPECT_EQ(property.setSync(4), std::error_code());
    AnswerLog silent;
    // A refusal without an error callback is silent: no exception, no success, and the 4 stored
    // just before remains.
    property.set(-1, silent.done(), nullptr);
    EXPECT_TRUE(silent.calls.empty());
    EXPECT_EQ(property.getSync().value(), 4);

    // An empty action counts as a failure of the set, not as permission to store anything.
    ActionProperty withoutAction(1, nullptr);
    EXPECT_EQ(withoutAction.setSync(2), make_error_code(quarn::live::errc::internalError));
}

TEST(LocalActionProperty, ExceptionsAfterTheValueWasStoredReachTheErrorCallback) {
    struct Case {
        char const* name;
        bool throwingSubscriber;
        bool throwingSuccess;
        bool emptySuccess;
        Calls expected;
    };
    // All three rows fail after the action accepted the value, so an error answer does not mean
    // that the old value is still there. In the second row the success callback throws and the
    // subscriber is skipped; in the third, nothing but the error is logged.
    Case const cases[] = {
        {"subscriber throws", true, false, false, {"success", "sub", "error camera:4"}},
        {"success callback throws", true, true, false, {"success", kInvalidArgument}},
        {"empty success callback", true, false, true, {"error camera:4"}},
    };
    for (auto const& c : cases) {
        AnswerLog log;
        ActionProperty property(1, [](int const&) {});
        property.subscribe([&log, &c](int) {
            log.calls.push_back("sub");
            if (c.throwingSubscriber) throw std::runtime_error("subscriber");
        });
        std::function<void()> onSuccess = [&log, &c] {
            log.calls.push_back("success");
            if (c.throwingSuccess) throw std::out_of_range("success");
        };
        property.set(2, c.emptySuccess ? nullptr : onSuccess, log.error());
        EXPECT_EQ(log.calls, c.expected) << c.name;
        EXPECT_EQ(property.getSync().value(), 2) << c.name;  // the value stays stored
    }

    ActionProperty property(1, [](int const&) {});
    property.subscribe([](int) { throw std::runtime_error("subscriber"); });
    AnswerLog silent;
    EXPECT_NO_THROW(property.set(3, silent.done(), nullptr));  // an empty error callback drops it
    EXPECT_EQ(silent.calls, (Calls{"success"}));
    // The error callback's own exception leaves set, but the value was stored earlier, so 4 is
    // read back afterwards.
    EXPECT_THROW(property.set(4, silent.done(), [](std::error_code) { throw std::logic_error("error callback"); }),
                 std::logic_error);
    EXPECT_EQ(property.getSync().value(), 4);

    // Through the future form the success is already stored; the later report is dropped.
    quarn::import::testing::CapturedLog captured;
    EXPECT_EQ(property.setSync(5), std::error_code());
    // The subscriber throws again during setSync(5), although the caller sees no error; exactly
    // one log line is written. The capture starts just before, so the earlier sets are not
    // counted.
    EXPECT_EQ(captured.lines().size(), 1u);
}

TEST(LocalCommand, TurnsTheFunctionsAnswerIntoOneCallback) {
    std::error_code const refused = make_error_code(errc::noStorageDevice);
    AnswerLog log;
    LocalCommand<void(int)> failing([&](int) { return refused; });
    failing.execute(log.done(), log.error(), 1);
    // An error code counts as failure by its number alone. Zero in the remote category is
    // therefore success, even though it does not equal a default std::error_code, whose category
    // differs.
    LocalCommand<void(int)> zeroOfOtherCategory([](int) { return std::error_code(0, remote_error_category()); });
    zeroOfOtherCategory.execute(log.done(), log.error(), 1);
    // A command with a result returns Result<int>, which can be built from a plain value or from
    // an error code; 21 becomes 42 here, and the next command returns the code instead.
    LocalCommand<int(int)> doubling([](int v) -> Result<int> { return v * 2; });
    doubling.execute(log.value<int>(), log.error(), 21);
    LocalCommand<int(int)> refusing([&](int) -> Result<int> { return refused; });
    refusing.execute(log.value<int>(), log.error(), 21);
    EXPECT_EQ(log.calls, (Calls{"error remote:5", "success", "value 42", "error remote:5"}));

    EXPECT_TRUE(doubling.isAvailable());
    EXPECT_EQ(doubling.executeSync(4).value(), 8);
    EXPECT_EQ(failing.executeSync(1), refused);

    // Unlike the properties above, a command does not translate exceptions of its function: both
    // forms let them out, and neither callback is called.
    LocalCommand<void()> throwingCommand([]() -> std::error_code { throw std::runtime_error("x"); });
    AnswerLog none;
    EXPECT_THROW(throwingCommand.execute(none.done(), none.error()), std::runtime_error);
    EXPECT_THROW(throwingCommand.executeSync(), std::runtime_error);
    EXPECT_TRUE(none.calls.empty());
}

// A command that stands for an unsupported operation: it reports itself unavailable and answers
// each form with propertyNotSupported, with or without a result type.
TEST(NullCommand, RefusesEveryExecution) {
    NullCommand<int(std::string)> command;
    AnswerLog log;
    EXPECT_FALSE(command.isAvailable());
    command.execute(log.value<int>(), log.error(), "x");
    EXPECT_EQ(log.calls, (Calls{"error remote:1"}));
    EXPECT_EQ(command.executeSync("x").error(), make_error_code(errc::propertyNotSupported));
    NullCommand<void()> voidCommand;
    EXPECT_EQ(voidCommand.executeSync(), make_error_code(errc::propertyNotSupported));
    // The refusal goes to the error callback without a check for emptiness, hence the
    // bad_function_call.
    EXPECT_THROW(voidCommand.execute([] {}, nullptr), std::bad_function_call);
}

}  // namespace
}  // namespace quarn::live::remote
