// The measurements of the alpha frame: slots, masks, differences, labels, units and refusals.

#include "core/formats/alpha/MeasurementInternal.h"

#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "core/formats/BasicData.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Measurement.h"
#include "core/formats/alpha/Format_Alpha.h"
#include "core/formats/alpha/systemimage.h"
#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMeasureData.h"
#include "tests/core/formats/FormatsTestSupport.h"

namespace quarn::formats::alpha {
namespace {

using ValueType = Measurement::ValueType;

// A frame over a live image of 32 x 24 pixels with a warmer square in the middle.
class MeasurementFixture : public ::testing::Test {
protected:
    // A fatal assertion failure in SetUp makes GoogleTest skip the test body, so no test runs with
    // measure still null. The assertion reads the result of openBuffer as an error, with false
    // meaning success.
    void SetUp() override {
        format = FormatFactory::instance().createDefault();
        frame_ = formatstest::liveFrame(formatstest::kFrameWidth, formatstest::kFrameHeight, 1);
        ASSERT_FALSE(format->openBuffer(formatstest::view(frame_)));
        measure = format->getFrame()->getMeasurement();
    }

    // Goes past the Measurement interface to the older library's function object, so that a test
    // can read raw calculation masks. The active flag is a required out-parameter that is dropped
    // here. The cast is unchecked and relies on the default format being a Format_Alpha.
    CMeasureFunc const* function(MFUNC_TYPE_T kind, unsigned id) const {
        bool active = false;
        return static_cast<Format_Alpha&>(*format).getSysImg().getMeasureData()->GetMFunc(kind, id, active);
    }

    std::unique_ptr<Format> format;
    formatstest::Bytes frame_;
    // Borrowed from the frame of format and not deleted here; it is null until SetUp has opened
    // the buffer.
    Measurement* measure = nullptr;
};

template <typename Exception>
std::string messageOf(std::function<void()> const& call) {
    // Only the named type and types derived from it are caught, so another exception escapes and
    // fails the test: a comparison checks both type and text. With std::logic_error the type says
    // little, since invalid_argument, length_error and out_of_range derive from it, and the text
    // has to decide.
    try {
        call();
    } catch (Exception const& error) {
        return error.what();
    }
    return "no exception";
}

TEST_F(MeasurementFixture, SlotsAreTakenLowestFirstAndEachKindHasEight) {
    // Identifiers start at 1, so the eight spots are 1 to 8 and the ninth request finds no slot.
    for (int id = 1; id <= 8; ++id) EXPECT_EQ(measure->createSpot(id, id), id);
    EXPECT_EQ(messageOf<std::length_error>([&] { measure->createSpot(1, 1); }), "Spot limit 8 exceeded");
    // Frees a slot in the middle: the next spot has to get 3, the only free identifier, rather
    // than a number after 8.
    measure->deleteMeasureItem(MeasureType::spot, 3);
    EXPECT_FALSE(measure->getSpot(3).active);
    EXPECT_EQ(measure->createSpot(5, 5), 3);

    // Circles and ellipses share one pool.
    for (int i = 0; i < 4; ++i) {
        // Four rounds of one circle and one ellipse use 4 + 4 = 8 slots. The next circle is
        // refused with the ellipse text, because the limit belongs to the shared pool.
        measure->createCircle(10, 10, 3, false, false);
        measure->createEllipse(12, 12, 2, false, false);
    }
    EXPECT_EQ(messageOf<std::length_error>([&] { measure->createCircle(10, 10, 3, false, false); }),
              "Ellipse limit 8 exceeded");
    // Asking for circles also counts the four ellipses, hence 8 and not 4.
    EXPECT_EQ(measure->getMeasureItems(MeasureType::circle).size(), 8u);
    // A kind cast from a bare number gives an empty list rather than an exception.
    EXPECT_TRUE(measure->getMeasureItems(static_cast<MeasureType>(6)).empty());
}

TEST_F(MeasurementFixture, AFullKindIsReportedBeforeTheArgumentsOfTheNewItem) {
    int const spot = measure->createSpot(2, 2);
    for (int i = 0; i < 8; ++i) {
        // One spot may serve as both members and in several differences, so a single spot is
        // enough to fill all eight.
        measure->createDelta(MeasureType::spot, spot, ValueType::value, MeasureType::spot, spot, ValueType::value);
        measure->createReference(image::ThermalValue(20.0, image::TemperatureUnit::celsius));
    }
    struct Case {
        char const* text;
        std::function<void()> call;
    };
    // Both calls also carry arguments that are bad in themselves: an ellipse member with value
    // type 4, and a unit cast from 7. If the arguments were checked before the free slot, an
    // exception other than std::length_error would escape messageOf and fail the test.
    Case const full[] = {
        {"Delta limit 8 exceeded",
         [&] {
             measure->createDelta(MeasureType::ellipse, 1, ValueType::min, MeasureType::spot, 1,
                                  static_cast<ValueType>(4));
         }},
        {"Reference limit 8 exceeded",
         [&] { measure->createReference(image::ThermalValue(20.0, static_cast<image::TemperatureUnit>(7))); }},
    };
    for (Case const& c : full) {
        EXPECT_EQ(messageOf<std::length_error>(c.call), c.text);
    }
}

TEST_F(MeasurementFixture, ArgumentRefusalsChangeNothing) {
    struct Case {
        char const* text;
        std::function<void()> call;
    };
    // The texts tell apart checks that share one exception type. Spot (-1, 0) fails on its sign,
    // while (500, 5) passes that check and fails because the frame is only 32 pixels wide. The
    // 33-character label is refused although spot 1 does not exist, so its length is checked
    // whether or not the item is active.
    Case const invalid[] = {
        {"Unable to create spot, position must be above (0, 0)", [&] { measure->createSpot(-1, 0); }},
        {"Unable to create rectangle, size must be above zero", [&] { measure->createBox(1, 1, 0, 4, false, false); }},
        {"Unable to create ellipse, size must be above zero", [&] { measure->createEllipse(5, 5, 0, false, false); }},
        {"Unable to create circle, size must be above zero", [&] { measure->createCircle(5, 5, 0, false, false); }},
        {"Unable to create spot, the specified coordinates are invalid", [&] { measure->createSpot(500, 5); }},
        {"Unsupported measure function for delta measurement member. Only spot, box, circle, line are currently "
         "supported.",
         [&] { measure->createDelta(MeasureType::ellipse, 1, ValueType::min, MeasureType::spot, 1, ValueType::value); }},
        {"Invalid DeltaMemberValueType type.",
         [&] {
             measure->createDelta(MeasureType::spot, 1, ValueType::value, MeasureType::spot, 2,
                                  static_cast<ValueType>(4));
         }},
        {"label too long", [&] { measure->setLabel(MeasureType::spot, 1, std::string(33, 'a')); }},
    };
    for (Case const& c : invalid) {
        EXPECT_EQ(messageOf<std::invalid_argument>(c.call), c.text);
    }
    // A refused creation must not leave an active item behind in its slot.
    EXPECT_TRUE(measure->getMeasureItems(MeasureType::spot).empty());
    EXPECT_TRUE(measure->getMeasureItems(MeasureType::rectangle).empty());
    EXPECT_TRUE(measure->getMeasureItems(MeasureType::circle).empty());
    EXPECT_TRUE(measure->getMeasureItems(MeasureType::delta).empty());
    // This overload takes two radii, and its values are all positive, so the refusal concerns the
    // overload itself and not its arguments.
    EXPECT_EQ(messageOf<std::logic_error>([&] { measure->createEllipse(1, 1, 2, 2, false, false); }),
              "Ellipse not implemented");
    EXPECT_EQ(messageOf<std::logic_error>([&] { measure->setEllipse(1, 1, 1, 2, 2); }), "Ellipse not implemented");

    // A move of an identifier without a function names it; a move of an existing difference
    // with a bad second member leaves the first one as it was.
    EXPECT_EQ(messageOf<std::out_of_range>([&] { measure->setSpot(9, 1, 1); }), "No spot 9");
    // Identifier 0 lies just below the first valid one, as 9 in the spot case lies just above the
    // last.
    EXPECT_EQ(messageOf<std::out_of_range>([&] { measure->setBox(0, 1, 1, 2, 2); }), "No rectangle 0");
    int const spot = measure->createSpot(2, 2);
    int const delta = measure->createDelta(MeasureType::spot, spot, ValueType::value, MeasureType::spot, spot,
                                           ValueType::value);
    // The first member given here is acceptable and differs from the stored one. If it were
    // written before the second member is checked, member1 would read back as a rectangle with
    // max.
    EXPECT_THROW(measure->setDelta(delta, MeasureType::rectangle, 1, ValueType::max, MeasureType::line, 1,
                                   static_cast<ValueType>(9)),
                 std::invalid_argument);
    auto const info = quarn::get<DeltaMeasureResult>(measure->getDelta(delta).info);
    EXPECT_EQ(info.member1.memberShapeType, MeasureType::spot);
    EXPECT_EQ(info.member1.memberValueType, ValueType::value);

    // An ellipse move checks the radius before it activates the function.
    EXPECT_THROW(measure->setEllipse(2, 5, 5, 0), std::invalid_argument);
    // Ellipse 2 was never created in this test, so it could be active only if the refused move had
    // switched it on.
    EXPECT_FALSE(measure->getEllipse(2).active);
}

TEST_F(MeasurementFixture, BoxMasksFollowTheMinimumAndMaximumChoices) {
    struct Case {
        bool withMin, withMax;
        std::uint16_t mask;
    };
    // Bit 1 is in every mask. The minimum choice adds bits 4 and 5 (2 + 16 + 32 = 50), and the
    // maximum choice adds bits 2 and 3 (2 + 4 + 8 = 14).
    for (Case const c : {Case{true, false, 50}, Case{false, true, 14}, Case{false, false, 2}}) {
        int const id = measure->createBox(2, 2, 6, 6, c.withMin, c.withMax);
        // The identifier from createBox also finds the function in the older library, without any
        // translation.
        CMeasureFunc const* box = function(MFUNC_BOX, id);
        // The box keeps the bits it can compute (it has no single value).
        EXPECT_EQ(box->GetCalcMask(), c.mask & box->GetValidCalcMask()) << c.withMin << c.withMax;
    }
    // A move takes the size as given: width 0 goes to the older library, which refuses it.
    EXPECT_THROW(measure->setBox(1, 2, 2, 0, 4), std::invalid_argument);

    // Box 3 is the one created with neither choice, so its mask has bit 5 clear until the average
    // is switched on. The marker is set afterwards to show that changing one option keeps the bit
    // of another.
    measure->setAvgCalc(MeasureType::rectangle, 3, true);
    measure->setMinMarker(MeasureType::rectangle, 3, true);
    EXPECT_TRUE(measure->getAvgCalc(MeasureType::rectangle, 3));
    EXPECT_EQ(function(MFUNC_BOX, 3)->GetCalcMask() & (1u << 5), 1u << 5);
    measure->setAvgCalc(MeasureType::rectangle, 3, false);
    EXPECT_FALSE(measure->getAvgCalc(MeasureType::rectangle, 3));
    EXPECT_FALSE(measure->getMaxCalc(static_cast<MeasureType>(7), 1));
}

TEST_F(MeasurementFixture, ResultsComeInTheUnitOfTheBasicData) {
    int const warm = measure->createSpot(16, 12);
    int const cold = measure->createSpot(1, 1);
    // Covers the whole frame, so its maximum can be compared with the warm spot at the centre, and
    // both choices are on so that both markers are expected.
    int const box = measure->createBox(0, 0, 32, 24, true, true);
    int const delta =
        measure->createDelta(MeasureType::spot, warm, ValueType::value, MeasureType::spot, cold, ValueType::value);
    int const reference = measure->createReference(image::ThermalValue(20.0, image::TemperatureUnit::celsius));

    // Reads the spot anew on each call, so the same lambda returns Fahrenheit values once the unit
    // has been switched.
    auto const spotValue = [&](int id) { return quarn::get<SpotMeasureInfo>(measure->getSpot(id).info).value; };
    image::ThermalValue const kelvin = spotValue(warm);
    EXPECT_EQ(kelvin.unit, image::TemperatureUnit::kelvin);
    EXPECT_GE(kelvin.value, spotValue(cold).value);
    auto const area = quarn::get<AreaMeasureInfo>(measure->getBox(box).info);
    EXPECT_EQ(area.width, 32);
    EXPECT_NEAR(area.max.value, kelvin.value, 1e-6);
    EXPECT_TRUE(area.hotSpotMarker);
    EXPECT_TRUE(area.coldSpotMarker);
    auto const difference = quarn::get<DeltaMeasureResult>(measure->getDelta(delta).info);
    EXPECT_NEAR(difference.value.value, kelvin.value - spotValue(cold).value, 1e-3);
    // The reference was given as 20 degrees Celsius and is reported in Kelvin: 20 + 273.15 =
    // 293.15.
    EXPECT_NEAR(quarn::get<image::ThermalValue>(measure->getReference(reference).info).value, 293.15, 1e-3);

    // Only the unit of the basic data changes. The existing items are not created again, so their
    // values must be converted when they are read; the reference becomes 20 * 1.8 + 32 = 68.
    format->getFrame()->getBasicData()->setTemperatureUnit(image::TemperatureUnit::fahrenheit);
    image::ThermalValue const fahrenheit = spotValue(warm);
    EXPECT_EQ(fahrenheit.unit, image::TemperatureUnit::fahrenheit);
    EXPECT_NEAR(fahrenheit.value, (kelvin.value - 273.15) * 1.8 + 32.0, 1e-3);
    EXPECT_NEAR(quarn::get<image::ThermalValue>(measure->getReference(reference).info).value, 68.0, 1e-3);
    EXPECT_EQ(quarn::get<DeltaMeasureResult>(measure->getDelta(delta).info).value.unit,
              image::TemperatureUnit::fahrenheit);

    // An inactive item reports its identifier and the defaults.
    InfoMeasure const inactive = measure->getSpot(5);
    EXPECT_EQ(inactive.id, 5);
    EXPECT_FALSE(inactive.active);
    EXPECT_EQ(quarn::get<SpotMeasureInfo>(inactive.info).x, 0);
}

TEST_F(MeasurementFixture, LabelsOfActiveItemsOnly) {
    int const id = measure->createLine(1, 1, 20, 10, false, true);
    // The label has to come back byte for byte. A hex escape takes in every hex digit that follows
    // it, so text placed directly after one must not start with such a digit.
    std::string const label = "Linje \xC3\xA5\xC3\xA4\xC3\xB6 \xF0\x9F\x94\xA5";  // non-ASCII, one above U+FFFF
    measure->setLabel(MeasureType::line, id, label);
    EXPECT_EQ(measure->getLabel(MeasureType::line, id), label);
    // 32 characters is the longest label accepted; one more is refused with "label too long". The
    // new label also replaces the earlier one.
    measure->setLabel(MeasureType::line, id, std::string(32, 'x'));
    EXPECT_EQ(measure->getLabel(MeasureType::line, id), std::string(32, 'x'));
    measure->setLabel(MeasureType::line, 2, "inactive");
    EXPECT_EQ(measure->getLabel(MeasureType::line, 2), "");
    auto const line = quarn::get<AreaMeasureInfo>(measure->getLine(id).info);
    EXPECT_EQ(line.endX, 20);
    EXPECT_EQ(line.endY, 10);
}

}  // namespace
}  // namespace quarn::formats::alpha
