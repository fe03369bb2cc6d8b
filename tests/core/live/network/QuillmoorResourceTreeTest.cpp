// The resource-tree remote control of a network camera against the project's resource-tree server
// on loopback: connecting, the request thread's jobs, the typed properties and commands over it,
// subscriptions with their UDP notifications and renewals, and the lifetime of detached calls.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/formats/alpha/AlphaErrorCategory.h"
#include "core/live/Errors.h"
#include "core/live/network/SubscriptionIds.h"
#include "core/live/remote/TransformedProperty.h"
#include "core/live/restree/AdapterMechanics.h"
#include "core/live/restree/ResTreeProperty.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/ResNotify.h"
#include "legacy/resourcetree/ResWireBytes.h"
#include "tests/core/live/network/QuillmoorResourceTreeTestAccess.h"
#include "tests/core/live/network/SimulatedNetworkCamera.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

namespace {

using quarn::Result;
using quarn::live::remote::Access;
using quarn::live::remote::Ascii;
using quarn::live::remote::ResourceValue;
using quarn::live::remote::ResTreeCommand;
using quarn::live::remote::ResTreeProperty;
using quarn::live::remote::ResTreeTextProperty;
using quarn::live::remote::Subscriptions;
using quarn::testing::eventually;
using TreeAccess = quarn::live::remote::QuillmoorResourceTreeTestAccess;
using quarn::testing::network::SimulatedConnection;
using quarn::testing::network::SimulatedNetworkCamera;
using quarn::testing::network::SimulatedResource;

// The tests count on these starting values and on their exact kinds: an int 7, a double 2.5, a
// bool, one narrow text and one wide text. Changing a kind here changes what the type-mismatch and
// text tests prove.
std::vector<SimulatedResource> quillmoorTestResources() {
    return {
        {".image.gain", VREX::CResourceValue(7)},
        {".image.level", VREX::CResourceValue(2.5)},
        {".image.enabled", VREX::CResourceValue(true)},
        {".image.label", VREX::CResourceValue("front")},
        {".image.title", VREX::CResourceValue(L"W\u00e4rme")},
        {".ui.command", VREX::CResourceValue(false)},
    };
}

// Each test gets a camera of its own, so the journal and subscriber counts start empty.
// Connections are locals of the test bodies and are therefore destroyed before the camera.
class QuillmoorTree : public ::testing::Test {
protected:
    QuillmoorTree() : camera(quillmoorTestResources()) {}

    SimulatedNetworkCamera camera;
};

// Keeps journal order. The "=" in the prefix stops a longer path from matching a shorter one, and
// it leaves out the "subscribe ..." entries: ".image.gain" keeps ".image.gain=(int) 9" but not
// "subscribe .image.gain #5".
std::vector<std::string> writesOf(std::vector<std::string> const& journal, std::string const& path) {
    std::vector<std::string> writes;
    for (auto const& entry : journal) {
        if (entry.rfind(path + "=", 0) == 0) writes.push_back(entry);
    }
    return writes;
}

// ---- Connecting ----

TEST_F(QuillmoorTree, ConnectsWithTheCamerasPasswordAndRefusesAWrongOne) {
    struct Case {
        char const* password;
        bool connects;
    };
    for (Case const c : {Case{"4jexr", true}, Case{"wrong", false}}) {
        SCOPED_TRACE(c.password);
        auto settings = quarn::live::NetworkCameraSettings::current();
        std::string const kept = settings.password;
        // The password travels through settings shared by the whole process, so it is set before
        // the connection exists and put back right after the attempt. The checks below then run
        // with the old settings in place again.
        settings.password = c.password;
        quarn::live::NetworkCameraSettings::set(settings);
        SimulatedConnection connection;
        std::error_code const result = connection.connect();
        settings.password = kept;
        quarn::live::NetworkCameraSettings::set(settings);
        EXPECT_EQ(!result, c.connects) << result.message();
        EXPECT_EQ(connection.tree.isConnected(), c.connects);
        if (!c.connects) {
            // The refusal's text must not repeat the password that was tried.
            EXPECT_EQ(result.message().find(c.password), std::string::npos);
        } else {
            EXPECT_TRUE(connection.tree.heartbeat());
        }
    }
}

TEST_F(QuillmoorTree, ConnectWithoutAServerLogsTheConnectionTypeAndLeavesNoConnection) {
    camera.server.Stop();
    SimulatedConnection connection;
    std::error_code result;
    // The connect runs inside the capture, which returns the log lines, so its result has to come
    // out through the captured variable.
    auto const lines = quarn::filterChain::test::linesLoggedBy([&] { result = connection.connect(); });
    EXPECT_EQ(result.category(), quarn::formats::alpha::error_category());
    EXPECT_FALSE(connection.tree.isConnected());
    bool named = false;
    for (auto const& line : lines) {
        // Both fragments must stand in one error line. The loop does not stop at a match, because
        // the password check below has to see the remaining lines too.
        if (line.level == "error" && line.message.find("connectiontype: default security") != std::string::npos &&
            line.message.find("unable to connect with camera resource tree") != std::string::npos) {
            named = true;
        }
        // The password the camera accepts may not appear in a captured line of whatever level.
        EXPECT_EQ(line.message.find("4jexr"), std::string::npos);
    }
    EXPECT_TRUE(named);
}

TEST_F(QuillmoorTree, ANegativeTimeoutIsRefusedAndALongerOneThanTheClientCountsWaits) {
    // A negative timeout is refused, and the connection it replaces is gone as with any connect.
    for (auto const timeout : {std::chrono::milliseconds(-1), std::chrono::milliseconds(-(std::int64_t{1} << 32))}) {
        SCOPED_TRACE(timeout.count());
        SimulatedConnection connection;
        // A first good connect gives the refused one something to replace. Without it the
        // isConnected check below would hold trivially.
        ASSERT_FALSE(connection.connect());
        EXPECT_EQ(connection.connect(timeout), std::make_error_code(std::errc::invalid_argument));
        EXPECT_FALSE(connection.tree.isConnected());
    }
    // 2^32 + 5 ms must not wrap to a 5 ms request timeout: a read the camera answers late still completes.
    camera.setReadDelay(std::chrono::milliseconds(200));
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect(std::chrono::milliseconds((std::int64_t{1} << 32) + 5)));
    auto const gain = ResTreeProperty<int>(connection.tree, ".image.gain").getSync();
    ASSERT_FALSE(gain.error()) << gain.error().message();
    EXPECT_EQ(gain.value(), 7);
}

TEST_F(QuillmoorTree, PrimitivesWithoutAConnectionThrowNotConnected) {
    SimulatedConnection connection;
    ResTreeProperty<int> gain(connection.tree, ".image.gain");
    // Fails when the call returns normally. An exception that is not a std::logic_error passes
    // through the handler and fails the test as well.
    auto expectNotConnected = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (std::logic_error const& error) {
            EXPECT_STREQ(error.what(), "Not connected");
        }
    };
    // The refusal is expected as an exception out of the call itself, not as an answer to the
    // error callback handed in.
    expectNotConnected([&] { gain.get([](int) {}, [](std::error_code) {}); });
    expectNotConnected([&] { gain.set(1, [] {}, [](std::error_code) {}); });
    expectNotConnected([&] { (void)connection.tree.hasResource(".image.gain"); });
    expectNotConnected([&] { (void)gain.subscribe([](int) {}); });
    expectNotConnected([&] { (void)connection.tree.heartbeat(); });
    // The subscribe that threw above must not have left a notification socket behind.
    EXPECT_FALSE(TreeAccess::notificationPort(connection.tree).has_value());
}

// ---- Jobs ----

TEST_F(QuillmoorTree, WritesAndReadsCompleteInCallOrder) {
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    std::mutex mutex;
    std::vector<std::string> answers;
    std::promise<void> done;
    constexpr int kCalls = 100;
    // Fifty pairs are queued without waiting for an answer. Each read must see the write queued
    // just before it, so pair 3 gives "set 3" and then "get 3=3". The callbacks copy i because
    // they run after the loop has moved on.
    for (int i = 0; i < kCalls / 2; ++i) {
        connection.tree.set(
            ".image.gain", ResourceValue(i),
            [&, i] {
                std::scoped_lock lock(mutex);
                answers.push_back("set " + std::to_string(i));
            },
            [](std::error_code error) { ADD_FAILURE() << error.message(); });
        connection.tree.get(
            ".image.gain",
            [&, i](ResourceValue value) {
                std::scoped_lock lock(mutex);
                answers.push_back("get " + std::to_string(i) + "=" + std::to_string(quarn::get<int>(value)));
                // The read of pair 49 is the last job, so with jobs running in call order its
                // callback is the last one to touch the answers.
                if (i == kCalls / 2 - 1) done.set_value();
            },
            [](std::error_code error) { ADD_FAILURE() << error.message(); });
    }
    // The timeout is only a hang guard. Once the future is ready the pushes made before it are
    // visible here, so the answers are compared without the mutex.
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::vector<std::string> expected;
    for (int i = 0; i < kCalls / 2; ++i) {
        expected.push_back("set " + std::to_string(i));
        expected.push_back("get " + std::to_string(i) + "=" + std::to_string(i));
    }
    EXPECT_EQ(answers, expected);
}

TEST_F(QuillmoorTree, MissingPathsAreErrorsOfJobsAndFalseForHasResource) {
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    std::promise<std::error_code> failed;
    connection.tree.set(
        ".image.missing", ResourceValue(1), [] { ADD_FAILURE() << "written"; },
        [&](std::error_code error) { failed.set_value(error); });
    std::error_code const error = failed.get_future().get();
    // The code compares equal to the portable condition through its category's mapping, while the
    // category itself stays the library's own. Callers may rely on either, so both are checked.
    EXPECT_EQ(error, std::errc::operation_not_supported);
    EXPECT_EQ(error.category(), quarn::formats::alpha::error_category());
    // For hasResource an absent path is a normal answer: the result holds the value false rather
    // than an error.
    EXPECT_FALSE(connection.tree.hasResource(".image.missing").value());
    EXPECT_TRUE(connection.tree.hasResource(".image.gain").value());
}

// Calls still queued when the connection is dropped do not run, but each is answered once:
// not connected.
TEST_F(QuillmoorTree, CallsStillQueuedWhenTheConnectionDropsAreAnsweredNotConnected) {
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    std::promise<void> release;
    std::shared_future<void> const released = release.get_future().share();
    std::atomic<bool> holding{false};
    // The first read holds the request thread in its callback, so the next calls wait behind it.
    connection.tree.get(
        ".image.gain",
        [&](ResourceValue) {
            // Set before the wait, so once the test sees the flag the first read has left the
            // queue and occupies the request thread.
            holding = true;
            released.wait();
        },
        [](std::error_code error) { ADD_FAILURE() << error.message(); });
    ASSERT_TRUE(eventually([&] { return holding.load(); }));
    std::mutex mutex;
    std::vector<std::string> answers;
    // Collects the answers of the queued callback calls. "value" or "written" in the list would
    // show that a job ran after all.
    auto const record = [&](std::string answer) {
        std::scoped_lock lock(mutex);
        answers.push_back(std::move(answer));
    };
    auto const onError = [&](std::error_code error) { record(error.message()); };
    connection.tree.get(".image.level", [&](ResourceValue) { record("value"); }, onError);
    connection.tree.set(".image.gain", ResourceValue(5), [&] { record("written"); }, onError);
    ResTreeProperty<int> gain(connection.tree, ".image.gain");
    // The form without callbacks answers through a future, so a dropped job must also complete
    // this future or its holder would wait forever.
    std::future<quarn::Result<int>> blocked = gain.get();
    // The disconnect gets a thread of its own because the request thread is still held. Called
    // from here, it could wait for that thread while the release comes only further down.
    std::future<void> dropped = std::async(std::launch::async, [&] { connection.tree.disconnect(); });
    // The held callback is let go only after the tree reports no connection, so the queued calls
    // meet a dropped connection and not a live one.
    ASSERT_TRUE(eventually([&] { return !connection.tree.isConnected(); }));
    release.set_value();
    dropped.get();
    std::string const notConnected = make_error_code(quarn::live::errc::notConnected).message();
    {
        std::scoped_lock lock(mutex);
        // Exactly two entries, one for the read and one for the write: a call left unanswered or
        // answered twice would change the count.
        EXPECT_EQ(answers, (std::vector<std::string>{notConnected, notConnected}));
    }
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(30)), std::future_status::ready);  // hang guard
    EXPECT_EQ(blocked.get().error(), make_error_code(quarn::live::errc::notConnected));
    // The camera is asked directly, past the tree. It still holds the initial 7 and not the 5 of
    // the queued write.
    EXPECT_EQ(quarn::get<int>(camera.read(".image.gain")), 7);  // the write never ran

    // A new connection serves the next calls.
    ASSERT_FALSE(connection.connect());
    // This property was made before the drop. It works through the tree it was given, so it serves
    // the new connection without being rebuilt.
    EXPECT_EQ(gain.getSync().value(), 7);
}

// ---- Typed properties ----

TEST_F(QuillmoorTree, AValueOfAnotherTypeAnswersUnexpectedStateAndTheNextReadWorks) {
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    // Each of the first three properties asks for a type other than the stored one. No conversion
    // is made: the int 7 is not widened to a double, true does not become 1, and text does not
    // become a bool.
    ResTreeProperty<double> intThroughDouble(connection.tree, ".image.gain");
    ResTreeProperty<int> boolThroughInt(connection.tree, ".image.enabled");
    ResTreeProperty<bool> textThroughBool(connection.tree, ".image.label");
    ResTreeProperty<int> gain(connection.tree, ".image.gain");
    auto const unexpected = make_error_code(quarn::live::remote::errc::unexpectedPropertyState);
    EXPECT_EQ(intThroughDouble.getSync().error(), unexpected);
    // A good read follows each mismatch to show that the refusal concerns that one answer and
    // leaves the connection usable.
    EXPECT_EQ(gain.getSync().value(), 7);
    EXPECT_EQ(boolThroughInt.getSync().error(), unexpected);
    EXPECT_EQ(gain.getSync().value(), 7);
    EXPECT_EQ(textThroughBool.getSync().error(), unexpected);
    EXPECT_EQ(gain.getSync().value(), 7);
}

TEST_F(QuillmoorTree, TextPropertiesReadBothTextKindsAndWriteTheirOwn) {
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    ResTreeTextProperty<Ascii> title(connection.tree, ".image.title");
    // The camera stores the title as wide text. The narrow property still reads it, including the
    // letter outside ASCII.
    EXPECT_EQ(title.getSync().value(), "W\u00e4rme");
    ResTreeTextProperty<Ascii> label(connection.tree, ".image.label");
    EXPECT_FALSE(label.setSync("rear"));
    EXPECT_EQ(label.getSync().value(), "rear");
    // The write goes out as the property's own kind, ascii, and exactly once. The reads around it
    // leave no write entry.
    EXPECT_EQ(writesOf(camera.journal(), ".image.label"), std::vector<std::string>{".image.label=(ascii) \"rear\""});
}

TEST_F(QuillmoorTree, RefusalsComeAtOnceOnTheCallersThreadAndCommandsWriteTrueEachTime) {
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    ResTreeProperty<int, Subscriptions::notSubscribable, Access::readOnly> readOnly(connection.tree, ".image.gain");
    std::error_code refused;
    // The plain local needs no lock because the error callback runs inside set() on this thread,
    // so it is filled before the next line. An answer from the request thread would be a data race
    // here.
    readOnly.set(3, [] { ADD_FAILURE(); }, [&](std::error_code error) { refused = error; });
    EXPECT_EQ(refused, make_error_code(quarn::live::remote::errc::propertyReadOnly));
    EXPECT_EQ(readOnly.subscribe([](int) {}), make_error_code(quarn::live::remote::errc::propertyNotSubscribable));
    // Unsubscribing after a refused subscribe must do no harm, and the camera must never have
    // counted a subscriber.
    readOnly.unsubscribe();
    EXPECT_EQ(camera.subscribers(".image.gain"), 0u);

    ResTreeCommand<void()> command(connection.tree, ".ui.command");
    EXPECT_FALSE(command.executeSync());
    // The node already holds true from the first execution. The second must write it again, since
    // a command is the act of writing and not a change of value.
    EXPECT_FALSE(command.executeSync());
    EXPECT_EQ(writesOf(camera.journal(), ".ui.command"),
              (std::vector<std::string>{".ui.command=(bool) true", ".ui.command=(bool) true"}));
    // The read-only refusal happened before anything was sent, so the camera has no write of the
    // gain on record.
    EXPECT_TRUE(writesOf(camera.journal(), ".image.gain").empty());
}

TEST_F(QuillmoorTree, ACameraBehaviourReactsToACommandOutsideTheNodeLock) {
    // The command resets the gain; the reaction writes from the fixture's thread.
    camera.react(".ui.command", [&](ResourceValue const&) { camera.write(".image.gain", VREX::CResourceValue(0)); });
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    ResTreeCommand<void()> reset(connection.tree, ".ui.command");
    ResTreeProperty<int> gain(connection.tree, ".image.gain");
    EXPECT_FALSE(gain.setSync(9));
    EXPECT_FALSE(reset.executeSync());
    // Polled, because the command's answer may arrive before the camera's thread has written the
    // reset.
    EXPECT_TRUE(eventually([&] { return gain.getSync().value() == 0; }));
    // The journal holds the client's writes and the camera's own in one sequence, so it shows that
    // the reset followed the command and the 9 was really there before.
    EXPECT_EQ(camera.journal(), (std::vector<std::string>{".image.gain=(int) 9", ".ui.command=(bool) true",
                                                          ".image.gain=(int) 0"}));
}

// A read's value callback that throws is logged and dropped; a write's success callback that
// throws is reported to its error callback. Either way the request thread goes on.
TEST_F(QuillmoorTree, EmptyOrThrowingCallbacksLeaveTheThreadRunning) {
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    ResTreeProperty<int> gain(connection.tree, ".image.gain");
    std::promise<std::error_code> emptyValue;
    // An empty value callback counts as a failed one for a read: the error callback hears an
    // internal error instead of the request thread failing on the call.
    gain.get(nullptr, [&](std::error_code error) { emptyValue.set_value(error); });
    EXPECT_EQ(emptyValue.get_future().get(), make_error_code(quarn::live::errc::internalError));

    std::mutex mutex;
    std::vector<std::error_code> errors;
    auto const record = [&](std::error_code error) {
        std::scoped_lock lock(mutex);
        errors.push_back(error);
    };
    // These five calls cover the combinations in queue order. The third, with an empty success
    // callback, is reported like a throwing one; in the fourth both callbacks throw; in the last
    // the error callback has no cause to run.
    gain.get([](int) { throw std::runtime_error("subscriber fault"); }, record);
    gain.set(8, [] { throw std::runtime_error("after the answer"); }, record);
    gain.set(8, nullptr, record);
    gain.set(8, [] { throw std::runtime_error("after the answer"); },
             [](std::error_code) { throw std::runtime_error("error callback fault"); });
    gain.get([](int) {}, [](std::error_code) { throw std::runtime_error("error callback fault"); });
    // This read is queued behind the five calls, so its answer means that their callbacks are done
    // and the list is complete. The 8 shows that the writes took effect although their callbacks
    // failed.
    EXPECT_EQ(gain.getSync().value(), 8);
    std::scoped_lock lock(mutex);
    // One entry comes from the first write, whose callback threw, and one from the write with the
    // empty callback. The throwing read adds none.
    EXPECT_EQ(errors, (std::vector<std::error_code>{make_error_code(quarn::live::errc::internalError),
                                                    make_error_code(quarn::live::errc::internalError)}));
}

// A write's error callback that throws hears once more, of its own exception; what it throws
// then is logged, and the request thread goes on.
TEST_F(QuillmoorTree, AWritesErrorCallbackThatThrowsHearsOnceMoreOfItsOwnException) {
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    // Turns a code into text that compares easily. A refusal by the tree is matched through the
    // portable condition, the rest by category name and value, as with the expected internal error
    // below.
    auto const named = [](std::error_code error) -> std::string {
        if (error == std::errc::operation_not_supported) return "not in tree";
        return std::string(error.category().name()) + ":" + std::to_string(error.value());
    };
    std::string const internal = named(make_error_code(quarn::live::errc::internalError));
    struct Case {
        char const* name;
        char const* path;
        std::function<void()> onSuccess;
        std::vector<std::string> heard;
    };
    // In the first case the callback hears the refusal, throws, and then hears an internal error:
    // two entries. In the second it is first called because the success callback threw; it throws
    // too, but is not called again: one entry.
    Case const cases[] = {
        {"a write the tree refuses", ".image.missing", [] {}, {"not in tree", internal}},
        {"a success callback that throws", ".image.gain", [] { throw std::runtime_error("success"); }, {internal}},
    };
    ResTreeProperty<int> gain(connection.tree, ".image.gain");
    for (auto const& c : cases) {
        // Needs no mutex: the request thread fills it, and it is read only after the later getSync
        // has answered. That same wait keeps the list alive until the callback is finished with
        // it.
        std::vector<std::string> heard;
        connection.tree.set(c.path, ResourceValue(3), c.onSuccess, [&](std::error_code error) {
            heard.push_back(named(error));
            throw std::runtime_error("error callback fault");
        });
        EXPECT_FALSE(gain.getSync().error()) << c.name;  // the jobs run in call order
        EXPECT_EQ(heard, c.heard) << c.name;
    }
}

// ---- Subscriptions ----

TEST_F(QuillmoorTree, SubscriptionsUseAPortInRangeAndARandomIdBase) {
    SimulatedConnection first;
    SimulatedConnection second;
    ASSERT_FALSE(first.connect());
    ASSERT_FALSE(second.connect());
    // Two connections show what is shared and what is not: the two ids of the first must follow
    // each other, while the second starts from a base of its own.
    Result<unsigned> const a = first.tree.addSubscription(".image.gain", [](ResourceValue) {});
    Result<unsigned> const a2 = first.tree.addSubscription(".image.level", [](ResourceValue) {});
    Result<unsigned> const b = second.tree.addSubscription(".image.gain", [](ResourceValue) {});
    ASSERT_FALSE(a.error());
    ASSERT_FALSE(b.error());
    EXPECT_EQ(a2.value(), a.value() + 1);
    EXPECT_NE(a.value(), b.value());
    for (auto* tree : {&first.tree, &second.tree}) {
        ASSERT_TRUE(TreeAccess::notificationPort(*tree).has_value());
        // 49152 is where the dynamic port range begins. The upper limit leaves out 65535, the last
        // port number.
        EXPECT_GE(TreeAccess::notificationPort(*tree).value(), 49152);
        EXPECT_LE(TreeAccess::notificationPort(*tree).value(), 65534);
    }
    // Both trees live in one process, so each needs its own socket and port to receive its own
    // notifications.
    EXPECT_NE(TreeAccess::notificationPort(first.tree).value(), TreeAccess::notificationPort(second.tree).value());
}

TEST_F(QuillmoorTree, AnIdTheCameraRefusedIsNotHandedOutAgain) {
    // A node that takes no subscribers: the camera refuses the subscription after it opened.
    camera.server.tree.Value(camera.server.tree.root(), "closed", VREX::CResourceValue(1),
                             servertest::kOpenAttr & ~VREX::CResource::RES_ATTR_SUBSCR);
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    Result<unsigned> const first = connection.tree.addSubscription(".image.gain", [](ResourceValue) {});
    ASSERT_FALSE(first.error());
    Result<unsigned> const refused = connection.tree.addSubscription(".closed", [](ResourceValue) {});
    EXPECT_EQ(refused.error().category(), quarn::formats::alpha::error_category());
    Result<unsigned> const missing = connection.tree.addSubscription(".image.absent", [](ResourceValue) {});
    EXPECT_EQ(missing.error(), std::errc::operation_not_supported);  // refused at the open: no id taken
    Result<unsigned> const next = connection.tree.addSubscription(".image.level", [](ResourceValue) {});
    ASSERT_FALSE(next.error());
    // With n as the first id, ".closed" used up n + 1 although the camera refused it, and the
    // absent path took none, so this one gets n + 2. Reusing n + 1 would hand out an id the camera
    // has already been sent.
    EXPECT_EQ(next.value(), first.value() + 2);
}

TEST_F(QuillmoorTree, ChangesReachTheSubscriberAndASecondSubscribeIsRefused) {
    std::mutex mutex;
    std::vector<int> seen;
    // Watching and writing go over separate connections, so the value seen has travelled through
    // the camera.
    SimulatedConnection subscriber;
    SimulatedConnection writer;
    ASSERT_FALSE(subscriber.connect());
    ASSERT_FALSE(writer.connect());
    ResTreeProperty<int> watched(subscriber.tree, ".image.gain");
    ASSERT_FALSE(watched.subscribe([&](int value) {
        std::scoped_lock lock(mutex);
        seen.push_back(value);
    }));
    // The refused second subscribe must not replace the first callback, which still has to receive
    // the 42 below.
    EXPECT_EQ(watched.subscribe([](int) {}), make_error_code(quarn::live::remote::errc::alreadySubscribed));
    ResTreeProperty<int> gain(writer.tree, ".image.gain");
    EXPECT_FALSE(gain.setSync(42));
    EXPECT_TRUE(eventually([&] {
        std::scoped_lock lock(mutex);
        // The list must hold 42 alone. A notification of the initial 7 ahead of it would keep this
        // from ever becoming true.
        return seen == std::vector<int>{42};
    }));
}

TEST_F(QuillmoorTree, NotificationsOfAnotherTypeAndFailingSubscribersAreDroppedAndTheThreadGoesOn) {
    std::atomic<int> wrongType{0};
    std::atomic<int> levels{0};
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    ResTreeProperty<double> gainAsDouble(connection.tree, ".image.gain");
    ResTreeProperty<bool> enabled(connection.tree, ".image.enabled");
    ResTreeProperty<double> level(connection.tree, ".image.level");
    ASSERT_FALSE(gainAsDouble.subscribe([&](double) { ++wrongType; }));
    ASSERT_FALSE(enabled.subscribe([](bool) { throw std::runtime_error("subscriber fault"); }));
    ASSERT_FALSE(level.subscribe([&](double) { ++levels; }));
    // The order matters: the mismatched value and the throwing subscriber come first, the good one
    // last. When the level arrives, the notification thread has survived the other two, and the
    // check on wrongType comes after its notification had its turn.
    EXPECT_EQ(camera.write(".image.gain", VREX::CResourceValue(3)), 0u);
    EXPECT_EQ(camera.write(".image.enabled", VREX::CResourceValue(false)), 0u);
    EXPECT_EQ(camera.write(".image.level", VREX::CResourceValue(4.5)), 0u);
    EXPECT_TRUE(eventually([&] { return levels.load() == 1; }));
    EXPECT_EQ(wrongType.load(), 0);
}

// The id 0xFFFFFFFF would end the notification thread: whatever the random base, the ids pass
// over it.
TEST(QuillmoorSubscriptionIds, NoSubscriptionGetsTheWakeUpId) {
    struct Case {
        std::uint64_t base;
        std::vector<unsigned> ids;
    };
    // Only the low 32 bits of the base count. 0xFFFFFFFD gives itself, then 0xFFFFFFFE, then
    // passes over 0xFFFFFFFF to 0. 0xFFFFFFFF starts on the reserved id, so its first is 0.
    // 0x1FFFFFFFE behaves like 0xFFFFFFFE and wraps to 0 after one id.
    const Case cases[] = {
        {5, {5, 6, 7}},
        {0xFFFFFFFDu, {0xFFFFFFFDu, 0xFFFFFFFEu, 0}},
        {0xFFFFFFFFu, {0, 1, 2}},
        {0x1FFFFFFFEull, {0xFFFFFFFEu, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        // takeSubscriptionId advances this counter in place, so each case works on a copy.
        std::uint64_t next = c.base;
        std::vector<unsigned> taken;
        for (size_t i = 0; i < c.ids.size(); ++i) taken.push_back(quarn::live::remote::takeSubscriptionId(next));
        EXPECT_EQ(taken, c.ids);
    }
}

// A subscriber may remove its own subscription while it runs (the mutex is recursive for that):
// it runs to its end with its own state, and hears nothing afterwards.
TEST_F(QuillmoorTree, ASubscriberThatRemovesItselfWhileItRunsKeepsItsStateToTheEnd) {
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    // The callback needs its own id, which is known only once addSubscription has returned. The
    // gain is first written after the id is stored, so the callback does not run with the
    // placeholder 0.
    std::atomic<unsigned> id{0};
    std::atomic<int> calls{0};
    std::atomic<int> sum{0};
    const std::vector<int> state(64, 7);  // held by the callback itself
    Result<unsigned> const added = connection.tree.addSubscription(".image.gain", [&, state](ResourceValue) {
        connection.tree.removeSubscription(".image.gain", id.load());
        // The captured copy is read after the removal on purpose. If removing the subscription
        // destroyed the running callback, this would touch freed memory; the sum must still be 64
        // * 7 = 448.
        sum = std::accumulate(state.begin(), state.end(), 0);
        // Raised last, so a test that sees the count at 1 also sees the finished sum.
        ++calls;
    });
    ASSERT_FALSE(added.error());
    id = added.value();
    std::atomic<int> levels{0};
    ASSERT_FALSE(connection.tree.addSubscription(".image.level", [&](ResourceValue) { ++levels; }).error());
    EXPECT_EQ(camera.write(".image.gain", VREX::CResourceValue(3)), 0u);
    ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
    EXPECT_EQ(sum.load(), 64 * 7);
    // The notification thread goes on; the path that left hears nothing more.
    EXPECT_EQ(camera.write(".image.gain", VREX::CResourceValue(4)), 0u);
    // Written after the gain, so its arrival shows that the notification thread is alive and has
    // passed the point where the second gain change would have been heard.
    EXPECT_EQ(camera.write(".image.level", VREX::CResourceValue(1.5)), 0u);
    ASSERT_TRUE(eventually([&] { return levels.load() == 1; }));
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(QuillmoorTree, ADatagramFromAnotherAddressIsDroppedAndCounted) {
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    std::atomic<int> delivered{0};
    Result<unsigned> const id = connection.tree.addSubscription(".image.gain", [&](ResourceValue) { ++delivered; });
    ASSERT_FALSE(id.error());
    // Taken before sending, so the check below counts this one datagram and not earlier drops.
    unsigned const before = TreeAccess::droppedNotifications(connection.tree);

    int const fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = ::inet_addr("127.0.0.2");
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    VREX::CResourceValue value(5);
    // The datagram is properly encoded and carries the live id, so the sender's address is the one
    // thing wrong with it.
    VREX::ResWire::Bytes const datagram =
        VREX::ResWire::EncodeNotification(VREX::ResWire::NotifyLayout::basic, 1, id.value(), 0, value);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(TreeAccess::notificationPort(connection.tree).value());
    ASSERT_GT(::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ::close(fd);
    // The drop is awaited first. Only then does the zero below mean that the datagram was handled
    // and not delivered, rather than still on its way.
    EXPECT_TRUE(eventually([&] { return TreeAccess::droppedNotifications(connection.tree) == before + 1; }));
    EXPECT_EQ(delivered.load(), 0);
}

TEST_F(QuillmoorTree, RenewalsRenewEveryPathWithItsOwnIdInPathOrder) {
    auto settings = quarn::live::NetworkCameraSettings::current();
    settings.subscriptionRenewalInterval = std::chrono::milliseconds(200);
    quarn::live::NetworkCameraSettings::set(settings);
    SimulatedConnection connection;
    // Renewals are timed jobs in this queue and run only when somebody takes them out. This thread
    // does so until the abort below makes workWith return.
    std::thread worker([&] {
        connection.timedQueue.workWith([](quarn::TimedItem<quarn::live::TimedJob>& item) { item.callable(); });
    });
    ASSERT_FALSE(connection.connect());
    // The level is subscribed before the gain, against path order, so a renewal that merely
    // followed the order of subscribing would be noticed.
    unsigned const level = connection.tree.addSubscription(".image.level", [](ResourceValue) {}).value();
    unsigned const gain = connection.tree.addSubscription(".image.gain", [](ResourceValue) {}).value();
    std::vector<std::string> const round{"subscribe .image.gain #" + std::to_string(gain),
                                         "subscribe .image.level #" + std::to_string(level)};
    auto subscriptionsSeen = [&] {
        std::vector<std::string> seen;
        for (auto const& entry : camera.journal()) {
            if (entry.rfind("subscribe ", 0) == 0) seen.push_back(entry);
        }
        return seen;
    };
    // Six entries are the two subscriptions themselves and two full renewal rounds of two paths
    // each.
    EXPECT_TRUE(eventually([&] { return subscriptionsSeen().size() >= 6; }));
    // Disconnecting stops the renewals, the abort ends the worker's loop, and the join makes sure
    // no job is still running. Only then is the journal read for the final comparison.
    connection.tree.disconnect();
    connection.timedQueue.abort();
    worker.join();
    std::vector<std::string> const seen = subscriptionsSeen();
    ASSERT_GE(seen.size(), 6u);
    // Starts at 2 to skip the original subscriptions, which came in the other order. The condition
    // i + 1 < size leaves out a round that the disconnect cut in half: with seven entries, index 6
    // has no partner and is not compared.
    for (std::size_t i = 2; i + 1 < seen.size(); i += 2) {
        EXPECT_EQ((std::vector<std::string>{seen[i], seen[i + 1]}), round) << "renewal " << i / 2;
    }
    EXPECT_EQ(camera.subscribers(".image.gain"), 0u);
}

// A renewal that runs while the engine's queue is stopped (a disconnect aborting it meanwhile)
// renews its paths but schedules no next renewal: the stopped queue keeps its room.
TEST_F(QuillmoorTree, ARenewalOnAStoppedQueueSchedulesNoOther) {
    auto const saved = quarn::live::NetworkCameraSettings::current();
    auto settings = saved;
    // With 1 ms the renewal is due almost at once, so popNext below hardly waits.
    settings.subscriptionRenewalInterval = std::chrono::milliseconds(1);
    quarn::live::NetworkCameraSettings::set(settings);
    quarn::testing::network::SimulatedCameraEngine engine;
    // Room for one job, and an overflowing push is refused. That makes the queue itself the probe:
    // whether the last push fits tells whether a renewal is waiting in it.
    quarn::live::TimedWorkQueue queue(1, quarn::OverflowPolicy::reject);
    quarn::live::remote::QuillmoorResourceTree tree(engine, queue, [](std::string path) {
        quarn::import::Request request;
        request.url = std::move(path);
        return request;
    });
    ASSERT_FALSE(tree.connect(engine.getIdentity(), quarn::import::ConnectParameters{std::chrono::milliseconds(20000)},
                              {}));
    ASSERT_FALSE(tree.addSubscription(".image.gain", [](ResourceValue) {}).error());
    // Taking the job out by hand lets the test place the abort exactly between the pop and the
    // run, which a worker thread would hit only by chance.
    quarn::TimedItem<quarn::live::TimedJob> renewal = queue.popNext();
    ASSERT_TRUE(renewal.callable);
    queue.abort();
    renewal.callable();
    std::size_t subscribes = 0;
    for (auto const& entry : camera.journal()) subscribes += entry.rfind("subscribe .image.gain", 0) == 0 ? 1 : 0;
    EXPECT_EQ(subscribes, 2u) << "the subscription and its renewal";
    // Had the renewal queued its successor, the single place would be taken and this push refused.
    EXPECT_TRUE(queue.push(quarn::TimedItem<quarn::live::TimedJob>{[] {}, std::chrono::steady_clock::now()}))
        << "a next renewal was queued on the stopped queue";
    tree.disconnect();
    // The settings are shared by the whole process, so the short interval is undone for the tests
    // that follow.
    quarn::live::NetworkCameraSettings::set(saved);
}

// A removal with an id that is no longer live (the path was subscribed again since) leaves the
// live subscription alone: it is still renewed and the path still counts as subscribed.
TEST_F(QuillmoorTree, ARemovalWithAStaleIdLeavesTheLiveSubscriptionRenewed) {
    auto const saved = quarn::live::NetworkCameraSettings::current();
    auto settings = saved;
    settings.subscriptionRenewalInterval = std::chrono::milliseconds(1);
    quarn::live::NetworkCameraSettings::set(settings);
    quarn::testing::network::SimulatedCameraEngine engine;
    // One place and no worker: the test takes the renewal out and runs it itself, so the number of
    // renewals is known.
    quarn::live::TimedWorkQueue queue(1, quarn::OverflowPolicy::reject);
    quarn::live::remote::QuillmoorResourceTree tree(engine, queue, [](std::string path) {
        quarn::import::Request request;
        request.url = std::move(path);
        return request;
    });
    ASSERT_FALSE(tree.connect(engine.getIdentity(), quarn::import::ConnectParameters{std::chrono::milliseconds(20000)},
                              {}));
    unsigned const stale = tree.addSubscription(".image.gain", [](ResourceValue) {}).value();
    tree.removeSubscription(".image.gain", stale);
    unsigned const live = tree.addSubscription(".image.gain", [](ResourceValue) {}).value();
    ASSERT_NE(live, stale);
    // The path now belongs to the newer id. A removal that looked at the path alone would drop the
    // live subscription here.
    tree.removeSubscription(".image.gain", stale);
    // The refusal proves that the tree still holds its record of the path.
    EXPECT_EQ(tree.addSubscription(".image.gain", [](ResourceValue) {}).error(),
              make_error_code(quarn::live::remote::errc::alreadySubscribed));
    quarn::TimedItem<quarn::live::TimedJob> renewal = queue.popNext();
    ASSERT_TRUE(renewal.callable);
    queue.abort();
    renewal.callable();
    std::size_t renewals = 0;
    for (auto const& entry : camera.journal()) {
        // Compares the whole entry with the live id, so the subscribe made under the stale id does
        // not count.
        renewals += entry == "subscribe .image.gain #" + std::to_string(live) ? 1 : 0;
    }
    EXPECT_EQ(renewals, 2u) << "the live subscription and its renewal";
    EXPECT_EQ(camera.subscribers(".image.gain"), 1u);
    tree.disconnect();
    quarn::live::NetworkCameraSettings::set(saved);
}

// The first subscription makes the socket pair that wakes the notification thread; when no
// pair can be made, the subscription throws the pair's std::system_error and nothing remains.
TEST_F(QuillmoorTree, AWakeUpPairThatCannotBeMadeThrowsAndLeavesNoRecord) {
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    // The highest descriptor in use tells how low the limit can be set while the filling loop
    // below still has only a few to open.
    int highest = 0;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    // The undefined-behaviour sanitizer checks an exception's dynamic type through a pipe the
    // first time it meets that type; meeting it once here keeps the check from needing one.
    try {
        throw std::system_error(std::make_error_code(std::errc::too_many_files_open));
    } catch (std::system_error const& warmUp) {
        EXPECT_TRUE(warmUp.code());
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    rlimit lowered = saved;
    // The limit is one above the highest descriptor number allowed: with 20 as the highest in use
    // it becomes 28, and new descriptors end at 27.
    lowered.rlim_cur = static_cast<rlim_t>(highest) + 8;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filled;
    // Opens until it fails, which also fills gaps below the highest number. After that no
    // descriptor is left for the wake-up pair.
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) filled.push_back(fd);
    // The exception is looked at once descriptors are free again.
    std::exception_ptr thrown;
    // From the lowered limit until it is restored nothing may leave the test early, or the rest of
    // the process would run without descriptors. The exception is therefore only stored here.
    try {
        (void)connection.tree.addSubscription(".image.gain", [](ResourceValue) {});
    } catch (...) {
        thrown = std::current_exception();
    }
    for (int fd : filled) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(thrown);
    try {
        std::rethrow_exception(thrown);
    } catch (std::system_error const& failure) {
        EXPECT_EQ(failure.code(), std::errc::too_many_files_open);
    } catch (...) {
        ADD_FAILURE() << "not a std::system_error";
    }
    // No port means that the failed first subscription left no half-made record, and the camera
    // must not have been told of it either.
    EXPECT_FALSE(TreeAccess::notificationPort(connection.tree).has_value());
    EXPECT_EQ(camera.subscribers(".image.gain"), 0u);
    // The same path can be subscribed once descriptors are free, so the failure did not mark it as
    // taken.
    EXPECT_FALSE(connection.tree.addSubscription(".image.gain", [](ResourceValue) {}).error());
}

// Makes the calling thread, and no other, fail to start threads: its clone calls answer EAGAIN.
bool refuseThreadStartsOnThisThread() {
    // Loads the system call number and compares it twice. A match on clone skips two instructions
    // and a match on clone3 skips one; both land on the last, which answers EAGAIN. Other calls
    // fall through to the allow instruction.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
    };
    // The kernel copies the filter during the call, so the local array need not outlive this
    // function.
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // An unprivileged process may install a filter only after giving up new privileges, so the
    // order of the two calls matters. Neither step can be undone for this thread.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

// The first subscription starts the notification thread; when it cannot start, the
// subscription throws "thread constructor failed" and no record remains, so the next
// subscription makes its own record and thread and delivers.
TEST_F(QuillmoorTree, ANotificationThreadThatCannotStartThrowsAndLeavesNoRecord) {
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    bool refusing = false;
    std::exception_ptr thrown;
    // The filter stays for the life of its thread, so it goes on a thread that ends right after
    // the attempt. The test's own thread can still start threads afterwards.
    std::thread caller([&] {
        refusing = refuseThreadStartsOnThisThread();
        if (!refusing) return;
        try {
            (void)connection.tree.addSubscription(".image.gain", [](ResourceValue) {});
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    // After the join both results can be read without a lock.
    caller.join();
    if (!refusing) {
        GTEST_SKIP() << "this system refuses a seccomp filter, so thread starts cannot be made to fail";
    }
    ASSERT_TRUE(thrown);
    try {
        std::rethrow_exception(thrown);
    } catch (std::system_error const& failure) {
        // The EAGAIN made up by the filter arrives as the thread constructor's error code.
        EXPECT_EQ(failure.code(), std::errc::resource_unavailable_try_again);
        EXPECT_NE(std::string(failure.what()).find("thread constructor failed"), std::string::npos);
    } catch (...) {
        ADD_FAILURE() << "not a std::system_error";
    }
    EXPECT_FALSE(TreeAccess::notificationPort(connection.tree).has_value());

    std::mutex mutex;
    std::vector<int> seen;
    ResTreeProperty<int> gain(connection.tree, ".image.gain");
    ASSERT_FALSE(gain.subscribe([&](int value) {
        std::scoped_lock lock(mutex);
        seen.push_back(value);
    }));
    // Subscriber and writer share one connection here, so a client hears of its own write too. The
    // value arriving proves that the second attempt got a working notification thread.
    EXPECT_FALSE(gain.setSync(42));
    EXPECT_TRUE(eventually([&] {
        std::scoped_lock lock(mutex);
        return seen == std::vector<int>{42};
    }));
}

TEST_F(QuillmoorTree, DisconnectRemovesEachSubscriptionOnceAndAReconnectStartsAfresh) {
    SimulatedConnection connection;
    ASSERT_FALSE(connection.connect());
    ResTreeProperty<int> gain(connection.tree, ".image.gain");
    ResTreeProperty<double> level(connection.tree, ".image.level");
    ASSERT_FALSE(gain.subscribe([](int) {}));
    ASSERT_FALSE(level.subscribe([](double) {}));
    EXPECT_EQ(camera.subscribers(".image.gain"), 1u);
    EXPECT_EQ(camera.subscribers(".image.level"), 1u);
    connection.tree.disconnect();
    // The counts are taken at the camera: a disconnect has to withdraw the subscriptions there and
    // not just forget them locally.
    EXPECT_EQ(camera.subscribers(".image.gain"), 0u);
    EXPECT_EQ(camera.subscribers(".image.level"), 0u);
    EXPECT_FALSE(TreeAccess::notificationPort(connection.tree).has_value());

    ASSERT_FALSE(connection.connect());
    // The property's stored id names a subscription that is gone; a new subscribe registers afresh.
    gain.unsubscribe();
    ASSERT_FALSE(gain.subscribe([](int) {}));
    // Exactly one: neither the stale id nor the earlier connection has left a second entry.
    EXPECT_EQ(camera.subscribers(".image.gain"), 1u);
}

TEST(QuillmoorNotificationPort, ABindStepReportsAPortThatIsHeld) {
    // The kernel picks a free port for the holder, and getsockname tells which. A fixed number
    // could be in use already.
    int const holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Holding the port on all local addresses makes a bind to it collide whichever local address
    // is asked for.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    VREX::CClientResourceTree client;
    // Nonzero is the failure result. The port being held must be reported, so that a caller can
    // try another.
    EXPECT_NE(client.BindNotify(ntohs(address.sin_port)), 0u);
    ::close(holder);
    // The same client and port succeed once the holder is closed: the port was the reason, and the
    // failed attempt did not spoil the client.
    EXPECT_EQ(client.BindNotify(ntohs(address.sin_port)), 0u);
}

// ---- The transformed property over resource properties ----

TEST_F(QuillmoorTree, TransformedPropertiesConvertReadsAndNotificationsAndDropFailedConversions) {
    std::mutex mutex;
    std::vector<int> seen;
    std::thread::id const caller = std::this_thread::get_id();
    std::atomic<bool> onCallersThread{false};
    SimulatedConnection subscriber;
    SimulatedConnection writer;
    ASSERT_FALSE(subscriber.connect());
    ASSERT_FALSE(writer.connect());
    using Doubled = quarn::live::remote::TransformedProperty<int, ResTreeProperty<int>>;
    // The first function converts what is read, the second what is written; the remaining
    // arguments build the inner property. The stored 7 therefore reads as 14.
    Doubled doubled(
        [](int value) {
            if (value < 0) throw std::invalid_argument("negative");
            return value * 2;
        },
        [](int value) { return value / 2; }, subscriber.tree, ".image.gain");
    EXPECT_EQ(doubled.getSync().value(), 14);

    ASSERT_FALSE(doubled.subscribe([&](int value) {
        // Records whether a notification is delivered on the thread that subscribed, which the
        // check below rules out.
        if (std::this_thread::get_id() == caller) onCallersThread = true;
        std::scoped_lock lock(mutex);
        seen.push_back(value);
    }));
    ResTreeProperty<int> gain(writer.tree, ".image.gain");
    // The -1 makes the conversion throw and goes first. The list must still become exactly {10},
    // from 5 * 2, so the failed value was dropped and the subscription outlived it.
    EXPECT_FALSE(gain.setSync(-1));
    EXPECT_FALSE(gain.setSync(5));
    EXPECT_TRUE(eventually([&] {
        std::scoped_lock lock(mutex);
        return seen == std::vector<int>{10};
    }));
    EXPECT_FALSE(onCallersThread.load());
    EXPECT_FALSE(gain.setSync(-3));
    // A read has a caller waiting, so here the failed conversion is not dropped: the
    // std::invalid_argument comes back as the matching error code.
    EXPECT_EQ(doubled.getSync().error(), std::errc::invalid_argument);
}

// ---- Lifetime of detached calls ----

TEST_F(QuillmoorTree, DestroyingTheRemoteControlWaitsForEveryDetachedCall) {
    // Fifty reads of 20 ms each keep the request thread busy for about a second, so the connection
    // is destroyed while many are pending.
    camera.setReadDelay(std::chrono::milliseconds(20));
    // The counters live outside the inner scope because callbacks may still raise them while the
    // connection is being destroyed.
    std::atomic<int> values{0};
    std::atomic<int> errors{0};
    {
        SimulatedConnection connection;
        ASSERT_FALSE(connection.connect());
        auto& tree = connection.tree;
        for (int i = 0; i < 50; ++i) {
            // Each body reads through a short-lived property of its own, as adapters do.
            quarn::live::remote::asyncBlock<int>(
                tree, [&](int) { ++values; }, [&](std::error_code) { ++errors; },
                [&tree] { return ResTreeProperty<int>(tree, ".image.gain").getSync().value(); });
        }
        // Waits for one value, so that the destruction starts in the middle of the work and not
        // before it.
        EXPECT_TRUE(eventually([&] { return values.load() >= 1; }));
    }
    // Checked without waiting: the destructor must not return before each of the 50 calls has had
    // its one answer, value or error.
    EXPECT_EQ(values.load() + errors.load(), 50);
    // At least one error shows that the destruction really cut calls short instead of letting the
    // whole queue finish first.
    EXPECT_GE(errors.load(), 1);
}

}  // namespace
