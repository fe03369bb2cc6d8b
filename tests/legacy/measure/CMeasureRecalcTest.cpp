// The recalculation of an image's measurement functions: passes, commits, inactive functions,
// the pixel guard, and the measurement-function alarms that follow the conversion.
#include "legacy/measure/CMeasureRecalc.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CAMeasFunc.h"
#include "legacy/measure/CAlarmData.h"
#include "legacy/measure/CMDiff.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/platform/ErrList.h"
#include "legacy/platform/GeometricInfo.h"
#include "legacy/systemimage/CPixelData.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using mtest::kMain;
using mtest::MeasuredImage;

// A spot that counts the calls the recalculation makes.
class CountingSpot : public CMSpot {
public:
    CountingSpot(CSystemImageContainer* container, unsigned int id)
        : CMSpot(nullptr, container, kMain, nullptr, id, 3, 3, nullptr) {}
    unsigned int PreCalc(CBasicImageData* data, CMeasureConv* conv, unsigned short* pixels,
                         const CMarkerBaseList* functions) override {
        // Counting comes before the call to the base class, so a call is counted even if the real
        // calculation fails.
        ++preCalcs;
        // Kept only to compare with null; the pixels belong to the caller and may be gone once the
        // recalculation returns.
        lastPixels = pixels;
        return CMSpot::PreCalc(data, conv, pixels, functions);
    }
    unsigned int FinalCalc(CMeasureConv* conv, CMarkerBaseList* functions) override {
        ++finalCalcs;
        return CMSpot::FinalCalc(conv, functions);
    }
    unsigned int CommitResult(bool notify) override {
        ++commits;
        return CMSpot::CommitResult(notify);
    }
    int preCalcs = 0;
    int finalCalcs = 0;
    int commits = 0;
    const unsigned short* lastPixels = nullptr;
};

class Recalculation : public ::testing::Test {
protected:
    static constexpr int kW = 40;
    static constexpr int kH = 30;

    void SetUp() override {
        CSystemImage& sysimg = image.container.GetCurrentSysimg();
        sysimg.SetDistrState(CSystemImage::DISTR_STATE_RECALLED);
        // A horizontal ramp from 20.0 at x = 0 to 39.5 at x = 39, the same in each row.
        image.fill([&](int x, int) { return image.countOf(20.0 + x * 0.5); });
        loadPixels(kW, kH);
        // Recalculation runs only for parts inserted in the current cycle, so the measurement and
        // alarm parts are marked here and the pixel part in loadPixels.
        image.data->SetInvalid();
        image.data->UpdateInsertCount();
        sysimg.GetAlarmData()->UpdateInsertCount();
        spot = new CountingSpot(&image.container, 20);
        // Inactive functions are skipped, so without this the call counts would stay at 0.
        spot->SetActive(true, nullptr);
        image.functions()->InsertMarker(spot, nullptr, false);
    }

    // Puts a record of w x h pixels (the image's pixels, or zeros beyond them) into the
    // infrared part.
    void loadPixels(int w, int h) {
        GEOMETRIC_INFO_T header{};
        header.pixelSize = 2;
        header.imageWidth = static_cast<std::uint16_t>(w);
        header.imageHeight = static_cast<std::uint16_t>(h);
        // The buffer holds the header and two bytes per pixel, 40 * 30 * 2 = 2400 bytes for the
        // full image. It starts zeroed, so pixels beyond the image stay 0.
        std::vector<unsigned char> record(sizeof header + static_cast<std::size_t>(w) * h * 2, 0);
        std::memcpy(record.data(), &header, sizeof header);
        // The smaller of the two sizes limits the copy, so neither buffer is overrun. For 20 x 30
        // pixels only the first 1200 bytes of the image are taken.
        std::memcpy(record.data() + sizeof header, image.pixels.data(),
                    std::min(record.size() - sizeof header, image.pixels.size() * 2));
        VREX::CResourceValue value = sitest::transparentValue(record, 100);
        CPixelData* pixels = image.container.GetCurrentSysimg().GetPixelData();
        // A failure here leaves only this helper; the calling test carries on with its next
        // statement.
        ASSERT_EQ(pixels->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
        pixels->UpdateInsertCount();
    }

    MeasuredImage image{kW, kH};
    CountingSpot* spot = nullptr;  // owned by the function list
};

TEST_F(Recalculation, ADifferenceAsksForASecondPassAndNothingIsCommittedWithoutATree) {
    CMeasureRecalc recalc(&image.container.GetCurrentSysimg());
    EXPECT_EQ(recalc.Recalc(true), ERR_OK);
    EXPECT_EQ(spot->preCalcs, 1);
    EXPECT_EQ(spot->finalCalcs, 1);
    EXPECT_NE(spot->lastPixels, nullptr);
    bool active = false;
    // The active difference depends on other results, so a call with true now makes two passes:
    // the count goes from 1 to 3.
    image.data->GetMDiff(1, active)->SetActive(true, nullptr);
    EXPECT_EQ(recalc.Recalc(true), ERR_OK);
    EXPECT_EQ(spot->preCalcs, 3);
    // With false there is a single pass even though the difference is active, which takes the
    // count from 3 to 4.
    EXPECT_EQ(recalc.Recalc(false), ERR_OK);
    EXPECT_EQ(spot->preCalcs, 4);
    EXPECT_EQ(spot->finalCalcs, 4);
    EXPECT_EQ(spot->commits, 0);
    EXPECT_FALSE(recalc.IsFirstRun());
    // An inactive function is neither computed nor committed.
    spot->SetActive(false, nullptr);
    recalc.Recalc(true);
    EXPECT_EQ(spot->preCalcs, 4);
}

TEST_F(Recalculation, PixelsReachTheFunctionsOnlyWhenTheRecordHoldsTheImage) {
    CMeasureRecalc recalc(&image.container.GetCurrentSysimg());
    // A record smaller than the image the basic data describes: straight to the alarms.
    loadPixels(kW / 2, kH);
    recalc.Recalc(true);
    EXPECT_EQ(spot->preCalcs, 0);
    loadPixels(kW, kH);
    recalc.Recalc(true);
    EXPECT_EQ(spot->preCalcs, 1);
    // Without the measurement part inserted in this cycle nothing is computed either.
    image.container.GetCurrentSysimg().SetDistrState(CSystemImage::DISTR_STATE_IDLE);
    recalc.Recalc(true);
    EXPECT_EQ(spot->preCalcs, 1);
    // A recalculator made without an image has nothing to compute and touches nothing.
    CMeasureRecalc imageless(nullptr);
    // Having no image counts as success, not as an error.
    EXPECT_EQ(imageless.Recalc(true), ERR_OK);
    EXPECT_EQ(spot->preCalcs, 1);
}

TEST_F(Recalculation, AMeasurementFunctionAlarmsIsothermFollowsANewEmissivity) {
    CAlarmData* alarms = image.container.GetCurrentSysimg().GetAlarmData();
    bool active = false;
    CAMeasFunc* alarm = alarms->GetMeasFuncAlarm(1, active);
    CMIsotherm* isotherm = image.data->GetMIsotherm(1, active);
    alarm->SetAlarmCondition(AM_ALARM_ABOVE);
    alarm->SetThresholdTemp(305.0f);
    alarm->SetFlags(1);
    // Activating the alarm also activates the isotherm of the same number, which carries the
    // threshold as a signal value.
    alarm->SetActive(true);
    ASSERT_TRUE(isotherm->IsActive());
    CMeasureRecalc recalc(&image.container.GetCurrentSysimg());
    recalc.Recalc(true);
    int before = 0;
    isotherm->GetIsoData(&before, nullptr, nullptr, nullptr, nullptr);
    // The isotherm stores a whole signal value, so a difference of one count from the converted
    // 305 is allowed.
    EXPECT_NEAR(before, image.conv()->TempToImg(305.0), 1);

    image.basic->GetObjectParameters()->emissivity = 0.5f;
    // The converter has to take up the new emissivity before the recalculation. The threshold
    // stays at 305, but a different signal now stands for it.
    image.reinitConverter();
    recalc.Recalc(true);
    int after = 0;
    isotherm->GetIsoData(&after, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(after, before);
    EXPECT_NEAR(after, image.conv()->TempToImg(305.0), 1);
    // An alarm part not inserted in this cycle is not re-applied.
    image.basic->GetObjectParameters()->emissivity = 0.9f;
    image.reinitConverter();
    image.container.GetCurrentSysimg().SetDistrState(CSystemImage::DISTR_STATE_IDLE);
    recalc.Recalc(true);
    int stale = 0;
    isotherm->GetIsoData(&stale, nullptr, nullptr, nullptr, nullptr);
    // The emissivity changed once more, yet the isotherm keeps the signal from the last run in
    // which the alarm part was applied.
    EXPECT_EQ(stale, after);
}

}  // namespace
