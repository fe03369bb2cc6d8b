// The measurement collection and its shapes over a thermal image's frame, in files made by the
// project's own writers.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/formats/Frame.h"
#include "core/formats/MeasureInfo.h"
#include "core/formats/Measurement.h"
#include "core/image/ThermalImage.h"
#include "core/image/measurements/Measurements.h"
#include "tests/core/image/ImageTestSupport.h"
#include "tests/support/ThrownMessage.h"

namespace quarn::image::measurements {
namespace {

using testing::thrownMessage;
using ValueType = DeltaMemberValueType;
using formats::Frame;
using formats::Measurement;
using formats::MeasureType;

// Shapes are made over the frame's store (a line also over the frame), never over the frame
// alone; rectangles and reference values are taken by value.
static_assert(std::is_constructible_v<MeasurementSpot, int, Measurement&>);
// is_constructible_v also demands an accessible constructor, so these lines fail to compile if one
// becomes private or its parameters change incompatibly.
static_assert(std::is_constructible_v<MeasurementReference, int, Measurement&>);
static_assert(std::is_constructible_v<MeasurementMarker, int, Measurement&, MeasureType>);
static_assert(std::is_constructible_v<MeasurementArea, int, Measurement&, MeasureType>);
static_assert(std::is_constructible_v<MeasurementRectangle, int, Measurement&>);
static_assert(std::is_constructible_v<MeasurementEllipse, int, Measurement&>);
static_assert(std::is_constructible_v<MeasurementCircle, int, Measurement&>);
static_assert(std::is_constructible_v<MeasurementLine, int, Measurement&, Frame&>);
// The negative checks keep a frame from being accepted where a store is expected, for instance
// through an added overload or an implicit conversion.
static_assert(!std::is_constructible_v<MeasurementSpot, int, Frame&>);
static_assert(!std::is_constructible_v<MeasurementLine, int, Frame&>);
// Comparing the exact member pointer type is stricter than a call: setValue(value) would still
// compile if the parameter became a const reference, but this line would not.
static_assert(std::is_same_v<decltype(&MeasurementReference::setValue), void (MeasurementReference::*)(ThermalValue)>);
// addRectangle is overloaded, so its address needs the cast to choose one. The cast only compiles
// if an overload with exactly these parameters and this return type exists.
static_assert(std::is_same_v<decltype(static_cast<MeasurementRectangle& (Measurements::*)(Rectangle, bool, bool)>(
                                 &Measurements::addRectangle)),
                             MeasurementRectangle& (Measurements::*)(Rectangle, bool, bool)>);
static_assert(std::is_same_v<decltype(static_cast<MeasurementEllipse& (Measurements::*)(Rectangle, bool, bool)>(
                                 &Measurements::addEllipse)),
                             MeasurementEllipse& (Measurements::*)(Rectangle, bool, bool)>);
// Without a cast the name must denote a single function. Adding an overload of createRectangle
// makes this line ambiguous, and it would then need the cast used for createEllipse.
static_assert(std::is_same_v<decltype(&Measurements::createRectangle),
                             std::unique_ptr<MeasurementRectangle> (Measurements::*)(Rectangle, bool, bool)>);
static_assert(std::is_same_v<
              decltype(static_cast<std::unique_ptr<MeasurementEllipse> (Measurements::*)(Rectangle, bool, bool)>(
                  &Measurements::createEllipse)),
              std::unique_ptr<MeasurementEllipse> (Measurements::*)(Rectangle, bool, bool)>);

// Two spots, a rectangle, a circle, a line and a delta between the second spot and the line.
void placeTools(Measurements& tools) {
    tools.addSpot(3, 4);
    // The reference is used for the delta after three more shapes have been added, so the
    // collection must keep its shapes at fixed addresses while it grows.
    MeasurementSpot& spot = tools.addSpot(Point{20, 10});
    tools.addRectangle(Rectangle{2, 2, 10, 8}, true, true);
    tools.addCircle(16, 12, 4, false, true);
    MeasurementLine& line = tools.addLine(1, 20, 30, 20, false, true);
    // The first member is the second spot, not the first, so a delta that merely took the first
    // listed spot would be noticed after loading.
    tools.addDelta(spot, ValueType::value, line, ValueType::max);
}

TEST(Measurements, AFileOfEitherKindListsItsToolsInOrderWithTheDeltaOverTheListedShapes) {
    ThermalImage image = imagetest::rampImage(32, 24);
    placeTools(*image.getMeasurements());
    testing::ScratchDirectory folder;
    for (FileFormat format : {FileFormat::fff, FileFormat::jpeg}) {
        SCOPED_TRACE(static_cast<int>(format));
        ThermalImage reloaded;
        // The tools are read from a fresh image in each round, so the shapes and the delta's
        // members must all be rebuilt from the file.
        imagetest::openInto(reloaded, imagetest::saved(image, format), folder / "tools.img");
        Measurements& tools = *reloaded.getMeasurements();
        auto const spots = tools.getAllSpots();
        ASSERT_EQ(spots.size(), 2u);
        EXPECT_EQ(spots[0]->getPosition(), (Point{3, 4}));
        EXPECT_EQ(spots[1]->getPosition(), (Point{20, 10}));
        ASSERT_EQ(tools.getAllRectangles().size(), 1u);
        EXPECT_EQ(tools.getAllRectangles()[0]->getPosition(), (Point{2, 2}));
        // The circle's record is listed as an ellipse and as a circle.
        ASSERT_EQ(tools.getAllCircles().size(), 1u);
        ASSERT_EQ(tools.getAllEllipses().size(), 1u);
        EXPECT_EQ(tools.getAllCircles()[0]->getRadius(), 4);
        auto const lines = tools.getAllLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]->getEndPosition(), (Point{30, 20}));
        auto const deltas = tools.getAllDeltas();
        ASSERT_EQ(deltas.size(), 1u);
        // Compares addresses, not contents: the loaded delta must resolve to the very objects the
        // collection lists and not to copies of them.
        EXPECT_EQ(&deltas[0]->getMember1(), spots[1]);
        EXPECT_EQ(&deltas[0]->getMember2(), lines[0]);
        EXPECT_EQ(deltas[0]->getMember2ValueType(), ValueType::max);
        // The delta is the first member minus the second, each taken by its own value type: the
        // spot's value minus the line's maximum.
        EXPECT_NEAR(deltas[0]->getDeltaValue().value,
                    spots[1]->getValue().value - lines[0]->getMaxValue().value, 1e-3);

        // Removing one twin removes both from the list; loading again lists what the store holds.
        EXPECT_TRUE(tools.removeEllipse(tools.getAllEllipses()[0]->getId()));
        // The ellipse's id was used for the removal, yet the circle is gone from its list too,
        // since both stand for one record.
        EXPECT_TRUE(tools.getAllCircles().empty());
        EXPECT_TRUE(tools.getAllEllipses().empty());
        // Rebuilds the list from the store. A record that had only been dropped from the list
        // would turn up again here, so the empty result shows that the store lost it as well.
        tools.loadFromImage();
        EXPECT_TRUE(tools.getAllCircles().empty());
        EXPECT_EQ(tools.getAllSpots().size(), 2u);
    }
}

TEST(Measurements, AddMoveAndRemoveKeepTheListAndTheStoreAlike) {
    // At 320 pixels wide, the last column is 319, which does not fit in one byte, so a coordinate
    // cut to 8 bits would show in the horizontal line's end position.
    ThermalImage image = imagetest::rampImage(320, 24);
    Measurements& tools = *image.getMeasurements();
    MeasurementSpot& first = tools.addSpot(1, 1);
    MeasurementEllipse& ellipse = tools.addEllipse(10, 10, 3, false, false);
    // Filled in by the case that adds a delta between two spots and read by the one after it, so
    // it is null until that case has run.
    MeasurementDelta* delta = nullptr;
    struct Case {
        char const* name;
        std::function<void()> call;
        std::string error;  // empty: accepted
    };
    // The cases share one collection and depend on their order: the spot added above and the seven
    // more make eight, which is what makes the next one the ninth. Reordering them or running one
    // alone changes the results.
    std::vector<Case> const cases = {
        {"a horizontal line across 320 pixels",
         [&] {
             // The line reference stays valid while the line is moved by its id. Turned vertical
             // at column 5, it ends at row 23, the last of the image's 24 rows.
             MeasurementLine& line = tools.addHorizontalLine(10, false, false);
             EXPECT_EQ(line.getStartPosition(), (Point{0, 10}));
             EXPECT_EQ(line.getEndPosition(), (Point{319, 10}));
             EXPECT_NE(tools.moveVerticalLine(line.getId(), 5), nullptr);
             EXPECT_EQ(line.getEndPosition(), (Point{5, 23}));
         },
         ""},
        {"seven more spots", [&] { for (int i = 0; i < 7; ++i) tools.addSpot(2 + i, 3); }, ""},
        {"a ninth spot", [&] { tools.addSpot(9, 9); }, "Spot limit 8 exceeded"},
        {"a spot left of the image", [&] { tools.moveSpot(first.getId(), -1, 0); },
         "Unable to move spot, position must be above (0, 0)"},
        {"an ellipse of four integers", [&] { tools.addEllipse(1, 1, 4, 4, false, false); }, "Ellipse not implemented"},
        {"a delta between two spots",
         [&] { delta = &tools.addDelta(first, ValueType::value, *tools.getAllSpots()[1], ValueType::value); }, ""},
        {"a delta with a delta member", [&] { tools.addDelta(*delta, ValueType::value, first, ValueType::value); },
         "Delta measurement cannot be a member in another delta measurement."},
        {"a delta with an ellipse member", [&] { tools.addDelta(ellipse, ValueType::max, first, ValueType::value); },
         "Provided shape is not known/supported."},
        {"a rectangle moved by a circle's id", [&] { EXPECT_EQ(tools.moveRectangle(ellipse.getId(), 0, 0, 2, 2), nullptr); },
         ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error.empty()) {
            c.call();
        } else {
            // Counted before the call so that a refusal can be shown to leave the list as it was.
            // Lines and rectangles are not part of the sum.
            std::size_t const listed = tools.getAllSpots().size() + tools.getAllEllipses().size() + tools.getAllDeltas().size();
            try {
                c.call();
                // Reached only if the call returns normally. It records the failure without
                // leaving the loop, so the count check and the remaining cases still run.
                ADD_FAILURE() << "no exception";
            } catch (std::exception const& error) {
                // The handler takes any std::exception and compares only the text, so this table
                // does not pin down which exception type each refusal uses.
                EXPECT_EQ(std::string(error.what()), c.error);
            }
            EXPECT_EQ(tools.getAllSpots().size() + tools.getAllEllipses().size() + tools.getAllDeltas().size(), listed);
        }
    }
    EXPECT_EQ(tools.getAllSpots().size(), 8u);
    // Moving a rectangle by a circle's id returned null, and it must not have created a rectangle
    // either.
    EXPECT_EQ(tools.getAllRectangles().size(), 0u);
    // The id is copied because removeSpot destroys the object, after which first must no longer be
    // read. The second removal reports false instead of throwing.
    std::int32_t const firstId = first.getId();
    EXPECT_TRUE(tools.removeSpot(firstId));
    EXPECT_FALSE(tools.removeSpot(firstId));
}

TEST(Measurements, ADeltaNeverReadsARemovedMemberEvenWhenANewSpotTakesItsId) {
    ThermalImage image = imagetest::rampImage(32, 24);
    Measurements& tools = *image.getMeasurements();
    MeasurementSpot& spot = tools.addSpot(5, 5);
    MeasurementLine& line = tools.addLine(0, 2, 20, 2, false, true);
    MeasurementDelta& delta = tools.addDelta(spot, ValueType::value, line, ValueType::max);
    // Taken before the removal for the checks further down, since spot refers to a destroyed
    // object from the next line on.
    std::int32_t const spotId = spot.getId();
    ASSERT_TRUE(tools.removeSpot(spotId));
    // Each accessor checks its member when called and puts its own prefix before the same reason,
    // so a caller can tell which read failed.
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { delta.getDeltaValue(); }),
              "Error reading delta value. First of the delta members is deleted (not active).");
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { delta.getMember1(); }),
              "Error reading delta member1. First of the delta members is deleted (not active).");
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { delta.getMember1ValueType(); }),
              "Error reading delta member1 value type. First of the delta members is deleted (not active).");
    // Removing one member does not affect the other, which still resolves to the listed line.
    EXPECT_EQ(&delta.getMember2(), &line);

    // A new spot takes the id: the delta names the listed spot, never the destroyed one.
    MeasurementSpot& successor = tools.addSpot(7, 8);
    // The rest of the test depends on the store handing out the freed id again, hence an ASSERT.
    // With a new id the delta would still report its first member as deleted.
    ASSERT_EQ(successor.getId(), spotId);
    // The delta keeps kind and id, not a pointer, and resolves them on each read. That is why it
    // now names the new spot without having been changed.
    EXPECT_EQ(&delta.getMember1(), &successor);
    EXPECT_NO_THROW(delta.getDeltaValue());

    // Changing the second member keeps the first as stored; a refused change keeps both.
    MeasurementRectangle& box = tools.addRectangle(1, 1, 4, 4, true, true);
    delta.setMember2(box, ValueType::min);
    EXPECT_EQ(&delta.getMember1(), &successor);
    EXPECT_EQ(&delta.getMember2(), &box);
    EXPECT_EQ(delta.getMember2ValueType(), ValueType::min);
    // A delta cannot be a member of a delta, itself included. The check comes before the write, as
    // the second member still being the box shows.
    EXPECT_THROW(delta.setMember2(delta, ValueType::min), std::invalid_argument);
    EXPECT_EQ(&delta.getMember2(), &box);

    // A removed reference reads as a wrong record; a removed delta too. The collection destroys
    // its own objects on removal, so the reads go through handles made over the same records.
    Measurement& store = *image.getFrame().getMeasurement();
    MeasurementReference const& reference = tools.addReference(ThermalValue(300.0, TemperatureUnit::kelvin));
    // A second handle with the same id over the same store. The collection does not own it, so it
    // outlives the removal of the listed object.
    MeasurementReference const keptReference(reference.getId(), store);
    // The arguments repeat what the listed delta holds at this point, the spot by its id and the
    // box with its minimum, so both handles describe the same record.
    MeasurementDelta const keptDelta(delta.getId(), store, tools, MeasureType::spot, spotId, ValueType::value,
                                     MeasureType::rectangle, box.getId(), ValueType::min);
    EXPECT_NEAR(keptReference.getValue().value, 300.0, 1e-9);
    EXPECT_NO_THROW(keptDelta.getDeltaValue());
    // From here on reference is destroyed, so the id comes from the kept handle. The same goes for
    // delta after the next line.
    ASSERT_TRUE(tools.removeReference(keptReference.getId()));
    ASSERT_TRUE(tools.removeDelta(keptDelta.getId()));
    EXPECT_EQ(tools.findReference(keptReference.getId()), nullptr);
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { keptReference.getValue(); }), "Bad variant access");
    // The lost record of the delta itself gives a different error from a lost member, which is
    // reported as deleted.
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { keptDelta.getDeltaValue(); }), "Bad variant access");
}

TEST(Measurements, ADeltaOverLiveMembersTheCollectionDoesNotListReadsItsValue) {
    ThermalImage image = imagetest::rampImage(32, 24);
    Measurements& tools = *image.getMeasurements();
    // The create functions give the record to the store but leave the object to the caller and out
    // of the collection's list. The owning pointers keep both members alive for the whole test.
    std::unique_ptr<MeasurementSpot> const spot = tools.createSpot(Point{5, 5});
    std::unique_ptr<MeasurementLine> const line = tools.createLine(0, 2, 20, 2, false, true);
    MeasurementDelta& delta = tools.addDelta(*spot, ValueType::value, *line, ValueType::max);
    // The value can be read because the members' records are in the store; being listed is not
    // required for that. Only handing out the member object needs the list.
    EXPECT_NEAR(delta.getDeltaValue().value, spot->getValue().value - line->getMaxValue().value, 1e-3);
    EXPECT_EQ(delta.getMember1ValueType(), ValueType::value);
    EXPECT_EQ(delta.getMember2ValueType(), ValueType::max);
    // The delta cannot tell whether an object it does not list still lives, so it hands out none.
    EXPECT_EQ(thrownMessage<std::runtime_error>([&] { delta.getMember1(); }),
              "Error reading delta member1. First of the delta members is not listed in the collection.");
}

TEST(Measurements, ShapesReadTheirRecords) {
    ThermalImage image = imagetest::rampImage(32, 24);
    Measurements& tools = *image.getMeasurements();
    // Covers columns 10 to 17 and rows 8 to 13, so the hot pixel at (16, 12) lies inside and beats
    // the corner where the ramp is highest. The minimum is the upper left corner, (10, 8).
    MeasurementRectangle& box = tools.addRectangle(10, 8, 8, 6, true, true);
    // The ramp rises to the right and down; the hot pixel of the ramp image sits at (16, 12).
    EXPECT_EQ(box.getMaxMarkerPosition(), (Point{16, 12}));
    EXPECT_EQ(box.getMinMarkerPosition(), (Point{10, 8}));
    EXPECT_EQ(MeasurementDelta::readTypeFromShape(tools.addReference(ThermalValue(290.0, TemperatureUnit::kelvin))),
              formats::MeasureType::reference);
    MeasurementEllipse& ellipse = tools.addEllipse(5, 5, 2, false, false);
    // An ellipse shape has no kind that a delta can be given, so the type lookup itself refuses
    // it. This is the same message that adding a delta with an ellipse member produces.
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { MeasurementDelta::readTypeFromShape(ellipse); }),
              "Provided shape is not known/supported.");
    // A line has no area: the result is marked invalid and holds zero instead of throwing, so
    // callers must look at valid before using the numbers.
    AreaDimensions const none = tools.addLine(0, 0, 5, 5, false, false).getAreaDimensions();
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.area, 0.0);
    // 32 characters are the longest label accepted; the 33 below are refused.
    box.setLabel(std::string(32, 'a'));
    EXPECT_EQ(box.getLabel(), std::string(32, 'a'));
    EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { box.setLabel(std::string(33, 'a')); }), "label too long");
    std::int32_t const id = box.getId();
    // Another handle over the box's record. After the removal box itself must not be touched,
    // while this one can still be asked and reports the missing record.
    MeasurementRectangle copy(id, *image.getFrame().getMeasurement());
    ASSERT_TRUE(tools.removeRectangle(id));
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { copy.getPosition(); }), "Bad variant access");
}

TEST(Measurements, AFrameWithoutPixelsRefusesWholeImageLinesBeforeTheStore) {
    ThermalImage image = imagetest::rampImage(16, 12);
    imagetest::FrameWithout frame(image.getFrame(), &imagetest::FrameWithout::Missing::pixels);
    Measurements tools(frame);
    // A line with both ends given needs no image size, so it can be added without pixels. It then
    // serves as the target for the moves that must fail.
    MeasurementLine& line = tools.addLine(0, 1, 5, 1, false, false);
    // Each of these calls needs the width or height of the image to find the line's end, so
    // adding, moving by id and changing the line directly must all fail alike.
    for (auto const& call : std::vector<std::function<void()>>{
             [&] { tools.addHorizontalLine(2, false, false); }, [&] { tools.addVerticalLine(2, false, false); },
             [&] { tools.moveHorizontalLine(line.getId(), 3); }, [&] { tools.moveVerticalLine(line.getId(), 3); },
             [&] { line.setHorizontalLine(4); }, [&] { line.setVerticalLine(4); }}) {
        EXPECT_EQ(thrownMessage<std::logic_error>(call), "Invalid Image, no pixel data");
    }
    EXPECT_EQ(tools.getAllLines().size(), 1u);
    // The line was added through the other collection, and the image's own collection does not
    // list it.
    EXPECT_EQ(image.getMeasurements()->findLine(line.getId()), nullptr);
    // The end is still the one given at the start, so none of the four refused moves changed the
    // line.
    EXPECT_EQ(line.getEndPosition(), (Point{5, 1}));

    imagetest::FrameWithout noStore(image.getFrame(), &imagetest::FrameWithout::Missing::measurements);
    EXPECT_EQ(thrownMessage<std::logic_error>([&] { Measurements missing(noStore); }), "Measurements are missing");
    // As with the isotherms, create() answers a missing store with null where the constructor
    // throws.
    EXPECT_EQ(Measurements::create(noStore), nullptr);
}

TEST(Measurements, DeltaMembersResolveByKindAndIdAndRefuseKindsThatNameNoShape) {
    ThermalImage image = imagetest::rampImage(32, 24);
    Measurements& tools = *image.getMeasurements();
    MeasurementSpot& spot = tools.addSpot(5, 5);
    MeasurementCircle& circle = tools.addCircle(12, 12, 3, false, false);
    MeasurementLine& line = tools.addLine(0, 2, 20, 2, false, true);
    MeasurementReference& reference = tools.addReference(ThermalValue(300.0, TemperatureUnit::kelvin));
    MeasurementDelta& delta = tools.addDelta(spot, ValueType::value, line, ValueType::max);
    using formats::MeasureType;
    // Takes the kind as a plain number so that codes naming no shape can be passed too. The
    // structure is filled with the id first, although the lambda takes the code first.
    auto const member = [](std::int32_t code, std::int32_t id) {
        return formats::DeltaMeasureInfo{id, static_cast<MeasureType>(code), ValueType::value};
    };
    // active is the answer expected from the store, listed the object expected from the
    // collection. A null there means that the collection lists no such shape, even if the store
    // has the record.
    struct Case {
        std::int32_t code;
        std::int32_t id;
        bool active;
        MeasurementShape const* listed;
    };
    // The store keeps ellipses and circles in one pool: the circle's record answers both kinds,
    // and the collection lists it only as the circle it was added as.
    std::vector<Case> const cases = {
        {1, spot.getId(), true, &spot},           {1, spot.getId() + 1, false, nullptr},
        {2, 1, false, nullptr},                   {3, circle.getId(), true, nullptr},
        {4, circle.getId(), true, &circle},       {5, line.getId(), true, &line},
        {8, reference.getId(), true, &reference}, {9, delta.getId(), true, &delta},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.code << " id " << c.id);
        EXPECT_EQ(delta.checkShapeActive(member(c.code, c.id)), c.active);
        // Looks in the collection's list where the line above asks the store. For the circle's id
        // under kind 3 the two answers differ: active, but with no listed object.
        EXPECT_EQ(tools.readShapeFromInfoMeasure(member(c.code, c.id)), c.listed);
    }
    // These codes are refused with an exception, and the two functions word it differently. A
    // known kind with an unused id is no error; it answers false or null.
    for (std::int32_t const code : {0, 6, 7, 10}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { delta.checkShapeActive(member(code, 1)); }),
                  "Invalid DeltaMeasureInfo.memberShapeType.");
        EXPECT_EQ(thrownMessage<std::invalid_argument>([&] { tools.readShapeFromInfoMeasure(member(code, 1)); }),
                  "Provided shape is not known.");
    }
    // From here on spot refers to a destroyed object, so the checks below give the id as a number.
    ASSERT_TRUE(tools.removeSpot(spot.getId()));
    EXPECT_FALSE(delta.checkShapeActive(member(1, 1)));
    EXPECT_EQ(tools.readShapeFromInfoMeasure(member(1, 1)), nullptr);
}

}  // namespace
}  // namespace quarn::image::measurements
