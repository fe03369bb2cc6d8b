// The alarms: the humidity and insulation formulas against python3's math, and how each kind
// drives its isotherm and coverage box on a real image; the base class's settings and its
// saved settings in a resource tree.
#include "legacy/measure/CAlarm.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CAHumidity.h"
#include "legacy/measure/CAInsulation.h"
#include "legacy/measure/CAMeasFunc.h"
#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMDiff.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using mtest::kMain;
using mtest::MeasuredImage;

// Serves both as a real result and, in the tables below, as the mark for a row without a published
// value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// "%a" writes the exact binary value, 0.5 as 0x1p-1 for example, so python computes with the same
// number. A decimal text could round it and spoil the exact comparison of the results.
std::string Py(double v) {
    if (std::isnan(v)) {
        return "math.nan";
    }
    char text[64];
    std::snprintf(text, sizeof text, "float.fromhex('%a')", v);
    return text;
}

// Runs python with alarmrec's functions; `body` prints one value per line.
std::vector<double> AlarmOracle(const std::string& body) {
    const std::string program = std::string("import sys, math\nsys.path.insert(0, '") + CALVORA_MEASURE_TEST_DIR +
                                "')\nfrom alarmrec import *\n" + body;
    // The values come back in the order they were printed, and the callers match them to their
    // rows by position. A line that is not a number makes std::stod throw, which fails the test.
    std::istringstream out(sitest::runPython(program));
    std::vector<double> values;
    for (std::string line; std::getline(out, line);) {
        values.push_back(line == "nan" ? kNaN : line == "inf" ? INFINITY : std::stod(line));
    }
    return values;
}

// Equal, or both not a number.
bool SameFloat(float a, float b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

TEST(AlarmFormulas, MatchPythonsMathAndThePublishedVectors) {
    struct Humidity {
        float atm, rh, level;
        double expected;  // a published vector, or NaN for none
    };
    const Humidity humidity[] = {
        {293.15f, 0.5f, 1.0f, 282.41962}, {293.15f, 0.5f, 0.7f, 287.82697}, {293.15f, 0.0f, 1.0f, 35.85},
        {293.15f, 0.8f, 0.8f, 293.15},    {263.15f, 0.9f, 1.0f, kNaN},       {313.15f, 1.0f, 0.3f, kNaN},
        {293.15f, -0.5f, 1.0f, kNaN},     {293.15f, 0.5f, 0.0f, kNaN},
    };
    struct Insulation {
        float indoor, outdoor, factor;
        double expected;
    };
    // The insulation temperature is outdoor + factor * (indoor - outdoor). The first row gives
    // 283.15 + 0.8 * 10 = 291.15 and the second 263.15 + 0.75 * 30 = 285.65. NaN in the third row
    // only means that no published value is compared.
    const Insulation insulation[] = {
        {293.15f, 283.15f, 0.8f, 291.15}, {293.15f, 263.15f, 0.75f, 285.65}, {283.15f, 293.15f, 0.5f, kNaN},
        {293.15f, 293.15f, 0.1f, 293.15},
    };
    std::string body;
    // The humidity rows are printed first and then the insulation rows. The loops below read the
    // results with one running index and must keep this order.
    for (const Humidity& h : humidity) {
        body += "print(threshold(" + Py(h.atm) + ", " + Py(h.rh) + ", " + Py(h.level) + "))\n";
    }
    for (const Insulation& i : insulation) {
        body += "print(insulation_temp(" + Py(i.indoor) + ", " + Py(i.outdoor) + ", " + Py(i.factor) + "))\n";
    }
    const std::vector<double> oracle = AlarmOracle(body);
    // Fatal, because the loops index the results without a check of their own, and a missing line
    // would shift the rows after it.
    ASSERT_EQ(oracle.size(), std::size(humidity) + std::size(insulation));
    std::size_t row = 0;
    for (const Humidity& h : humidity) {
        SCOPED_TRACE(testing::Message() << "humidity " << h.atm << " " << h.rh << " " << h.level);
        // Parent node and container are null: the formulas need neither a resource tree nor an
        // image.
        CAHumidity alarm(nullptr, nullptr, kMain, 1, AM_ALARM_BELOW, 1, 0, h.atm, h.rh, h.level, 1, 0.5f);
        const double want = oracle[row++];
        // Python's double is narrowed to float before the comparison, so the alarm must agree to
        // the last bit. The published value is rounded and is therefore compared with a tolerance.
        EXPECT_TRUE(SameFloat(alarm.GetThreshold(), static_cast<float>(want))) << alarm.GetThreshold() << " " << want;
        if (!std::isnan(h.expected)) {
            EXPECT_NEAR(alarm.GetThreshold(), h.expected, 1e-4);
        }
        // The dew point is the threshold at level 1, whatever level the alarm has. The row with
        // level 0.7 has a threshold of 287.82697 but a dew point of 282.41962.
        EXPECT_TRUE(SameFloat(alarm.GetDewpoint(), static_cast<float>(CAHumidity::HumidityThreshold(h.atm, h.rh, 1.0f))));
    }
    for (const Insulation& i : insulation) {
        SCOPED_TRACE(testing::Message() << "insulation " << i.indoor << " " << i.outdoor << " " << i.factor);
        CAInsulation alarm(nullptr, nullptr, kMain, 1, 1, 0, i.indoor, i.outdoor, i.factor, 1, 0.5f);
        EXPECT_EQ(alarm.GetInsulationTemp(), static_cast<float>(oracle[row++]));
        if (!std::isnan(i.expected)) {
            EXPECT_NEAR(alarm.GetInsulationTemp(), i.expected, 1e-4);
        }
    }
    // The level 0.7 leaves the dew point where level 1 puts it.
    CAHumidity air(nullptr, nullptr, kMain, 1, AM_ALARM_BELOW, 1, 0, 293.15f, 0.5f, 0.7f, 1, 0.5f);
    EXPECT_NEAR(air.GetDewpoint(), 282.41962, 1e-4);
}

// An image whose isotherm 1 and box 1 start inactive.
class AlarmOnImage : public ::testing::Test {
protected:
    static constexpr int kW = 64;
    static constexpr int kH = 48;

    // Puts the isotherm and the box into a state that no alarm produces: inactive, the box at 2, 3
    // and its mask without bit 0x400. Whatever differs later was done by an alarm. One test calls
    // this again for each of its cases.
    void SetUp() override {
        bool active = false;
        isotherm = image.data->GetMIsotherm(1, active);
        box = image.data->GetMBox(1, active);
        ASSERT_NE(isotherm, nullptr);
        ASSERT_NE(box, nullptr);
        isotherm->SetActive(false, nullptr);
        box->SetActive(false, nullptr);
        box->SetPos(2, 3, 10, 8);
        box->SetCalcMask(0x0004);
    }

    // The isotherm's first limit, latched through the image's conversion.
    double limit() {
        // The limits are latched, so they have to be recalculated before reading, or GetResult
        // could give the value from before the alarm's last change.
        isotherm->RecalcLatchedLimits(image.conv());
        double kelvin = 0.0;
        isotherm->GetResult(MFR_MAX, kelvin, true);
        return kelvin;
    }

    // Owns the isotherm and the box that the two pointers below borrow.
    MeasuredImage image{kW, kH};
    CMIsotherm* isotherm = nullptr;
    CMBox* box = nullptr;
};

TEST_F(AlarmOnImage, HumidityAndInsulationFlagsDriveTheIsothermAndTheCoverageBox) {
    enum Kind { Humidity, Insulation };
    // Bit 1 of `flags` asks for the isotherm and bit 2 for the coverage box, so 3 asks for both.
    // `condition` counts for humidity rows only and the two temperatures for insulation rows only;
    // the other kind leaves them at filler values.
    struct Case {
        const char* name;
        Kind kind;
        bool active;
        std::uint16_t flags;
        AM_ALARM_CONDITION condition;  // humidity
        float indoor, outdoor;         // insulation
        bool isoOn;
        MFIsoType isoType;
        double isoLimit;
        bool boxOn;
    };
    // Insulation chooses its side from the temperatures. Indoors warmer gives below 283.15 + 0.8 *
    // 10 = 291.15, and indoors colder gives above 293.15 - 0.8 * 10 = 285.15. Equal temperatures
    // count as above, at 290.0. For humidity, a match condition is shown as above.
    const Case cases[] = {
        {"humidity below", Humidity, true, 1, AM_ALARM_BELOW, 0, 0, true, MF_ISO_BELOW, 282.41962, false},
        {"humidity above", Humidity, true, 1, AM_ALARM_ABOVE, 0, 0, true, MF_ISO_ABOVE, 282.41962, false},
        {"humidity match", Humidity, true, 1, AM_ALARM_MATCH, 0, 0, true, MF_ISO_ABOVE, 282.41962, false},
        {"humidity coverage", Humidity, true, 2, AM_ALARM_BELOW, 0, 0, false, MF_ISO_BELOW, 0, true},
        {"humidity both", Humidity, true, 3, AM_ALARM_BELOW, 0, 0, true, MF_ISO_BELOW, 282.41962, true},
        {"humidity inactive", Humidity, false, 3, AM_ALARM_BELOW, 0, 0, false, MF_ISO_BELOW, 0, false},
        {"indoor warmer", Insulation, true, 3, AM_ALARM_BELOW, 293.15f, 283.15f, true, MF_ISO_BELOW, 291.15, true},
        {"indoor colder", Insulation, true, 1, AM_ALARM_BELOW, 283.15f, 293.15f, true, MF_ISO_ABOVE, 285.15, false},
        {"indoor equal", Insulation, true, 1, AM_ALARM_BELOW, 290.0f, 290.0f, true, MF_ISO_ABOVE, 290.0, false},
        {"insulation inactive", Insulation, false, 3, AM_ALARM_BELOW, 293.15f, 283.15f, false, MF_ISO_BELOW, 0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one image, so the state is put back by hand. Otherwise a box placed by
        // one case would still cover the image in the next.
        SetUp();
        std::unique_ptr<CAlarm> alarm;
        if (c.kind == Humidity) {
            // Made with flags 0, so that activating the alarm applies nothing yet and the SetFlags
            // call below does the work in each case.
            alarm = std::make_unique<CAHumidity>(nullptr, &image.container, kMain, 1, c.condition, 1, 0, 293.15f, 0.5f,
                                                 1.0f, 1, 0.5f);
        } else {
            alarm = std::make_unique<CAInsulation>(nullptr, &image.container, kMain, 1, 1, 0, c.indoor, c.outdoor,
                                                   0.8f, 1, 0.5f);
        }
        alarm->SetActive(c.active);
        // The flags change from 0 in each case, so ERR_OK is due even for an inactive alarm. It
        // stores the flags but must leave the isotherm and the box alone.
        EXPECT_EQ(alarm->SetFlags(c.flags), ERR_OK);
        EXPECT_EQ(alarm->GetFlags(), c.flags);
        EXPECT_EQ(isotherm->IsActive(), c.isoOn);
        if (c.isoOn) {
            EXPECT_EQ(isotherm->GetType(), c.isoType);
            EXPECT_EQ(isotherm->GetAttr(), MF_ISO_ATTR_TRANSPARENT);
            EXPECT_NEAR(limit(), c.isoLimit, 1e-3);
        }
        EXPECT_EQ(box->IsActive(), c.boxOn);
        const VREX::CVrexRect& rect = box->GetRect();
        if (c.boxOn) {
            // The coverage box is stretched over the whole image. The edges are inclusive, so a 64
            // by 48 image ends at 63 and 47. The alarm also adds bit 0x400 to the box's
            // calculation mask.
            EXPECT_EQ(rect.left, 0);
            EXPECT_EQ(rect.top, 0);
            EXPECT_EQ(rect.right, kW - 1);
            EXPECT_EQ(rect.bottom, kH - 1);
            EXPECT_NE(box->GetCalcMask() & 0x400, 0);
        } else {
            // Without coverage the box keeps the position and mask from SetUp: the alarm may not
            // move a box it does not use.
            EXPECT_EQ(rect.left, 2);
            EXPECT_EQ(box->GetCalcMask() & 0x400, 0);
        }
    }
}

TEST_F(AlarmOnImage, TurningFlagsOffAndDeactivatingTakeTheIndicationOff) {
    // Flags 3 are given to the constructor, but an alarm starts inactive, so they take effect only
    // with SetActive.
    CAHumidity alarm(nullptr, &image.container, kMain, 1, AM_ALARM_BELOW, 1, 3, 293.15f, 0.5f, 1.0f, 1, 0.5f);
    EXPECT_FALSE(isotherm->IsActive());  // made inactive: nothing applied
    EXPECT_TRUE(alarm.SetActive(true));
    // SetActive answers whether the state changed and not whether the alarm is active, so the
    // second call gives false.
    EXPECT_FALSE(alarm.SetActive(true));
    EXPECT_TRUE(isotherm->IsActive());
    EXPECT_TRUE(box->IsActive());
    // Coverage off deactivates the box but leaves its place and mask.
    EXPECT_EQ(alarm.SetFlags(1), ERR_OK);
    EXPECT_FALSE(box->IsActive());
    EXPECT_EQ(box->GetRect().right, kW - 1);
    EXPECT_NE(box->GetCalcMask() & 0x400, 0);
    // Indication off deactivates the isotherm; off again does nothing to it.
    EXPECT_EQ(alarm.SetFlags(0), ERR_OK);
    EXPECT_FALSE(isotherm->IsActive());
    // Switched on by hand, as another user of the isotherm might do. The flags are already 0, so
    // the alarm must not switch it off.
    isotherm->SetActive(true, nullptr);
    EXPECT_EQ(alarm.SetFlags(0), ERR_NO_CHANGE);
    EXPECT_TRUE(isotherm->IsActive());
    // Deactivating an alarm with both bits set takes both off.
    EXPECT_EQ(alarm.SetFlags(3), ERR_OK);
    EXPECT_TRUE(box->IsActive());
    // The flags remain 3 while the alarm is inactive, which is why SetFlags(3) further down
    // answers ERR_NO_CHANGE.
    EXPECT_TRUE(alarm.SetActive(false));
    EXPECT_FALSE(isotherm->IsActive());
    EXPECT_FALSE(box->IsActive());
    // SetFlags with the current flags still updates the isotherm, then answers no change.
    alarm.SetActive(true);
    isotherm->SetActive(false, nullptr);
    EXPECT_EQ(alarm.SetFlags(3), ERR_NO_CHANGE);
    EXPECT_TRUE(isotherm->IsActive());
    // A new air value moves the isotherm only when applied.
    EXPECT_EQ(alarm.SetAirParams(293.15f, 0.5f, 0.7f, false), ERR_OK);
    EXPECT_NEAR(limit(), 282.41962, 1e-3);
    EXPECT_EQ(alarm.SetAirParams(293.15f, 0.5f, 0.7f, true), ERR_NO_CHANGE);
    EXPECT_NEAR(limit(), 287.82697, 1e-3);
}

// A threshold that is not a number still sets and activates the isotherm; the isotherm itself
// keeps its limit.
TEST_F(AlarmOnImage, AThresholdThatIsNotANumberSetsTheIsothermButNotItsLimit) {
    // Two ways to a threshold that is not a number: a negative humidity, for which the formula has
    // no result, and a humidity that is itself NaN.
    for (float humidity : {-0.5f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(humidity);
        isotherm->SetActive(false, nullptr);
        // Type, attribute and limit all differ from what the alarm would set. The checks can then
        // tell that the first two were replaced while the limit of 300 K was kept.
        isotherm->SetIsothermT(MF_ISO_ABOVE, MF_ISO_ATTR_SOLID, MF_ISO_COL_KEEP, nullptr, 300.0f,
                               CMIsotherm::kKeepKelvin, false);
        CAHumidity alarm(nullptr, &image.container, kMain, 1, AM_ALARM_BELOW, 1, 1, 293.15f, humidity, 1.0f, 1, 0.5f);
        EXPECT_TRUE(std::isnan(alarm.GetThreshold()));
        alarm.SetActive(true);
        EXPECT_TRUE(isotherm->IsActive());
        EXPECT_EQ(isotherm->GetType(), MF_ISO_BELOW);
        EXPECT_EQ(isotherm->GetAttr(), MF_ISO_ATTR_TRANSPARENT);
        EXPECT_NEAR(limit(), 300.0, 1e-3);
    }
}

TEST_F(AlarmOnImage, MeasurementFunctionAlarmShowsItsThresholdThroughTheConversion) {
    // A spot alarm above 310 K.
    CAMeasFunc spot(nullptr, &image.container, kMain, 1, AM_ALARM_ABOVE, 1, 1, MFUNC_SPOT, 1, MFR_VALUE, 310.0f);
    EXPECT_FALSE(isotherm->IsActive());
    spot.SetActive(true);
    EXPECT_TRUE(isotherm->IsActive());
    EXPECT_EQ(isotherm->GetType(), MF_ISO_ABOVE);
    EXPECT_EQ(isotherm->GetColor(), MF_ISO_COL_RED);
    EXPECT_NEAR(limit(), 310.0, 1e-3);
    // The first limit in image counts. It may differ by one count from the converted threshold
    // because of rounding.
    int high = 0;
    isotherm->GetIsoData(&high, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NEAR(high, image.conv()->TempToImg(310.0), 1);

    // Indication off leaves the isotherm; deactivating with the indication on takes it off.
    EXPECT_EQ(spot.SetFlags(0), ERR_OK);
    EXPECT_TRUE(isotherm->IsActive());
    // The flag has to be set again first, since deactivation takes the isotherm off only while the
    // indication is on.
    spot.SetFlags(1);
    spot.SetActive(false);
    EXPECT_FALSE(isotherm->IsActive());

    // A clipped threshold leaves the isotherm as it was, active or not.
    spot.SetActive(true);
    // The answer is ERR_OK because the setting itself is stored. Only the step to the isotherm is
    // left out, as 5000 K lies outside what the image can show.
    EXPECT_EQ(spot.SetThresholdTemp(5000.0f), ERR_OK);
    EXPECT_TRUE(isotherm->IsActive());
    EXPECT_NEAR(limit(), 310.0, 1e-3);
    spot.SetThresholdTemp(std::numeric_limits<float>::quiet_NaN());
    EXPECT_NEAR(limit(), 310.0, 1e-3);

    // The current function again: no change, but the flags are applied again.
    spot.SetThresholdTemp(305.0f);
    // Switched off behind the alarm's back, so that the repeated SetMeasFunc must switch it on
    // again although it answers ERR_NO_CHANGE.
    isotherm->SetActive(false, nullptr);
    EXPECT_EQ(spot.SetMeasFunc(MFUNC_SPOT, 1, MFR_VALUE), ERR_NO_CHANGE);
    EXPECT_TRUE(isotherm->IsActive());
    EXPECT_NEAR(limit(), 305.0, 1e-3);
    // Another spot id is a real change, even with the same function type and result.
    EXPECT_EQ(spot.SetMeasFunc(MFUNC_SPOT, 2, MFR_VALUE), ERR_OK);
}

TEST_F(AlarmOnImage, ADifferenceAlarmCountsFromTheFirstTermsResult) {
    bool active = false;
    CMSpot* term = image.data->GetMSpot(1, active);
    CMDiff* difference = image.data->GetMDiff(1, active);
    ASSERT_NE(term, nullptr);
    ASSERT_NE(difference, nullptr);
    // countOf takes degrees Celsius, so 300 K is passed as 26.85.
    image.fill([&](int, int) { return image.countOf(300.0 - 273.15); });
    term->SetActive(true, nullptr);
    term->SetPos(5, 5);
    difference->SetTerm(0, MFUNC_SPOT, 1, MFR_VALUE);
    difference->SetTerm(1, MFUNC_SPOT, 2, MFR_VALUE);
    // The first term needs a valid result before the alarm is activated, because the alarm adds
    // its own threshold to that result.
    image.run(*term);
    double first = 0.0;
    ASSERT_EQ(term->GetResult(MFR_VALUE, first, true), MFR_STATE_VALID);
    EXPECT_NEAR(first, 300.0, 0.05);

    // The 5 K are a distance from the first term. With that term at about 300 K the isotherm gets
    // its limit near 305 K.
    CAMeasFunc alarm(nullptr, &image.container, kMain, 1, AM_ALARM_BELOW, 1, 1, MFUNC_DIFF, 1, MFR_VALUE, 5.0f);
    alarm.SetActive(true);
    EXPECT_TRUE(isotherm->IsActive());
    EXPECT_EQ(isotherm->GetType(), MF_ISO_BELOW);
    // Summed in float, as the spot's result is a double and the alarm's threshold a float.
    EXPECT_NEAR(limit(), 5.0f + static_cast<float>(first), 1e-3);
    // Without its difference the threshold counts alone, and a 5 K limit is clipped.
    EXPECT_EQ(alarm.SetMeasFunc(MFUNC_DIFF, 9, MFR_VALUE), ERR_OK);
    EXPECT_NEAR(limit(), 5.0f + static_cast<float>(first), 1e-3);
}

TEST(AlarmBase, SettingsAnswerNoChangeWhenUnchanged) {
    CAInsulation alarm(nullptr, nullptr, kMain, 7, 1, 0, 293.15f, 283.15f, 0.8f, 1, 0.5f);
    // Without a label of its own an alarm shows its id as text.
    EXPECT_EQ(std::wstring(alarm.GetLabel()), L"7");
    EXPECT_EQ(alarm.FuncType(), static_cast<std::uint32_t>(ALARM_TYPE_INSULATION));
    EXPECT_EQ(alarm.GetValidFlags(), 3);
    // Both start as the opposite of the default, so GetBeep has to write them. A new alarm signals
    // visually and not by sound.
    bool audio = true;
    bool visual = false;
    alarm.GetBeep(audio, visual);
    EXPECT_FALSE(audio);
    EXPECT_TRUE(visual);
    EXPECT_EQ(alarm.SetBeep(false, true), ERR_NO_CHANGE);
    EXPECT_EQ(alarm.SetBeep(true, true), ERR_OK);
    // These three calls pass the defaults, duration 0, hysteresis 1 and condition below, and so
    // also pin what a new alarm starts with.
    EXPECT_EQ(alarm.SetDuration(0), ERR_NO_CHANGE);
    EXPECT_EQ(alarm.SetHysteresis(1.0f), ERR_NO_CHANGE);
    EXPECT_EQ(alarm.SetAlarmCondition(AM_ALARM_BELOW), ERR_NO_CHANGE);
    EXPECT_EQ(alarm.SetAlarmCondition(AM_ALARM_MATCH), ERR_OK);
    // A new isotherm id with the indication off is stored, and answers no change.
    EXPECT_EQ(alarm.SetIsoIndicatorId(1), ERR_NO_CHANGE);
    EXPECT_EQ(alarm.SetIsoIndicatorId(4), ERR_NO_CHANGE);
    EXPECT_EQ(alarm.GetIsoIndicatorId(), 4u);
    alarm.SetFlags(1);
    // With the indication on, another isotherm id changes what is shown and so answers ERR_OK,
    // unlike the same kind of call before.
    EXPECT_EQ(alarm.SetIsoIndicatorId(5), ERR_OK);
    EXPECT_EQ(alarm.GetFlags(), 1);
    EXPECT_EQ(alarm.Trig(true), ERR_OK);
    EXPECT_TRUE(alarm.GetTrigStatus());
    // Without a node there is nothing saved to read.
    EXPECT_EQ(alarm.SyncContent(VREX::CResourcePath("registry")), ERR_UNINITIALIZED);
    // A copy carries everything, and another kind copies nothing.
    std::unique_ptr<CMarkerBase> copy(alarm.AllocCopy());
    // The copy is returned as the base type. The cast proves that it kept its own kind and was not
    // cut down to a plain marker.
    auto* same = dynamic_cast<CAInsulation*>(copy.get());
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->Id(), 7u);
    EXPECT_EQ(same->GetIsoIndicatorId(), 5u);
    EXPECT_EQ(same->GetAlarmCondition(), AM_ALARM_MATCH);
    EXPECT_TRUE(same->GetTrigStatus());
    EXPECT_EQ(same->GetInsulationTemp(), alarm.GetInsulationTemp());
    CAHumidity other(nullptr, nullptr, kMain, 2, AM_ALARM_BELOW, 1, 0, 293.15f, 0.5f, 1.0f, 1, 0.5f);
    EXPECT_EQ(other.CopyContent(&alarm), ERR_BAD_DATA);
    // The refused copy must not have begun: even the id, which every kind has, is still the old
    // one.
    EXPECT_EQ(other.Id(), 2u);
}

// A group node that refuses the next child it is offered and takes the ones after it.
class RefusingGroup : public VREX::CServerResource {
public:
    RefusingGroup() : CServerResource("group", RES_TYPE_ENTRY, RES_ATTR_ADD_DEFAULTS) {}
    // Refuses once and clears the flag, then follows the base class again. If a value node were
    // wrongly offered to the group after the refusal, it would be accepted and show up in the
    // child count.
    bool IsAddChildAllowed(const USER_IDENT_T* ident) const override {
        if (refuseNext) {
            refuseNext = false;
            return false;
        }
        return CServerResource::IsAddChildAllowed(ident);
    }
    // Mutable because the const check above has to clear it.
    mutable bool refuseNext = false;
};

// When the group refuses an alarm's or a spot's own node, the refused node is freed and no
// value node is made anywhere: not below the freed node, not in the group in its place.
TEST(AlarmBase, AGroupThatRefusesTheNodeGetsNoValueNodes) {
    VREX::CServerResourceTree tree;
    auto* root = static_cast<VREX::CServerResource*>(tree.OpenRoot());
    // The tree takes the group over with AddChild, so it is not deleted here. Open adds a
    // reference of the test's own, given back by Close at the end.
    auto* group = new RefusingGroup;
    ASSERT_EQ(root->AddChild(group, nullptr), ERR_OK);
    group->Open();
    {
        group->refuseNext = true;
        CAHumidity alarm(group, nullptr, kMain, 1, AM_ALARM_BELOW, 1, 0, 293.15f, 0.5f, 1.0f, 1, 0.5f);
        EXPECT_EQ(alarm.GetResource(), nullptr);
        // The refusal of the alarm's node used the flag up, so it is set again for the spot, which
        // must follow the same rule.
        group->refuseNext = true;
        CMSpot spot(group, nullptr, kMain, nullptr, 2, 0, 0, nullptr);
        EXPECT_EQ(spot.GetResource(), nullptr);
        // Counted while both objects still exist, so an empty group means that nothing was added
        // and not that it was cleaned up again.
        EXPECT_EQ(group->GetChildCount(), 0u);
    }
    group->Close();
    root->Close();
}

// Initialising an alarm again gives back the node reference it held before taking another.
TEST(AlarmBase, InitialisingAgainReleasesTheNodeItHeld) {
    VREX::CServerResourceTree tree;
    auto* root = static_cast<VREX::CServerResource*>(tree.OpenRoot());
    auto* group = new VREX::CServerResource("humidity", VREX::CResource::RES_TYPE_ENTRY,
                                            VREX::CResource::RES_ATTR_ADD_DEFAULTS);
    ASSERT_EQ(root->AddChild(group, nullptr), ERR_OK);
    group->Open();
    {
        CAHumidity alarm(group, nullptr, kMain, 1, AM_ALARM_BELOW, 1, 0, 293.15f, 0.5f, 1.0f, 1, 0.5f);
        VREX::CServerResource* node = alarm.GetResource();
        ASSERT_NE(node, nullptr);
        // Compared and not fixed to a number: what counts is that initialising again leaves it
        // unchanged. Without the release it would be one higher.
        const unsigned int held = node->GetOpenCount();
        // InitFunc takes the address of a parent pointer, so the group needs a pointer variable of
        // its own type here.
        VREX::CServerResource* parent = group;
        alarm.InitFunc(ALARM_TYPE_HUMIDITY, &parent, nullptr, kMain, 1, AM_ALARM_BELOW, 1, 0);
        EXPECT_EQ(alarm.GetResource(), node);
        EXPECT_EQ(node->GetOpenCount(), held);
        // Without a parent there is no node to take, so just the release happens. The node remains
        // a child of the group, which is why its count can still be read.
        alarm.InitFunc(ALARM_TYPE_HUMIDITY, nullptr, nullptr, kMain, 1, AM_ALARM_BELOW, 1, 0);
        EXPECT_EQ(alarm.GetResource(), nullptr);
        EXPECT_EQ(node->GetOpenCount(), held - 1);
    }
    group->Close();
    root->Close();
}

// An alarm in a resource tree finds its node by id and reads its saved settings from below
// "registry".
TEST(AlarmBase, NodesAreMadeOnceAndSavedSettingsAreRead) {
    VREX::CServerResourceTree tree;
    auto* root = static_cast<VREX::CServerResource*>(tree.OpenRoot());
    std::vector<VREX::CServerResource*> opened;
    // Adds a node, opens it and notes it, so that each reference taken here is given back in the
    // loop at the end.
    const auto add = [&](VREX::CServerResource* parent, VREX::CServerResource* child) {
        EXPECT_EQ(parent->AddChild(child, nullptr), ERR_OK);
        child->Open();
        opened.push_back(child);
        return child;
    };
    auto* humidity = add(root, new VREX::CServerResource("humidity", VREX::CResource::RES_TYPE_ENTRY,
                                                         VREX::CResource::RES_ATTR_ADD_DEFAULTS));
    // The saved settings repeat the path of the alarm below "registry": kind first, then id, which
    // makes registry.humidity.1.
    auto* registry = add(root, new VREX::CServerResource("registry", VREX::CResource::RES_TYPE_ENTRY,
                                                         VREX::CResource::RES_ATTR_ADD_DEFAULTS));
    auto* savedType = add(registry, new VREX::CServerResource("humidity", VREX::CResource::RES_TYPE_ENTRY,
                                                              VREX::CResource::RES_ATTR_ADD_DEFAULTS));
    auto* saved = add(savedType, new VREX::CServerResource("1", VREX::CResource::RES_TYPE_ENTRY,
                                                           VREX::CResource::RES_ATTR_ADD_DEFAULTS));
    const unsigned int attr = VREX::CResource::RES_ATTR_ADD_DEFAULTS;
    // Humidity and level are left out on purpose. The alarm must keep its constructor values for
    // them.
    add(saved, new VREX::CServerResource("active", VREX::CResourceValue(true), attr));
    add(saved, new VREX::CServerResource("type", VREX::CResourceValue("ABOVE"), attr));
    add(saved, new VREX::CServerResource("atmTemp", VREX::CResourceValue(300.0), attr));
    add(saved, new VREX::CServerResource("isoIndicationActive", VREX::CResourceValue(true), attr));
    add(saved, new VREX::CServerResource("duration", VREX::CResourceValue(12), attr));
    add(saved, new VREX::CServerResource("label", VREX::CResourceValue(L"hall"), attr));

    {
        CAHumidity first(humidity, nullptr, kMain, 1, AM_ALARM_BELOW, 1, 0, 293.15f, 0.5f, 1.0f, 1, 0.5f);
        ASSERT_NE(first.GetResource(), nullptr);
        EXPECT_EQ(humidity->GetChildCount(), 1u);
        CAHumidity second(humidity, nullptr, kMain, 1, AM_ALARM_BELOW, 1, 0, 293.15f, 0.5f, 1.0f, 1, 0.5f);
        EXPECT_EQ(second.GetResource(), first.GetResource());  // found, not made again
        EXPECT_EQ(humidity->GetChildCount(), 1u);
        // Both alarms hold the same node, and each counts for one reference.
        EXPECT_EQ(first.GetResource()->GetOpenCount(), 2u);

        EXPECT_EQ(first.SyncContent(VREX::CResourcePath("registry")), ERR_OK);
        EXPECT_TRUE(first.IsActive());
        EXPECT_EQ(first.GetAlarmCondition(), AM_ALARM_ABOVE);
        // The saved isoIndicationActive arrives as flag bit 1. No coverage setting is saved, so
        // bit 2 stays clear.
        EXPECT_EQ(first.GetFlags(), 1);
        EXPECT_EQ(first.GetDuration(), 12u);
        EXPECT_EQ(std::wstring(first.GetLabel()), L"hall");
        float atm = 0, rh = 0, level = 0;
        first.GetAirParams(atm, rh, level);
        EXPECT_EQ(atm, 300.0f);
        // The threshold is recalculated from the saved 300 K with the kept humidity 0.5 and level
        // 1. A threshold still based on 293.15 K would mean that the sync changed the setting
        // alone.
        EXPECT_EQ(first.GetThreshold(), static_cast<float>(CAHumidity::HumidityThreshold(300.0f, 0.5f, 1.0f)));
        // An alarm of another id has no saved settings.
        CAHumidity third(humidity, nullptr, kMain, 2, AM_ALARM_BELOW, 1, 0, 293.15f, 0.5f, 1.0f, 1, 0.5f);
        // Having nothing saved is a normal case and answers ERR_OK, unlike an alarm without a
        // node, which answers ERR_UNINITIALIZED.
        EXPECT_EQ(third.SyncContent(VREX::CResourcePath("registry")), ERR_OK);
        EXPECT_FALSE(third.IsActive());
    }
    // Every reference the alarms took is given back.
    VREX::CResource* node = nullptr;
    // Opening the node adds one reference of its own. A count of 1 therefore means that the
    // alarms, destroyed with the block above, have left none behind.
    ASSERT_EQ(tree.OpenResource(VREX::CResourcePath(".humidity.1"), &node, nullptr), ERR_OK);
    EXPECT_EQ(static_cast<VREX::CServerResource*>(node)->GetOpenCount(), 1u);
    node->Close();
    for (VREX::CServerResource* n : opened) {
        n->Close();
    }
    root->Close();
}

}  // namespace
