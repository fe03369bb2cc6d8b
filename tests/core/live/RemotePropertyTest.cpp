/*
 * Tests how the callback forms of Property and Command become futures and blocking calls. A
 * ScriptedPeer stands for the far side and answers in one chosen way; the scripted property and
 * commands pass their callbacks to it. throughFuture and throughBlocking run one call and reduce
 * its end, be it value, code or exception, to a CallOutcome, which a table test compares for four
 * forms and seven answers. Later tests destroy an object under a blocked call, return futures
 * without state, and call detail::callbacksToFuture directly.
 */
#include "core/live/remote/Property.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/live/Errors.h"
#include "tests/core/import/support/CapturedLog.h"

namespace quarn::live::remote {
namespace {

// failWithZero reports an error with an empty code. keepNone returns without calling or storing a
// callback, so both die with the call; keepThenDrop stores copies until drop(). throwFromForm
// throws out of the callback form itself, before a future reaches the caller.
enum class PeerAnswer { succeed, fail, failWithZero, answerTwice, keepNone, keepThenDrop, throwFromForm };

std::error_code const kPeerFailure = make_error_code(errc::noStorageDevice);

// The far side of a scripted remote call: answers as told, or keeps the callbacks until
// dropped, as a camera does whose connection is lost.
class ScriptedPeer {
public:
    explicit ScriptedPeer(PeerAnswer answer) : answer_(answer) {}

    PeerAnswer answer() const { return answer_; }

    void handle(std::function<void()> const& succeed, std::function<void(std::error_code)> const& onError) {
        switch (answer_) {
        case PeerAnswer::succeed: succeed(); break;
        case PeerAnswer::fail: onError(kPeerFailure); break;
        case PeerAnswer::failWithZero: onError(std::error_code()); break;
        case PeerAnswer::answerTwice:
            succeed();
            onError(kPeerFailure);
            break;
        case PeerAnswer::keepNone: break;
        case PeerAnswer::keepThenDrop: {
            // In blocking tests this runs on a second thread while the test thread waits, hence
            // the lock. The stored copies outlive this call and keep the answer pending; without
            // them the caller would see a broken promise at once, as with keepNone.
            std::scoped_lock lock(mutex_);
            keptSuccess_ = succeed;
            keptError_ = onError;
            kept_ = true;
            keptChanged_.notify_all();
            break;
        }
        case PeerAnswer::throwFromForm: throw std::runtime_error("refused by the peer");
        }
    }

    void waitUntilKept() {
        std::unique_lock lock(mutex_);
        // The predicate covers a notification sent before the wait begins. With a peer that
        // answers in another way than keepThenDrop, kept_ stays false and this never returns.
        keptChanged_.wait(lock, [&] { return kept_; });
    }

    // The peer disconnects: the kept callbacks are destroyed unanswered.
    void drop() {
        // Both callbacks have to go, since either could still deliver the answer. With nothing
        // kept this changes nothing, so the destructors of the scripted objects may call it after
        // an earlier drop.
        std::scoped_lock lock(mutex_);
        keptSuccess_ = nullptr;
        keptError_ = nullptr;
    }

private:
    PeerAnswer answer_;
    std::mutex mutex_;
    std::condition_variable keptChanged_;
    bool kept_ = false;
    std::function<void()> keptSuccess_;
    std::function<void(std::error_code)> keptError_;
};

// Supplies the callback forms alone; the future and blocking forms under test come from
// Property<int>. The peer is borrowed and has to outlive the object, whose destructor still calls
// it.
class ScriptedProperty : public Property<int> {
public:
    explicit ScriptedProperty(ScriptedPeer& peer) : peer_(peer) {}
    ~ScriptedProperty() override { peer_.drop(); }

    bool isAvailable() const override { return true; }
    using Property<int>::get;
    void get(std::function<void(int)> const& onSuccess,
             std::function<void(std::error_code)> const& onError) const override {
        // Captures onSuccess by copy because the peer may store this lambda beyond the call. The
        // using-declaration above is needed since this override would otherwise hide the other get
        // overloads.
        peer_.handle([onSuccess] { onSuccess(7); }, onError);
    }
    using Property<int>::set;
    void set(int const&, std::function<void()> const& onSuccess,
             std::function<void(std::error_code)> const& onError) override {
        peer_.handle(onSuccess, onError);
    }
    std::error_code subscribe(std::function<void(int)> const&) const override { return {}; }
    void unsubscribe() const override {}

private:
    ScriptedPeer& peer_;
};

class ScriptedValueCommand : public Command<int(int)> {
public:
    explicit ScriptedValueCommand(ScriptedPeer& peer) : peer_(peer) {}
    ~ScriptedValueCommand() override { peer_.drop(); }

    bool isAvailable() const override { return true; }
    using Command<int(int)>::execute;
    void execute(std::function<void(int)> const& onSuccess, std::function<void(std::error_code)> const& onError,
                 int argument) override {
        // Echoes the argument, so an answer of 7 to execute(7) also shows that the argument
        // arrived.
        peer_.handle([onSuccess, argument] { onSuccess(argument); }, onError);
    }

private:
    ScriptedPeer& peer_;
};

class ScriptedVoidCommand : public Command<void(std::string)> {
public:
    explicit ScriptedVoidCommand(ScriptedPeer& peer) : peer_(peer) {}
    ~ScriptedVoidCommand() override { peer_.drop(); }

    bool isAvailable() const override { return true; }
    using Command<void(std::string)>::execute;
    void execute(std::function<void()> const& onSuccess, std::function<void(std::error_code)> const& onError,
                 std::string) override {
        peer_.handle(onSuccess, onError);
    }

private:
    ScriptedPeer& peer_;
};

// What a caller of a future or blocking form receives.
struct CallOutcome {
    std::string kind;  // "value", "code", "broken" or "thrown"
    std::error_code code;
    int value = 0;

    bool operator==(CallOutcome const& other) const {
        return kind == other.kind && code == other.code && value == other.value;
    }
};

// Lets GoogleTest print outcomes in failure messages. {"value", {}, 7} prints as "value system:0
// 7", because an empty std::error_code belongs to the system category.
std::ostream& operator<<(std::ostream& os, CallOutcome const& outcome) {
    return os << outcome.kind << " " << outcome.code.category().name() << ":" << outcome.code.value() << " "
              << outcome.value;
}

CallOutcome outcomeOf(Result<int> const& result) {
    if (result.error()) return {"code", result.error(), 0};
    return {"value", {}, result.value()};
}
CallOutcome outcomeOf(std::error_code code) { return {"code", code, 0}; }

template <typename Answer>
CallOutcome throughFuture(ScriptedPeer& peer, std::function<std::future<Answer>()> const& start) {
    // Starting and getting have separate try blocks, so "thrown" stands for an exception that left
    // the form before it returned a future.
    std::future<Answer> future;
    try {
        future = start();
    } catch (std::runtime_error const&) {
        return {"thrown", {}, 0};
    }
    if (peer.answer() == PeerAnswer::keepThenDrop) {
        // A zero wait just polls: while the peer holds the callbacks the future must be neither
        // ready nor broken. The drop then breaks the promise, which get() below reports.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        peer.drop();
    }
    try {
        return outcomeOf(future.get());
    } catch (std::future_error const& error) {
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
        return {"broken", {}, 0};
    }
}

template <typename Answer>
CallOutcome throughBlocking(ScriptedPeer& peer, std::function<Answer()> const& call) {
    auto guarded = [&]() -> CallOutcome {
        try {
            return outcomeOf(call());
        } catch (std::runtime_error const&) {
            return {"thrown", {}, 0};
        } catch (std::future_error const& error) {
            EXPECT_EQ(error.code(), std::future_errc::broken_promise);
            return {"broken", {}, 0};
        }
    };
    // The other answers settle the call before it would have to wait, so it can run on this
    // thread.
    if (peer.answer() != PeerAnswer::keepThenDrop) return guarded();
    // std::launch::async is required: a deferred call would start only at get(), and
    // waitUntilKept() would never return. Dropping before the callbacks are kept would clear
    // nothing and leave the call blocked.
    auto blocked = std::async(std::launch::async, guarded);
    peer.waitUntilKept();
    peer.drop();
    return blocked.get();
}

struct Form {
    char const* name;
    bool hasValue;
    std::function<CallOutcome(ScriptedPeer&, bool blocking)> run;
};

std::vector<Form> const& callForms() {
    static std::vector<Form> const forms = {
        {"read", true,
         [](ScriptedPeer& peer, bool blocking) {
             ScriptedProperty property(peer);
             if (blocking) return throughBlocking<Result<int>>(peer, [&] { return property.getSync(); });
             return throughFuture<Result<int>>(peer, [&] { return property.get(); });
         }},
        {"write", false,
         [](ScriptedPeer& peer, bool blocking) {
             ScriptedProperty property(peer);
             if (blocking) return throughBlocking<std::error_code>(peer, [&] { return property.setSync(3); });
             return throughFuture<std::error_code>(peer, [&] { return property.set(3); });
         }},
        {"command with result", true,
         [](ScriptedPeer& peer, bool blocking) {
             ScriptedValueCommand command(peer);
             if (blocking) return throughBlocking<Result<int>>(peer, [&] { return command.executeSync(7); });
             return throughFuture<Result<int>>(peer, [&] { return command.execute(7); });
         }},
        {"command without result", false,
         [](ScriptedPeer& peer, bool blocking) {
             ScriptedVoidCommand command(peer);
             if (blocking) return throughBlocking<std::error_code>(peer, [&] { return command.executeSync("x"); });
             return throughFuture<std::error_code>(peer, [&] { return command.execute("x"); });
         }},
    };
    return forms;
}

TEST(RemoteCallbacksToFuture, EveryFormGetsExactlyOneAnswer) {
    std::error_code const internal = make_error_code(quarn::live::errc::internalError);
    struct Row {
        PeerAnswer answer;
        char const* name;
        CallOutcome future;  // kind "success" stands for the form's own success
        CallOutcome blocking;
        std::size_t futureLines;
        std::size_t blockingLines;
    };
    // A zero code passed to onError becomes internalError with one log line; handed on unchanged,
    // it would make a write look successful. After two answers the first stands and one line is
    // logged. Dropped callbacks and exceptions log nothing.
    Row const rows[] = {
        {PeerAnswer::succeed, "succeed", {"success", {}, 0}, {"success", {}, 0}, 0, 0},
        {PeerAnswer::fail, "fail", {"code", kPeerFailure, 0}, {"code", kPeerFailure, 0}, 0, 0},
        {PeerAnswer::failWithZero, "zero code", {"code", internal, 0}, {"code", internal, 0}, 1, 1},
        {PeerAnswer::answerTwice, "answer twice", {"success", {}, 0}, {"success", {}, 0}, 1, 1},
        {PeerAnswer::keepNone, "keep none", {"broken", {}, 0}, {"broken", {}, 0}, 0, 0},
        {PeerAnswer::keepThenDrop, "keep then drop", {"broken", {}, 0}, {"broken", {}, 0}, 0, 0},
        {PeerAnswer::throwFromForm, "throw", {"thrown", {}, 0}, {"thrown", {}, 0}, 0, 0},
    };
    for (auto const& form : callForms()) {
        CallOutcome const success = form.hasValue ? CallOutcome{"value", {}, 7} : CallOutcome{"code", {}, 0};
        for (auto const& row : rows) {
            SCOPED_TRACE(std::string(form.name) + ", " + row.name);
            for (bool blocking : {false, true}) {
                CallOutcome expected = blocking ? row.blocking : row.future;
                // For the read form this becomes "value" with 7, for the write form "code" with an
                // empty code.
                if (expected.kind == "success") expected = success;
                // A new log and peer for each combination keep line counts and kept callbacks from
                // carrying over.
                quarn::import::testing::CapturedLog log;
                ScriptedPeer peer(row.answer);
                EXPECT_EQ(form.run(peer, blocking), expected) << (blocking ? "blocking" : "future");
                EXPECT_EQ(log.lines().size(), blocking ? row.blockingLines : row.futureLines)
                    << (blocking ? "blocking" : "future");
            }
        }
    }
}

TEST(RemoteCallbacksToFuture, BlockedCallsThrowWhenTheirObjectIsDestroyed) {
    auto isBroken = [](std::future_error const& error) { return error.code() == std::future_errc::broken_promise; };
    ScriptedPeer peer(PeerAnswer::keepThenDrop);
    // Held by pointer so that the test can destroy it while another thread is inside getSync().
    auto property = std::make_unique<ScriptedProperty>(peer);
    auto blocked = std::async(std::launch::async, [&] { return property->getSync(); });
    peer.waitUntilKept();
    // Must follow waitUntilKept(): the destructor drops what the peer holds, which breaks the
    // promise and wakes the blocked thread. getSync() then finishes after its object is gone, so
    // it must not touch members once its wait ends.
    property.reset();
    try {
        blocked.get();
        ADD_FAILURE() << "getSync returned";
    } catch (std::future_error const& error) {
        EXPECT_TRUE(isBroken(error));
    }

    // A new peer is needed because kept_ stays true in the first one, where waitUntilKept() would
    // return at once.
    ScriptedPeer commandPeer(PeerAnswer::keepThenDrop);
    auto command = std::make_unique<ScriptedVoidCommand>(commandPeer);
    auto blockedCommand = std::async(std::launch::async, [&] { return command->executeSync("x"); });
    commandPeer.waitUntilKept();
    command.reset();
    try {
        blockedCommand.get();
        ADD_FAILURE() << "executeSync returned";
    } catch (std::future_error const& error) {
        EXPECT_TRUE(isBroken(error));
    }
}

// A future form that hands out a future without a shared state: the blocking forms report it
// as std::future_error (no_state) instead of waiting on it.
class StatelessFutureProperty : public ScriptedProperty {
public:
    using ScriptedProperty::ScriptedProperty;
    // A default-constructed future has no shared state, and its valid() is false. The override
    // takes effect because getSync() obtains its future through the virtual get().
    std::future<Result<int>> get() const override { return {}; }
    std::future<std::error_code> set(int const&) override { return {}; }
};

TEST(RemoteCallbacksToFuture, BlockingFormsRefuseAFutureWithoutState) {
    ScriptedPeer peer(PeerAnswer::succeed);
    StatelessFutureProperty property(peer);
    for (auto const& call : {std::function<void()>([&] { property.getSync(); }),
                             std::function<void()>([&] { property.setSync(1); })}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (std::future_error const& error) {
            EXPECT_EQ(error.code(), std::future_errc::no_state);
        }
    }
}

// Each future form is one template per shape of callback form, over the object type, the value
// type and one pack: the form's trailing parameters, which the further arguments then take,
// converted where they differ. A specialization named by those three is the function whose
// further parameters are the form's own.
struct Shapes {
    using OnError = std::function<void(std::error_code)>;
    // The result depends on both trailing arguments, so one lost on the way would change it: 4 and
    // "abc" give 4 + 3 = 7.
    void read(std::function<void(int)> const& onValue, OnError const&, int a, std::string b) const {
        onValue(a + static_cast<int>(b.size()));
    }
    void write(int const& value, std::function<void()> const& onDone, OnError const& onError, long limit) {
        if (value <= limit) {
            onDone();
        } else {
            onError(kPeerFailure);
        }
    }
    void command(std::function<void(int)> const& onValue, OnError const&, long a) { onValue(static_cast<int>(2 * a)); }
    void action(std::function<void()> const&, OnError const& onError, int) { onError(kPeerFailure); }
};

// Taking the address with the pointer type written out checks the exact signature while compiling,
// including the const object that a const form needs.
std::future<Result<int>> (*const readForm)(Shapes const*,
                                           void (Shapes::*)(std::function<void(int)> const&, Shapes::OnError const&,
                                                            int, std::string) const,
                                           int, std::string) = &detail::callbacksToFuture<Shapes, int, int, std::string>;
std::future<std::error_code> (*const writeForm)(Shapes*,
                                                void (Shapes::*)(int const&, std::function<void()> const&,
                                                                 Shapes::OnError const&, long),
                                                int const&, long) = &detail::callbacksToFuture<Shapes, int, long>;
// The template arguments equal those of writeForm; the callback form in the pointer type selects
// the overload.
std::future<Result<int>> (*const commandForm)(Shapes*,
                                              void (Shapes::*)(std::function<void(int)> const&, Shapes::OnError const&,
                                                               long),
                                              long) = &detail::callbacksToFuture<Shapes, int, long>;
// Here no value type exists, so int is the trailing parameter.
std::future<std::error_code> (*const actionForm)(Shapes*,
                                                 void (Shapes::*)(std::function<void()> const&, Shapes::OnError const&,
                                                                  int),
                                                 int) = &detail::callbacksToFuture<Shapes, int>;

TEST(RemoteCallbacksToFuture, TheFormsTrailingParametersTakeTheFurtherArguments) {
    Shapes shapes;
    EXPECT_EQ(readForm(&shapes, &Shapes::read, 4, "abc").get().value(), 7);
    EXPECT_EQ(writeForm(&shapes, &Shapes::write, 5, 5).get(), std::error_code());
    EXPECT_EQ(commandForm(&shapes, &Shapes::command, 21).get().value(), 42);
    EXPECT_EQ(actionForm(&shapes, &Shapes::action, 1).get(), kPeerFailure);
    // Deduced from the form alone, so arguments of other types convert to the form's.
    EXPECT_EQ(detail::callbacksToFuture(&shapes, &Shapes::read, 'a', "xy").get().value(), 99);
    // The int 2 converts to the long limit, and 3 > 2 takes the error path. In the check above,
    // 'a' is 97 in ASCII and "xy" adds 2, hence 99.
    EXPECT_EQ(detail::callbacksToFuture(&shapes, &Shapes::write, 3, 2).get(), kPeerFailure);
    // 2.5 becomes the long 2 before the doubling, so the result is 4 and not 5.
    EXPECT_EQ(detail::callbacksToFuture(&shapes, &Shapes::command, 2.5).get().value(), 4);
}

}  // namespace
}  // namespace quarn::live::remote
