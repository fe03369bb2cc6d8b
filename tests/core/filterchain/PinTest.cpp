/*
 * Drives pins through connecting, delivering, forwarding, waiting and destruction, with recording
 * filters at the ends whose results and callbacks the tests set. An object goes from an output pin
 * to the connected input pin and on into that pin's filter, and the filter's result comes back the
 * same way. Active flags on pins and filters decide whether this path runs, ends early with
 * success, or is forwarded to another output. Each pin keeps its own link to its partner, so the
 * two sides can disagree, and several tests look at both.
 */
#include "core/filterchain/Pin.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "tests/core/filterchain/LogCapture.h"
#include "tests/core/filterchain/TestFilters.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::linesLoggedBy;
using test::RecordingFilter;

// Starts the texts of the exceptions thrown by forwardOnInactiveFilterTo. The line logged about
// incompatible stream types comes without it.
constexpr char forwardPrefix[] =
    "[void quarn::filterChain::InputPin::forwardOnInactiveFilterTo(quarn::filterChain::OutputPin *)]: ";

TEST(Pin, ConnectComparesDevicesThenPixelsThenDataAndLogsTheFirstDisagreement) {
    using D = DeviceType;
    using P = PixelType;
    struct Case {
        char const* label;
        StreamType output;
        StreamType input;
        bool connects;
        char const* logged;  // null: nothing
    };
    // An empty set stands for "anything" and agrees with every set; two non-empty sets need one
    // member in common. In the row where pixels disagree the data types differ as well, yet only
    // the pixels are logged, which shows that the comparison stops at the first mismatch.
    Case const cases[] = {
        {"cpu against OpenGL", {D::cpu, {}, {}}, {D::gpuOpengl, {}, {}}, false,
         "Could not connect pins out ([DeviceType::cpu]) and in ([DeviceType::gpuOpengl])"},
        {"cpu against any", {D::cpu, {}, {}}, {{}, {}, {}}, true, nullptr},
        {"sets that meet", {{D::cpu, D::gpuOpengl}, {}, {}}, {D::gpuOpengl, {}, {}}, true, nullptr},
        {"pixels disagree, data not compared", {D::cpu, P::u16c1, DataType::ir},
         {D::cpu, P::f32c1, DataType::fff}, false,
         "Could not connect pins out ([PixelType::u16c1]) and in ([PixelType::f32c1])"},
        {"data disagree", {{}, {}, DataType::ir}, {{}, {}, {DataType::fff, DataType::jpeg}}, false,
         "Could not connect pins out ([DataType::ir]) and in ([DataType::fff, DataType::jpeg])"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RecordingFilter filter;
        OutputPin output("out", &filter, c.output);
        InputPin input("in", &filter, c.input);
        bool connected = false;
        auto const lines = linesLoggedBy([&] { connected = output.connect(input); });
        EXPECT_EQ(connected, c.connects);
        // After a refusal neither side may keep a link, so both pins are checked.
        EXPECT_EQ(output.isConnected(), c.connects);
        EXPECT_EQ(input.isConnected(), c.connects);
        if (c.logged != nullptr) {
            EXPECT_THAT(lines, ElementsAre(test::error(c.logged)));
        } else {
            EXPECT_THAT(lines, IsEmpty());
        }
    }
}

TEST(Pin, ConnectedPinsSeeEachOtherAndAvailabilityNeedsBothActive) {
    RecordingFilter a("a");
    RecordingFilter b("b");
    // A null partner is an ordinary failure, reported by the return value and not by an exception.
    EXPECT_FALSE(a.output->connect(nullptr));
    ASSERT_TRUE(a.output->connect(*b.input));
    EXPECT_EQ(a.output->getConnected(), b.input);
    EXPECT_EQ(b.input->getConnected(), a.output);
    EXPECT_TRUE(a.output->isAvailable());
    // Deactivating one end makes both ends unavailable, though the link itself stays.
    b.input->setActive(false);
    EXPECT_FALSE(a.output->isAvailable());
    EXPECT_FALSE(b.input->isAvailable());

    // disconnect clears one side only.
    b.input->disconnect();
    EXPECT_EQ(b.input->getConnected(), nullptr);
    EXPECT_EQ(a.output->getConnected(), b.input);
}

TEST(Pin, DeliveryRunsTheReceivingFilterOrReportsADisconnectedOutput) {
    RecordingFilter a("a");
    RecordingFilter b("b");
    Object object;
    // An active output without a partner reports an error, and the result names the sending
    // filter.
    FilterResult const unconnected = a.output->deliver(object);
    EXPECT_EQ(unconnected.code, make_error_code(errc::outputPinDisconnected));
    EXPECT_EQ(unconnected.filter, &a);

    // Still unconnected, but now inactive: delivery succeeds, so the active flag outranks the
    // missing partner.
    a.output->setActive(false);
    EXPECT_TRUE(isSuccess(a.output->deliver(object)));
    a.output->setActive(true);

    ASSERT_TRUE(a.output->connect(*b.input));
    // Whatever the receiving filter returns must reach the caller of deliver unchanged.
    b.result = {make_error_code(errc::invalidInput), &b};
    EXPECT_EQ(a.output->deliver(object).code, make_error_code(errc::invalidInput));
    EXPECT_EQ(a.output->deliverInline(object).code, make_error_code(errc::invalidInput));
    EXPECT_THAT(b.received, ElementsAre(&object, &object));  // b is not inline: updateImpl twice

    // An inactive input swallows the object: the sender sees success, the configured error does
    // not appear, and the count stays at 2.
    b.input->setActive(false);
    EXPECT_TRUE(isSuccess(a.output->deliver(object)));
    EXPECT_EQ(b.received.size(), 2u);
}

TEST(Pin, DeliveryHoldsThePinMutex) {
    RecordingFilter a("a");
    RecordingFilter b("b");
    ASSERT_TRUE(a.output->connect(*b.input));
    std::recursive_mutex mutex;
    a.output->setMutext(&mutex);
    EXPECT_EQ(a.output->getMutext(), &mutex);
    bool heldDuringUpdate = false;
    // The check has to run in the middle of a delivery, so it sits in the receiver's update
    // callback.
    b.onUpdate = [&] {
        // Another thread cannot take the mutex while the delivery runs.
        heldDuringUpdate = std::async(std::launch::async, [&] {
                               // The mutex is recursive, so try_lock on the delivering thread
                               // would succeed even while it is held. Only a separate thread,
                               // which std::launch::async guarantees, gives a meaningful answer.
                               bool const free = mutex.try_lock();
                               // Released on the thread that took it; otherwise the mutex would
                               // stay owned by a finished thread.
                               if (free) mutex.unlock();
                               return !free;
                           }).get();
    };
    Object object;
    a.output->deliver(object);
    EXPECT_TRUE(heldDuringUpdate);
}

TEST(Pin, SystemErrorOfTheFilterBecomesAResultNamingIt) {
    RecordingFilter filter("thrower");
    filter.onUpdate = [] { throw std::system_error(make_error_code(errc::executionFailed)); };
    Object object;
    FilterResult const result = filter.input->receive(object);
    EXPECT_EQ(result.code, make_error_code(errc::executionFailed));
    EXPECT_EQ(result.filter, &filter);
    // The inline path must translate the exception too.
    EXPECT_EQ(filter.input->receiveInline(object).code, make_error_code(errc::executionFailed));

    // Only std::system_error carries a code that fits into a result; other exceptions pass through
    // receive to the caller.
    filter.onUpdate = [] { throw std::runtime_error("other"); };
    EXPECT_THROW(filter.input->receive(object), std::runtime_error);
}

TEST(Pin, PassthroughForwardsOrDropsWhileTheFilterIsInactive) {
    RecordingFilter filter("f");
    RecordingFilter downstream("down");
    ASSERT_TRUE(filter.output->connect(*downstream.input));
    filter.input->forwardOnInactiveFilterTo(filter.output);
    Object object;

    filter.setActive(false);
    EXPECT_TRUE(isSuccess(filter.input->receive(object)));
    EXPECT_TRUE(isSuccess(filter.input->receiveInline(object)));
    EXPECT_THAT(filter.received, IsEmpty());
    // Two entries, one from receive and one from receiveInline, while the inactive filter recorded
    // none.
    EXPECT_THAT(downstream.received, ElementsAre(&object, &object));

    // Once active again, the filter handles the object itself; passthrough stays configured but
    // does not bypass it.
    filter.setActive(true);
    filter.input->receive(object);
    EXPECT_THAT(filter.received, ElementsAre(&object));

    // Without a target the object goes nowhere.
    RecordingFilter dropping("drop");
    dropping.input->forwardOnInactiveFilterTo(nullptr);
    dropping.setActive(false);
    EXPECT_TRUE(isSuccess(dropping.input->receive(object)));
    EXPECT_THAT(dropping.received, IsEmpty());
}

TEST(Pin, ForwardingIsRefusedWithLoggedExceptions) {
    {
        RecordingFilter filter;
        // A null target also counts as enabling passthrough, so the second call is refused even
        // though its pin would be valid.
        filter.input->forwardOnInactiveFilterTo(nullptr);
        auto const lines = linesLoggedBy([&] {
            EXPECT_THROW(filter.input->forwardOnInactiveFilterTo(filter.output), std::logic_error);
        });
        EXPECT_THAT(lines,
                    ElementsAre(test::error(std::string(forwardPrefix) + "Pin \"input\" has already enabled passthrough")));
    }
    {
        RecordingFilter filter;
        // Its pins have the same stream types as those of filter, so ownership is the only thing
        // wrong.
        RecordingFilter other;
        auto const lines = linesLoggedBy([&] {
            EXPECT_THROW(filter.input->forwardOnInactiveFilterTo(other.output), std::invalid_argument);
        });
        EXPECT_THAT(lines, ElementsAre(test::error(std::string(forwardPrefix) +
                                                   "Target pin and forwarding pin must belong to the same filter")));
    }
    {
        // Passthrough would hand a cpu object to an OpenGL output. Two lines are logged in order:
        // the type mismatch first, then the text of the exception.
        RecordingFilter filter("f", DeviceType::cpu, DeviceType::gpuOpengl);
        auto const lines = linesLoggedBy([&] {
            EXPECT_THROW(filter.input->forwardOnInactiveFilterTo(filter.output), std::invalid_argument);
        });
        EXPECT_THAT(lines, ElementsAre(test::error("Could not connect pins input ([DeviceType::cpu]) and output "
                                                   "([DeviceType::gpuOpengl])"),
                                       test::error(std::string(forwardPrefix) + "Incompatible pins")));
        // The refused call left passthrough off, so a valid one still succeeds.
        EXPECT_NO_THROW(filter.input->forwardOnInactiveFilterTo(nullptr));
    }
}

TEST(Pin, DestroyingAPinClearsEveryPinStillPointingAtIt) {
    RecordingFilter source("source");
    RecordingFilter earlier("earlier");
    RecordingFilter keeper("keeper");
    // Held by pointer so that the pin can be destroyed before the filters connected to it.
    auto input = std::make_unique<InputPin>("in", &keeper, StreamType{});
    // connect leaves the earlier partner pointing at the input.
    ASSERT_TRUE(earlier.output->connect(*input));
    // The input now points at source only, while earlier still points at the input. Clearing just
    // the input's current partner on destruction would leave earlier with a dangling pointer.
    ASSERT_TRUE(source.output->connect(*input));
    EXPECT_EQ(earlier.output->getConnected(), input.get());

    input.reset();
    EXPECT_EQ(earlier.output->getConnected(), nullptr);
    EXPECT_EQ(source.output->getConnected(), nullptr);
    Object object;
    // With the links cleared, delivery reports a disconnected output instead of following a
    // pointer to the destroyed pin.
    EXPECT_EQ(source.output->deliver(object).code, make_error_code(errc::outputPinDisconnected));
    EXPECT_EQ(earlier.output->deliver(object).code, make_error_code(errc::outputPinDisconnected));
}

TEST(Pin, WaitForFinishAsksThePartnersFilterThenItsOwnWithoutRecursion) {
    RecordingFilter a("a");
    RecordingFilter b("b");
    // Without a partner, only the pin's own filter is asked.
    EXPECT_TRUE(isSuccess(a.output->waitForFinish()));
    EXPECT_EQ(a.waits, 1);

    ASSERT_TRUE(a.output->connect(*b.input));
    b.waitResult = {make_error_code(errc::executionFailed), &b};
    EXPECT_EQ(a.output->waitForFinish().filter, &b);
    EXPECT_EQ(a.waits, 1);  // stopped at the partner's failure
    // One wait per call: the partner's filter is asked directly. Were the partner pin asked
    // instead, the two pins would call each other without end.
    EXPECT_EQ(b.waits, 1);

    b.waitResult = {};
    // From the input side the partner is a, so the same order now reports a's failure.
    a.waitResult = {make_error_code(errc::invalidInput), &a};
    EXPECT_EQ(b.input->waitForFinish().filter, &a);
}

}  // namespace
}  // namespace quarn::filterChain
