/*
 * Exercises EmulatedMeasurements through its commands and properties, with expected numbers worked
 * out by hand. An add command returns a handle carrying an id, and that handle is then the key for
 * looking up the shape, its simulated temperature and its marker positions, until a remove command
 * frees the id. Each test builds its own EmulatedMeasurements, so ids start at 1 and the limit of
 * eight per kind applies afresh. Temperatures and markers are pure functions of the geometry,
 * which is why one set of numbers can be checked both through stored shapes and through the static
 * simulators.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/live/Errors.h"
#include "core/live/emulated/EmulatedMeasurements.h"

namespace quarn::live {
namespace {

using remote::MarkerShape;
using remote::MarkerType;
using remote::MeasurementCircle;
using remote::MeasurementLine;
using remote::MeasurementRectangle;
using remote::MeasurementSpot;
using remote::MeasurementValueType;

// Keeps the order of the list it is given, so comparing the result with a literal vector checks
// the sorting as well as the membership.
std::vector<std::int32_t> rectangleIdsOf(std::vector<MeasurementRectangle> const& shapes) {
    std::vector<std::int32_t> ids;
    for (auto const& shape : shapes) ids.push_back(shape.id);
    return ids;
}

// Reads the property once and checks that single reading. The comparison allows for a few units of
// floating-point rounding, which products such as 0.75 * 10.7 = 8.025 need. A state of 1 is part
// of what the emulator promises for its readings, so a right number with another state still
// fails.
void expectCelsius(remote::Property<image::ThermalValue> const& property, double expected) {
    auto const value = property.getSync().value();
    EXPECT_DOUBLE_EQ(value.value, expected);
    EXPECT_EQ(value.unit, image::TemperatureUnit::celsius);
    EXPECT_EQ(value.state, 1);
}

// Marker coordinates are integers and are compared exactly, so a change from truncating to
// rounding shows up here.
void expectPoint(remote::Property<Point> const& property, Point expected) {
    auto const point = property.getSync().value();
    EXPECT_EQ(point.x, expected.x);
    EXPECT_EQ(point.y, expected.y);
}

// Places a spot at each position of the table, reads its temperature and removes it again. The
// last part moves a spot that already exists, which shows that the value is worked out from the
// current position and not frozen when the spot is added.
TEST(EmulatedMeasurementsTest, SpotValuesFollowTheBandsOfTheirPosition) {
    EmulatedMeasurements measurements;
    struct Case {
        Point position;
        double expected;
    };
    // Neighbouring bands differ: (50, 50) reads 20 while (100, 101) reads 30. Negative and extreme
    // coordinates are not rejected; they fall into the outermost bands, so (-5, 700) and (INT_MIN,
    // INT_MAX) both read 110.
    const Case cases[] = {{{50, 50}, 20.0},   {{100, 101}, 30.0},  {{150, 650}, 120.0}, {{600, 601}, 160.0},
                          {{-5, 700}, 110.0}, {{201, 301}, 70.0},  {{401, 501}, 110.0}, {{INT_MIN, INT_MAX}, 110.0}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.position.x) + "," + std::to_string(c.position.y));
        auto const spot = measurements.addSpot().executeSync(c.position).value();
        expectCelsius(measurements.value(spot), c.expected);
        // Frees the id for the next round. The table has eight rows and eight spots is the limit,
        // so without the removal the spot added after the loop would be refused. A false result
        // here means an empty error code, that is, success.
        ASSERT_FALSE(measurements.remove().executeSync(remote::AnyShape(spot)));
    }
    // Moving a spot changes its value from then on.
    auto const spot = measurements.addSpot().executeSync(Point{50, 50}).value();
    // The same handle stays valid across the move; only the geometry behind it changes, taking the
    // value from 20 to 120.
    ASSERT_FALSE(measurements.position(spot).setSync(Point{150, 650}));
    expectCelsius(measurements.value(spot), 120.0);
}

// Adds all shapes first and checks them afterwards, so the rows also show that shapes living side
// by side do not disturb each other's values. With all of them alive at once, no kind may have
// more than eight rows in the table.
TEST(EmulatedMeasurementsTest, ShapeValuesAndMarkersFollowTheirGeometry) {
    EmulatedMeasurements measurements;
    struct Case {
        char const* name;
        MarkerShape shape;
        // The average and minimum are fixed fractions of the maximum for rectangles and circles,
        // 0.75 and 0.5: a maximum of 18 gives 13.5 and 9. Lines use other fractions, which depend
        // on their orientation.
        double average, minimum, maximum;
        // For rectangles and circles the markers are relative to the shape and leave its position
        // out: the 50 by 30 rectangle at (160, 220) has its cold spot at (10, 6).
        Point cold, hot;
    };
    // These three helpers wrap the typed handle from each add command in a MarkerShape, so that
    // one table and one loop can serve all kinds.
    auto const rectangle = [&](Rectangle r) { return MarkerShape(measurements.addRectangle().executeSync(r).value()); };
    auto const circle = [&](Circle c) { return MarkerShape(measurements.addCircle().executeSync(c).value()); };
    auto const line = [&](Line l) { return MarkerShape(measurements.addLine().executeSync(l).value()); };
    // A rectangle's maximum grows by (width + height) / 20: 100 by 60 adds 8 to a base of 10,
    // giving 18. Its markers sit at 0.2 and 0.7 of each side, (20, 12) and (70, 42). A circle adds
    // 2 * radius / 20, so radius 25 adds 2.5 to 20. Its cold spot is at 0.4 and 0.2 of the radius
    // and its hot spot at 1.2 and 1.1, cut towards zero: 27.5 becomes 27. Lines hold a position
    // and an orientation; 0 is horizontal, and 7 follows the same pattern as 1.
    const Case cases[] = {
        {"rectangle", rectangle({0, 0, 100, 60}), 13.5, 9.0, 18.0, {20, 12}, {70, 42}},
        {"rectangle far", rectangle({160, 220, 50, 30}), 40.5, 27.0, 54.0, {10, 6}, {35, 21}},
        {"circle", circle({120, 30, 25}), 16.875, 11.25, 22.5, {10, 5}, {30, 27}},
        {"small circle", circle({0, 0, 7}), 8.025, 5.35, 10.7, {2, 1}, {8, 7}},
        {"horizontal line", line({120, 0}), 10.5, 7.5, 15.0, {20, 120}, {35, 120}},
        {"vertical line", line({120, 1}), 10.5, 4.5, 12.0, {120, 5}, {120, 50}},
        {"line of another orientation", line({300, 7}), 21.0, 9.0, 24.0, {300, 5}, {300, 50}},
        // Geometry near the 32-bit limits: sizes computed without overflow, markers saturated.
        {"huge rectangle", rectangle({INT_MAX, INT_MIN, INT_MAX, INT_MAX}), 0.75 * (35.0 + 2.0 * INT_MAX / 20.0),
         0.5 * (35.0 + 2.0 * INT_MAX / 20.0), 35.0 + 2.0 * INT_MAX / 20.0, {429496729, 429496729},
         {1503238552, 1503238552}},
        {"huge circle", circle({0, 0, INT_MAX}), 0.75 * (10.0 + 2.0 * INT_MAX / 20.0),
         0.5 * (10.0 + 2.0 * INT_MAX / 20.0), 10.0 + 2.0 * INT_MAX / 20.0, {858993458, 429496729}, {INT_MAX, INT_MAX}},
        {"negative circle", circle({0, 0, INT_MIN}), 0.75 * (10.0 + 2.0 * INT_MIN / 20.0),
         0.5 * (10.0 + 2.0 * INT_MIN / 20.0), 10.0 + 2.0 * INT_MIN / 20.0, {-858993459, -429496729}, {INT_MIN, INT_MIN}},
    };
    // The trace adds the row's name to a failure message, since the checks inside the helpers
    // report only the helper's own line.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        expectCelsius(measurements.value(c.shape, MeasurementValueType::average), c.average);
        expectCelsius(measurements.value(c.shape, MeasurementValueType::minimum), c.minimum);
        expectCelsius(measurements.value(c.shape, MeasurementValueType::maximum), c.maximum);
        expectPoint(measurements.position(c.shape, MarkerType::coldSpot), c.cold);
        expectPoint(measurements.position(c.shape, MarkerType::hotSpot), c.hot);
    }
}

// Each kind hands out its own simulator for one value type or marker type, usable without a shape.
TEST(EmulatedMeasurementsTest, EachKindHandsOutTheSimulatorOfOneType) {
    // The simulators run while the table is being built, so a row holds a finished reading rather
    // than a property. No EmulatedMeasurements object is involved, and the expected numbers are
    // those the stored shapes give for the same geometry.
    struct ValueCase {
        char const* name;
        image::ThermalValue value;
        double expected;
    };
    const ValueCase values[] = {
        {"rectangle average",
         LocalMeasurementRectangle::getMarkerValueSimulator(MeasurementValueType::average)(Rectangle{0, 0, 100, 60}), 13.5},
        {"rectangle maximum",
         LocalMeasurementRectangle::getMarkerValueSimulator(MeasurementValueType::maximum)(Rectangle{160, 220, 50, 30}),
         54.0},
        {"circle minimum", LocalMeasurementCircle::getMarkerValueSimulator(MeasurementValueType::minimum)(Circle{120, 30, 25}),
         11.25},
        {"vertical line minimum", LocalMeasurementLine::getMarkerValueSimulator(MeasurementValueType::minimum)(Line{120, 1}),
         4.5},
        {"horizontal line maximum",
         LocalMeasurementLine::getMarkerValueSimulator(MeasurementValueType::maximum)(Line{120, 0}), 15.0},
    };
    for (auto const& c : values) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.value.value, c.expected);
        EXPECT_EQ(c.value.unit, image::TemperatureUnit::celsius);
        EXPECT_EQ(c.value.state, 1);
    }
    // Same idea for markers: asking for a marker type yields a function from geometry to a point.
    struct PositionCase {
        char const* name;
        Point position;
        Point expected;
    };
    const PositionCase positions[] = {
        {"rectangle cold", LocalMeasurementRectangle::getMarkerPositionSimulator(MarkerType::coldSpot)(Rectangle{0, 0, 100, 60}),
         {20, 12}},
        {"circle hot", LocalMeasurementCircle::getMarkerPositionSimulator(MarkerType::hotSpot)(Circle{120, 30, 25}), {30, 27}},
        {"horizontal line cold", LocalMeasurementLine::getMarkerPositionSimulator(MarkerType::coldSpot)(Line{120, 0}),
         {20, 120}},
        {"vertical line hot", LocalMeasurementLine::getMarkerPositionSimulator(MarkerType::hotSpot)(Line{120, 1}), {120, 50}},
    };
    for (auto const& c : positions) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.position.x, c.expected.x);
        EXPECT_EQ(c.position.y, c.expected.y);
    }
}

// Covers the life of an id: handed out from 1 to 8, refused when the kind is full, and given out
// again once removed.
TEST(EmulatedMeasurementsTest, EightPerKindWithRemovedIdsReusedLowestFirst) {
    EmulatedMeasurements measurements;
    // Spots and lines are added in turn and still get equal ids, which shows that each kind keeps
    // its own numbering.
    for (std::int32_t expected = 1; expected <= 8; ++expected) {
        EXPECT_EQ(measurements.addSpot().executeSync(Point{}).value().id, expected);
        EXPECT_EQ(measurements.addLine().executeSync(Line{}).value().id, expected);
    }
    // A full kind answers with an error code in the result and does not throw.
    auto const full = make_error_code(errc::measurementLimitReached);
    EXPECT_EQ(measurements.addSpot().executeSync(Point{}).error(), full);
    EXPECT_EQ(measurements.addLine().executeSync(Line{}).error(), full);
    // The other kinds count on their own.
    EXPECT_EQ(measurements.addRectangle().executeSync(Rectangle{}).value().id, 1);
    EXPECT_EQ(measurements.addCircle().executeSync(Circle{}).value().id, 1);

    // With 3 freed while 1, 2 and 4 to 8 are taken, the next spot must get 3, and the one after
    // that is refused again.
    ASSERT_FALSE(measurements.remove().executeSync(remote::AnyShape(MeasurementSpot{3})));
    EXPECT_EQ(measurements.addSpot().executeSync(Point{}).value().id, 3);
    EXPECT_EQ(measurements.addSpot().executeSync(Point{}).error(), full);

    // A removed shape is gone from its lookups; removing an absent one is no error.
    ASSERT_FALSE(measurements.remove().executeSync(remote::AnyShape(MarkerShape(MeasurementLine{8}))));
    EXPECT_THROW(measurements.shape(MeasurementLine{8}), std::out_of_range);
    EXPECT_FALSE(measurements.remove().executeSync(remote::AnyShape(MarkerShape(MeasurementLine{8}))));
    EXPECT_FALSE(measurements.remove().executeSync(remote::AnyShape(MarkerShape(MeasurementCircle{5}))));
}

// Checks that lists leave out removed ids, that removeAll clears the four kinds, and that
// numbering starts again at 1 afterwards.
TEST(EmulatedMeasurementsTest, ListsInIdOrderAndRemoveAllEmptiesEveryKind) {
    EmulatedMeasurements measurements;
    for (int i = 0; i < 3; ++i) measurements.addRectangle().executeSync(Rectangle{i, i, 10, 10});
    ASSERT_FALSE(measurements.remove().executeSync(remote::AnyShape(MarkerShape(MeasurementRectangle{2}))));
    // Removing the middle one of three leaves 1 and 3; the remaining shapes keep their ids and are
    // not renumbered.
    EXPECT_EQ(rectangleIdsOf(measurements.rectangles().getSync().value()), (std::vector<std::int32_t>{1, 3}));
    measurements.addSpot().executeSync(Point{});
    measurements.addCircle().executeSync(Circle{});
    measurements.addLine().executeSync(Line{});

    ASSERT_FALSE(measurements.removeAll().executeSync());
    EXPECT_TRUE(measurements.spots().getSync().value().empty());
    EXPECT_TRUE(measurements.rectangles().getSync().value().empty());
    EXPECT_TRUE(measurements.circles().getSync().value().empty());
    EXPECT_TRUE(measurements.lines().getSync().value().empty());
    // Id 1 was held by a circle before removeAll, so getting it again shows that the ids were
    // freed too. This circle also makes the list below non-empty, which the nested read relies on.
    EXPECT_EQ(measurements.addCircle().executeSync(Circle{}).value().id, 1);

    EXPECT_EQ(measurements.spots().subscribe([](auto const&) {}), make_error_code(remote::errc::propertyNotSubscribable));
    // A list's callback may call back into the service: no lock is held while it runs.
    bool nested = false;
    // The flag is checked straight after this call, so the callback has to run before get returns.
    // It also captures locals by reference, which fits only a callback that runs that early.
    measurements.circles().get(
        [&](std::vector<MeasurementCircle> const&) { nested = !measurements.circles().getSync().value().empty(); },
        [](std::error_code) {});
    EXPECT_TRUE(nested);
}

// A line may be set to a new position as long as its orientation is unchanged.
TEST(EmulatedMeasurementsTest, LineKeepsItsOrientationButMoves) {
    EmulatedMeasurements measurements;
    auto const line = measurements.addLine().executeSync(Line{120, 0}).value();
    EXPECT_FALSE(measurements.shape(line).setSync(Line{40, 0}));
    EXPECT_EQ(measurements.shape(line).getSync().value(), (Line{40, 0}));
    // A refused set leaves the stored line untouched, as the next read confirms; no part of the
    // new value is taken over.
    EXPECT_EQ(measurements.shape(line).setSync(Line{40, 1}), make_error_code(errc::lineOrientationFixed));
    EXPECT_EQ(measurements.shape(line).getSync().value(), (Line{40, 0}));
    // The marker follows the moved line: for a horizontal line the line's position is the y
    // coordinate, so it becomes 40.
    expectPoint(measurements.position(MarkerShape(line), MarkerType::hotSpot), Point{35, 40});
}

// Separates the ways a call can fail: bad enum values and absent shapes throw, while unsupported
// operations on an existing property return an error code.
TEST(EmulatedMeasurementsTest, RefusesUnknownTypesSetsOfDerivedValuesAndSubscriptions) {
    EmulatedMeasurements measurements;
    auto const rectangle = measurements.addRectangle().executeSync(Rectangle{0, 0, 100, 60}).value();
    // Catches only runtime_error. An out_of_range is a logic_error, so it would pass through and
    // fail the test instead of being taken for the expected exception.
    auto const expectMessage = [](auto&& call, std::string const& expected) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& error) {
            EXPECT_EQ(error.what(), expected);
        }
    };
    for (MarkerShape shape : {MarkerShape(rectangle), MarkerShape(MeasurementCircle{7}), MarkerShape(MeasurementLine{7})}) {
        SCOPED_TRACE(shape.index());
        expectMessage([&] { (void)measurements.position(shape, static_cast<MarkerType>(2)); },
                      "Incorrect MarkerType when calling shapePosition()");
        expectMessage([&] { (void)measurements.value(shape, static_cast<MeasurementValueType>(3)); },
                      "Incorrect MeasurementValueType when calling shapeValue()");
    }
    EXPECT_THROW(measurements.position(MarkerShape(MeasurementCircle{7}), MarkerType::hotSpot), std::out_of_range);
    EXPECT_THROW(measurements.value(MeasurementSpot{1}), std::out_of_range);

    // Held as a reference so that the set and the later read reach the same property of this
    // shape.
    auto& markersActive = measurements.markersActive(MarkerShape(rectangle));
    EXPECT_FALSE(markersActive.getSync().value());
    EXPECT_FALSE(markersActive.setSync(true));
    EXPECT_TRUE(markersActive.getSync().value());
    // Switching the markers on has no influence on the temperature, which stays at 0.75 * 18.
    expectCelsius(measurements.value(MarkerShape(rectangle), MeasurementValueType::average), 13.5);

    auto const notSubscribable = make_error_code(remote::errc::propertyNotSubscribable);
    EXPECT_EQ(measurements.shape(rectangle).subscribe([](Rectangle) {}), notSubscribable);
    auto const spot = measurements.addSpot().executeSync(Point{}).value();
    EXPECT_EQ(measurements.position(spot).subscribe([](Point) {}), notSubscribable);
    EXPECT_EQ(measurements.value(spot).subscribe([](image::ThermalValue) {}), notSubscribable);
    // The cast drops const so that setSync can be called at all; the property must then refuse the
    // set by itself as read-only.
    auto& value = const_cast<remote::Property<image::ThermalValue>&>(measurements.value(spot));
    EXPECT_EQ(value.setSync(image::ThermalValue()), make_error_code(remote::errc::propertyReadOnly));
}

// Eight threads try three adds each, 24 in all, for eight places. Exactly eight must succeed, with
// ids 1 to 8, whichever threads win.
TEST(EmulatedMeasurementsTest, ConcurrentAddsNeverShareAnId) {
    EmulatedMeasurements measurements;
    // One list per thread, so recording an id needs no lock. The lists are read only after the
    // joins.
    std::vector<std::int32_t> ids[8];
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                auto const added = measurements.addSpot().executeSync(Point{t, i});
                // Sixteen of the adds are expected to fail with the limit error, so the id is read
                // only after checking for one.
                if (!added.error()) ids[t].push_back(added.value().id);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // A multiset keeps duplicates; with a plain set, an id given out twice could go unnoticed.
    std::multiset<std::int32_t> all;
    for (auto const& list : ids) all.insert(list.begin(), list.end());
    EXPECT_EQ(all, (std::multiset<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace quarn::live
