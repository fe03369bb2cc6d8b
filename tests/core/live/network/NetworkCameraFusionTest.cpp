// The fusion service of a network camera's remote control against the simulated camera on
// loopback: conversions of the valid modes, span level, display mode and channel; the write
// orders of the display mode, the picture-in-picture window and the fusion range on the
// camera's journal; the channel's staged write and its stage-end subscription.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/import/ConnectParameters.h"
#include "core/live/Errors.h"
#include "core/live/network/QuillmoorResourceTree.h"
#include "core/live/remote/Fusion.h"
#include "core/live/restree/ResTreeFusionAdapters.h"
#include "core/utilities/InternalLogger.h"
#include "tests/core/live/network/ConnectedSimulatedCamera.h"
#include "tests/core/live/network/SimulatedCameraServices.h"
#include "tests/core/live/network/SimulatedFusionAndMeasurements.h"
#include "tests/core/live/support/TestEngine.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

namespace {

using quarn::image::TemperatureUnit;
using quarn::image::ThermalValue;
using quarn::live::remote::ChannelType;
using quarn::live::remote::DisplayMode;
using quarn::live::remote::FusionSpanLevel;
using quarn::live::remote::Range;
using quarn::testing::eventually;
using quarn::testing::network::ConnectedCamera;
namespace sim = quarn::testing::network;

// Sets and reads the fusion properties through a connected remote control and compares the
// camera's journal entry by entry, which fixes the order of the writes as well as their values. A
// test first puts the camera into a state by writing its resources directly, then notes the
// journal's length and checks with writesSince what the property added. Resources left out of the
// camera stand for failed reads and writes. Answers come either before set returns, where a plain
// variable is enough, or from another thread, where promises, mutexes and eventually are used.
std::error_code fusionRemoteCode(quarn::live::remote::errc code) { return make_error_code(code); }

// A camera with the fusion resources and the channel service.
struct FusionCamera : ConnectedCamera {
    // Uses the full set of fusion resources; the other constructor takes a changed set.
    FusionCamera() : FusionCamera(sim::fusionResources()) {}
    explicit FusionCamera(std::vector<sim::SimulatedResource> const& resources) : ConnectedCamera(resources) {
        // Makes the camera react to a commit by ending the stage. The subscription and the entries
        // filtered from the journal depend on this.
        sim::reactAsChannelService(camera);
    }
    // The reference belongs to the remote control, so it is valid no longer than this camera
    // object.
    quarn::live::remote::Fusion& fusion() { return *remote().getFusion(); }
};

// Reading or writing the removed resource is answered with operation_not_supported, which lets a
// test fail one chosen step.
std::vector<sim::SimulatedResource> fusionResourcesWithout(std::string const& missing) {
    return sim::resourcesWithout(sim::fusionResources(), {missing});
}

// Takes the ends as given and does not check their order.
Range<ThermalValue> celsiusRange(double low, double high) {
    return {ThermalValue(low, TemperatureUnit::celsius), ThermalValue(high, TemperatureUnit::celsius)};
}

// ---- Conversions ----

TEST(NetworkCameraFusion, ConversionsReadTheCameraNumbersThroughTheirTables) {
    FusionCamera device;
    auto& fusion = device.fusion();
    using Modes = std::vector<DisplayMode>;
    // The seven known modes in ascending order, the order in which validModes is expected to list
    // them.
    Modes const all = {DisplayMode(0), DisplayMode(1), DisplayMode(2), DisplayMode(3),
                       DisplayMode(4), DisplayMode(5), DisplayMode(6)};
    struct ModesCase {
        int bits;
        Modes modes;
    };
    // Bit n stands for mode n, and mode 0 is listed even when its bit is clear. 10 is binary 1010,
    // so bits 1 and 3 add modes 1 and 3. 136 is 128 + 8: bit 3 counts and bit 7 is dropped. -1 has
    // all bits set and still gives just the seven modes.
    ModesCase const validModes[] = {{0, {DisplayMode(0)}},
                                    {1, {DisplayMode(0)}},
                                    {10, {DisplayMode(0), DisplayMode(1), DisplayMode(3)}},
                                    {127, all},
                                    {136, {DisplayMode(0), DisplayMode(3)}},
                                    {-1, all}};
    for (auto const& c : validModes) {
        SCOPED_TRACE("validModes " + std::to_string(c.bits));
        ASSERT_EQ(device.camera.write(sim::fusionDataPath("validModes"), VREX::CResourceValue(c.bits)), 0u);
        EXPECT_EQ(fusion.validModes().getSync().value(), c.modes);
    }
    struct NumberCase {
        int camera;
        int expected;
    };
    // 0 and 1 are kept as they are, while the other numbers tried here, -1 included, read as 7.
    NumberCase const spanLevels[] = {{2, 7}, {5, 7}, {7, 7}, {-1, 7}, {0, 0}, {1, 1}};
    for (auto const& c : spanLevels) {
        SCOPED_TRACE("useLevelSpan " + std::to_string(c.camera));
        ASSERT_EQ(device.camera.write(sim::fusionDataPath("useLevelSpan"), VREX::CResourceValue(c.camera)), 0u);
        EXPECT_EQ(static_cast<int>(fusion.fusionSpanLevel().getSync().value()), c.expected);
    }
    // A number outside the known modes, such as 9 or -1, reads as mode 0 and not as an error; 6
    // and 3 pass through.
    NumberCase const fusionModes[] = {{9, 0}, {-1, 0}, {6, 6}, {3, 3}};
    for (auto const& c : fusionModes) {
        SCOPED_TRACE("fusionMode " + std::to_string(c.camera));
        ASSERT_EQ(device.camera.write(sim::fusionDataPath("fusionMode"), VREX::CResourceValue(c.camera)), 0u);
        EXPECT_EQ(static_cast<int>(fusion.displayMode().getSync().value()), c.expected);
    }

    // The loops above wrote to the camera directly, so the count is taken here to leave those
    // entries out.
    std::size_t const before = device.writes().size();
    EXPECT_FALSE(fusion.fusionSpanLevel().setSync(FusionSpanLevel::level7));
    EXPECT_EQ(device.writesSince(before),
              std::vector<std::string>{sim::integer(sim::fusionDataPath("useLevelSpan"), 7)});
}

TEST(NetworkCameraFusion, ChannelTextsOutsideTheTableAreUnexpectedStates) {
    FusionCamera device;
    auto& channel = device.fusion().activeChannel();
    EXPECT_EQ(channel.getSync().value(), ChannelType::visual);
    // "THERMAL" is no channel text in the table. Unlike an unknown fusion mode, it gives an error
    // and no substitute value.
    ASSERT_EQ(device.camera.write(sim::kChannelActivePath, VREX::CResourceValue("THERMAL")), 0u);
    EXPECT_EQ(channel.getSync().error(), fusionRemoteCode(quarn::live::remote::errc::unexpectedPropertyState));

    // A value that is no channel is refused before set returns, and nothing is written.
    std::size_t const before = device.writes().size();
    // Needs no lock or promise because the refusal arrives before set returns.
    std::error_code refusal;
    channel.set(
        static_cast<ChannelType>(3), [] { ADD_FAILURE() << "no success expected"; },
        [&](std::error_code code) { refusal = code; });
    EXPECT_EQ(refusal, fusionRemoteCode(quarn::live::remote::errc::unexpectedPropertyState));
    EXPECT_EQ(device.writesSince(before), std::vector<std::string>{});
}

TEST(NetworkCameraFusion, ReadOnlyMembersRefuseAndDistanceIsNotOffered) {
    FusionCamera device;
    auto& fusion = device.fusion();
    // Repeated calls must give the same object, since callers keep references to its properties.
    EXPECT_EQ(&fusion, device.remote().getFusion());
    EXPECT_TRUE(fusion.vantixSupported().getSync().value());
    EXPECT_FALSE(fusion.fusionAlwaysOn().getSync().value());

    auto const readOnly = fusionRemoteCode(quarn::live::remote::errc::propertyReadOnly);
    auto const notSubscribable = fusionRemoteCode(quarn::live::remote::errc::propertyNotSubscribable);
    // Plain array elements are enough: a read-only property refuses on the caller's thread before
    // set returns.
    std::error_code refusals[3];
    // The service hands these properties out as const, so the cast is needed to reach set and see
    // that the property itself refuses too.
    const_cast<quarn::live::remote::Property<bool>&>(fusion.vantixSupported())
        .set(false, [] {}, [&](std::error_code code) { refusals[0] = code; });
    const_cast<quarn::live::remote::Property<bool>&>(fusion.fusionAlwaysOn())
        .set(true, [] {}, [&](std::error_code code) { refusals[1] = code; });
    const_cast<quarn::live::remote::Property<std::vector<DisplayMode>>&>(fusion.validModes())
        .set({}, [] {}, [&](std::error_code code) { refusals[2] = code; });
    for (auto const& code : refusals) EXPECT_EQ(code, readOnly);
    // These properties can be read but offer no change notifications; subscribing returns the
    // refusal directly. The active channel is the one that can be subscribed to.
    EXPECT_EQ(fusion.vantixSupported().subscribe([](bool) {}), notSubscribable);
    EXPECT_EQ(fusion.fusionAlwaysOn().subscribe([](bool) {}), notSubscribable);
    EXPECT_EQ(fusion.validModes().subscribe([](std::vector<DisplayMode>) {}), notSubscribable);
    EXPECT_EQ(fusion.fusionSpanLevel().subscribe([](FusionSpanLevel) {}), notSubscribable);
    EXPECT_EQ(fusion.pipWindow().subscribe([](quarn::Rectangle) {}), notSubscribable);
    EXPECT_EQ(fusion.displayMode().subscribe([](DisplayMode) {}), notSubscribable);
    EXPECT_EQ(fusion.fusionTemperatureRange().subscribe([](Range<ThermalValue>) {}), notSubscribable);

    // Distance answers reads, writes and subscriptions with the same "not supported" code, which
    // differs from the read-only and not-subscribable codes above.
    auto const notSupported = fusionRemoteCode(quarn::live::remote::errc::propertyNotSupported);
    EXPECT_FALSE(fusion.distance().isAvailable());
    EXPECT_EQ(fusion.distance().getSync().error(), notSupported);
    EXPECT_EQ(fusion.distance().setSync(2.0), notSupported);
    EXPECT_EQ(fusion.distance().subscribe([](double) {}), notSupported);
    // None of the refusals may have reached the camera.
    EXPECT_EQ(device.writes(), std::vector<std::string>{});
}

// ---- Display mode ----

TEST(NetworkCameraFusion, DisplayModesWriteTheModeThenWhatTheModeNeeds) {
    std::string const fusionMode = sim::fusionDataPath("fusionMode");
    std::string const spanLevel = sim::fusionDataPath("useLevelSpan");
    struct Case {
        DisplayMode mode;
        std::vector<std::string> writes;
    };
    // Mode 3 needs span level 7 and the fusion channel, whose text is followed by a commit. Mode 0
    // sets the span level back to 0 and leaves the channel alone. Mode 5 needs nothing beyond the
    // mode number.
    Case const cases[] = {
        {DisplayMode(3),
         {sim::integer(fusionMode, 3), sim::integer(spanLevel, 7), sim::ascii(sim::kChannelActivePath, "FUSION"),
          sim::boolean(sim::kChannelCommitPath, true)}},
        {DisplayMode(0), {sim::integer(fusionMode, 0), sim::integer(spanLevel, 0)}},
        {DisplayMode(5), {sim::integer(fusionMode, 5)}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(static_cast<int>(c.mode)));
        // A new camera for every case keeps the journal and the starting channel independent of
        // the case before.
        FusionCamera device;  // the channel is "VISUAL"
        EXPECT_FALSE(device.fusion().displayMode().setSync(c.mode));
        std::vector<std::string> writes = device.writes();
        // The camera's own stage end after a commit is not part of the write.
        writes.erase(std::remove_if(writes.begin(), writes.end(),
                                    [](std::string const& entry) {
                                        // A search from position 0 matches entries that begin with
                                        // the stage-end path, whatever value follows.
                                        return entry.rfind(sim::kChannelStageEndPath, 0) == 0;
                                    }),
                     writes.end());
        EXPECT_EQ(writes, c.writes);
    }
    // The span level and the channel read back as the display mode left them.
    FusionCamera device;
    ASSERT_FALSE(device.fusion().displayMode().setSync(DisplayMode(3)));
    EXPECT_EQ(device.fusion().fusionSpanLevel().getSync().value(), FusionSpanLevel::level7);
    EXPECT_EQ(device.fusion().activeChannel().getSync().value(), ChannelType::fusion);
    EXPECT_EQ(device.fusion().displayMode().getSync().value(), DisplayMode(3));
}

TEST(NetworkCameraFusion, AFailedFusionModeWriteEndsTheDisplayModeWrite) {
    // The fusion mode is the first write of the sequence, so its failure shows whether the later
    // steps still run.
    FusionCamera device(fusionResourcesWithout(sim::fusionDataPath("fusionMode")));
    std::atomic<int> errors{0};
    // The answer comes from another thread. A promise takes one value, so a second answer through
    // either callback would throw.
    std::promise<std::error_code> answer;
    device.fusion().displayMode().set(
        DisplayMode(3), [&] { answer.set_value({}); },
        [&](std::error_code code) {
            // Counted before the promise is set, so the waiting test sees the increment once get
            // returns.
            ++errors;
            answer.set_value(code);
        });
    EXPECT_EQ(answer.get_future().get(), std::errc::operation_not_supported);
    EXPECT_EQ(errors, 1);
    // Mode 3 would go on to write the span level and the channel; neither may appear after the
    // failure.
    EXPECT_EQ(device.writes(), std::vector<std::string>{});
}

// ---- Picture in picture ----

TEST(NetworkCameraFusion, PictureInPictureIsACornerAndASizeOverFirstAndLastCoordinates) {
    FusionCamera device;
    auto& window = device.fusion().pipWindow();
    // The camera stores first and last coordinates: 10 to 170 across and 20 to 140 down. The size
    // is their plain difference, 170 - 10 = 160 and 140 - 20 = 120, with no extra one added.
    EXPECT_EQ(window.getSync().value(), (quarn::Rectangle{10, 20, 160, 120}));
    // Writing back the window just read must give the same four coordinates, x before y and first
    // before last.
    ASSERT_FALSE(window.setSync(quarn::Rectangle{10, 20, 160, 120}));
    EXPECT_EQ(device.writes(), (std::vector<std::string>{sim::integer(sim::fusionDataPath("firstFusionX"), 10),
                                                         sim::integer(sim::fusionDataPath("lastFusionX"), 170),
                                                         sim::integer(sim::fusionDataPath("firstFusionY"), 20),
                                                         sim::integer(sim::fusionDataPath("lastFusionY"), 140)}));
    // A failed read ends the get with the camera's code.
    FusionCamera partial(fusionResourcesWithout(sim::fusionDataPath("lastFusionY")));
    // Three of the four coordinates can be read, yet the get must not deliver a partly filled
    // window.
    EXPECT_EQ(partial.fusion().pipWindow().getSync().error(), std::errc::operation_not_supported);
}

// The camera's coordinates are taken as they come: ends far apart wrap like the camera's 32-bit
// integers on the way in and on the way back, never overflowing.
TEST(NetworkCameraFusion, PictureInPictureEndsFarApartWrapBothWays) {
    // The values are changed before the camera is built, so its first answer already has the
    // extreme ends.
    auto resources = sim::fusionResources();
    for (auto& resource : resources) {
        if (resource.path == sim::fusionDataPath("firstFusionX")) {
            resource.value = VREX::CResourceValue(std::numeric_limits<int>::min());
        } else if (resource.path == sim::fusionDataPath("lastFusionX")) {
            resource.value = VREX::CResourceValue(std::numeric_limits<int>::max());
        }
    }
    FusionCamera device(resources);
    auto& window = device.fusion().pipWindow();
    auto const read = window.getSync();
    ASSERT_FALSE(read.error()) << read.error().message();
    // The width is max - min = 2^32 - 1, which is -1 in 32 bits. The arithmetic has to wrap
    // through unsigned numbers, because signed overflow is undefined in C++.
    EXPECT_EQ(read.value(), (quarn::Rectangle{std::numeric_limits<int>::min(), 20, -1, 120}));
    // On the way back, min + (-1) wraps round to max, so the original coordinates are restored
    // exactly.
    ASSERT_FALSE(window.setSync(read.value()));
    EXPECT_EQ(device.writes(),
              (std::vector<std::string>{sim::integer(sim::fusionDataPath("firstFusionX"), std::numeric_limits<int>::min()),
                                        sim::integer(sim::fusionDataPath("lastFusionX"), std::numeric_limits<int>::max()),
                                        sim::integer(sim::fusionDataPath("firstFusionY"), 20),
                                        sim::integer(sim::fusionDataPath("lastFusionY"), 140)}));
}

// ---- Fusion range ----

TEST(NetworkCameraFusion, FusionRangeWritesInKelvinKeepingTheCameraMinimumBelowItsMaximum) {
    std::string const low = sim::fusionRangePath("fusionLowT");
    std::string const high = sim::fusionRangePath("fusionHighT");
    struct Case {
        // The camera's maximum before the write, which decides the order of the two writes.
        double currentHigh;
        Range<ThermalValue> range;
        std::vector<std::string> writes;
    };
    // The new minimum is compared with the camera's current maximum. 20 °C is 293.15 K: below 300
    // the minimum can go first, but with a current maximum of 280 it would lie above it, so the
    // maximum goes first. The same rule orders the inverted range: 400 against 300 writes the
    // maximum first, 400 against 500 the minimum.
    Case const cases[] = {
        {300.0, celsiusRange(20.0, 60.0), {sim::real(low, "293.15"), sim::real(high, "333.15")}},
        {280.0, celsiusRange(20.0, 60.0), {sim::real(high, "333.15"), sim::real(low, "293.15")}},
        {300.0,
         {ThermalValue(0.0, TemperatureUnit::celsius), ThermalValue(212.0, TemperatureUnit::fahrenheit)},
         {sim::real(low, "273.15"), sim::real(high, "373.15")}},
        // A unit the conversion does not know passes through as a number of kelvin.
        {300.0,
         {ThermalValue(250.0, static_cast<TemperatureUnit>(7)), ThermalValue(20.0, TemperatureUnit::celsius)},
         {sim::real(low, "250"), sim::real(high, "293.15")}},
        // A minimum above the maximum is written as given, in the same order: the camera judges it.
        {300.0,
         {ThermalValue(400.0, TemperatureUnit::kelvin), ThermalValue(100.0, TemperatureUnit::celsius)},
         {sim::real(high, "373.15"), sim::real(low, "400")}},
        {500.0,
         {ThermalValue(400.0, TemperatureUnit::kelvin), ThermalValue(100.0, TemperatureUnit::celsius)},
         {sim::real(low, "400"), sim::real(high, "373.15")}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("current high " + std::to_string(c.currentHigh));
        FusionCamera device;
        // Written straight to the camera, so the property has to read it afresh when it chooses
        // the order.
        ASSERT_EQ(device.camera.write(high, VREX::CResourceValue(c.currentHigh)), 0u);
        // Taken after that write, to keep it out of the comparison.
        std::size_t const before = device.writes().size();
        EXPECT_FALSE(device.fusion().fusionTemperatureRange().setSync(c.range));
        EXPECT_EQ(device.writesSince(before), c.writes);
    }

    FusionCamera device;
    Range<ThermalValue> const read = device.fusion().fusionTemperatureRange().getSync().value();
    // The ends come back as the camera's kelvin numbers without conversion, which is why exact
    // comparison of doubles works here.
    EXPECT_EQ(read.min.value, 253.15);
    EXPECT_EQ(read.max.value, 333.15);
    for (ThermalValue const& end : {read.min, read.max}) {
        EXPECT_EQ(end.unit, TemperatureUnit::kelvin);
        EXPECT_EQ(end.state, 1);
    }
}

TEST(NetworkCameraFusion, AFusionRangeWriteWhoseMaximumCannotBeReadWritesNothing) {
    // Without the current maximum the order of the writes cannot be chosen, so the set must stop
    // before the first one.
    FusionCamera device(fusionResourcesWithout(sim::fusionRangePath("fusionHighT")));
    auto& range = device.fusion().fusionTemperatureRange();
    Range<ThermalValue> const inverted = {ThermalValue(400.0, TemperatureUnit::kelvin),
                                          ThermalValue(100.0, TemperatureUnit::celsius)};
    EXPECT_EQ(range.setSync(inverted), std::errc::operation_not_supported);
    // An ordinary range fails in the same way: the maximum is read whatever the new values are.
    EXPECT_EQ(range.setSync(celsiusRange(20.0, 60.0)), std::errc::operation_not_supported);
    EXPECT_EQ(device.writes(), std::vector<std::string>{});
}

// The picture-in-picture, display-mode and fusion-range bodies run on threads of their own:
// what their value or done callback throws reaches onError as the camera's internal error, an
// out_of_range included.
TEST(NetworkCameraFusion, OwnThreadBodiesReportACallbacksOutOfRangeAsTheInternalError) {
    FusionCamera device;
    auto& fusion = device.fusion();
    // out_of_range is a logic_error a body could also meet in its own work; thrown from a callback
    // it must get no special code.
    auto const outOfRange = [] { throw std::out_of_range("callback"); };
    struct Case {
        char const* name;
        // Starts one operation whose success callback throws and passes on the error callback that
        // should hear of it.
        std::function<void(std::function<void(std::error_code)>)> start;
    };
    Case const cases[] = {
        {"window get", [&](auto onError) { fusion.pipWindow().get([&](quarn::Rectangle) { outOfRange(); }, onError); }},
        {"window set", [&](auto onError) { fusion.pipWindow().set(quarn::Rectangle{10, 20, 160, 120}, outOfRange, onError); }},
        {"display mode set", [&](auto onError) { fusion.displayMode().set(DisplayMode(5), outOfRange, onError); }},
        {"range get",
         [&](auto onError) {
             fusion.fusionTemperatureRange().get([&](Range<ThermalValue>) { outOfRange(); }, onError);
         }},
        {"range set",
         [&](auto onError) { fusion.fusionTemperatureRange().set(celsiusRange(20.0, 60.0), outOfRange, onError); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // One promise per case: the first error fulfils it, and a second one would throw on
        // set_value.
        std::promise<std::error_code> answer;
        c.start([&](std::error_code code) { answer.set_value(code); });
        auto reported = answer.get_future();
        // The callback writes to the local promise, so the test waits here before the loop body
        // ends.
        ASSERT_EQ(reported.wait_for(std::chrono::seconds(30)), std::future_status::ready);  // hang guard
        // The camera itself did its part without failure in all five cases, so this code can come
        // only from the throwing callback.
        EXPECT_EQ(reported.get(), make_error_code(quarn::live::errc::internalError));
    }
}

// ---- Channel ----

TEST(NetworkCameraFusion, ChannelWritesTheTextThenCommitsAndTheStageEndReachesSubscribers) {
    // The subscriber runs on another thread, hence the lock. Both variables are declared before
    // the camera so that they outlive its callbacks.
    std::mutex mutex;
    std::vector<ChannelType> heard;
    FusionCamera device;
    auto& channel = device.fusion().activeChannel();
    ASSERT_FALSE(channel.subscribe([&](ChannelType value) {
        std::scoped_lock lock(mutex);
        heard.push_back(value);
    }));
    // Subscribing to the channel registers on the stage-end resource, not on the channel text,
    // which changes before the commit takes effect.
    EXPECT_EQ(device.camera.subscribers(sim::kChannelStageEndPath), 1u);
    auto const heardCount = [&] {
        std::scoped_lock lock(mutex);
        return heard.size();
    };

    // The commit makes the camera end the stage (true), and the subscriber reads the channel.
    ASSERT_FALSE(channel.setSync(ChannelType::fusion));
    // The first two entries are checked by index and the whole list is not compared, because the
    // camera's own stage end may already have been added behind them.
    EXPECT_EQ(device.writes()[0], sim::ascii(sim::kChannelActivePath, "FUSION"));
    EXPECT_EQ(device.writes()[1], sim::boolean(sim::kChannelCommitPath, true));
    // The notice and the read that follows it happen after setSync has returned, so the count is
    // polled.
    ASSERT_TRUE(eventually([&] { return heardCount() == 1u; }));

    // A stage end of false reads the channel just the same.
    ASSERT_EQ(device.camera.write(sim::kChannelActivePath, VREX::CResourceValue("IR")), 0u);
    ASSERT_EQ(device.camera.write(sim::kChannelStageEndPath, VREX::CResourceValue(false)), 0u);
    ASSERT_TRUE(eventually([&] { return heardCount() == 2u; }));
    {
        std::scoped_lock lock(mutex);
        // Both reads are checked in order: fusion from the commit, then ir from the stage end of
        // false.
        EXPECT_EQ(heard, (std::vector<ChannelType>{ChannelType::fusion, ChannelType::ir}));
    }

    // A failed read is only logged.
    quarn::filterChain::test::LogCapture::instance().take();
    // The text is outside the channel table, so the read started by the next stage end fails.
    ASSERT_EQ(device.camera.write(sim::kChannelActivePath, VREX::CResourceValue("THERMAL")), 0u);
    ASSERT_EQ(device.camera.write(sim::kChannelStageEndPath, VREX::CResourceValue(true)), 0u);
    std::string const expected = "Failed to get stream active channel type: " +
                                 quarn::internal::log::formatErrorCode(fusionRemoteCode(
                                     quarn::live::remote::errc::unexpectedPropertyState));
    EXPECT_TRUE(eventually([&] {
        // take empties the capture, so each poll looks at the lines added since the last one and
        // must return as soon as it finds a match.
        for (auto const& line : quarn::filterChain::test::LogCapture::instance().take()) {
            if (line.level == "error" && line.message == expected) return true;
        }
        return false;
    }));
    // The failed read must not reach the subscriber as a value.
    EXPECT_EQ(heardCount(), 2u);

    channel.unsubscribe();
    // The camera drops the subscription a moment after the call, so its count is polled too.
    EXPECT_TRUE(eventually([&] { return device.camera.subscribers(sim::kChannelStageEndPath) == 0u; }));
}

// The connection drops while the camera answers the channel text: the commit can no longer be
// started ("Not connected"), and the caller hears it as an internal camera error, once.
TEST(NetworkCameraFusion, AChannelWriteWhoseConnectionDropsBeforeTheCommitIsAnsweredOnce) {
    FusionCamera device;
    auto& tree = device.connection.tree;
    // Set on the camera's side once the channel text has arrived, so the test disconnects at that
    // point and not earlier.
    std::promise<void> arrived;
    std::atomic<bool> first{true};
    // Holds back the answer to the text write until the tree reports that it is no longer
    // connected, which places the drop between the text and the commit.
    device.camera.holdWrites(sim::kChannelActivePath, [&] {
        // Lets one call through; a second set_value on the promise would throw.
        if (!first.exchange(false)) return;
        arrived.set_value();
        eventually([&] { return !tree.isConnected(); });
    });
    // Success and error may be reported from a thread of the connection, so both results share one
    // lock.
    std::mutex mutex;
    std::vector<std::error_code> errors;
    int successes = 0;
    device.fusion().activeChannel().set(
        ChannelType::fusion,
        [&] {
            std::scoped_lock lock(mutex);
            ++successes;
        },
        [&](std::error_code code) {
            std::scoped_lock lock(mutex);
            errors.push_back(code);
        });
    // Waits until the text write is being held; disconnecting sooner could stop the write before
    // it reached the camera.
    ASSERT_EQ(arrived.get_future().wait_for(quarn::testing::generousDeadline), std::future_status::ready);
    // Returns once the request thread has ended, so every answer the write gets has been given.
    tree.disconnect();
    std::scoped_lock lock(mutex);
    EXPECT_EQ(successes, 0);
    // Exactly one entry: the lost commit must be neither silent nor reported a second time by the
    // disconnect.
    EXPECT_EQ(errors, std::vector<std::error_code>{make_error_code(quarn::live::errc::internalError)});
    // The text did reach the camera, but no commit followed, so it was not put into effect.
    EXPECT_EQ(device.writes(), std::vector<std::string>{sim::ascii(sim::kChannelActivePath, "FUSION")});
}

// The engine of a camera whose stream with the aligned visual image is running.
class FusionDualStreamEngine : public sim::SimulatedCameraEngine {
public:
    FusionDualStreamEngine()
        : stream_(*this, quarn::live::streaming::StreamFormat{quarn::live::streaming::StreamingType::visualAligned,
                                                              {}, {}}) {
        // The refusal concerns a running stream, so the stream is started here and not just
        // listed.
        stream_.start([] {}, [](std::error_code) {});
    }
    using CameraEngine::getStreams;
    // The pointer leads into this engine and is valid as long as the engine lives.
    std::vector<quarn::live::streaming::Stream const*> getStreams() const override { return {&stream_}; }

private:
    quarn::live::testing::TestStream stream_;
};

TEST(NetworkCameraFusion, ARunningDualStreamRefusesChannelWritesBeforeAnythingIsWritten) {
    // FusionCamera is not used here, because the tree must be built on an engine that reports the
    // running stream.
    sim::SimulatedNetworkCamera camera(sim::fusionResources());
    // The engine and the queue are declared before the tree that refers to them, so they are
    // destroyed after it.
    FusionDualStreamEngine engine;
    quarn::live::TimedWorkQueue timedQueue;
    quarn::live::remote::QuillmoorResourceTree tree(engine, timedQueue,
                                                    [](std::string) { return quarn::import::Request{}; });
    ASSERT_FALSE(tree.connect(engine.getIdentity(), quarn::import::ConnectParameters{std::chrono::seconds(20)}, {}));

    // A plain variable is enough, as the refusal is given before set returns.
    std::error_code refusal;
    tree.getFusion()->activeChannel().set(
        ChannelType::fusion, [] { ADD_FAILURE() << "no success expected"; },
        [&](std::error_code code) { refusal = code; });
    EXPECT_EQ(refusal, fusionRemoteCode(quarn::live::remote::errc::blockedByDualStream));
    // With no error callback the refusal calls an empty std::function, and the exception reaches
    // the caller because this happens on the caller's own thread.
    EXPECT_THROW(tree.getFusion()->activeChannel().set(ChannelType::fusion, [] { ADD_FAILURE(); }, nullptr),
                 std::bad_function_call);
    // The display mode's channel step meets the same refusal and ends the write with it.
    EXPECT_EQ(tree.getFusion()->displayMode().setSync(DisplayMode(1)), refusal);
    // The search is limited to the channel path: the display mode writes its mode number before
    // the channel step refuses, so the journal need not be empty.
    for (auto const& entry : camera.journal()) {
        EXPECT_EQ(entry.find(sim::kChannelActivePath), std::string::npos) << entry;
    }
}

}  // namespace
