/*
 * Drives the measurement function base class through ProbeFunc, a minimal subclass whose MFR_VALUE
 * result a test sets by hand. Some tests use a function standing alone and check setters, name
 * tables and parameters read from a fake resource tree. Others bind functions to a standalone
 * image container, because the reference delta, the frame buffer width, the default object
 * parameters and the signal conversion come from there. Several tests carry one object through a
 * chain of steps, so their statements and table rows depend on the order they stand in.
 */
#include "legacy/measure/CMeasureFunc.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMeasureData.h"
#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CBasicImageData.h"
#include "legacy/systemimage/CMeasureConv.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/resourcetree/FakeResourceTree.h"

namespace {

// A function with the valid mask of a spot and one settable result.
class ProbeFunc : public CMeasureFunc {
public:
    // The stubs ignore their arguments and report success, so what a test observes comes from the
    // base class or from the three public fields.
    unsigned int PreCalc(CBasicImageData*, CMeasureConv*, unsigned short*, const CMarkerBaseList*) override {
        return ERR_OK;
    }
    unsigned int CommitResult(bool) override { return ERR_OK; }
    unsigned int CommitInactive() override {
        ++inactiveCommits;
        return ERR_OK;
    }
    // Bits 1 and 9 are set, and MFR_VALUE has the number 1, so its bit 0x0002 is present. A
    // calculation mask is cut down to these bits: writing 0xFFFF reads back as 0x0202.
    std::uint16_t GetValidCalcMask() const override { return 0x0202; }
    // Declaring this overload hides the other GetResult overloads of the base class. The
    // using-declaration below brings them back, which the call with a third argument in the setter
    // test needs.
    MFR_RES_STATE_T GetResult(MFRidEnum kind, CTemperature& value) const override {
        if (kind != MFR_VALUE) {
            return CMeasureFunc::GetResult(kind, value);
        }
        value = resultKelvin;
        return resultState;
    }
    unsigned int GetMinCalcRect(VREX::CVrexRect&) const override { return ERR_OK; }
    unsigned int CopyContent(const CMarkerBase*) override { return ERR_OK; }
    CMarkerBase* AllocCopy() const override { return nullptr; }
    using CMeasureFunc::GetResult;

    // Goes up on each commit of the inactive state, which lets a test tell a repeated commit from
    // a skipped one.
    int inactiveCommits = 0;
    // Given out together with resultState for MFR_VALUE alone; a request for another kind goes to
    // the base class and ignores both fields.
    double resultKelvin = 0.0;
    MFR_RES_STATE_T resultState = MFR_STATE_UNDEF;
};

TEST(CMeasureFunc, ConstructionAndInitFunc) {
    ProbeFunc f;
    EXPECT_EQ(f.GetLatchMode(), 0xFFFF);
    EXPECT_EQ(f.GetReferenceType(), MFR_VALUE);
    EXPECT_TRUE(f.IsInImage());
    EXPECT_FALSE(f.IsEmbedded());
    // The id is the largest 32-bit unsigned number, so the label shows that it is printed as
    // unsigned; a signed conversion would give -1.
    EXPECT_EQ(f.InitFunc(MFUNC_SPOT, nullptr, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, nullptr, 4294967295u), ERR_OK);
    EXPECT_EQ(f.FuncType(), MFUNC_SPOT);
    EXPECT_STREQ(f.GetLabel(), L"4294967295");
    // Here the group argument is a valid pointer to a null resource pointer, unlike the plain null
    // above. Both must be accepted, and the second InitFunc must replace the label of the first.
    VREX::CServerResource* noGroup = nullptr;
    EXPECT_EQ(f.InitFunc(MFUNC_BOX, &noGroup, nullptr, CSystemImage::SYSIMG_TYPE_MAIN, nullptr, 3), ERR_OK);
    EXPECT_STREQ(f.GetLabel(), L"3");
    EXPECT_EQ(f.PassResources(&f), ERR_OK);

    // A value other than zero is stored first, so the 0.0 read after SetDefault proves a reset and
    // not just an untouched start value.
    f.SetLocalEmissivity(0.5f);
    EXPECT_EQ(f.SetDefault(nullptr), ERR_OK);
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    f.GetOwnerFunc(type, id);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(id, 1u);
    // Without defaults from an image the mask still becomes 0x40, while the emissivity falls back
    // to 0.
    EXPECT_EQ(f.GetLocalParamMask(), 0x40);
    EXPECT_EQ(f.GetLocalEmissivity(), 0.0f);
}

TEST(CMeasureFunc, SettersRefuseValuesOutOfRange) {
    struct Case {
        const char* name;
        // Captureless lambdas convert to this plain function pointer, so each row can call a
        // different setter on the shared object.
        bool (*set)(ProbeFunc&);
        // The expected return value, true only if the stored value changed. False therefore covers
        // both a refused value and an accepted one that was already stored.
        bool changed;
    };
    // The rows run in order on one object and build on each other. Distance goes from 12.5 to -3,
    // infinity, NaN and back to -3; NaN compares unequal to everything, so both steps around it
    // count as changes. The second "prio 1" returns false only because the row before it stored
    // that value.
    const Case cases[] = {
        {"emissivity 0.0", [](ProbeFunc& f) { return f.SetLocalEmissivity(0.0f); }, false},  // accepted, unchanged
        {"emissivity 1.0", [](ProbeFunc& f) { return f.SetLocalEmissivity(1.0f); }, true},
        {"emissivity 1.01", [](ProbeFunc& f) { return f.SetLocalEmissivity(1.01f); }, false},
        {"emissivity -0.1", [](ProbeFunc& f) { return f.SetLocalEmissivity(-0.1f); }, false},
        {"emissivity NaN", [](ProbeFunc& f) { return f.SetLocalEmissivity(std::numeric_limits<float>::quiet_NaN()); },
         false},
        {"distance 12.5", [](ProbeFunc& f) { return f.SetLocalDistance(12.5f); }, true},
        {"distance -3", [](ProbeFunc& f) { return f.SetLocalDistance(-3.0f); }, true},  // no range check
        {"distance inf", [](ProbeFunc& f) { return f.SetLocalDistance(std::numeric_limits<float>::infinity()); },
         true},
        {"distance NaN", [](ProbeFunc& f) { return f.SetLocalDistance(std::numeric_limits<float>::quiet_NaN()); },
         true},
        {"distance -3 after NaN", [](ProbeFunc& f) { return f.SetLocalDistance(-3.0f); }, true},
        {"tamb -inf", [](ProbeFunc& f) { return f.SetLocalTAmb(-std::numeric_limits<float>::infinity()); }, true},
        {"tamb 293", [](ProbeFunc& f) { return f.SetLocalTAmb(293.0f); }, true},
        {"mask 0x400", [](ProbeFunc& f) { return f.SetLocalParamMask(0x400); }, false},
        {"mask 0x3FF", [](ProbeFunc& f) { return f.SetLocalParamMask(0x3FF); }, true},
        {"prio 2 without its bit", [](ProbeFunc& f) { return f.SetPrioFunc(MFR_MAX); }, false},
        {"calc mask 0xFFFF", [](ProbeFunc& f) { return f.SetCalcMask(0xFFFF); }, true},
        {"prio 1", [](ProbeFunc& f) { return f.SetPrioFunc(MFR_VALUE); }, true},
        {"prio 1 again", [](ProbeFunc& f) { return f.SetPrioFunc(MFR_VALUE); }, false},
        {"prio 16", [](ProbeFunc& f) { return f.SetPrioFunc(static_cast<MFRidEnum>(16)); }, false},
        {"override 6", [](ProbeFunc& f) { return f.SetMFROverride(MFR_STATE_APPROX); }, true},
    };
    ProbeFunc f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set(f), c.changed);
    }
    // The last accepted value of each setter must survive the refused ones: 1.01, -0.1 and NaN
    // came after 1.0 and left it in place.
    EXPECT_EQ(f.GetLocalEmissivity(), 1.0f);
    EXPECT_EQ(f.GetLocalDistance(), -3.0f);
    EXPECT_EQ(f.GetLocalTAmb(), 293.0f);
    EXPECT_EQ(f.GetLocalParamMask(), 0x3FF);
    // 0xFFFF was written, but only the bits of GetValidCalcMask are kept: 0xFFFF & 0x0202 =
    // 0x0202.
    EXPECT_EQ(f.GetCalcMask(), 0x0202);
    EXPECT_EQ(f.GetPrioFunc(), MFR_VALUE);
    // This setter answers with an error code instead of a changed flag, and its upper bound is 16
    // inclusive, a number that SetPrioFunc refuses. The refused 17 leaves 16 stored.
    EXPECT_EQ(f.SetReferenceType(static_cast<MFRidEnum>(16)), ERR_OK);
    EXPECT_EQ(f.SetReferenceType(static_cast<MFRidEnum>(17)), ERR_BAD_DATA);
    EXPECT_EQ(f.GetReferenceType(), 16u);
    // The mask 0x3FF already contains the grid bit 0x100, so switching the grid on alters nothing.
    // Switching it off clears that one bit: 0x3FF - 0x100 = 0x2FF.
    EXPECT_EQ(f.SetUsesGrid(true), ERR_OK);
    EXPECT_EQ(f.GetLocalParamMask(), 0x3FF);
    f.SetUsesGrid(false);
    EXPECT_EQ(f.GetLocalParamMask(), 0x2FF);
    EXPECT_FALSE(f.UsesGrid());
    // The base result answers the forced state and leaves the value alone.
    double value = 7.0;
    EXPECT_EQ(f.GetResult(MFR_MAX, value, true), MFR_STATE_APPROX);
    EXPECT_EQ(value, 7.0);
}

TEST(CMeasureFunc, DeactivationCommitsTheInactiveStateEachTime) {
    ProbeFunc f;
    f.SetActive(true);
    EXPECT_TRUE(f.SetActive(false, nullptr));
    // The return value reports a change of state, and there is none the second time. The inactive
    // commit happens nonetheless, which is why the count below is 2 and not 1.
    EXPECT_FALSE(f.SetActive(false));
    EXPECT_EQ(f.inactiveCommits, 2);
}

TEST(CMeasureFunc, NameTablesBothWays) {
    struct TypeCase {
        unsigned int type;
        const char* name;
        // The type that the name leads back to. It differs from the type where a name is blank,
        // shared or known in one direction only.
        unsigned int back;
    };
    // Types 5 and 10 have a blank name that leads back to 0, and 11 is named "script" though that
    // name is not recognised on the way back. Types 12 and 13 give a null pointer, so callers must
    // check before using the name, while 14 and 99 fall back to "none".
    const TypeCase types[] = {{0, "none", 0},     {1, "spot", 1},      {2, "mbox", 2},     {3, "mcircle", 3},
                              {4, "mline", 4},    {5, " ", 0},         {6, "isotherm", 6}, {7, "reftemp", 7},
                              {8, "diff", 8},     {9, "mpolyline", 9}, {10, " ", 0},       {11, "script", 0},
                              {12, nullptr, 0},   {13, nullptr, 0},    {14, "none", 0},    {99, "none", 0}};
    for (const TypeCase& c : types) {
        SCOPED_TRACE(c.type);
        const char* name = CMeasureFunc::MFTypeToResName(static_cast<MFUNC_TYPE_T>(c.type));
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr);
        } else {
            EXPECT_STREQ(name, c.name);
            EXPECT_EQ(CMeasureFunc::ResNameToMFType(name), c.back);
        }
    }
    // The lookup is case sensitive, and an unknown or null name gives MFUNC_NONE instead of an
    // error.
    EXPECT_EQ(CMeasureFunc::ResNameToMFType("Spot"), MFUNC_NONE);
    EXPECT_EQ(CMeasureFunc::ResNameToMFType(nullptr), MFUNC_NONE);

    struct ResultCase {
        unsigned int kind;
        const char* prio;
        const char* result;
    };
    // The two name sets differ: a kind can have a priority name but no result name, as the
    // position kinds 3 and 5 do, and then the result name is null.
    const ResultCase results[] = {{0, "-", nullptr},      {1, "value", "valueT"}, {2, "max", "maxT"},
                                  {3, "maxpos", nullptr}, {4, "min", "minT"},     {5, "minpos", nullptr},
                                  {6, "avg", "avgT"},     {7, "sdev", "sdevT"},   {8, "med", "medianT"},
                                  {9, "-", nullptr},      {10, "iso", "isoCoverage"}, {11, "-", nullptr}};
    for (const ResultCase& c : results) {
        SCOPED_TRACE(c.kind);
        const auto kind = static_cast<MFRidEnum>(c.kind);
        EXPECT_STREQ(CMeasureFunc::PrioResToResName(kind), c.prio);
        // Kinds 0, 9 and 11 share the name "-", and the reverse lookup of "-" gives 9. The range 1
        // to 10 leaves out 0 and 11, for which the round trip cannot hold.
        if (c.kind >= 1 && c.kind <= 10) {
            EXPECT_EQ(CMeasureFunc::ResNameToPrioRes(c.prio), kind);
        }
        if (c.result == nullptr) {
            EXPECT_EQ(CMeasureFunc::MFRidToResName(kind), nullptr);
        } else {
            EXPECT_STREQ(CMeasureFunc::MFRidToResName(kind), c.result);
            EXPECT_EQ(CMeasureFunc::ResNameToMFRid(c.result), kind);
        }
    }
    EXPECT_EQ(CMeasureFunc::ResNameToPrioRes("MAX"), MFR_NONE);
    EXPECT_EQ(CMeasureFunc::ResNameToMFRid("maxpos"), MFR_NONE);

    // Both arrays are indexed by the state number and must hold at least kNumResultStates strings,
    // or the loop reads past their end. The sets differ only at state 7, a plain "d" against the
    // Greek capital delta.
    const char* narrow[] = {"U", "=", ">", "<", "O", "*", "~", "d", "E"};
    const wchar_t* wide[] = {L"U", L"=", L">", L"<", L"O", L"*", L"~", L"\u0394", L"E"};
    for (unsigned int state = 0; state < kNumResultStates; ++state) {
        SCOPED_TRACE(state);
        EXPECT_STREQ(CMeasureFunc::GetStatusChar(static_cast<MFR_RES_STATE_T>(state)), narrow[state]);
        EXPECT_STREQ(CMeasureFunc::GetStatusWChar(static_cast<MFR_RES_STATE_T>(state)), wide[state]);
    }
    EXPECT_STREQ(CMeasureFunc::GetStatusChar(static_cast<MFR_RES_STATE_T>(9)), "U");
    // Codes 1 to 4 have a state of their own; 0 and the values on either side of the range, 5 and
    // -1, become MFR_STATE_UNDEF.
    const int clips[] = {0, 1, 2, 3, 4, 5, -1};
    const MFR_RES_STATE_T states[] = {MFR_STATE_UNDEF, MFR_STATE_VALID,     MFR_STATE_ABOVE, MFR_STATE_BELOW,
                                      MFR_STATE_UNCERTAIN, MFR_STATE_UNDEF, MFR_STATE_UNDEF};
    for (std::size_t i = 0; i < std::size(clips); ++i) {
        EXPECT_EQ(CMeasureFunc::ConvMCVvalState(clips[i]), states[i]) << clips[i];
    }
}

class FunctionInImage : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion here keeps the test body from running, so the tests can use data
        // without a null check.
        ASSERT_EQ(container.InitStandalone(), ERR_OK);
        data = container.GetMeasureData(CSystemImage::SYSIMG_TYPE_MAIN);
        ASSERT_NE(data, nullptr);
        // Both functions get the id 1 and differ only in type, so IsReference must compare the
        // type as well as the id to tell them apart.
        reference.InitFunc(MFUNC_REFTEMP, nullptr, &container, CSystemImage::SYSIMG_TYPE_MAIN, nullptr, 1);
        other.InitFunc(MFUNC_SPOT, nullptr, &container, CSystemImage::SYSIMG_TYPE_MAIN, nullptr, 1);
    }
    // Declared before the functions, so it is destroyed after them; they were given its address in
    // SetUp.
    CSystemImageContainer container{nullptr};
    CMeasureData* data = nullptr;
    ProbeFunc reference;
    ProbeFunc other;
};

TEST_F(FunctionInImage, TheReferenceFunctionStoresItsDeltaInFinalCalc) {
    reference.SetReference(true);
    EXPECT_TRUE(reference.IsReference());
    EXPECT_FALSE(other.IsReference());
    other.SetReference(false);  // not the reference: nothing happens
    EXPECT_TRUE(reference.IsReference());

    // The delta is the measured value minus this temperature, and it is stored only when FinalCalc
    // runs on the reference function with a valid result.
    reference.SetReferenceTemp(CTemperature(290.0));
    reference.resultKelvin = 300.5;
    reference.resultState = MFR_STATE_BELOW;  // not valid: no delta
    reference.FinalCalc(nullptr, nullptr);
    CTemperature delta(CTemperature::TEMP_UNIT_KELVIN, true);
    data->GetReferenceTempDelta(delta);
    EXPECT_EQ(static_cast<double>(delta), 0.0);
    reference.resultState = MFR_STATE_VALID;
    reference.FinalCalc(nullptr, nullptr);
    other.resultKelvin = 1000.0;
    other.resultState = MFR_STATE_VALID;
    other.FinalCalc(nullptr, nullptr);  // not the reference: leaves the delta alone
    data->GetReferenceTempDelta(delta);
    // 300.5 - 290.0 = 10.5 is exact in binary, so an exact comparison works. Had the other
    // function written its own delta, 710 would stand here.
    EXPECT_EQ(static_cast<double>(delta), 300.5 - 290.0);

    reference.SetReference(false);
    // Starting from 9 shows that GetReferenceFunc really writes zeros when no function is the
    // reference.
    std::uint32_t type = 9;
    std::uint32_t id = 9;
    data->GetReferenceFunc(type, id);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(id, 0u);
    data->GetReferenceTempDelta(delta);  // no reference function: 0 K
    EXPECT_EQ(static_cast<double>(delta), 0.0);
}

TEST_F(FunctionInImage, PixelOffsetUsesTheFrameBufferWidth) {
    VREX::CVrexRect rect;
    // The corners are inclusive, so columns 0 to 319 make a width of 320. Offset (5, 2) is then 2
    // * 320 + 5 = 645.
    rect.Set(0, 0, 319, 239);
    data->SetFramebufRect(rect);
    EXPECT_EQ(other.GetPixelOffset(5, 2), 2u * 320u + 5u);
    ProbeFunc loose;
    // With no image the width counts as 0, so the row drops out and only the column remains.
    EXPECT_EQ(loose.GetPixelOffset(5, 2), 5u);  // no image
}

// The grid flag is bit 0x100 of the local parameter mask, whichever way the mask is written.
TEST(CMeasureFunc, TheGridFlagFollowsItsMaskBit) {
    using resourcetree_test::FakeNode;
    ProbeFunc f;
    EXPECT_TRUE(f.SetLocalParamMask(CMeasureFunc::kLocalUsesGrid | CMeasureFunc::kLocalEmissivity));
    EXPECT_TRUE(f.UsesGrid());
    f.SetLocalParamMask(CMeasureFunc::kLocalEmissivity);
    EXPECT_FALSE(f.UsesGrid());
    FakeNode node("1", VREX::CResource::RES_TYPE_INDEX);
    // 0x101 carries the grid bit 0x100 together with 0x1, so reading the saved mask must switch
    // the flag on just as the setter does.
    node.add(new FakeNode("parMask", VREX::CResource::RES_TYPE_VALUE, VREX::CResourceValue(0x101)));
    EXPECT_EQ(f.SyncLocalPars(&node), ERR_OK);
    EXPECT_TRUE(f.UsesGrid());
    f.SetDefault(nullptr);  // mask 0x40
    EXPECT_FALSE(f.UsesGrid());
}

TEST(CMeasureFunc, LocalParametersAreReadFromPresentChildren) {
    using resourcetree_test::FakeNode;
    ProbeFunc f;
    EXPECT_EQ(f.SyncLocalPars(nullptr), ERR_BAD_DATA);
    FakeNode node("1", VREX::CResource::RES_TYPE_INDEX);
    // The node has a mask, an emissivity and an ambient temperature but no distance, which covers
    // an accepted, a refused and an absent child in one call. A refused value does not turn the
    // result into an error.
    node.add(new FakeNode("parMask", VREX::CResource::RES_TYPE_VALUE, VREX::CResourceValue(0x7)));
    node.add(new FakeNode("emissivity", VREX::CResource::RES_TYPE_VALUE, VREX::CResourceValue(1.5)));  // refused
    node.add(new FakeNode("ambTemp", VREX::CResource::RES_TYPE_VALUE, VREX::CResourceValue(280.0)));
    f.SetLocalEmissivity(0.8f);
    f.SetLocalDistance(4.0f);
    EXPECT_EQ(f.SyncLocalPars(&node), ERR_OK);
    EXPECT_EQ(f.GetLocalParamMask(), 0x7);
    EXPECT_EQ(f.GetLocalEmissivity(), 0.8f);
    EXPECT_EQ(f.GetLocalDistance(), 4.0f);  // no child: kept
    EXPECT_EQ(f.GetLocalTAmb(), 280.0f);
    EXPECT_EQ(node.totalOpens(), 0u);  // every child opened was closed

    // Distance and ambient temperature are taken as they are, unless they do not fit a float.
    FakeNode odd("1", VREX::CResource::RES_TYPE_INDEX);
    odd.add(new FakeNode("objectDistance", VREX::CResource::RES_TYPE_VALUE,
                         VREX::CResourceValue(std::numeric_limits<double>::quiet_NaN())));
    odd.add(new FakeNode("ambTemp", VREX::CResource::RES_TYPE_VALUE,
                         VREX::CResourceValue(std::numeric_limits<double>::infinity())));
    EXPECT_EQ(f.SyncLocalPars(&odd), ERR_OK);
    EXPECT_TRUE(std::isnan(f.GetLocalDistance()));
    EXPECT_EQ(f.GetLocalTAmb(), std::numeric_limits<float>::infinity());
    // 1e300 is far above the largest float, about 3.4e38, so it is skipped. The NaN from the step
    // before must remain; an infinity here would mean the value had been converted anyway.
    FakeNode huge("1", VREX::CResource::RES_TYPE_INDEX);
    huge.add(new FakeNode("objectDistance", VREX::CResource::RES_TYPE_VALUE, VREX::CResourceValue(1e300)));
    EXPECT_EQ(f.SyncLocalPars(&huge), ERR_OK);
    EXPECT_TRUE(std::isnan(f.GetLocalDistance()));  // kept
}

// A saved emissivity is taken only inside 0..1 as saved: a value just outside must not round
// onto a bound on its way to a float. A negative mask is refused, not wrapped past 0x3FF.
TEST(CMeasureFunc, SavedEmissivityAndMaskOutsideTheirRangeAreKept) {
    using resourcetree_test::FakeNode;
    struct Case {
        const char* what;
        const char* name;
        VREX::CResourceValue value;
        // The emissivity and mask expected after the read. Each row supplies just one child, so
        // the other column checks that the absent parameter keeps its start value.
        float emissivity;
        std::uint16_t mask;
    };
    // Floats just above 1 lie about 1.2e-7 apart, so 1.0 + 1e-9 would round to exactly 1.0f.
    // Likewise -1e-46 is smaller than half the least float and would become -0.0f, which passes a
    // test for >= 0. The range must therefore be checked on the double.
    const Case cases[] = {
        {"one", "emissivity", VREX::CResourceValue(1.0), 1.0f, 0x1},
        {"zero", "emissivity", VREX::CResourceValue(0.0), 0.0f, 0x1},
        {"just above one, a float of one", "emissivity", VREX::CResourceValue(1.0 + 1e-9), 0.5f, 0x1},
        {"just below zero, a float of -0", "emissivity", VREX::CResourceValue(-1e-46), 0.5f, 0x1},
        {"not a number", "emissivity", VREX::CResourceValue(std::numeric_limits<double>::quiet_NaN()), 0.5f, 0x1},
        {"negative mask", "parMask", VREX::CResourceValue(-1), 0.5f, 0x1},
        {"largest mask", "parMask", VREX::CResourceValue(0x3FF), 0.5f, 0x3FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new function per row, preset to mask 0x1 and emissivity 0.5, keeps one row from
        // influencing the next.
        ProbeFunc f;
        f.SetLocalParamMask(0x1);
        f.SetLocalEmissivity(0.5f);
        FakeNode node("1", VREX::CResource::RES_TYPE_INDEX);
        node.add(new FakeNode(c.name, VREX::CResource::RES_TYPE_VALUE, c.value));
        EXPECT_EQ(f.SyncLocalPars(&node), ERR_OK);
        EXPECT_EQ(f.GetLocalEmissivity(), c.emissivity);
        // -0.0f compares equal to 0.0f, so the comparison above cannot notice a negative zero; the
        // sign bit can.
        EXPECT_FALSE(std::signbit(f.GetLocalEmissivity()));
        EXPECT_EQ(f.GetLocalParamMask(), c.mask);
    }
}

TEST(CMeasureData, PoolLimitsOnlyRiseAndAreSafeFromManyThreads) {
    std::vector<std::thread> threads;
    for (std::uint16_t t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run.
        threads.emplace_back([t] {
            for (std::uint16_t n = 0; n < 200; ++n) {
                // Thread t writes t * 200 to t * 200 + 199, so the eight threads cover 0 to 1599
                // without overlap.
                CMeasureData::SetMFuncCount(MFUNC_DIFF, static_cast<std::uint16_t>(t * 200 + n));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Whatever the interleaving, the largest value written must win: 7 * 200 + 199 = 1599. A lost
    // update could leave a smaller one.
    EXPECT_EQ(CMeasureData::GetMFuncCount(MFUNC_DIFF), 7 * 200 + 199);
    // A lower limit is ignored. The count is static, so it also stays at 1599 for tests that run
    // later in the same process.
    CMeasureData::SetMFuncCount(MFUNC_DIFF, 3);
    EXPECT_EQ(CMeasureData::GetMFuncCount(MFUNC_DIFF), 7 * 200 + 199);
    // Type 14 has no count: setting one is ignored and reading it gives 0.
    CMeasureData::SetMFuncCount(static_cast<MFUNC_TYPE_T>(14), 5);
    EXPECT_EQ(CMeasureData::GetMFuncCount(static_cast<MFUNC_TYPE_T>(14)), 0);
    CMeasureData::SetDefaultCalcMask(0x1234);
    EXPECT_EQ(CMeasureData::GetDefaultCalcMask(), 0x1234);
    CMeasureData::SetDefaultCalcMask(0);  // stored: pool functions keep their class's mask
    EXPECT_EQ(CMeasureData::GetDefaultCalcMask(), 0);
}


TEST(CMeasureFunc, SetDefaultTakesTheImagesObjectParameters) {
    CSystemImageContainer container(nullptr);
    ASSERT_EQ(container.InitStandalone(), ERR_OK);
    CBasicImageData* basic = container.GetBasicImageData(CSystemImage::SYSIMG_TYPE_MAIN);
    ASSERT_NE(basic, nullptr);
    // A reference into the image's own parameters, so the values must be written before
    // MeasureDefaults::Read takes them below.
    OBJECT_PAR_T& object = *basic->GetObjectParameters();
    object.emissivity = 0.81f;
    object.objectDistance = 12.5f;
    object.ambTemp = 301.25f;
    ProbeFunc f;
    // A mask other than the default shows that SetDefault overwrites it with 0x40, with or without
    // image defaults.
    f.SetLocalParamMask(0x7);
    const std::optional<MeasureDefaults> defaults =
        MeasureDefaults::Read(&container.GetSystemImage(CSystemImage::SYSIMG_TYPE_MAIN));
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(f.SetDefault(&*defaults), ERR_OK);
    EXPECT_EQ(f.GetLocalParamMask(), 0x40);
    EXPECT_EQ(f.GetLocalEmissivity(), 0.81f);
    EXPECT_EQ(f.GetLocalDistance(), 12.5f);
    EXPECT_EQ(f.GetLocalTAmb(), 301.25f);
    // Passing null afterwards must clear the image's values to 0, not keep those of the previous
    // call.
    EXPECT_EQ(f.SetDefault(nullptr), ERR_OK);
    EXPECT_EQ(f.GetLocalDistance(), 0.0f);
}

TEST(CMeasureFunc, LatchedValuesRoundTripInEveryMode) {
    CSystemImageContainer container(nullptr);
    ASSERT_EQ(container.InitStandalone(), ERR_OK);
    CMeasureConv* conv = container.GetBasicImageData(CSystemImage::SYSIMG_TYPE_MAIN)->GetMeasureConv();
    ProbeFunc f;
    int signal = 24700;  // power 1700 with the default adjust record
    double power = 0.0;
    CTemperature temp(CTemperature::TEMP_UNIT_CELSIUS, false);
    // The mode selects which of signal, power and temperature is the input: 0 the signal, 1 the
    // power, 2 the temperature. The other two are outputs, and each step below feeds on what the
    // previous one left in the variables.
    f.SetLatchMode(0);
    EXPECT_EQ(f.CalcLatchedValues(conv, signal, power, temp, false), MFR_STATE_VALID);
    EXPECT_EQ(power, 1700.0);
    EXPECT_EQ(temp.Unit(), CTemperature::TEMP_UNIT_CELSIUS);  // the value's own unit stays
    const double kelvin = temp.Value(CTemperature::TEMP_UNIT_KELVIN);
    EXPECT_NEAR(kelvin, conv->ImgToDblTemp(24700, nullptr), 1e-9);

    f.SetLatchMode(1);
    // Signal and temperature are wiped while power keeps its 1700, so both can only return by
    // conversion from the power.
    signal = 0;
    temp = 0.0;
    EXPECT_EQ(f.CalcLatchedValues(conv, signal, power, temp, false), MFR_STATE_VALID);
    EXPECT_EQ(signal, 24700);
    EXPECT_EQ(temp.Value(CTemperature::TEMP_UNIT_KELVIN), kelvin);

    f.SetLatchMode(2);
    // Now only the temperature is left as input. Power comes back through the inverse conversion,
    // hence the tolerance of 1e-4.
    signal = 0;
    power = 0.0;
    // The last argument switches on a printed trace. The capture must be ended before the checks,
    // so that the text is at hand for them and for their failure messages.
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.CalcLatchedValues(conv, signal, power, temp, true), MFR_STATE_VALID);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(signal, 24700);
    EXPECT_NEAR(power, 1700.0, 1e-4);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(printed.rfind("latch 2 R 184300.000000 B 1436.500000 F 1.000000 temp ", 0), 0u) << printed;
    EXPECT_NE(printed.find(" signal 24700 state =\n"), std::string::npos) << printed;

    // Clipped high, and a mode that converts nothing.
    f.SetLatchMode(0);
    signal = 65535;
    EXPECT_EQ(f.CalcLatchedValues(conv, signal, power, temp, false), MFR_STATE_ABOVE);
    f.SetLatchMode(CMeasureFunc::kNoLatchMode);
    signal = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.CalcLatchedValues(conv, signal, power, temp, true), MFR_STATE_UNDEF);
    const std::string unconverted = testing::internal::GetCapturedStdout();
    EXPECT_EQ(signal, 5);
    // The printed line is ended all the same: "latch 65535 R ... F ... state U\n".
    EXPECT_EQ(unconverted.rfind("latch 65535 R ", 0), 0u) << unconverted;
    const std::string ending = std::string(" state ") + CMeasureFunc::GetStatusChar(MFR_STATE_UNDEF) + "\n";
    // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
    // substr would throw.
    ASSERT_GE(unconverted.size(), ending.size());
    EXPECT_EQ(unconverted.substr(unconverted.size() - ending.size()), ending) << unconverted;
    EXPECT_EQ(f.CalcLatchedValues(nullptr, signal, power, temp, false), MFR_STATE_UNDEF);
}

}  // namespace
