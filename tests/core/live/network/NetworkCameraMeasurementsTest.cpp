// The measurement service of a network camera's remote control against the simulated camera
// on loopback: the slot search of the adds, the lists, the removals, the geometry, value and
// marker properties of one measurement, and the caches that hand those properties out. Write
// orders are checked on the camera's journal.

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/live/Errors.h"
#include "core/live/remote/Measurements.h"
#include "core/live/restree/ResTreeMeasurementAdapters.h"
#include "core/live/restree/detail/ResTreeMeasurementLayout.h"
#include "tests/core/live/network/ConnectedSimulatedCamera.h"
#include "tests/core/live/network/SimulatedFusionAndMeasurements.h"

namespace {

using quarn::image::TemperatureUnit;
using quarn::image::ThermalValue;
using quarn::live::remote::AnyShape;
using quarn::live::remote::MarkerShape;
using quarn::live::remote::MarkerType;
using quarn::live::remote::MeasurementCircle;
using quarn::live::remote::MeasurementLine;
using quarn::live::remote::MeasurementRectangle;
using quarn::live::remote::MeasurementSpot;
using quarn::live::remote::MeasurementValueType;
using quarn::testing::network::ConnectedCamera;
namespace sim = quarn::testing::network;

// The two error enumerations share the name errc in different namespaces. Argument-dependent
// lookup picks the matching make_error_code from the parameter's type, so the tests can compare an
// answer's code without naming the error category.
std::error_code measurementCameraCode(quarn::live::errc code) { return make_error_code(code); }
std::error_code measurementRemoteCode(quarn::live::remote::errc code) { return make_error_code(code); }

std::string measurementSlot(std::string const& kind, int id, std::string const& leaf) {
    return sim::measurementSlotPath(kind, id, leaf);
}

// Leaving a leaf out is how the tests make one step in the middle of a sequence fail: the
// neighbouring leaves still answer, while an access to the missing one ends with
// operation_not_supported.
std::vector<sim::SimulatedResource> measurementResourcesWithout(std::vector<std::string> const& missing) {
    return sim::resourcesWithout(sim::measurementResources(), missing);
}

// A camera with measurement slots, whose measurement service is reached through measurements().
struct MeasurementCamera : ConnectedCamera {
    // The resource list decides which kinds and slots exist. With the default list the tests rely
    // on three spot slots, eight box slots, eight line slots and no circle kind at all.
    explicit MeasurementCamera(std::vector<sim::SimulatedResource> const& resources = sim::measurementResources())
        : ConnectedCamera(resources) {}
    quarn::live::remote::Measurements& measurements() { return *remote().getMeasurements(); }
    void activate(std::string const& kind, int id, bool active = true) {
        // The write goes straight to the camera and bypasses the service, so the slot becomes
        // active without the service holding properties for it; a list call has to find it first.
        // A failed ASSERT leaves only this helper, not the calling test. Tests that compare the
        // journal take its length after such setup.
        ASSERT_EQ(camera.write(measurementSlot(kind, id, "active"), VREX::CResourceValue(active)), 0u);
    }
    // Adds a box, which takes slot 1, and answers its markers switch.
    quarn::live::remote::Property<bool>& markersOfAddedBox() {
        // EXPECT is used because ASSERT needs a function returning void, and this one returns a
        // reference. The add must come before the lookup below: it is what makes the service
        // create the box's properties, and without them markersActive() throws std::out_of_range.
        EXPECT_EQ(measurements().addRectangle().executeSync(quarn::Rectangle{0, 0, 5, 5}).value().id, 1);
        return measurements().markersActive(MarkerShape(MeasurementRectangle{1}));
    }
    template <typename T>
    void store(std::string const& path, T value) {
        // The resource value is built from T, so the argument's type matters: the tests pass int
        // for coordinates and masks and a character string for validity symbols.
        ASSERT_EQ(camera.write(path, VREX::CResourceValue(value)), 0u);
    }
};

// The answer of a callback-form call, with the number of error answers.
template <typename T>
struct MeasurementAnswer {
    // A promise takes one result only. If a call answered twice, the second set_value would throw
    // std::future_error, which is why the error answers are also counted apart from it.
    std::promise<std::error_code> done;
    std::atomic<int> errors{0};
    std::function<void(T)> onValue() {
        // The callback keeps a pointer to this object, so the answer must outlive the call. Tests
        // therefore wait for the future, and then for the idle call queue, before the object
        // leaves scope.
        return [this](T) { done.set_value({}); };
    }
    std::function<void(std::error_code)> onError() {
        return [this](std::error_code code) {
            // Counting comes before set_value, so a thread woken by the future already sees the
            // count, and a second error is counted even though its set_value throws.
            ++errors;
            done.set_value(code);
        };
    }
};

// ---- Layout ----

TEST(NetworkCameraMeasurements, PathsFollowTheKindTable) {
    using quarn::live::remote::MeasurementType;
    using quarn::live::remote::toResourceTreePath;
    // The path is built from the kind's node, then the slot number, then the leaf. With the kind
    // alone it stops at the kind node, as the next two checks show for mbox and mcircle.
    EXPECT_EQ(toResourceTreePath(MeasurementType::spot, 3, "active"), ".image.sysimg.measureFuncs.spot.3.active");
    EXPECT_EQ(toResourceTreePath(MeasurementType::rectangle), ".image.sysimg.measureFuncs.mbox");
    EXPECT_EQ(toResourceTreePath(MeasurementType::circle), ".image.sysimg.measureFuncs.mcircle");
    // A line is wrapped twice, in MarkerShape and then in AnyShape, while a spot goes into
    // AnyShape directly. Both forms must resolve to the kind and id of the innermost measurement.
    EXPECT_EQ(toResourceTreePath(AnyShape(MarkerShape(MeasurementLine{2})), "x1"),
              ".image.sysimg.measureFuncs.mline.2.x1");
    EXPECT_EQ(toResourceTreePath(AnyShape(MeasurementSpot{8}), "x"), ".image.sysimg.measureFuncs.spot.8.x");
    // A value that has no kind throws instead of yielding a path, so a bad cast cannot turn into
    // an access to some other node.
    EXPECT_THROW(toResourceTreePath(static_cast<MeasurementType>(4)), std::logic_error);
}

// ---- Slots ----

TEST(NetworkCameraMeasurements, AnAddTakesTheFirstInactiveSlotAndWritesItsGeometryFirst) {
    MeasurementCamera device;
    device.activate("spot", 1);
    // Slot 3 is occupied to tell the first free slot from the one after the last active slot: the
    // search must answer 2, not 4.
    device.activate("spot", 3);
    std::size_t const before = device.writes().size();
    auto const added = device.measurements().addSpot().executeSync(quarn::Point{12, 34});
    ASSERT_FALSE(added.error());
    EXPECT_EQ(added.value().id, 2);
    // The active flag is written last, so the slot is not switched on while it still holds the
    // coordinates of an earlier measurement.
    EXPECT_EQ(device.writesSince(before),
              (std::vector<std::string>{sim::integer(measurementSlot("spot", 2, "x"), 12),
                                        sim::integer(measurementSlot("spot", 2, "y"), 34),
                                        sim::boolean(measurementSlot("spot", 2, "active"), true)}));
}

TEST(NetworkCameraMeasurements, AFullKindRefusesTheAddWithoutWritingAndNeverLooksPastSlotEight) {
    // Three spot slots, all active: the search meets the missing fourth.
    MeasurementCamera spots;
    for (int id = 1; id <= 3; ++id) spots.activate("spot", id);
    std::size_t before = spots.writes().size();
    // Running into a slot that does not exist is the normal end of the search. It is reported as a
    // reached limit, not as the camera's code for a missing resource.
    EXPECT_EQ(spots.measurements().addSpot().executeSync(quarn::Point{1, 1}).error(),
              measurementCameraCode(quarn::live::errc::measurementLimitReached));
    EXPECT_EQ(spots.writesSince(before), std::vector<std::string>{});

    // Nine box slots with the first eight active: the free ninth is never taken.
    MeasurementCamera boxes(sim::measurementResources(3, 9, 8));
    for (int id = 1; id <= 8; ++id) boxes.activate("mbox", id);
    before = boxes.writes().size();
    EXPECT_EQ(boxes.measurements().addRectangle().executeSync(quarn::Rectangle{1, 2, 3, 4}).error(),
              measurementCameraCode(quarn::live::errc::measurementLimitReached));
    EXPECT_EQ(boxes.writesSince(before), std::vector<std::string>{});
}

TEST(NetworkCameraMeasurements, AKindTheCameraLacksCannotBeAddedListsEmptyAndIsSkippedByRemoveAll) {
    MeasurementCamera device;
    auto& measurements = device.measurements();
    // A missing kind node gives unsupportedMeasurement, which is distinct from
    // measurementLimitReached for a kind that exists but has no free slot. The check comes before
    // any geometry is written, hence the empty journal.
    EXPECT_EQ(measurements.addCircle().executeSync(quarn::Circle{5, 5, 2}).error(),
              measurementCameraCode(quarn::live::errc::unsupportedMeasurement));
    EXPECT_EQ(device.writes(), std::vector<std::string>{});
    // Listing treats the same missing kind differently from adding: it succeeds with no entries,
    // so a caller can list every kind without knowing what the camera supports.
    auto const circles = measurements.circles().getSync();
    ASSERT_FALSE(circles.error());
    EXPECT_TRUE(circles.value().empty());

    device.activate("spot", 2);
    device.activate("mline", 8);
    std::size_t const before = device.writes().size();
    ASSERT_FALSE(measurements.removeAll().executeSync());
    std::vector<std::string> expected;
    // Each slot that exists gets a false, whether it was active or not: 3 spots, 8 boxes and 8
    // lines make 19 writes although only two slots were on. The order of kinds and slots is part
    // of the expectation, and the absent circle kind adds neither a write nor an error.
    for (int id = 1; id <= 3; ++id) expected.push_back(sim::boolean(measurementSlot("spot", id, "active"), false));
    for (int id = 1; id <= 8; ++id) expected.push_back(sim::boolean(measurementSlot("mbox", id, "active"), false));
    for (int id = 1; id <= 8; ++id) expected.push_back(sim::boolean(measurementSlot("mline", id, "active"), false));
    EXPECT_EQ(device.writesSince(before), expected);
}

// The kind node is read only to learn that it exists: a value of another type than text is an
// answer too. This camera's circle node holds a number and no slots, so an add finds it full.
TEST(NetworkCameraMeasurements, AKindNodeHoldingANumberIsThere) {
    std::vector<sim::SimulatedResource> resources = sim::measurementResources();
    resources.push_back({".image.sysimg.measureFuncs.mcircle", VREX::CResourceValue(7)});
    MeasurementCamera device(resources);
    // The code tells the two stages apart: if the number had been taken for a missing kind, the
    // answer would be unsupportedMeasurement. Here the search starts, finds no slot 1 and reports
    // the limit.
    EXPECT_EQ(device.measurements().addCircle().executeSync(quarn::Circle{5, 5, 2}).error(),
              measurementCameraCode(quarn::live::errc::measurementLimitReached));
}

TEST(NetworkCameraMeasurements, ListsStopAtTheFirstMissingSlot) {
    // Spot slot 2 has no "active" flag: the active slot 3 behind it is not listed.
    MeasurementCamera device(measurementResourcesWithout({measurementSlot("spot", 2, "active")}));
    device.activate("spot", 1);
    device.activate("spot", 3);
    device.activate("mbox", 2);
    device.activate("mbox", 5);
    auto& measurements = device.measurements();
    auto const spots = measurements.spots().getSync();
    ASSERT_FALSE(spots.error());
    ASSERT_EQ(spots.value().size(), 1u);
    EXPECT_EQ(spots.value()[0].id, 1);
    auto const boxes = measurements.rectangles().getSync();
    ASSERT_FALSE(boxes.error());
    // Inactive slots are skipped and do not end the list: slots 1, 3 and 4 are off, yet box 5 is
    // found. The ids stay slot numbers and are not renumbered by position in the list.
    ASSERT_EQ(boxes.value().size(), 2u);
    EXPECT_EQ(boxes.value()[0].id, 2);
    EXPECT_EQ(boxes.value()[1].id, 5);
}

// ---- Geometry ----

TEST(NetworkCameraMeasurements, LinesAreAddedAtBothEndsOfTheirOrientation) {
    MeasurementCamera device;
    auto& add = device.measurements().addLine();
    // The second member of Line is the orientation: 1 is vertical and writes the position to both
    // x ends, 0 is horizontal and writes it to both y ends. The coordinates of the other axis are
    // left as the slot had them.
    ASSERT_EQ(add.executeSync(quarn::Line{40, 1}).value().id, 1);
    ASSERT_EQ(add.executeSync(quarn::Line{40, 0}).value().id, 2);
    EXPECT_EQ(device.writes(), (std::vector<std::string>{sim::integer(measurementSlot("mline", 1, "x1"), 40),
                                                         sim::integer(measurementSlot("mline", 1, "x2"), 40),
                                                         sim::boolean(measurementSlot("mline", 1, "active"), true),
                                                         sim::integer(measurementSlot("mline", 2, "y1"), 40),
                                                         sim::integer(measurementSlot("mline", 2, "y2"), 40),
                                                         sim::boolean(measurementSlot("mline", 2, "active"), true)}));
}

TEST(NetworkCameraMeasurements, AFailedGeometryWriteEndsTheAddOnceAndLeavesTheSlotInactive) {
    MeasurementCamera device(measurementResourcesWithout({measurementSlot("spot", 1, "y")}));
    MeasurementAnswer<MeasurementSpot> answer;
    // With "y" missing, the add writes x = 7, fails on y and must stop there. The active flag
    // comes after the geometry, so it is never reached and the slot remains free.
    device.measurements().addSpot().execute(answer.onValue(), answer.onError(), quarn::Point{7, 9});
    EXPECT_EQ(answer.done.get_future().get(), std::errc::operation_not_supported);
    // The future is ready at the first answer. Waiting for the queue to drain gives a wrongly
    // repeated error the time to arrive before the count is checked.
    device.remote().calls().waitUntilIdle();
    EXPECT_EQ(answer.errors, 1);
    EXPECT_EQ(device.writes(), std::vector<std::string>{sim::integer(measurementSlot("spot", 1, "x"), 7)});
    EXPECT_TRUE(device.measurements().spots().getSync().value().empty());
}

TEST(NetworkCameraMeasurements, LineShapesReadTheirOrientationFromTheSlotAndKeepIt) {
    // Line 1 is vertical and has no "y1": a read that looked at it would fail.
    MeasurementCamera device(measurementResourcesWithout({measurementSlot("mline", 1, "y1")}));
    device.activate("mline", 1);
    device.activate("mline", 2);
    device.store(measurementSlot("mline", 1, "x1"), 120);
    device.store(measurementSlot("mline", 1, "x2"), 120);
    device.store(measurementSlot("mline", 2, "x1"), 0);
    device.store(measurementSlot("mline", 2, "x2"), 639);
    device.store(measurementSlot("mline", 2, "y1"), 200);
    auto& measurements = device.measurements();
    // Listing is a needed step, not just a check: the lines were activated behind the service's
    // back, and shape() has properties for them only once a list has found them.
    ASSERT_EQ(measurements.lines().getSync().value().size(), 2u);
    EXPECT_EQ(measurements.shape(MeasurementLine{1}).getSync().value(), (quarn::Line{120, 1}));
    EXPECT_EQ(measurements.shape(MeasurementLine{2}).getSync().value(), (quarn::Line{200, 0}));

    std::size_t const before = device.writes().size();
    auto& horizontal = measurements.shape(MeasurementLine{2});
    // A move may not turn a line. Orientation 1 contradicts the horizontal line, and 2 is neither
    // of the two orientations; both get the same code, and the refusal happens before anything is
    // written.
    EXPECT_EQ(horizontal.setSync(quarn::Line{50, 1}), measurementCameraCode(quarn::live::errc::lineOrientationFixed));
    EXPECT_EQ(horizontal.setSync(quarn::Line{50, 2}), measurementCameraCode(quarn::live::errc::lineOrientationFixed));
    EXPECT_EQ(device.writesSince(before), std::vector<std::string>{});
    // A move that keeps the orientation writes the single leaf "linePos", unlike an add, which
    // writes the two ends of the line.
    EXPECT_FALSE(horizontal.setSync(quarn::Line{50, 0}));
    EXPECT_EQ(device.writesSince(before),
              std::vector<std::string>{sim::integer(measurementSlot("mline", 2, "linePos"), 50)});
}

TEST(NetworkCameraMeasurements, ShapesAreReadAndMovedLeafByLeafStoppingAtTheFirstFailure) {
    MeasurementCamera device(measurementResourcesWithout({measurementSlot("mbox", 2, "width")}));
    auto& measurements = device.measurements();
    ASSERT_EQ(measurements.addRectangle().executeSync(quarn::Rectangle{1, 2, 3, 4}).value().id, 1);
    ASSERT_EQ(measurements.addSpot().executeSync(quarn::Point{5, 6}).value().id, 1);
    EXPECT_EQ(measurements.shape(MeasurementRectangle{1}).getSync().value(), (quarn::Rectangle{1, 2, 3, 4}));
    EXPECT_EQ(measurements.position(MeasurementSpot{1}).getSync().value(), (quarn::Point{5, 6}));
    // Coordinates pass through unchecked and unclamped: a negative value and one beyond 16 bits
    // (70000 > 65535) both come back exactly as they were set.
    EXPECT_FALSE(measurements.position(MeasurementSpot{1}).setSync(quarn::Point{-3, 70000}));
    EXPECT_EQ(measurements.position(MeasurementSpot{1}).getSync().value(), (quarn::Point{-3, 70000}));

    // Box 2 has no "width": its move keeps the new x and y and never writes the height.
    device.activate("mbox", 2);
    // This list call makes the service know box 2, which was activated directly on the camera; the
    // shape() lookup below would throw without it. Box 1 comes from the add, hence a size of 2.
    ASSERT_EQ(measurements.rectangles().getSync().value().size(), 2u);
    std::size_t const before = device.writes().size();
    // The success callback of a set takes no argument, so onValue() does not fit and a lambda
    // stands in for it. The int is a mere placeholder, as only done and onError() are used.
    MeasurementAnswer<int> answer;
    measurements.shape(MeasurementRectangle{2}).set(
        quarn::Rectangle{10, 20, 30, 40}, [&] { answer.done.set_value({}); }, answer.onError());
    EXPECT_EQ(answer.done.get_future().get(), std::errc::operation_not_supported);
    device.remote().calls().waitUntilIdle();
    EXPECT_EQ(answer.errors, 1);
    // The leaves go out in the order x, y, width, height. Nothing is rolled back after the failure
    // at width, so the box is left at its new corner with its old size.
    EXPECT_EQ(device.writesSince(before),
              (std::vector<std::string>{sim::integer(measurementSlot("mbox", 2, "x"), 10),
                                        sim::integer(measurementSlot("mbox", 2, "y"), 20)}));
}

// ---- Values and markers ----

TEST(NetworkCameraMeasurements, TemperaturesAreKelvinWithTheStateOfTheirSymbol) {
    MeasurementCamera device;
    auto& measurements = device.measurements();
    ASSERT_FALSE(measurements.addSpot().executeSync(quarn::Point{1, 1}).error());
    // One property object serves all cases. Each getSync has to read the camera again, otherwise
    // the state would stay at that of the first symbol.
    auto const& value = measurements.value(MeasurementSpot{1});
    struct Case {
        char const* symbol;
        int state;
    };
    // An empty or unknown symbol gives state 0 and not an error: the read still succeeds and
    // delivers the temperature. No symbol in this table leads to state 5.
    Case const cases[] = {{"=", 1}, {">", 2}, {"<", 3}, {"O", 4}, {"~", 6}, {"", 0}, {"x", 0}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string("symbol \"") + c.symbol + "\"");
        device.store(measurementSlot("spot", 1, "valueValid"), c.symbol);
        ThermalValue const read = value.getSync().value();
        EXPECT_EQ(read.value, 300.15);
        EXPECT_EQ(read.unit, TemperatureUnit::kelvin);
        EXPECT_EQ(read.state, c.state);
    }
}

TEST(NetworkCameraMeasurements, AreaValuesAndMarkerPositionsReadTheirOwnLeaves) {
    MeasurementCamera device;
    auto& measurements = device.measurements();
    ASSERT_EQ(measurements.addLine().executeSync(quarn::Line{10, 1}).value().id, 1);
    MarkerShape const line(MeasurementLine{1});
    // Only the maximum's symbol is changed. The average and the minimum must keep state 1, which
    // shows that each value type reads its own validity leaf and not one shared by the
    // measurement.
    device.store(measurementSlot("mline", 1, "maxValid"), ">");
    struct Case {
        MeasurementValueType type;
        double kelvin;
        int state;
    };
    Case const cases[] = {{MeasurementValueType::average, 300.0, 1},
                          {MeasurementValueType::minimum, 280.0, 1},
                          {MeasurementValueType::maximum, 320.0, 2}};
    for (auto const& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        ThermalValue const read = measurements.value(line, c.type).getSync().value();
        EXPECT_EQ(read.value, c.kelvin);
        EXPECT_EQ(read.unit, TemperatureUnit::kelvin);
        EXPECT_EQ(read.state, c.state);
    }
    // The four coordinates differ from one another, so a swapped axis or a mix-up of cold and hot
    // spot would show in the result.
    EXPECT_EQ(measurements.position(line, MarkerType::coldSpot).getSync().value(), (quarn::Point{1, 2}));
    EXPECT_EQ(measurements.position(line, MarkerType::hotSpot).getSync().value(), (quarn::Point{3, 4}));
}

TEST(NetworkCameraMeasurements, ValuesPositionsAndListsAreReadOnlyAndNothingCanBeSubscribed) {
    MeasurementCamera device;
    auto& measurements = device.measurements();
    // The two adds are needed so that the property lookups below find their handles instead of
    // throwing.
    ASSERT_FALSE(measurements.addSpot().executeSync(quarn::Point{1, 1}).error());
    ASSERT_FALSE(measurements.addRectangle().executeSync(quarn::Rectangle{1, 1, 2, 2}).error());
    MarkerShape const box(MeasurementRectangle{1});
    auto const readOnly = measurementRemoteCode(quarn::live::remote::errc::propertyReadOnly);
    auto const notSubscribable = measurementRemoteCode(quarn::live::remote::errc::propertyNotSubscribable);
    std::size_t const before = device.writes().size();

    // Refused on the caller's thread, before set returns.
    std::vector<std::error_code> refusals;
    // The vector needs no lock because the refusals arrive on this thread. It is compared without
    // any waiting, so an answer given later from another thread would make the test fail.
    auto const refuse = [&](std::error_code code) { refusals.push_back(code); };
    // These accessors hand out const properties, on which set cannot be called. The cast gets past
    // that to check that the property itself refuses the write as well.
    const_cast<quarn::live::remote::Property<ThermalValue>&>(measurements.value(MeasurementSpot{1}))
        .set(ThermalValue{}, [] {}, refuse);
    const_cast<quarn::live::remote::Property<ThermalValue>&>(measurements.value(box, MeasurementValueType::average))
        .set(ThermalValue{}, [] {}, refuse);
    const_cast<quarn::live::remote::Property<quarn::Point>&>(measurements.position(box, MarkerType::hotSpot))
        .set(quarn::Point{}, [] {}, refuse);
    const_cast<quarn::live::remote::Property<std::vector<MeasurementSpot>>&>(measurements.spots())
        .set({}, [] {}, refuse);
    EXPECT_EQ(refusals, std::vector<std::error_code>(4, readOnly));

    // The refusal is the return value of subscribe, not a callback. It holds for the writable
    // properties too (position, shape and markers switch) and for the list of circles, a kind this
    // camera lacks.
    EXPECT_EQ(measurements.spots().subscribe([](std::vector<MeasurementSpot>) {}), notSubscribable);
    EXPECT_EQ(measurements.circles().subscribe([](std::vector<MeasurementCircle>) {}), notSubscribable);
    EXPECT_EQ(measurements.position(MeasurementSpot{1}).subscribe([](quarn::Point) {}), notSubscribable);
    EXPECT_EQ(measurements.shape(MeasurementRectangle{1}).subscribe([](quarn::Rectangle) {}), notSubscribable);
    EXPECT_EQ(measurements.markersActive(box).subscribe([](bool) {}), notSubscribable);
    EXPECT_EQ(measurements.value(box, MeasurementValueType::minimum).subscribe([](ThermalValue) {}),
              notSubscribable);
    EXPECT_EQ(device.writesSince(before), std::vector<std::string>{});
}

TEST(NetworkCameraMeasurements, TheMarkersSwitchChangesOnlyItsBit) {
    MeasurementCamera device;
    auto& markers = device.markersOfAddedBox();
    std::string const mask = measurementSlot("mbox", 1, "parMask");
    struct Case {
        int stored;
        bool active;
        int written;
    };
    // The switch is bit 0x0010, and the other bits must survive: 0x0003 | 0x0010 = 0x0013, and
    // clearing the bit leads back to 0x0003. In the third case the bit is already set and the same
    // mask is written again. In the last, 0x7FEF has every lower bit but this one, so it becomes
    // 0x7FFF.
    Case const cases[] = {
        {0x0003, true, 0x0013}, {0x0013, false, 0x0003}, {0x0013, true, 0x0013}, {0x7FEF, true, 0x7FFF}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + (c.active ? " on" : " off"));
        device.store(mask, c.stored);
        std::size_t const before = device.writes().size();
        EXPECT_FALSE(markers.setSync(c.active));
        EXPECT_EQ(device.writesSince(before), std::vector<std::string>{sim::integer(mask, c.written)});
    }
    // Reading tests the one bit, not whether the mask is nonzero: 0x0010 alone is on, while 0x000F
    // with four other bits set is off.
    device.store(mask, 0x0010);
    EXPECT_TRUE(markers.getSync().value());
    device.store(mask, 0x000F);
    EXPECT_FALSE(markers.getSync().value());
}

TEST(NetworkCameraMeasurements, MarkersSwitchesOfOneShapeStartedTogetherKeepTheOtherBits) {
    MeasurementCamera device;
    auto& markers = device.markersOfAddedBox();
    std::string const mask = measurementSlot("mbox", 1, "parMask");
    device.store(mask, 0x0003);
    std::size_t const before = device.writes().size();
    std::vector<std::future<std::error_code>> started;
    for (int round = 0; round < 8; ++round) {
        // Each set reads the mask, changes the bit and writes the mask back. All sixteen are
        // started without waiting for one another, so such sequences may meet on the same leaf.
        started.push_back(markers.set(true));
        started.push_back(markers.set(false));
    }
    for (auto& answer : started) EXPECT_FALSE(answer.get());
    std::vector<std::string> const writes = device.writesSince(before);
    // Eight rounds of two sets give 16 writes: no set is merged with another or skipped. Their
    // order is left open; each written mask must merely still hold the 0x0003 stored at the start.
    ASSERT_EQ(writes.size(), 16u);
    for (auto const& write : writes) {
        EXPECT_TRUE(write == sim::integer(mask, 0x0013) || write == sim::integer(mask, 0x0003)) << write;
    }
}

// ---- The service and its caches ----

TEST(NetworkCameraMeasurements, PropertiesExistOnceAMeasurementWasListedOrAddedAndOutliveItsRemoval) {
    MeasurementCamera device;
    device.activate("spot", 1);
    auto& measurements = device.measurements();
    // The slot is active on the camera, but the service has not yet met it through a list or an
    // add. The lookup itself asks no camera and throws.
    EXPECT_THROW(measurements.position(MeasurementSpot{1}), std::out_of_range);
    ASSERT_EQ(measurements.spots().getSync().value().size(), 1u);
    // The address is kept to compare identity: callers may hold such references, so neither a
    // removal nor a later add may replace the object behind them.
    auto* const position = &measurements.position(MeasurementSpot{1});
    EXPECT_EQ(position->getSync().value(), (quarn::Point{0, 0}));

    ASSERT_FALSE(measurements.remove().executeSync(AnyShape(MeasurementSpot{1})));
    EXPECT_EQ(&measurements.position(MeasurementSpot{1}), position);
    ASSERT_FALSE(measurements.removeAll().executeSync());
    EXPECT_EQ(&measurements.position(MeasurementSpot{1}), position);
    // The slot is free again: the next add takes it and keeps the bundle.
    ASSERT_EQ(measurements.addSpot().executeSync(quarn::Point{3, 3}).value().id, 1);
    EXPECT_EQ(&measurements.position(MeasurementSpot{1}), position);

    // Add, remove and add again of spot 3 leaves one bundle, the first.
    ASSERT_EQ(measurements.addSpot().executeSync(quarn::Point{4, 4}).value().id, 2);
    // Slots 1 and 2 are occupied by now, so this add lands in 3. Once 3 is removed it is the first
    // free slot again, and the add after that returns to it.
    ASSERT_EQ(measurements.addSpot().executeSync(quarn::Point{5, 5}).value().id, 3);
    auto const* const value = &measurements.value(MeasurementSpot{3});
    ASSERT_FALSE(measurements.remove().executeSync(AnyShape(MeasurementSpot{3})));
    ASSERT_EQ(measurements.addSpot().executeSync(quarn::Point{6, 6}).value().id, 3);
    EXPECT_EQ(&measurements.value(MeasurementSpot{3}), value);
    EXPECT_EQ(measurements.position(MeasurementSpot{3}).getSync().value(), (quarn::Point{6, 6}));

    // Removing leaves the geometry; removing a slot the camera lacks reports the camera's code.
    EXPECT_EQ(measurements.remove().executeSync(AnyShape(MarkerShape(MeasurementCircle{1}))),
              std::errc::operation_not_supported);
    ASSERT_FALSE(measurements.addRectangle().executeSync(quarn::Rectangle{1, 2, 3, 4}).error());
    auto& shape = measurements.shape(MeasurementRectangle{1});
    EXPECT_EQ(&measurements.shape(MeasurementRectangle{1}), &shape);
    ASSERT_FALSE(measurements.remove().executeSync(AnyShape(MarkerShape(MeasurementRectangle{1}))));
    // The reference taken before the removal still works, and the values are those of the add,
    // since a removal only clears the active flag.
    EXPECT_EQ(shape.getSync().value(), (quarn::Rectangle{1, 2, 3, 4}));
}

TEST(NetworkCameraMeasurements, SelectorsAreTestedBeforeTheHandleIsLookedUp) {
    MeasurementCamera device;
    auto& measurements = device.measurements();
    MarkerShape const unknown(MeasurementRectangle{4});
    // Box 4 is unknown to the service, so both arguments of the lookup are wrong and the exception
    // shows which is tested first. std::out_of_range is a logic_error, not a runtime_error: if the
    // handle were looked up first, the exception would escape this helper and fail the test.
    auto const runtimeErrorText = [](auto&& lookup) -> std::string {
        try {
            lookup();
        } catch (std::runtime_error const& error) {
            return error.what();
        }
        return "no runtime error";
    };
    EXPECT_EQ(runtimeErrorText([&] { measurements.position(unknown, static_cast<MarkerType>(2)); }),
              "Incorrect MarkerType when calling position()");
    EXPECT_EQ(runtimeErrorText([&] {
                  measurements.value(MarkerShape(MeasurementCircle{1}), static_cast<MeasurementValueType>(3));
              }),
              "Incorrect MeasurementValueType when calling value()");
    // A handle the cache lacks: the map lookup failure with its text, from every lookup slot.
    auto const outOfRangeText = [](auto&& lookup) -> std::string {
        try {
            lookup();
        } catch (std::out_of_range const& error) {
            return error.what();
        }
        return "no out_of_range";
    };
    // The text is compared literally, including the two blanks after the colon, so any change to
    // the wording of the lookup failure shows up here.
    std::string const notFound = "map::at:  key not found";
    EXPECT_EQ(outOfRangeText([&] { measurements.position(MeasurementSpot{1}); }), notFound);
    EXPECT_EQ(outOfRangeText([&] { measurements.value(MeasurementSpot{1}); }), notFound);
    EXPECT_EQ(outOfRangeText([&] { measurements.shape(MeasurementRectangle{4}); }), notFound);
    EXPECT_EQ(outOfRangeText([&] { measurements.shape(MeasurementCircle{1}); }), notFound);
    EXPECT_EQ(outOfRangeText([&] { measurements.shape(MeasurementLine{1}); }), notFound);
    EXPECT_EQ(outOfRangeText([&] { measurements.position(unknown, MarkerType::coldSpot); }), notFound);
    EXPECT_EQ(outOfRangeText([&] { measurements.value(unknown, MeasurementValueType::average); }), notFound);
    EXPECT_EQ(outOfRangeText([&] { measurements.markersActive(MarkerShape(MeasurementLine{1})); }), notFound);
}

TEST(NetworkCameraMeasurements, BodiesReportBadSelectorsAsInternalErrorsAndDropErrorsWithoutACallback) {
    MeasurementCamera device;
    // A property built with a value type outside the enumeration reads nothing.
    quarn::live::remote::ResTreePropertyMeasurementThermalValue badValue(
        MarkerShape(MeasurementRectangle{1}), static_cast<MeasurementValueType>(3), device.remote());
    // Building the property directly goes around the service's selector check. The property then
    // has to deal with the bad selector itself, and it answers with an error code where the
    // service would throw.
    EXPECT_EQ(badValue.getSync().error(), measurementCameraCode(quarn::live::errc::internalError));
    quarn::live::remote::ResTreePropertyMeasurementPosition badMarker(MarkerShape(MeasurementRectangle{1}),
                                                                      static_cast<MarkerType>(2), device.remote());
    EXPECT_EQ(badMarker.getSync().error(), measurementCameraCode(quarn::live::errc::internalError));

    // A failing read with an empty error callback calls nothing.
    quarn::live::remote::ResTreePropertySpotValue missing(9, device.remote());
    std::atomic<bool> called{false};
    // Spot 9 does not exist, so the read fails and there is nobody to tell. Calling an empty
    // std::function would throw, so the callback has to be tested before use. The wait lets the
    // read finish while the captured flag is still alive.
    missing.get([&](ThermalValue) { called = true; }, nullptr);
    device.remote().calls().waitUntilIdle();
    EXPECT_FALSE(called);
}

// A callback that throws is answered with the camera's internal error, whatever the exception:
// out-of-range and invalid-argument exceptions are no argument errors of the caller here.
TEST(NetworkCameraMeasurements, CallbacksThatThrowAreAnsweredWithTheInternalError) {
    MeasurementCamera device;
    std::promise<std::error_code> added;
    // The add itself succeeds on the camera; only the caller's callback throws. The spot stays
    // known to the service, which the position() lookup further down depends on.
    device.measurements().addSpot().execute([](MeasurementSpot) { throw std::out_of_range("added"); },
                                            [&](std::error_code code) { added.set_value(code); },
                                            quarn::Point{1, 2});
    auto addAnswer = added.get_future();
    // The bounded wait turns an answer that never comes into a test failure instead of a blocked
    // test run. Taking the future after the call is fine, since the promise keeps a result that
    // was set earlier.
    ASSERT_EQ(addAnswer.wait_for(std::chrono::seconds(60)), std::future_status::ready);  // hang guard
    EXPECT_EQ(addAnswer.get(), measurementCameraCode(quarn::live::errc::internalError));

    std::promise<std::error_code> read;
    device.measurements().position(MeasurementSpot{1}).get(
        [](quarn::Point) { throw std::invalid_argument("read"); }, [&](std::error_code code) { read.set_value(code); });
    auto readAnswer = read.get_future();
    ASSERT_EQ(readAnswer.wait_for(std::chrono::seconds(60)), std::future_status::ready);  // hang guard
    EXPECT_EQ(readAnswer.get(), measurementCameraCode(quarn::live::errc::internalError));
    device.remote().calls().waitUntilIdle();
}

// An error callback that throws hears once more, of its own exception: a std::system_error
// keeps its code, anything else is the internal error. What it throws then is dropped.
TEST(NetworkCameraMeasurements, AnErrorCallbackThatThrowsHearsItsOwnExceptionOnce) {
    struct Case {
        char const* name;
        bool systemError;
        std::error_condition first;  // the tree's own code for a missing resource only matches
        std::error_code second;
    };
    std::error_code const io = make_error_code(std::errc::io_error);
    std::error_condition const missing = std::errc::operation_not_supported;
    const Case cases[] = {
        {"full kind", false,
         measurementCameraCode(quarn::live::errc::measurementLimitReached).default_error_condition(),
         measurementCameraCode(quarn::live::errc::internalError)},
        {"failed write", true, missing, io},
        {"missing slot removed", false, missing, measurementCameraCode(quarn::live::errc::internalError)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        MeasurementCamera device(measurementResourcesWithout({measurementSlot("spot", 1, "y")}));
        std::mutex lock;
        std::vector<std::error_code> heard;
        // The callback may run on another thread, hence the lock around the list. It throws on
        // each call, the second included, so a third entry would mean that the second exception
        // had been reported as well.
        auto const onError = [&, c](std::error_code code) {
            std::lock_guard<std::mutex> held(lock);
            heard.push_back(code);
            if (c.systemError) throw std::system_error(io);
            throw std::runtime_error("error callback");
        };
        // The camera lacks "y" of spot 1 in all three cases, but it matters only for "failed
        // write". Here the three spot slots are occupied, so the add ends before it writes any
        // geometry.
        if (std::string(c.name) == "full kind") {
            for (int id = 1; id <= 3; ++id) device.activate("spot", id);
        }
        if (std::string(c.name) == "missing slot removed") {
            // Spot 7 lies beyond the three existing slots, so clearing its active flag is what
            // fails.
            device.measurements().remove().execute([] {}, onError, AnyShape(MeasurementSpot{7}));
        } else {
            device.measurements().addSpot().execute([](MeasurementSpot) {}, onError, quarn::Point{7, 9});
        }
        // The wait must come before the lock is taken: a callback still running needs the same
        // mutex, and waiting for it while holding the lock would never end.
        device.remote().calls().waitUntilIdle();
        std::lock_guard<std::mutex> held(lock);
        ASSERT_EQ(heard.size(), 2u);
        EXPECT_TRUE(heard[0] == c.first) << heard[0].message();
        EXPECT_EQ(heard[1], c.second);
    }
}

// ---- Concurrency ----

TEST(NetworkCameraMeasurements, AddsOfOneKindStartedTogetherTakeDistinctSlots) {
    MeasurementCamera device;
    auto& add = device.measurements().addRectangle();
    std::vector<std::future<quarn::Result<MeasurementRectangle>>> started;
    // Each box gets its own corner (0,0) to (7,7), so a slot can be traced back to the add that
    // wrote it.
    for (int i = 0; i < 8; ++i) started.push_back(add.execute(quarn::Rectangle{i, i, 10, 10}));
    std::set<int> slots;
    for (auto& answer : started) {
        auto const added = answer.get();
        ASSERT_FALSE(added.error());
        // A set drops duplicates: if two adds had taken the same slot, fewer than eight ids would
        // remain. Which add gets which slot is not fixed, so only the set as a whole is compared.
        slots.insert(added.value().id);
    }
    EXPECT_EQ(slots, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(add.executeSync(quarn::Rectangle{0, 0, 1, 1}).error(),
              measurementCameraCode(quarn::live::errc::measurementLimitReached));
    // Each slot kept the geometry of the add that took it.
    auto& measurements = device.measurements();
    std::set<int> corners;
    // If two adds had mixed their writes in one slot, a corner would be missing from the set or
    // appear twice. Comparing x is enough to tell the adds apart.
    for (int id = 1; id <= 8; ++id) corners.insert(measurements.shape(MeasurementRectangle{id}).getSync().value().x);
    EXPECT_EQ(corners, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
