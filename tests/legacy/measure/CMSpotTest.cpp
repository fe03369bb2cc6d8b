// The spot: position rules, reading one pixel under local object parameters, the outside,
// delta and override states, transformations, copies, and a measurement-correction library.
#include "legacy/measure/CMSpot.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMeasureCorrection.h"
#include "legacy/supervisor/CSupervisor.h"
#include "tests/legacy/measure/MeasureTestSupport.h"

namespace {

using mtest::MeasuredImage;

// The returned reference is used while the image lives and is not deleted by the tests, so the
// image must outlive it. GetMSpot demands the active argument, but its answer is ignored: the spot
// is switched on whatever its state was.
CMSpot& spotOf(MeasuredImage& image, unsigned int id = 1) {
    bool active = false;
    CMSpot* spot = image.data->GetMSpot(id, active);
    EXPECT_NE(spot, nullptr);
    spot->SetActive(true);
    return *spot;
}

// Both coordinates go into one vector so that a single EXPECT_EQ compares them and prints both
// when they differ.
std::vector<int> posOf(const CMSpot& spot) {
    int x = 0;
    int y = 0;
    spot.GetPos(x, y);
    return {x, y};
}

TEST(CMSpot, SetPosTestsTheUpperBoundsAndThe16BitRange) {
    MeasuredImage image(320, 240);
    CMSpot& spot = spotOf(image);
    ASSERT_EQ(spot.SetPos(10, 20), ERR_OK);
    // The cases run in order on one spot, so each starts from the position that the case before it
    // left. A refused or unchanged call must leave both coordinates as they were.
    struct Case {
        int x, y;
        unsigned int status;
        std::vector<int> after;
    };
    // In a 320 x 240 image x = 319 and y = 239 are the last accepted values. Negative positions
    // are accepted down to -32768, so -1 passes and -40000 does not. A coordinate of 100000 keeps
    // its current value: from (319, 239), the call (-1, 100000) gives (-1, 239).
    const Case cases[] = {
        {100000, 100000, ERR_NO_CHANGE, {10, 20}},   {10, 30, ERR_OK, {10, 30}},
        {10, 30, ERR_NO_CHANGE, {10, 30}},           {320, 30, ERR_OUT_OF_RANGE, {10, 30}},
        {319, 240, ERR_OUT_OF_RANGE, {10, 30}},      {319, 239, ERR_OK, {319, 239}},
        {-1, 100000, ERR_OK, {-1, 239}},             {-40000, 5, ERR_OUT_OF_RANGE, {-1, 239}},
        {100000, -32768, ERR_OK, {-1, -32768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(spot.SetPos(c.x, c.y), c.status);
        EXPECT_EQ(posOf(spot), c.after);
    }
}

TEST(CMSpot, ReadsItsPixelOnlyInsideTheValidArea) {
    MeasuredImage image(40, 30);
    image.scene(21, 30);
    // Both corners belong to the area: columns 2 to 37 and rows 3 to 26 are readable.
    image.setValidArea(2, 3, 37, 26);
    CMSpot& spot = spotOf(image);
    struct Case {
        int x, y;
        bool inside;
    };
    // The first case has to be inside, so that there is a last value for the outside cases to
    // keep. Columns 38 and 1 and row 27 each miss the area by one; the final case shows that a
    // spot moved back inside reads its pixel again.
    const Case cases[] = {{37, 26, true}, {2, 3, true}, {38, 10, false}, {1, 10, false}, {-1, 10, false},
                          {10, 27, false}, {20, 15, true}};
    double last = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        spot.SetPos(c.x, c.y);
        image.run(spot);
        // Reset for each case, so a match with the last value below must have been written by
        // GetResult.
        double value = 0.0;
        const MFR_RES_STATE_T state = spot.GetResult(MFR_VALUE, value, true);
        if (c.inside) {
            EXPECT_EQ(state, MFR_STATE_VALID);
            EXPECT_EQ(value, image.kelvinOf(image.at(c.x, c.y)));
            EXPECT_EQ(spot.GetRawValue(), image.at(c.x, c.y));
            last = value;
        } else {
            EXPECT_EQ(state, MFR_STATE_OUTSIDE);
            EXPECT_EQ(value, last);  // the last value stays
        }
    }
    // A frame buffer that does not fit the infrared block: nothing is read.
    VREX::CVrexRect wide;
    // The spot still stands at (20, 15), inside the valid area, so the outside state below comes
    // from this rectangle and not from the position.
    wide.Set(0, 0, 40, 29);
    image.data->SetFramebufRect(wide);
    image.run(spot);
    double value = 0.0;
    EXPECT_EQ(spot.GetResult(MFR_VALUE, value, true), MFR_STATE_OUTSIDE);
    // Kind 9 has no value ever.
    EXPECT_EQ(spot.GetResult(MFR_RAW_MEDIAN, value, false), MFR_STATE_UNDEF);
}

TEST(CMSpot, AConverterWithoutLimitsGivesNoState) {
    MeasuredImage image(8, 8);
    image.scene(26, 0);
    CMSpot& spot = spotOf(image);
    spot.SetPos(2, 2);
    CMeasureConv bare(nullptr, nullptr, nullptr, nullptr);  // no object parameters: no clip limits
    // The two calculation steps are called directly here so that the test can pass a converter of
    // its own choice.
    spot.PreCalc(image.basic, &bare, image.pixels.data(), image.functions());
    spot.FinalCalc(&bare, image.functions());
    // Starts at -1 so that the 0.0 expected below proves that GetResult writes the value even when
    // the state is undefined.
    double value = -1.0;
    EXPECT_EQ(spot.GetResult(MFR_VALUE, value, true), MFR_STATE_UNDEF);
    EXPECT_EQ(value, 0.0);

    // No converter at all: nothing is converted.
    spot.PreCalc(image.basic, nullptr, image.pixels.data(), image.functions());
    spot.FinalCalc(nullptr, image.functions());
    // The read before left 0.0 here, which would satisfy the check below without any write.
    value = -1.0;
    EXPECT_EQ(spot.GetResult(MFR_VALUE, value, true), MFR_STATE_UNDEF);
    EXPECT_EQ(value, 0.0);
}

TEST(CMSpot, LocalObjectParametersChangeOnlyItsOwnConversion) {
    MeasuredImage image(8, 8);
    image.scene(22, 0);
    CMSpot& spot = spotOf(image);
    spot.SetPos(3, 3);
    spot.SetLocalParamMask(CMeasureFunc::kLocalEmissivity | CMeasureFunc::kLocalTAmb);
    spot.SetLocalEmissivity(0.6f);
    spot.SetLocalTAmb(280.0f);
    OBJECT_PAR_T saved{};
    // Taken before the run, both as the base for the reference converter and to compare with the
    // shared converter afterwards.
    ASSERT_TRUE(image.conv()->GetObjPar(saved));
    image.run(spot);
    OBJECT_PAR_T local = saved;
    local.emissivity = 0.6f;
    local.ambTemp = 280.0f;
    // Built from the image's own adjustment and calibration parameters with only the two local
    // fields changed, so an equal result shows that the spot used its local values and the image's
    // values for the rest.
    CMeasureConv reference(image.basic->GetAdjustParameters(), &local, image.basic->GetCalibParameters(), nullptr);
    double value = 0.0;
    spot.GetResult(MFR_VALUE, value, true);
    EXPECT_EQ(value, reference.ImgToDblTemp(image.at(3, 3), nullptr));
    OBJECT_PAR_T after{};
    // The image's converter is shared by its functions, so a local value left in it would change
    // the results of the others.
    image.conv()->GetObjPar(after);
    EXPECT_EQ(after.emissivity, saved.emissivity);
    EXPECT_EQ(after.ambTemp, saved.ambTemp);
}

TEST(CMSpot, ReferenceDeltaAndOverrideStates) {
    MeasuredImage image(16, 16);
    image.scene(23, 0);
    CMSpot& reference = spotOf(image, 1);
    CMSpot& other = spotOf(image, 2);
    reference.SetPos(2, 2);
    other.SetPos(5, 5);
    reference.SetReference(true);
    // The reference temperature lies 2.5 K below what the spot measures, so measured minus
    // reference gives +2.5 K, which is added to the other spot's value. The reference spot itself
    // reads without it.
    reference.SetReferenceTemp(CTemperature(image.kelvinOf(image.at(2, 2)) - 2.5));
    image.run(reference);  // publishes a delta of 2.5 K
    image.run(other);
    double value = 0.0;
    EXPECT_EQ(reference.GetResult(MFR_VALUE, value, true), MFR_STATE_VALID);
    EXPECT_EQ(value, image.kelvinOf(image.at(2, 2)));
    EXPECT_EQ(other.GetResult(MFR_VALUE, value, true), MFR_STATE_DELTA);
    EXPECT_NEAR(value, image.kelvinOf(image.at(5, 5)) + 2.5, 1e-9);
    EXPECT_EQ(other.GetResult(MFR_VALUE, value, false), MFR_STATE_VALID);  // raw: no delta
    EXPECT_EQ(value, image.at(5, 5));

    // Outside with a delta: the last value plus the delta, state 7.
    other.SetPos(-1, 5);
    image.run(other);
    EXPECT_EQ(other.GetResult(MFR_VALUE, value, true), MFR_STATE_DELTA);
    EXPECT_NEAR(value, image.kelvinOf(image.at(5, 5)) + 2.5, 1e-9);
    // There is no run between this and the next read, yet the state changes from delta to outside:
    // the delta is applied when the result is read. Switching it off here also keeps the delta
    // state out of the cases below.
    reference.SetReference(false);
    EXPECT_EQ(other.GetResult(MFR_VALUE, value, true), MFR_STATE_OUTSIDE);

    // The forced state: 6 replaces 1, 2 and 3; another forced state only 1; 4 stays.
    struct Case {
        // Written to pixel (5, 5), except for 3000, which only marks an ordinary pixel: the loop
        // replaces it with the count for 20.0.
        std::uint16_t raw;
        int x;
        MFR_RES_STATE_T override;
        MFR_RES_STATE_T expected;
    };
    const Case cases[] = {{65535, 5, MFR_STATE_APPROX, MFR_STATE_APPROX}, {1, 5, MFR_STATE_APPROX, MFR_STATE_APPROX},
                          {0, 5, MFR_STATE_APPROX, MFR_STATE_APPROX},  // raw 0 converts as clipped below
                          {3000, 5, MFR_STATE_APPROX, MFR_STATE_APPROX},
                          {65535, 5, MFR_STATE_UNCERTAIN, MFR_STATE_ABOVE},
                          {3000, -1, MFR_STATE_APPROX, MFR_STATE_OUTSIDE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.raw) + " override " + std::to_string(c.override));
        image.at(5, 5) = c.raw == 3000 ? image.countOf(20.0) : c.raw;
        other.SetPos(c.x, 5);
        other.SetMFROverride(c.override);
        image.run(other);
        EXPECT_EQ(other.GetResult(MFR_VALUE, value, true), c.expected);
    }
}

TEST(CMSpot, TransformationsInTheFrameBuffer) {
    MeasuredImage image(320, 240);
    CMSpot& spot = spotOf(image);
    spot.SetPos(10, 20);
    struct Case {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to this plain function
        // pointer.
        unsigned int (*apply)(CMSpot&);
        unsigned int status;
        std::vector<int> after;
    };
    // Each step starts where the last ended, in a 320 x 240 frame. Rotating (10, 20) by 90 gives
    // (239 - 20, 10) = (219, 10), and by -90 then (10, 319 - 219) = (10, 100). The flips give 319
    // - 10 = 309 and 239 - 100 = 139. Rescaling gives 309 * 0.5 + 1 = 155.5 and 139 * 0.5 - 1 =
    // 68.5, with the fractions dropped. A factor of 1000 would pass 32767, so both coordinates
    // stop there.
    const Case cases[] = {
        {"rotate 90", [](CMSpot& s) { return s.SetRotate(90); }, ERR_OK, {219, 10}},
        {"rotate -90", [](CMSpot& s) { return s.SetRotate(-90); }, ERR_OK, {10, 100}},
        {"rotate 270", [](CMSpot& s) { return s.SetRotate(270); }, ERR_UNSUPPORTED, {10, 100}},
        {"flip 1", [](CMSpot& s) { return s.SetFlip(1); }, ERR_OK, {309, 100}},
        {"flip 2", [](CMSpot& s) { return s.SetFlip(2); }, ERR_OK, {309, 139}},
        {"flip 5", [](CMSpot& s) { return s.SetFlip(5); }, ERR_UNSUPPORTED, {309, 139}},
        {"rescale 0.5", [](CMSpot& s) { return s.SetRescaleFactor(0.5, 1, -1); }, ERR_OK, {155, 68}},
        {"rescale past 16 bits", [](CMSpot& s) { return s.SetRescaleFactor(1000.0, 0, 0); }, ERR_OK, {32767, 32767}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.apply(spot), c.status);
        EXPECT_EQ(posOf(spot), c.after);
    }
    // Unlike SetPos, rescaling may leave the spot beyond the right and lower edges; the run must
    // then report it as outside instead of reading a pixel.
    image.run(spot);
    double value = 0.0;
    EXPECT_EQ(spot.GetResult(MFR_VALUE, value, true), MFR_STATE_OUTSIDE);
}

TEST(CMSpot, CopiesComeFromSpotsOnly) {
    MeasuredImage image(16, 16);
    image.scene(24, 0);
    CMSpot& first = spotOf(image, 1);
    CMSpot& second = spotOf(image, 2);
    second.SetPos(7, 8);
    second.SetLocalEmissivity(0.7f);
    // Run before copying, so that there is a raw value for the copy to take over.
    image.run(second);
    // The caller owns what AllocCopy returns; the cast below checks that it really is a spot and
    // not just some marker.
    std::unique_ptr<CMarkerBase> copy(second.AllocCopy());
    auto* copied = dynamic_cast<CMSpot*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(posOf(*copied), (std::vector<int>{7, 8}));
    EXPECT_EQ(copied->GetLocalEmissivity(), 0.7f);
    EXPECT_EQ(copied->GetRawValue(), second.GetRawValue());
    EXPECT_EQ(copied->Id(), 2u);
    const std::vector<int> before = posOf(first);
    bool active = false;
    // The box has the same id as the first spot, so only its kind can be the reason for the
    // refusal.
    EXPECT_EQ(first.CopyContent(image.data->GetMFunc(MFUNC_BOX, 1, active)), ERR_BAD_DATA);
    EXPECT_EQ(first.CopyContent(nullptr), ERR_BAD_DATA);
    EXPECT_EQ(posOf(first), before);
}

// A correction library that answers a fixed sample and rectangle.
class FixedCorrection : public CMeasureCorrection {
public:
    unsigned int Attach(CSystemImageContainer*, CSystemImage::SYSIMG_TYPE_T) override {
        ++attached;
        return ERR_OK;
    }
    // Ignores position and pixels, so a raw value of 4321 can only have come through the library.
    unsigned short Sample(int, int, const unsigned short*) override { return 4321; }
    unsigned int GetMinCalcRect(VREX::CVrexRect& rect) override {
        rect.Set(1, 2, 3, 4);
        return ERR_OK;
    }
    int attached = 0;
};

TEST(CMSpot, ARegisteredCorrectionLibrarySamplesForTheSpotAndTheBox) {
    // Registered for the rest of the process (the supervisor's list keeps it).
    auto* library = new FixedCorrection();
    library->SetName(CMeasureCorrection::kLibraryName);
    // Must come before the image is made, since the image's functions attach to a library that is
    // already registered. Images made later in the same process can meet it too, so tests that
    // expect plain pixel values belong before this one.
    ASSERT_EQ(VREX::CSupervisor().AddLib(library, VREX::CLibContainer::STATE_T::UNDEFINED), ERR_OK);
    {
        // The inner block destroys the image, and its functions with it, before the open count is
        // checked at the end.
        MeasuredImage image(16, 16);
        image.scene(25, 0);
        EXPECT_GT(library->attached, 0);
        CMSpot& spot = spotOf(image);
        spot.SetPos(4, 4);
        image.run(spot);
        EXPECT_EQ(spot.GetRawValue(), 4321);
        VREX::CVrexRect rect;
        spot.GetMinCalcRect(rect);
        // The library's rectangle is 1, 2, 3, 4, so a right edge of 3 shows that the spot passed
        // on the library's answer and not one of its own around (4, 4).
        EXPECT_EQ(rect.right, 3);
        bool active = false;
        CMBox* box = image.data->GetMBox(1, active);
        // The box covers the whole 16 x 16 image.
        ASSERT_EQ(box->SetPos(0, 0, 16, 16), ERR_OK);
        image.run(*box);
        double value = 0.0;
        box->GetResult(MFR_MAX, value, true);
        EXPECT_EQ(value, image.kelvinOf(4321));  // the corrected extremes are converted
        EXPECT_NE(box->GetMaxRaw(), 4321);       // the walk's own extremes stay
    }
    EXPECT_EQ(library->GetOpenCount(), 0);  // every function gave its reference back
}

}  // namespace
