// The isotherm: name tables, the setters with their sentinels, the interval rule and change
// bits, latching through PreCalc, and the forms that are refused.
#include "legacy/measure/CMIsotherm.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourcePath.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "tests/legacy/measure/MeasureTestSupport.h"

namespace {

using mtest::MeasuredImage;

// Builds isotherms directly, mostly without a resource tree or container, and follows their limits
// from setting to publication. A setter records new values and raises change bits;
// RecalcLatchedLimits, or PreCalc with a converter, turns them into latched limits; CommitResult
// publishes these and clears the bits. Getters for the limits return the latched values, so a test
// has to latch before it reads them. The mask of allowed types is static and shared by all
// isotherms, which is why tests that depend on it store it first.
CMIsotherm makeIsotherm(unsigned int id, MFIsoType type, int high, int low, MFIsoCol color = MF_ISO_COL_KEEP) {
    return CMIsotherm(nullptr, nullptr, mtest::kMain, nullptr, id, type, MF_ISO_ATTR_TRANSPARENT, color, nullptr,
                      high, low, 0x1FF, 308.15f, 303.15f);
}

TEST(CMIsotherm, NameTables) {
    // With this mask "above" is accepted and "interval" is not. Passing true as the second
    // argument of StrToType skips the check.
    CMIsotherm::mulAllowedTypes.store(0x3);
    EXPECT_STREQ(CMIsotherm::GetTypeString(MF_ISO_FIXSCALE_BELOW), "fixScaleBelow");
    EXPECT_STREQ(CMIsotherm::GetTypeString(MF_ISO_KEEP), "unknown");
    EXPECT_STREQ(CMIsotherm::GetAttrString(MF_ISO_ATTR_LINKED), "linked");
    // Values outside a table, here -1 and below 12, must yield "unknown" and not index beyond the
    // names.
    EXPECT_STREQ(CMIsotherm::GetAttrString(static_cast<MFIsoAttr>(-1)), "unknown");
    EXPECT_STREQ(CMIsotherm::GetColorString(MF_ISO_COL_GRAY), "gray");
    EXPECT_STREQ(CMIsotherm::GetColorString(static_cast<MFIsoCol>(12)), "unknown");
    EXPECT_EQ(CMIsotherm::StrToType("above", false), MF_ISO_ABOVE);
    EXPECT_EQ(CMIsotherm::StrToType("interval", false), MF_ISO_KEEP);  // not allowed
    EXPECT_EQ(CMIsotherm::StrToType("interval", true), MF_ISO_INTERVAL);
    // Names are matched with their case, and an unmatched or null name gives the KEEP value, which
    // a setter then treats as no change.
    EXPECT_EQ(CMIsotherm::StrToType("Above", true), MF_ISO_KEEP);
    EXPECT_EQ(CMIsotherm::StrToAttr("solid"), MF_ISO_ATTR_SOLID);
    EXPECT_EQ(CMIsotherm::StrToAttr("opaque"), MF_ISO_ATTR_KEEP);
    EXPECT_EQ(CMIsotherm::StrToColor("ycbcr"), MF_ISO_COL_YCBCR);
    EXPECT_EQ(CMIsotherm::StrToColor(nullptr), MF_ISO_COL_KEEP);
}

// Without a given colour the id chooses it: 3 gives red, while 1 and also 12, which has no colour
// of its own, give the first palette colour. A given colour wins over the id.
TEST(CMIsotherm, ConstructionGivesColoursByIdAndIgnoresValuesOutOfRange) {
    EXPECT_EQ(makeIsotherm(3, MF_ISO_ABOVE, -1, -1).GetColor(), MF_ISO_COL_RED);
    EXPECT_EQ(makeIsotherm(1, MF_ISO_ABOVE, -1, -1).GetColor(), MF_ISO_COL_PALETTE1);
    EXPECT_EQ(makeIsotherm(12, MF_ISO_ABOVE, -1, -1).GetColor(), MF_ISO_COL_PALETTE1);  // keep: nothing given
    EXPECT_EQ(makeIsotherm(2, MF_ISO_ABOVE, -1, -1, MF_ISO_COL_CYAN).GetColor(), MF_ISO_COL_CYAN);
    // Type 40, attribute 7 and colour 30 lie outside their enums. The constructor drops them and
    // keeps its starting values, and the colour comes out as for id 1 with none given.
    const CMIsotherm odd(nullptr, nullptr, mtest::kMain, nullptr, 1, static_cast<MFIsoType>(40),
                         static_cast<MFIsoAttr>(7), static_cast<MFIsoCol>(30), nullptr, -1, -1, 0x1FF, 300.f, 290.f);
    EXPECT_EQ(odd.GetType(), MF_ISO_BELOW);
    EXPECT_EQ(odd.GetAttr(), MF_ISO_ATTR_SOLID);
    EXPECT_EQ(odd.GetColor(), MF_ISO_COL_PALETTE1);
}

TEST(CMIsotherm, SettersKeepIntervalLimitsApartAndSetChangeBits) {
    // One isotherm serves all the cases, so limits, type and colour carry over from each case to
    // the next.
    CMIsotherm iso = makeIsotherm(1, MF_ISO_INTERVAL, 5000, 4000);
    struct Case {
        const char* name;
        bool (*apply)(CMIsotherm&);
        bool changed;
        int high;
        int low;
        std::uint32_t bits;  // of 0xF and 0x1C0
    };
    const Case cases[] = {
        {"high below low", [](CMIsotherm& i) {
             // The new high of 3500 lies below the low of 4000, so the low is moved to 3499. Both
             // limits changed, hence bits 0x1 and 0x2 together.
             return i.SetIsotherm(MF_ISO_KEEP, MF_ISO_ATTR_KEEP, MF_ISO_COL_KEEP, nullptr, 3500, CMIsotherm::kKeepSignal,
                                  false);
         }, true, 3500, 3499, 0x3},
        {"low above high", [](CMIsotherm& i) {
             // The mirror case: the low of 3600 passes the high of 3500, and the high moves up to
             // 3601. The limit just given wins and the other one yields by one count.
             return i.SetIsotherm(MF_ISO_KEEP, MF_ISO_ATTR_KEEP, MF_ISO_COL_KEEP, nullptr, CMIsotherm::kKeepSignal, 3600,
                                  false);
         }, true, 3601, 3600, 0x3},
        {"all kept", [](CMIsotherm& i) {
             return i.SetIsotherm(MF_ISO_KEEP, MF_ISO_ATTR_KEEP, MF_ISO_COL_KEEP, nullptr, CMIsotherm::kKeepSignal,
                                  CMIsotherm::kKeepSignal, false);
         }, false, 3601, 3600, 0x0},
        {"type 32, attribute 5, colour 12 are ignored", [](CMIsotherm& i) {
             // The casts bring in values just past what the setter takes; they have to act like
             // KEEP and raise no bit.
             return i.SetIsotherm(static_cast<MFIsoType>(32), static_cast<MFIsoAttr>(5), static_cast<MFIsoCol>(12),
                                  nullptr, CMIsotherm::kKeepSignal, CMIsotherm::kKeepSignal, false);
         }, false, 3601, 3600, 0x0},
        {"type, attribute and colour", [](CMIsotherm& i) {
             // 0x1C0 is the sum of three bits: 0x40 for the type, 0x80 for the attribute and 0x100
             // for the colour. The cases that follow raise them separately.
             return i.SetIsotherm(MF_ISO_ABOVE, MF_ISO_ATTR_SOLID, MF_ISO_COL_BLUE, nullptr, CMIsotherm::kKeepSignal,
                                  CMIsotherm::kKeepSignal, false);
         }, true, 3601, 3600, 0x1C0},
        // An attribute, colour or colour value that is given is marked changed, and so reported
        // changed, even when it is the present one; a type is marked only when it differs.
        {"the present type, attribute and colour again", [](CMIsotherm& i) {
             // The type bit 0x40 is absent because the type is the present one, which leaves 0x80
             // + 0x100 = 0x180.
             return i.SetIsotherm(MF_ISO_ABOVE, MF_ISO_ATTR_SOLID, MF_ISO_COL_BLUE, nullptr, CMIsotherm::kKeepSignal,
                                  CMIsotherm::kKeepSignal, false);
         }, true, 3601, 3600, 0x180},
        {"the present attribute through the temperature setter", [](CMIsotherm& i) {
             return i.SetIsothermT(MF_ISO_KEEP, MF_ISO_ATTR_SOLID, MF_ISO_COL_KEEP, nullptr, CMIsotherm::kKeepKelvin,
                                   CMIsotherm::kKeepKelvin, false);
         }, true, 3601, 3600, 0x80},
        {"the present colour through the temperature setter", [](CMIsotherm& i) {
             return i.SetIsothermT(MF_ISO_KEEP, MF_ISO_ATTR_KEEP, MF_ISO_COL_BLUE, nullptr, CMIsotherm::kKeepKelvin,
                                   CMIsotherm::kKeepKelvin, false);
         }, true, 3601, 3600, 0x100},
        {"the present colour value", [](CMIsotherm& i) {
             // Reads the colour value in use, so that the setter is given exactly what the
             // isotherm already has.
             YCBCR_T present{};
             i.GetIsoData(nullptr, nullptr, nullptr, nullptr, &present);
             return i.SetIsotherm(MF_ISO_KEEP, MF_ISO_ATTR_KEEP, MF_ISO_COL_KEEP, &present, CMIsotherm::kKeepSignal,
                                  CMIsotherm::kKeepSignal, false);
         }, true, 3601, 3600, 0x100},
    };
    MeasuredImage image(4, 4);
    // Latches and publishes the constructed state first; otherwise its pending change bits would
    // show up in the first case.
    iso.RecalcLatchedLimits(image.conv());
    iso.CommitResult(false);
    ASSERT_EQ(iso.GetChangedMode(), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.apply(iso), c.changed);
        // The mask 0x1CF joins 0xF and 0x1C0, so change bits outside these two groups do not
        // affect the comparison.
        EXPECT_EQ(iso.GetChangedMode() & 0x1CF, c.bits);
        iso.RecalcLatchedLimits(image.conv());  // the changed signals become the latched limits
        int high = 0;
        int low = 0;
        iso.GetIsoData(&high, &low, nullptr, nullptr, nullptr);
        EXPECT_EQ(high, c.high);
        EXPECT_EQ(low, c.low);
        iso.CommitResult(false);  // published: the bits are clear again
        EXPECT_EQ(iso.GetChangedMode() & 0xF, 0u);
    }
    EXPECT_EQ(iso.GetType(), MF_ISO_ABOVE);
    EXPECT_EQ(iso.GetColor(), MF_ISO_COL_BLUE);
}

TEST(CMIsotherm, LatchingThroughPreCalcAndPublication) {
    MeasuredImage image(4, 4);
    // The signals of -1 mean not given, so the limits have to come from the temperatures 300 K and
    // 290 K.
    CMIsotherm iso = CMIsotherm(nullptr, &image.container, mtest::kMain, nullptr, 5, MF_ISO_ABOVE,
                                MF_ISO_ATTR_SOLID, MF_ISO_COL_KEEP, nullptr, -1, -1, 0x1FF, 300.0f, 290.0f);
    iso.SetActive(true);
    // Without a converter nothing can be latched: nothing changes and nothing is read.
    EXPECT_EQ(iso.PreCalc(image.basic, nullptr, nullptr, nullptr), 2u);
    int signals[2] = {0, 0};
    iso.GetIsoSignals(signals[0], signals[1]);
    EXPECT_EQ(signals[0], -1);
    EXPECT_EQ(signals[1], -1);
    // PreCalc returns 3 when limits were latched and are still to be published, and 2 when nothing
    // changed.
    EXPECT_EQ(iso.PreCalc(image.basic, image.conv(), nullptr, nullptr), 3u);
    int high = 0;
    int low = 0;
    iso.GetIsoData(&high, &low, nullptr, nullptr, nullptr);
    EXPECT_EQ(high, image.conv()->TempToImg(300.0));
    EXPECT_EQ(low, image.conv()->TempToImg(290.0));
    double value = 0.0;
    EXPECT_EQ(iso.GetResult(MFR_MAX, value, true), MFR_STATE_VALID);
    // The result is the temperature of the latched whole signal, which need not be exactly the 300
    // K that was set.
    EXPECT_EQ(value, image.kelvinOf(static_cast<std::uint16_t>(high)));
    int signal = 0;
    EXPECT_EQ(iso.GetResultSignal(MFR_MIN, signal), MFR_STATE_VALID);
    EXPECT_EQ(signal, low);
    EXPECT_EQ(iso.PreCalc(image.basic, image.conv(), nullptr, nullptr), 3u);  // not yet published
    iso.FinalCalc(image.conv(), nullptr);
    iso.CommitResult(false);
    EXPECT_EQ(iso.GetChangedMode(), 0u);
    EXPECT_EQ(iso.PreCalc(image.basic, image.conv(), nullptr, nullptr), 2u);
    // The limits are temperatures, so a converter that was initialised again may map them to other
    // signals. PreCalc must latch anew although no setter was called.
    image.reinitConverter();  // a new init count
    EXPECT_EQ(iso.PreCalc(image.basic, image.conv(), nullptr, nullptr), 3u);
    iso.CommitResult(false);

    // Temperatures within 0.08 K of the present ones are ignored.
    EXPECT_FALSE(iso.SetIsothermT(MF_ISO_KEEP, MF_ISO_ATTR_KEEP, MF_ISO_COL_KEEP, nullptr,
                                  static_cast<float>(value + 0.05), CMIsotherm::kKeepKelvin, false));
    // 310 K is far beyond the tolerance, so this is a change, while the low limit is kept by its
    // sentinel.
    EXPECT_TRUE(iso.SetIsothermT(MF_ISO_KEEP, MF_ISO_ATTR_KEEP, MF_ISO_COL_KEEP, nullptr, 310.0f,
                                 CMIsotherm::kKeepKelvin, false));
    EXPECT_EQ(iso.PreCalc(image.basic, image.conv(), nullptr, nullptr), 3u);
    // Outputs that are not wanted may be null.
    iso.GetIsoData(&high, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(high, image.conv()->TempToImg(310.0));  // latched on temperature: the signal follows
}

TEST(CMIsotherm, PowerLatchModeDerivesFromTheSignals) {
    MeasuredImage image(4, 4);
    // Here the limits are given as signals, in contrast to the test above, which starts from
    // temperatures.
    CMIsotherm iso = makeIsotherm(1, MF_ISO_ABOVE, 24700, 24600);
    iso.SetLatchMode(0);
    iso.RecalcLatchedLimits(image.conv());
    iso.CommitResult(false);
    iso.CommitResult(false);
    // No limit change may be pending at this point, so that what follows is due to the latch mode
    // alone.
    ASSERT_EQ(iso.GetChangedMode() & 0xF, 0u);
    iso.SetLatchMode(1);  // as RecalcLatchMode(2) of the part sets it
    // In this mode the signal is the fixed side: it stays 24700, and the temperature is derived
    // from it by the converter.
    iso.RecalcLatchedLimits(image.conv());
    int high = 0;
    iso.GetIsoData(&high, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(high, 24700);
    double value = 0.0;
    EXPECT_EQ(iso.GetResult(MFR_MAX, value, true), MFR_STATE_VALID);
    EXPECT_EQ(value, image.kelvinOf(24700));
}

TEST(CMIsotherm, CopiesAreIsothermsOnly) {
    CMIsotherm iso = makeIsotherm(4, MF_ISO_INTERVAL, 5000, 4000);
    std::unique_ptr<CMarkerBase> copy(iso.AllocCopy());
    // A cast to a reference throws std::bad_cast if the copy is of another type, so no null check
    // is needed.
    auto& copied = dynamic_cast<CMIsotherm&>(*copy);
    EXPECT_EQ(copied.GetType(), MF_ISO_INTERVAL);
    EXPECT_EQ(copied.Id(), 4u);
    // A null source is refused, and the check after it shows that the earlier content survived.
    EXPECT_EQ(copied.CopyContent(nullptr), ERR_BAD_DATA);
    EXPECT_EQ(copied.GetType(), MF_ISO_INTERVAL);
}

}  // namespace

// The "type" node is made even while no type is allowed: it lists no names then.
TEST(CMIsotherm, TheTypeNodeIsMadeWhileNoTypeIsAllowed) {
    // The mask outlives this test, so the old value is kept here and stored again at the end.
    const std::uint32_t allowed = CMIsotherm::mulAllowedTypes.load();
    // Has to come before the construction, because the isotherm makes its nodes then.
    CMIsotherm::mulAllowedTypes.store(0);
    VREX::CServerResourceTree tree;
    auto* root = static_cast<VREX::CServerResource*>(tree.OpenRoot());
    {
        // The inner scope destroys the isotherm, whose nodes hang below root, before root is
        // closed.
        const CMIsotherm iso(root, nullptr, mtest::kMain, nullptr, 1, MF_ISO_ABOVE, MF_ISO_ATTR_SOLID,
                             MF_ISO_COL_KEEP, nullptr, -1, -1, 0, 300.0f, 290.0f);
        ASSERT_NE(iso.GetResource(), nullptr);
        VREX::CResource* type = nullptr;
        EXPECT_EQ(iso.GetResource()->OpenChild(VREX::CResourcePath("type"), &type, nullptr), ERR_OK);
        ASSERT_NE(type, nullptr);
        // OpenChild handed out an opened node, which is closed here while the isotherm still
        // exists.
        type->Close();
    }
    CMIsotherm::mulAllowedTypes.store(allowed);
    root->Close();
}
