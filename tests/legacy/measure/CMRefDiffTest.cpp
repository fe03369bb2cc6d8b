// Reference temperatures (direct and smoothed readings) and differences (terms, sentinels and
// the state table).
#include "legacy/measure/CMDiff.h"
#include "legacy/measure/CMRef.h"

#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMSpot.h"
#include "tests/legacy/measure/MeasureTestSupport.h"

namespace {

using mtest::MeasuredImage;

// Checks that a reference temperature averages, replaces or refuses readings, and that a
// difference combines two terms into one value and one state. The reference tests work on
// standalone objects and mostly read them back in kelvin through this helper. The difference tests
// cover term settings and state combination on their own, then a whole path: pixel counts feed two
// spots, and the difference takes their results. On that path the spots have to run before the
// difference. Default terms are set through a static function, so they are shared between
// difference objects rather than owned by one.
double refKelvin(const CMRef& ref) {
    return ref.GetResult().Value(CTemperature::TEMP_UNIT_KELVIN);
}

TEST(CMRef, DirectAndSmoothedReadings) {
    struct Step {
        float reading;
        bool smooth;
        // A negative value means that the reading's result is not checked; the return value still
        // is.
        double expected;
        bool changed;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Ten readings lose two at each end: of 1 to 10, the values 1, 2, 9 and 10 go, and 33 / 6
    // gives 5.5. The eleventh reading, 100, overwrites the oldest, so 2, 3, 10 and 100 are dropped
    // from the new set and 39 / 6 gives 6.5.
    std::vector<Step> tenThenWrap = {{1, false, 1, true}};
    for (int v = 2; v <= 10; ++v) {
        tenThenWrap.push_back({static_cast<float>(v), true, -1, true});
    }
    tenThenWrap.back().expected = 5.5;  // (3 + ... + 8) / 6
    tenThenWrap.push_back({100, true, 6.5, true});  // 1 drops out: (4 + ... + 9) / 6
    // Eight readings lose only one at each end, so the outlier 1000 has no effect and 270 / 6
    // gives 45.
    std::vector<Step> eight = {{10, false, 10, true}};
    for (float v : {20.f, 30.f, 40.f, 50.f, 60.f, 70.f}) {
        eight.push_back({v, true, -1, true});
    }
    eight.push_back({1000, true, (20 + 30 + 40 + 50 + 60 + 70) / 6.0, true});  // without 10 and 1000
    const Case cases[] = {
        {"direct then two readings", {{300, false, 300, true}, {301, true, 300.5, true}, {302, true, 301, true}}},
        {"ten readings, then the ring wraps", tenThenWrap},
        {"eight readings drop the extremes", eight},
        {"a direct set restarts the series", {{1, false, 1, true}, {3, true, 2, true}, {7, false, 7, true},
                                              {9, true, 8, true}}},
        {"the same value again", {{300, false, 300, true}, {300, false, 300, false}}},
        {"not a number and infinity are refused",
         {{300, false, 300, true},
          {std::numeric_limits<float>::quiet_NaN(), false, 300, false},
          {std::numeric_limits<float>::infinity(), true, 300, false},
          {302, true, 301, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case keeps readings from carrying over. The starting 250 K differs
        // from every first reading, so that reading counts as a change.
        CMRef ref(nullptr, nullptr, mtest::kMain, nullptr, 1, CTemperature(250.0));
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.reading);
            EXPECT_EQ(ref.SetRefVal(step.reading, step.smooth), step.changed);
            if (step.expected >= 0) {
                // Rounding the expected value to float first lets the exact comparison hold for a
                // result kept in float precision.
                EXPECT_EQ(refKelvin(ref), static_cast<double>(static_cast<float>(step.expected)));
            }
        }
    }
}

TEST(CMRef, DefaultsResultsAndTemperatures) {
    CMRef ref(nullptr, nullptr, mtest::kMain, nullptr, 1, CTemperature(300.0));
    EXPECT_EQ(refKelvin(ref), 300.0);
    // A null argument is accepted here and gives 293.15 K, which is 20 degrees Celsius, in place
    // of the 300 K from the constructor.
    ref.SetDefault(nullptr);
    EXPECT_DOUBLE_EQ(refKelvin(ref), 293.15);
    CTemperature celsius(CTemperature::TEMP_UNIT_CELSIUS, false);
    celsius.Set(30.0, CTemperature::TEMP_UNIT_CELSIUS);
    EXPECT_TRUE(ref.SetRefVal(celsius));
    EXPECT_FALSE(ref.SetRefVal(celsius));
    EXPECT_EQ(ref.GetResult().Unit(), CTemperature::TEMP_UNIT_CELSIUS);
    CTemperature notANumber(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(ref.SetRefVal(notANumber));
    // The -1.0 is a marker: with false as last argument the call reports an undefined state and
    // must leave the output untouched. With true it writes the reference in kelvin, 303.15 for the
    // 30 degrees set above, although that was given in Celsius.
    double value = -1.0;
    EXPECT_EQ(ref.GetResult(MFR_MAX, value, false), MFR_STATE_UNDEF);
    EXPECT_EQ(value, -1.0);
    EXPECT_EQ(ref.GetResult(MFR_MAX, value, true), MFR_STATE_VALID);
    EXPECT_EQ(value, celsius.Value(CTemperature::TEMP_UNIT_KELVIN));
    // The override replaces the reported state, which was valid just before.
    ref.SetMFROverride(MFR_STATE_APPROX);
    EXPECT_EQ(ref.GetResult(MFR_VALUE, value, true), MFR_STATE_APPROX);
    EXPECT_EQ(ref.SetRotate(90), ERR_UNSUPPORTED);
    // The caller owns the copy. The cast to a reference throws if the copy is of another type, so
    // that also fails the test.
    std::unique_ptr<CMarkerBase> copy(ref.AllocCopy());
    EXPECT_EQ(dynamic_cast<CMRef&>(*copy).GetResult().Value(CTemperature::TEMP_UNIT_KELVIN),
              celsius.Value(CTemperature::TEMP_UNIT_KELVIN));
}

TEST(CMDiff, TermsAndSentinels) {
    // A term's fields are set with their own types: function type, id and result kind.
    static_assert(std::is_same_v<decltype(&CMDiff::SetTerm),
                                 bool (CMDiff::*)(unsigned int, MFUNC_TYPE_T, unsigned int, MFRidEnum)>);
    // A plain function pointer type matches only a static member, which is why the defaults can be
    // set before any difference exists.
    static_assert(std::is_same_v<decltype(&CMDiff::SetDefaultTerm),
                                 bool (*)(unsigned int, MFUNC_TYPE_T, unsigned int, MFRidEnum)>);
    CMDiff::SetDefaultTerm(0, MFUNC_SPOT, 1, MFR_VALUE);
    CMDiff::SetDefaultTerm(1, MFUNC_REFTEMP, 1, MFR_VALUE);
    CMDiff diff(nullptr, nullptr, mtest::kMain, nullptr, 1);
    MFUNC_TYPE_T type = MFUNC_NONE;
    unsigned int id = 0;
    MFRidEnum kind = MFR_NONE;
    ASSERT_EQ(diff.GetTerm(1, type, id, kind), 1);
    EXPECT_EQ(type, MFUNC_REFTEMP);
    // The return value tells whether the term changed. Keeping all three fields, or setting the
    // values already there, gives false; changing only the id from 1 to 2 gives true.
    EXPECT_FALSE(diff.SetTerm(0, CMDiff::kKeepType, CMDiff::kKeepId, CMDiff::kKeepKind));
    EXPECT_FALSE(diff.SetTerm(0, MFUNC_SPOT, 1, MFR_VALUE));
    EXPECT_TRUE(diff.SetTerm(0, CMDiff::kKeepType, 2, CMDiff::kKeepKind));
    // Only indices 0 and 1 are terms, so index 2 is refused on writing and yields 0 on reading.
    EXPECT_FALSE(diff.SetTerm(2, MFUNC_BOX, 1, MFR_MAX));
    EXPECT_EQ(diff.GetTerm(2, type, id, kind), 0);
    diff.GetTerm(0, type, id, kind);
    EXPECT_EQ(type, MFUNC_SPOT);
    EXPECT_EQ(id, 2u);
    EXPECT_EQ(kind, MFR_VALUE);
    // The kept id comes from the shared default, 1, and not from the 2 set on the other object, so
    // changing one difference leaves the defaults alone. The last three arguments describe the
    // second term.
    CMDiff given(nullptr, nullptr, mtest::kMain, nullptr, 2, MFUNC_BOX, CMDiff::kKeepId, MFR_MAX, 14, 3, 16);
    given.GetTerm(0, type, id, kind);
    EXPECT_EQ(type, MFUNC_BOX);
    EXPECT_EQ(id, 1u);  // kept from the default
    EXPECT_EQ(kind, MFR_MAX);
    given.GetTerm(1, type, id, kind);
    EXPECT_EQ(type, MFUNC_REFTEMP);
    EXPECT_EQ(id, 3u);
}

TEST(CMDiff, StateTable) {
    const MFR_RES_STATE_T order[] = {MFR_STATE_VALID, MFR_STATE_UNCERTAIN, MFR_STATE_APPROX, MFR_STATE_DELTA,
                                     MFR_STATE_ABOVE};
    // Rows: the first term's state; columns: the second's, in the order above (2 stands for
    // any state not named).
    const MFR_RES_STATE_T table[5][5] = {
        {MFR_STATE_VALID, MFR_STATE_UNCERTAIN, MFR_STATE_APPROX, MFR_STATE_DELTA, MFR_STATE_UNDEF},
        {MFR_STATE_UNCERTAIN, MFR_STATE_UNCERTAIN, MFR_STATE_UNCERTAIN, MFR_STATE_UNCERTAIN, MFR_STATE_UNCERTAIN},
        {MFR_STATE_APPROX, MFR_STATE_UNCERTAIN, MFR_STATE_APPROX, MFR_STATE_APPROX, MFR_STATE_APPROX},
        {MFR_STATE_DELTA, MFR_STATE_UNCERTAIN, MFR_STATE_APPROX, MFR_STATE_DELTA, MFR_STATE_UNDEF},
        {MFR_STATE_UNDEF, MFR_STATE_UNCERTAIN, MFR_STATE_APPROX, MFR_STATE_UNDEF, MFR_STATE_UNDEF},
    };
    // All 25 pairs follow one precedence: uncertain wins over everything, then approximate, then
    // any unnamed state makes the result undefined, then delta, and valid needs both terms valid.
    // The order of the terms does not matter.
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            SCOPED_TRACE(std::to_string(order[i]) + "/" + std::to_string(order[j]));
            EXPECT_EQ(CMDiff::CombineStates(order[i], order[j]), table[i][j]);
        }
    }
}

TEST(CMDiff, DifferenceOfTwoSpots) {
    MeasuredImage image(8, 8);
    bool active = false;
    CMSpot* first = image.data->GetMSpot(1, active);
    CMSpot* second = image.data->GetMSpot(2, active);
    CMDiff* diff = image.data->GetMDiff(1, active);
    ASSERT_TRUE(first != nullptr && second != nullptr && diff != nullptr);
    EXPECT_FALSE(active);
    first->SetActive(true);
    second->SetActive(true);
    diff->SetActive(true);
    // The first term stays at its default, which has to be spot 1 for the expected value below;
    // the second is pointed at spot 2, so the result is spot 1 minus spot 2.
    diff->SetTerm(1, MFUNC_SPOT, 2, MFR_VALUE);
    first->SetPos(1, 1);
    second->SetPos(2, 2);
    image.at(1, 1) = image.countOf(37.0);
    image.at(2, 2) = image.countOf(27.0);
    image.run(*first);
    image.run(*second);
    // Runs last because it combines the results the two spots hold at that moment. Each later
    // change to a pixel or position is followed by the same order.
    image.run(*diff);
    double value = 0.0;
    // Taken from the stored counts rather than from 37 - 27, because converting a temperature to a
    // count can round. That allows an exact comparison, with 10.0 checked only to within 0.1.
    const double expected = image.kelvinOf(image.at(1, 1)) - image.kelvinOf(image.at(2, 2));
    EXPECT_EQ(diff->GetResult(MFR_VALUE, value, true), MFR_STATE_VALID);
    EXPECT_EQ(value, expected);
    EXPECT_NEAR(value, 10.0, 0.1);
    EXPECT_EQ(diff->GetResult(MFR_VALUE, value, false), MFR_STATE_UNDEF);
    CTemperature t(CTemperature::TEMP_UNIT_KELVIN, false);
    diff->GetResult(MFR_VALUE, t);
    // The flag matters for unit conversion: a difference of 10 K is also 10 degrees Celsius, while
    // an absolute 10 K is -263.15.
    EXPECT_TRUE(t.IsDiff());

    // Term states: 5 stays 5; an outside term (4) gives 0 and an absolute 0 K.
    image.at(2, 2) = 65535;  // clipped above: state 2, any other state
    image.run(*second);
    image.run(*diff);
    EXPECT_EQ(diff->GetResult(MFR_VALUE, value, true), MFR_STATE_UNDEF);
    EXPECT_EQ(value, 0.0);
    // Column -1 lies outside the 8 by 8 image, so the spot has no pixel to read. The temperature
    // object still carries the difference flag from before, so the check below shows that the call
    // clears it.
    second->SetPos(-1, 2);
    image.run(*second);
    image.run(*diff);
    EXPECT_EQ(diff->GetResult(MFR_VALUE, value, true), MFR_STATE_UNDEF);
    diff->GetResult(MFR_VALUE, t);
    EXPECT_FALSE(t.IsDiff());

    // A missing or inactive term: 0 K, state 0.
    second->SetPos(2, 2);
    image.at(2, 2) = image.countOf(27.0);
    // The spot gets a good pixel and a fresh result before it is switched off, so being inactive
    // is the only reason left for the undefined state.
    image.run(*second);
    second->SetActive(false);
    image.run(*diff);
    EXPECT_EQ(diff->GetResult(MFR_VALUE, value, true), MFR_STATE_UNDEF);
    EXPECT_EQ(value, 0.0);
    second->SetActive(true);
    diff->SetTerm(1, MFUNC_SPOT, 99, CMDiff::kKeepKind);
    image.run(*diff);
    EXPECT_EQ(diff->GetResult(MFR_VALUE, value, true), MFR_STATE_UNDEF);
}

}  // namespace
