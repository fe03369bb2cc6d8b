/*
 * Exercises the basic image record: its defaults, the conversion of display limits between raw
 * counts, power and temperature, and the geometry, EXIF, push/pop and print paths. Most tests run
 * on a fixture whose container supplies the record object and the extra info that holds the
 * computed limits. A typical test writes the record through a getter, triggers a recalculation, an
 * insert or a setter, then reads limits and converter back. That order matters, because a write
 * through a getter alone does not reach the converter. Expected powers follow from the default
 * offset: raw 24700 minus 23000 gives 1700.
 */
#include "legacy/systemimage/CBasicImageData.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/ExifData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CBasicImageExtraInfo.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using Image = CSystemImage;
using VREX::CResourceValue;
constexpr auto kNoLock = CSystemImagePart::LOCK_NOTIFY_NONE;
constexpr auto kLock = CSystemImagePart::LOCK_NOTIFY;

// Each test gets its own container, so edits made through the getters cannot leak into another
// test. basic and extra point to objects reached through the container and are not deleted here.
class BasicImage : public ::testing::Test {
protected:
    void SetUp() override {
        // The container has to be initialised before the pointers are fetched. The ASSERT forms
        // make gtest skip the test body if a pointer is null, so no test dereferences it.
        ASSERT_EQ(container.InitStandalone(), ERR_OK);
        basic = container.GetBasicImageData(Image::SYSIMG_TYPE_MAIN);
        extra = container.GetCurrentSysimg().GetBasicImageExtraInfo();
        ASSERT_NE(basic, nullptr);
        ASSERT_NE(extra, nullptr);
    }

    // Returns the live structure, not a copy: a test that needs the old limits has to copy the
    // result before it calls a setter.
    BASIC_IMAGE_EXTRA_INFO_T& e() { return *extra->GetExtraInfo(); }
    // Asks for the converter again at each use, so a check made after an insert or a recalculation
    // does not rest on an earlier pointer.
    CMeasureConv& conv() { return *basic->GetMeasureConv(); }

    // A scene of 270 to 310 K on the default calibration, latched as asked.
    void scene(unsigned short latchType) {
        // Level 24500 and span 1000 give raw limits of 24000 and 25000, so powers of 1000 and 2000
        // with the default offset of -23000. All three values have to be in the record before the
        // recalculation, which turns them into limits.
        basic->GetAdjustParameters()->typeOfLatchMode = latchType;
        basic->GetPresentParameters()->level = 24500;
        basic->GetPresentParameters()->span = 1000;
        // A failed ASSERT leaves only this helper; the calling test goes on with the failure
        // recorded.
        ASSERT_EQ(basic->RecalcLatchMode(CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN,
                                         kNoLock),
                  ERR_OK);
    }

    // The record as a little-endian file holds it (a pixel size of 0 would read as big-endian).
    unsigned int insert(BASIC_IMAGE_DATA_T record, unsigned int revision = 116) {
        // The record came by value, so this changes the copy and not the caller's record.
        if (record.GeometricInfo.pixelSize == 0) {
            record.GeometricInfo.pixelSize = 2;
        }
        // The block refers to the local record without copying it, so it has to be used up before
        // this function returns.
        CResourceValue block(reinterpret_cast<char*>(&record),
                             static_cast<unsigned int>(sizeof record), CResourceValue::COPY_TYPE_REFERENCE,
                             CResourceValue::VALUE_HINT_NONE, revision);
        return basic->InsertDataBlock(block, kLock);
    }

    CSystemImageContainer container{nullptr};
    CBasicImageData* basic = nullptr;
    CBasicImageExtraInfo* extra = nullptr;
};

// The rectangle's bounds are inclusive, so 0 to 319 gives a width of 320 and a last valid column
// of 319. 16 bits per pixel become a pixel size of 2 bytes. The part is built without a container,
// from nothing but the frame buffer description.
TEST(BasicImageDataPart, InitTakesTheGeometryOfTheFrameBufferAndWritesTheDefaults) {
    CSystemImage::SYSIMG_FRAMEBUF_T frameBuffer;
    frameBuffer.rect.Set(0, 0, 319, 239);
    frameBuffer.bitsPerPixel = 16;
    frameBuffer.minMeasRadius = 3;
    CBasicImageData part;
    ASSERT_EQ(part.Init(Image::SYSIMG_BASIC_IMG_DATA, nullptr, 0, frameBuffer, nullptr, nullptr, Image::SYSIMG_TYPE_MAIN),
              ERR_OK);
    const GEOMETRIC_INFO_T& g = *part.GetGeometricInfo();
    EXPECT_EQ(g.imageWidth, 320);
    EXPECT_EQ(g.imageHeight, 240);
    EXPECT_EQ(g.lastValidX, 319);
    EXPECT_EQ(g.lastValidY, 239);
    EXPECT_EQ(g.pixelSize, 2);
    EXPECT_EQ(g.detectorDeep, 16);
    EXPECT_EQ(g.minMeasRadius, 3);
    EXPECT_EQ(part.GetObjectParameters()->emissivity, 0.95f);
    EXPECT_EQ(part.GetCalibParameters()->R, 184300.0f);
    EXPECT_EQ(part.GetAdjustParameters()->normOffset, -23000);
    EXPECT_EQ(part.GetPresentParameters()->span, 100);
    EXPECT_EQ(part.GetImageInfo()->compassDeg, -1);
    EXPECT_STREQ(part.GetDistrData()->imgName, "###TESTPATTERN1");
    EXPECT_EQ(part.GetBasicImageData()->ExtendedPresentParameters.gasDetectLowpassThres, 128);
    EXPECT_EQ(part.GetNumMsgParams(), 23u);
    EXPECT_EQ(part.Update(nullptr, true), ERR_UNSUPPORTED);
    // Defaults do not zero the rest of the record.
    part.GetImageInfo()->focusPos = 77;
    // Two changed fields tell the groups apart: SetInvalid puts back the emissivity, which has a
    // default, and leaves focusPos, which it does not write. The geometry from Init survives as
    // well.
    part.GetObjectParameters()->emissivity = 0.5f;
    EXPECT_EQ(part.SetInvalid(), ERR_OK);
    EXPECT_EQ(part.GetImageInfo()->focusPos, 77);
    EXPECT_EQ(part.GetObjectParameters()->emissivity, 0.95f);
    EXPECT_EQ(part.GetGeometricInfo()->imageWidth, 320);
}

TEST_F(BasicImage, ConverterFollowsInsertsAndRecalculationsNotWritesThroughGetters) {
    BASIC_IMAGE_DATA_T record = *basic->GetBasicImageData();
    record.GeometricInfo.pixelSize = 2;
    // The count of initialisations shows whether a converter was set up again. Comparing with the
    // value before the insert keeps the test independent of how many the fixture caused.
    const int before = conv().GetInitCount();
    ASSERT_EQ(insert(record), ERR_OK);
    CMeasureConv* first = basic->GetMeasureConv();
    EXPECT_EQ(first->GetInitCount(), before + 1);
    EXPECT_EQ(basic->GetMeasureConv()->GetInitCount(), before + 1);  // once only

    // Exact equality is fair for the next check, since an unchanged converter repeats the same
    // arithmetic.
    const double t = conv().ImgToDblTemp(25000, nullptr);
    basic->GetObjectParameters()->emissivity = 0.5f;
    EXPECT_EQ(conv().ImgToDblTemp(25000, nullptr), t);  // the old converter stays in use
    basic->RecalcLatchMode(CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN, kNoLock);
    // At half the emissivity the same signal has to come from a hotter object, so the rise in
    // temperature proves that the recalculation took the new value over.
    EXPECT_GT(conv().ImgToDblTemp(25000, nullptr), t);
    OBJECT_PAR_T object{};
    ASSERT_TRUE(conv().GetObjPar(object));
    EXPECT_EQ(object.emissivity, 0.5f);
}

// R becomes 1 when R, B and F are all zero; with B at 5 a zero R is left as it is. c refers to the
// live record, so the replacement shows up there as well as in the converter's parameters.
TEST_F(BasicImage, AnAllZeroPlanckCalibrationGetsROfOne) {
    TEMP_CALIB_T& c = *basic->GetCalibParameters();
    c.R = c.B = c.F = 0.0f;
    basic->RecalcLatchMode(CBasicImageData::LATCH_MODE_RAW, CBasicImageData::LATCH_FROM_LEVEL_SPAN, kLock);
    EXPECT_EQ(c.R, 1.0f);
    EXPECT_EQ(conv().CalibPar()->R, 1.0f);
    c.B = 5.0f;
    c.R = 0.0f;
    basic->RecalcLatchMode(CBasicImageData::LATCH_MODE_RAW, CBasicImageData::LATCH_FROM_LEVEL_SPAN, kLock);
    EXPECT_EQ(c.R, 0.0f);
}

// The integer half of 101 is 50, so the limits are 1000 - 50 = 950 and 1000 + 50 = 1050, which lie
// 100 apart. The stored span must stay 101; writing the difference back would turn it into 100.
TEST_F(BasicImage, LevelKeepsTheHalvedSpan) {
    basic->GetPresentParameters()->span = 101;
    ASSERT_EQ(basic->UpdateLevel(1000, kLock), ERR_OK);
    EXPECT_EQ(e().low, 950);
    EXPECT_EQ(e().high, 1050);
    EXPECT_EQ(basic->GetPresentParameters()->level, 1000);
    EXPECT_EQ(basic->GetPresentParameters()->span, 101);
}

// The latch type names the form that holds still when the calibration changes. With the offset
// raised from -23000 to -22000, raw 24000 means power 2000 instead of 1000. Under the raw latch
// the counts stay while power and temperature rise; under the temperature latch the temperature
// stays and the low raw limit drops to 23000.
TEST_F(BasicImage, ANewCalibrationKeepsTheLatchedForm) {
    for (unsigned short latch : {CBasicImageData::LATCH_TYPE_RAW, CBasicImageData::LATCH_TYPE_TEMPERATURE}) {
        SCOPED_TRACE(latch);
        scene(latch);
        // Both structures are copied, because the insert and the recalculation overwrite the live
        // ones.
        const PRES_PAR_T pres = *basic->GetPresentParameters();
        const BASIC_IMAGE_EXTRA_INFO_T limits = e();
        BASIC_IMAGE_DATA_T record = *basic->GetBasicImageData();
        record.AdjustParameters.normOffset = -22000;  // the same counts now mean other powers
        ASSERT_EQ(insert(record), ERR_OK);
        basic->RecalcLatchMode(CBasicImageData::LATCH_MODE_RECORD, CBasicImageData::LATCH_FROM_LEVEL_SPAN, kNoLock);
        if (latch == CBasicImageData::LATCH_TYPE_RAW) {
            EXPECT_EQ(basic->GetPresentParameters()->level, pres.level);
            EXPECT_EQ(basic->GetPresentParameters()->span, pres.span);
            EXPECT_NEAR(e().lowP, limits.lowP + 1000.0, 1e-9);
            EXPECT_GT(e().lowT, limits.lowT);
        } else {
            EXPECT_NEAR(e().lowT, limits.lowT, 1e-9);
            EXPECT_NEAR(e().highT, limits.highT, 1e-9);
            EXPECT_EQ(e().low, limits.low - 1000);
            EXPECT_EQ(basic->GetPresentParameters()->level, pres.level - 1000);
        }
        // Back to the first record for the next latch type.
        record.AdjustParameters.normOffset = -23000;
        // Without this the second pass would already start at -22000, and its insert would change
        // no offset.
        insert(record);
    }
}

// One setter call and the end (if any) whose power and temperature the setter leaves alone.
struct SetterCase {
    const char* name;
    // Captureless lambdas convert to this plain function pointer, so the cases fit in a constant
    // table.
    unsigned int (*call)(CBasicImageData&);
    enum { NONE, LOW, HIGH } untouched;
};

// The values are chosen against the scene's limits of raw 24000 to 25000, power 1000 to 2000 and
// about 270 to 310 K. The first twelve calls keep low below high. The last six push one end past
// the other, for instance low to 25600 while high is 25000, and name the far end, which then moves
// just in the form that was set.
const SetterCase kSetters[] = {
    {"level", [](CBasicImageData& b) { return b.UpdateLevel(24600, kLock); }, SetterCase::NONE},
    {"levelP", [](CBasicImageData& b) { return b.UpdateLevelP(1700.0, kLock); }, SetterCase::NONE},
    {"levelT", [](CBasicImageData& b) { return b.UpdateLevelT(300.0, kLock); }, SetterCase::NONE},
    {"span", [](CBasicImageData& b) { return b.UpdateSpan(801, kLock); }, SetterCase::NONE},
    {"spanP", [](CBasicImageData& b) { return b.UpdateSpanP(900.0, kLock); }, SetterCase::NONE},
    {"spanT", [](CBasicImageData& b) { return b.UpdateSpanT(12.0, kLock); }, SetterCase::NONE},
    {"low", [](CBasicImageData& b) { return b.UpdateLow(24200, kLock); }, SetterCase::NONE},
    {"lowP", [](CBasicImageData& b) { return b.UpdateLowP(1300.0, kLock); }, SetterCase::NONE},
    {"lowT", [](CBasicImageData& b) { return b.UpdateLowT(290.0, kLock); }, SetterCase::NONE},
    {"high", [](CBasicImageData& b) { return b.UpdateHigh(24900, kNoLock); }, SetterCase::NONE},
    {"highP", [](CBasicImageData& b) { return b.UpdateHighP(1900.0, kNoLock); }, SetterCase::NONE},
    {"highT", [](CBasicImageData& b) { return b.UpdateHighT(305.0, kNoLock); }, SetterCase::NONE},
    {"low above high", [](CBasicImageData& b) { return b.UpdateLow(25600, kLock); }, SetterCase::HIGH},
    {"lowP above highP", [](CBasicImageData& b) { return b.UpdateLowP(2900.0, kLock); }, SetterCase::HIGH},
    {"lowT above highT", [](CBasicImageData& b) { return b.UpdateLowT(320.0, kLock); }, SetterCase::HIGH},
    {"high below low", [](CBasicImageData& b) { return b.UpdateHigh(23600, kLock); }, SetterCase::LOW},
    {"highP below lowP", [](CBasicImageData& b) { return b.UpdateHighP(700.0, kLock); }, SetterCase::LOW},
    {"highT below lowT", [](CBasicImageData& b) { return b.UpdateHighT(265.0, kLock); }, SetterCase::LOW},
};

TEST_F(BasicImage, EverySetterLeavesTheFormsOfTheLimitsInAgreement) {
    for (unsigned short latch = 0; latch < 3; ++latch) {
        for (const SetterCase& c : kSetters) {
            SCOPED_TRACE(std::string(c.name) + " latch " + std::to_string(latch));
            // The scene is rebuilt for each call, so no setter starts from limits left by the one
            // before.
            scene(latch);
            ASSERT_EQ(c.call(*basic), ERR_OK);
            CMeasureConv& cv = conv();
            // Takes the power as reference: converted to counts it must give the raw limit
            // exactly, and converted through the object signal it must give the temperature within
            // 1e-4 K. The converter is fetched after the setter call, so it is the one now in use.
            const auto agree = [&cv](int raw, double power, double kelvin, const char* end) {
                SCOPED_TRACE(end);
                int state = 0;
                const double clipped = cv.ClipPow(power, &state);
                EXPECT_EQ(state, 1);  // the scene stays inside the unflagged band
                EXPECT_EQ(cv.PowToImg(clipped), raw);
                EXPECT_NEAR(cv.ObjSigToDblTemp(cv.PowToObjSig(clipped)), kelvin, 1e-4);
            };
            // An end that a crossing call pushed along has one new form and two old ones. Its
            // forms cannot agree, so it is skipped.
            if (c.untouched != SetterCase::LOW) {
                agree(e().low, e().lowP, e().lowT, "low");
            }
            if (c.untouched != SetterCase::HIGH) {
                agree(e().high, e().highP, e().highT, "high");
            }
        }
    }
}

TEST_F(BasicImage, SettersMoveOnlyTheSameFormOfTheFarEnd) {
    scene(CBasicImageData::LATCH_TYPE_RAW);
    const BASIC_IMAGE_EXTRA_INFO_T before = e();
    // Low 25600 passes the high limit of 25000, so the raw high is pulled up to 25600 while its
    // power and temperature keep their old values. With both raw ends equal the span is 0 and the
    // level 25600.
    ASSERT_EQ(basic->UpdateLow(25600, kLock), ERR_OK);
    EXPECT_EQ(e().high, 25600);
    EXPECT_EQ(e().highP, before.highP);
    EXPECT_EQ(e().highT, before.highT);
    EXPECT_EQ(basic->GetPresentParameters()->span, 0);
    EXPECT_EQ(basic->GetPresentParameters()->level, 25600);
}

TEST_F(BasicImage, SettersRefuseWhileTheImageIsInError) {
    // 0x0B is 0x08 + 0x02 + 0x01, the three refusing bits together. One setter each for level,
    // span, low and high is tried, so a missing check in one of them shows up.
    for (std::int16_t status : {0x01, 0x02, 0x08, 0x0B}) {
        SCOPED_TRACE(status);
        basic->GetDistrData()->errStatus = status;
        EXPECT_EQ(basic->UpdateLevel(1, kLock), ERR_UNSUPPORTED);
        EXPECT_EQ(basic->UpdateSpanT(1.0, kLock), ERR_UNSUPPORTED);
        EXPECT_EQ(basic->UpdateLowP(1.0, kLock), ERR_UNSUPPORTED);
        EXPECT_EQ(basic->UpdateHigh(1, kLock), ERR_UNSUPPORTED);
    }
    // Bits outside 0x0B, here 0x04, 0x80 (128) and 0x100, do not block a setter.
    for (std::int16_t status : {0x04, 0x100, 128}) {
        SCOPED_TRACE(status);
        basic->GetDistrData()->errStatus = status;
        EXPECT_EQ(basic->UpdateLevel(24500, kLock), ERR_OK);
    }
}

TEST_F(BasicImage, ExtremeLimitsSaturateInsteadOfOverflowing) {
    const int big = std::numeric_limits<int>::max();
    const int small = std::numeric_limits<int>::min();
    // 2147483647 plus half the span, 1073741823, does not fit an int, so the sum for the high
    // limit has to saturate.
    basic->GetPresentParameters()->span = big;
    EXPECT_EQ(basic->UpdateLevel(big, kLock), ERR_OK);
    EXPECT_EQ(basic->UpdateSpan(small, kLock), ERR_OK);
    basic->GetAdjustParameters()->typeOfLatchMode = CBasicImageData::LATCH_TYPE_POWER;
    // Low at the smallest int and high at the largest lie 4294967295 apart, which is the widest
    // difference two ints can have and twice what the span field can hold.
    EXPECT_EQ(basic->UpdateLow(small, kLock), ERR_OK);
    EXPECT_EQ(basic->UpdateHigh(big, kLock), ERR_OK);
    EXPECT_EQ(e().high, big);
    EXPECT_EQ(basic->GetPresentParameters()->span, big);  // big - small, saturated
    // Converting NaN, infinity or -1e300 directly to int is undefined in C++. Just the return
    // codes are checked here, not the limits that result.
    for (double odd : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300}) {
        EXPECT_EQ(basic->UpdateLevelT(odd, kLock), ERR_OK);
        EXPECT_EQ(basic->UpdateSpanP(odd, kLock), ERR_OK);
        EXPECT_EQ(basic->UpdateHighT(odd, kLock), ERR_OK);
    }
}

// The mode number names the source form: 0 raw, 1 power, 2 temperature. The other two values are
// outputs. Before modes 1 and 2 the outputs are zeroed, so a correct value afterwards must have
// been computed from the source.
TEST_F(BasicImage, LatchedValuesRoundTripInEveryMode) {
    scene(CBasicImageData::LATCH_TYPE_RAW);
    CMeasureConv* cv = basic->GetMeasureConv();
    int raw = 24700;
    double power = 0.0;
    double kelvin = 0.0;
    int clip = -1;
    // 24700 - 23000 = 1700 is exact in a double, hence the plain comparison. clip starts at -1, so
    // the 1 read back was written by this call.
    ASSERT_EQ(CBasicImageData::CalcLatchedValues(cv, raw, power, kelvin, 0, clip), ERR_OK);
    EXPECT_EQ(clip, 1);
    EXPECT_EQ(power, 1700.0);
    const double t = kelvin;
    raw = 0;
    kelvin = 0.0;
    ASSERT_EQ(CBasicImageData::CalcLatchedValues(cv, raw, power, kelvin, 1, clip), ERR_OK);
    EXPECT_EQ(raw, 24700);
    EXPECT_EQ(kelvin, t);
    raw = 0;
    power = 0.0;
    ASSERT_EQ(CBasicImageData::CalcLatchedValues(cv, raw, power, kelvin, 2, clip), ERR_OK);
    EXPECT_EQ(raw, 24700);
    EXPECT_NEAR(power, 1700.0, 1e-4);  // through the fast logarithm
    EXPECT_EQ(kelvin, t);
    // A mode outside 0 to 2 and a null converter are both refused, and raw keeps the value of the
    // last good call.
    EXPECT_EQ(CBasicImageData::CalcLatchedValues(cv, raw, power, kelvin, 3, clip), ERR_BAD_DATA);
    EXPECT_EQ(CBasicImageData::CalcLatchedValues(nullptr, raw, power, kelvin, 0, clip), ERR_BAD_DATA);
    EXPECT_EQ(raw, 24700);

    // The image's own range follows the same rule.
    e().imgLow = 24100;
    // The two ends are fed in different forms, the low end in counts with mode 0 and the high end
    // in kelvin with mode 2, so each call has to derive the form that the test did not set.
    e().imgHighT = 310.0;
    EXPECT_EQ(basic->UpdateImgLow(0), ERR_OK);
    EXPECT_EQ(basic->UpdateImgHigh(2), ERR_OK);
    EXPECT_NEAR(cv->ImgToDblTemp(e().imgLow, nullptr), e().imgLowT, 1e-9);
    EXPECT_EQ(e().imgHigh, cv->TempToImg(310.0));
    EXPECT_EQ(basic->UpdateImgLow(5), ERR_BAD_DATA);
}

// A turn by 90 maps the pan (x, y) to (-y, x): (10, 20) becomes (-20, 10), and the turn by -90
// maps it back. Width and height change places and the last valid pixels follow as 240 - 1 = 239
// and 320 - 1 = 319, while firstValidX stays at 2.
TEST_F(BasicImage, RotationTurnsGeometryPanAndTilt) {
    GEOMETRIC_INFO_T& g = *basic->GetGeometricInfo();
    g.imageWidth = 320;
    g.imageHeight = 240;
    g.firstValidX = 2;
    DISPLAY_PAR_T& d = *basic->GetDisplayParameters();
    d.xpanVal = 10;
    d.ypanVal = 20;
    basic->GetImageInfo()->tiltDeg = 90;
    ASSERT_EQ(basic->SetRotate(90), ERR_OK);
    EXPECT_EQ(g.imageWidth, 240);
    EXPECT_EQ(g.imageHeight, 320);
    EXPECT_EQ(g.lastValidX, 239);
    EXPECT_EQ(g.lastValidY, 319);
    EXPECT_EQ(g.firstValidX, 2);
    EXPECT_EQ(d.xpanVal, -20);
    EXPECT_EQ(d.ypanVal, 10);
    EXPECT_EQ(basic->GetImageInfo()->tiltDeg, 180);
    ASSERT_EQ(basic->SetRotate(-90), ERR_OK);
    EXPECT_EQ(d.xpanVal, 10);
    EXPECT_EQ(d.ypanVal, 20);
    EXPECT_EQ(basic->GetImageInfo()->tiltDeg, 90);
    // A tilt of 0 is not advanced: it stays 0 after the same turn that took 90 to 180.
    basic->GetImageInfo()->tiltDeg = 0;
    basic->SetRotate(90);
    EXPECT_EQ(basic->GetImageInfo()->tiltDeg, 0);
    // Comparing the whole record byte by byte shows that a refused angle leaves no field half
    // changed.
    const BASIC_IMAGE_DATA_T before = *basic->GetBasicImageData();
    EXPECT_EQ(basic->SetRotate(180), ERR_UNSUPPORTED);
    EXPECT_EQ(std::memcmp(&before, basic->GetBasicImageData(), sizeof before), 0);
}

TEST_F(BasicImage, RescalingChangesOnlyTheInfraredGeometryAndRefusesNonsense) {
    GEOMETRIC_INFO_T& g = *basic->GetGeometricInfo();
    g.imageWidth = 320;
    g.imageHeight = 240;
    g.minMeasRadius = 3;
    // Halving the image does not shrink the measuring radius, which stays at 3.
    ASSERT_EQ(basic->SetRescaleFactor(Image::SYSIMG_IR_PIXELS, 0.5, 0, 0), ERR_OK);
    EXPECT_EQ(g.imageWidth, 160);
    EXPECT_EQ(g.imageHeight, 120);
    EXPECT_EQ(g.lastValidX, 159);
    EXPECT_EQ(g.lastValidY, 119);
    EXPECT_EQ(g.minMeasRadius, 3);
    // 160 * 2.5 = 400, and the radius 3 * 2.5 = 7.5 is cut to 7.
    ASSERT_EQ(basic->SetRescaleFactor(Image::SYSIMG_IR_PIXELS, 2.5, 0, 0), ERR_OK);
    EXPECT_EQ(g.imageWidth, 400);
    EXPECT_EQ(g.minMeasRadius, 7);
    EXPECT_EQ(basic->SetRescaleFactor(Image::SYSIMG_VISUAL_PIXELS, 3.0, 0, 0), ERR_OK);
    EXPECT_EQ(g.imageWidth, 400);
    const BASIC_IMAGE_DATA_T before = *basic->GetBasicImageData();
    // From a width of 400, the factor 0.001 would leave 0.4 of a pixel and 200 would give 80000
    // pixels. Both are refused like the zero, negative and non-finite factors.
    for (double factor : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 0.001, 200.0}) {
        SCOPED_TRACE(factor);
        EXPECT_EQ(basic->SetRescaleFactor(Image::SYSIMG_IR_PIXELS, factor, 0, 0), ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(std::memcmp(&before, basic->GetBasicImageData(), sizeof before), 0);

    // A radius that grows past its 16-bit field stops at the field's largest value.
    g.imageWidth = 1;
    g.imageHeight = 1;
    g.minMeasRadius = 100;
    ASSERT_EQ(basic->SetRescaleFactor(Image::SYSIMG_IR_PIXELS, 1000.0, 0, 0), ERR_OK);
    EXPECT_EQ(g.imageWidth, 1000);
    EXPECT_EQ(g.minMeasRadius, 65535);
}

TEST_F(BasicImage, ExtractAlwaysWritesRevision116) {
    // The requested revision has no influence, be it 0, an older or a newer one: the block carries
    // 116 and the full record size.
    for (unsigned int asked : {0u, 102u, 116u, 200u}) {
        CResourceValue out(CResourceValue::VALUE_TYPE_TRANSPARENT);
        ASSERT_EQ(basic->ExtractDataBlock(out, asked, Image::EXTRACT_STATE_STORE), ERR_OK);
        EXPECT_EQ(out.GetRevision(), 116u);
        ASSERT_EQ(out.GetSize(), kBasicImageDataSize);
    }
    // The extra info writes nothing and takes nothing.
    CResourceValue out(CResourceValue::VALUE_TYPE_TRANSPARENT);
    EXPECT_EQ(extra->ExtractDataBlock(out, 0, Image::EXTRACT_STATE_STORE), ERR_UNSUPPORTED);
    EXPECT_EQ(extra->InsertDataBlock(out, kNoLock), ERR_UNSUPPORTED);
    EXPECT_EQ(extra->SetInvalid(), ERR_UNSUPPORTED);
}

TEST_F(BasicImage, PopRestoresRecordAndExtraInfoAfterLimitChanges) {
    EXPECT_EQ(basic->Pop(), ERR_OK);  // nothing pushed: nothing happens
    scene(CBasicImageData::LATCH_TYPE_RAW);
    container.GetCurrentSysimg().SetDistrState(Image::DISTR_STATE_DISTRIBUTING);
    const BASIC_IMAGE_DATA_T record = *basic->GetBasicImageData();
    const BASIC_IMAGE_EXTRA_INFO_T limits = e();
    // Two structures have to come back, since the setters change both the level and span in the
    // record and the limits in the extra info.
    ASSERT_EQ(basic->Push(), ERR_OK);
    basic->UpdateLevel(25000, kLock);
    basic->UpdateHighT(330.0, kLock);
    // Guards the comparison below: had the setters changed nothing, the old state would match
    // without Pop doing any work.
    ASSERT_NE(e().highT, limits.highT);
    ASSERT_EQ(basic->Pop(), ERR_OK);
    EXPECT_EQ(std::memcmp(&record, basic->GetBasicImageData(), sizeof record), 0);
    EXPECT_EQ(std::memcmp(&limits, &e(), sizeof limits), 0);
}

// memcpy reads the four bytes at whatever offset, without the alignment and matching type that a
// cast pointer would need. The value is taken in the byte order of the host.
std::uint32_t u32At(const _exif_data_t& exif, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&exif) + offset, sizeof value);
    return value;
}

// Numbers come out scaled and rounded: 24.56 * 10 = 245.6 gives 246, 2.345 * 100 gives 235, 2.04 *
// 10 = 20.4 gives 20, and the default emissivity 0.95 * 100 gives 95. Temperatures are stored in
// whole kelvin, 271.4 as 271.
TEST_F(BasicImage, ExifFieldsAreFilledAtTheirOffsets) {
    CALIB_INFO_T& ci = *basic->GetCalibInfo();
    ci.lensHFoV = 24.56f;
    ci.lensFocLenTenths = 188;
    // With no terminator in the source, the copy has to stop at the field's size by itself. The
    // string comparison below fails if the name runs on into a 33rd character.
    std::memset(ci.cameraName, 'N', sizeof ci.cameraName);  // 32 characters, no terminator
    basic->GetObjectParameters()->objectDistance = 2.345f;
    basic->GetBasicImageData()->ExtendedImageInfo.dataPoint[0].data = -4.0f;  // negative: 0
    basic->GetDisplayParameters()->zoomFactor = 2.04f;
    basic->GetCalibParameters()->TMin = 233.15f;
    basic->GetCalibParameters()->TMax = std::numeric_limits<float>::quiet_NaN();  // NaN: 0
    e().imgHighT = 1e12;  // beyond the field: its largest value
    e().imgLowT = 271.4;
    basic->GetImageInfo()->imageTime = 1700000000u;
    struct Case {
        std::int16_t tilt;
        std::uint16_t orientation;
    };
    // Tilt angles map to EXIF orientation codes: 90 to 8, 180 to 3 and 270 to 6. A tilt that is no
    // quarter turn, here 45, gets 1, the code for an image that needs no rotation.
    for (const Case c : {Case{0, 1}, Case{45, 1}, Case{90, 8}, Case{180, 3}, Case{270, 6}}) {
        SCOPED_TRACE(c.tilt);
        basic->GetImageInfo()->tiltDeg = c.tilt;
        // A zeroed structure for each tilt keeps a value from the previous round from passing as
        // newly written.
        _exif_data_t exif{};
        ASSERT_EQ(basic->GenerateEXIF(exif, Image::EXTRACT_0X04, Image::EXTRACT_STATE_STORE), ERR_OK);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&exif);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes)), std::string(32, 'N'));
        EXPECT_EQ(u32At(exif, 60), 246u);
        EXPECT_EQ(u32At(exif, 64), 235u);
        EXPECT_EQ(u32At(exif, 1612), 0u);
        EXPECT_EQ(u32At(exif, 1616), 188u);
        EXPECT_EQ(u32At(exif, 1620), 20u);
        EXPECT_EQ(u32At(exif, 1624), 4294967295u);
        EXPECT_EQ(u32At(exif, 1628), 271u);
        EXPECT_EQ(u32At(exif, 1632), 95u);
        EXPECT_EQ(u32At(exif, 1636), 0u);
        EXPECT_EQ(u32At(exif, 1640), 233u);
        EXPECT_EQ(u32At(exif, 2800), 1u);
        // The orientation is a two-byte field, so u32At would take in its neighbour too.
        std::uint16_t orientation = 0;
        std::memcpy(&orientation, bytes + 2954, sizeof orientation);
        EXPECT_EQ(orientation, c.orientation);
        const std::time_t t = 1700000000;
        std::tm local{};
        // The expected text is built in the local time zone, so the check does not depend on where
        // the test runs.
        ASSERT_NE(localtime_r(&t, &local), nullptr);
        char date[32];
        std::snprintf(date, sizeof date, "%04d:%02d:%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 40), date);
    }
    // Extract type 8 only marks the kind.
    _exif_data_t visual{};
    basic->GenerateEXIF(visual, Image::EXTRACT_0X08, Image::EXTRACT_STATE_STORE);
    EXPECT_EQ(visual.imageKind, 2u);
    // The record still holds lens data from above, so a 0 here shows that the field was not
    // filled.
    EXPECT_EQ(visual.lensValue, 0u);
}

// collectFormat is a plain function without captures, so what it receives has to be stored outside
// the test. The list outlives a test run and is therefore cleared before use.
std::vector<std::string> gPrintFormats;

// Keeps the format text and leaves the variable arguments unread, so the test sees the structure
// names but no field values.
void collectFormat(unsigned int, const char* format, ...) {
    gPrintFormats.emplace_back(format);
}

TEST_F(BasicImage, PrintWalksTheFirstElevenSubRecords) {
    gPrintFormats.clear();
    EXPECT_EQ(basic->PrintData(0, &collectFormat), ERR_OK);
    std::vector<std::string> headers;
    for (const std::string& line : gPrintFormats) {
        // A header is recognised by the end of a type name followed by an opening brace; lines for
        // single fields are passed over.
        if (line.find("_T {") != std::string::npos) {
            headers.push_back(line);
        }
    }
    EXPECT_EQ(headers.size(), 12u);  // the record and eleven sub-records
    EXPECT_EQ(headers.front(), "BASIC_IMAGE_DATA_T {");
    EXPECT_EQ(headers.back(), "WBRBF_PAR_T {");
}

}  // namespace
