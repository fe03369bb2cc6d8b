// Result functions: what each kind stores and shows under the calc mask, positions, copies.
#include "legacy/measure/CMeasureFuncResult.h"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMSpot.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/support/VirtualSlot.h"

namespace {

using mtest::kMain;

// A class that adds one virtual operation of its own to the result base: it takes the first
// slot behind the base's.
struct ResultSlotProbe : CMeasureFuncResult {
    virtual int FirstOwnOperation() { return 0; }
};

// Each result class adds SetResult as its next virtual operation, so a result of either class
// is set through the slot behind the base's.
TEST(CMeasureFuncResult, SetResultIsTheNextVirtualOperationOfEachResultClass) {
    using quarn::test::virtualSlot;
    const std::ptrdiff_t next = virtualSlot(&ResultSlotProbe::FirstOwnOperation);
    EXPECT_EQ(virtualSlot(&CMSpotResult::SetResult), next);
    EXPECT_EQ(virtualSlot(&CMAreaResult::SetResult), next);
}

TEST(CMSpotResult, RawResultIsValidOnlyForState1AndIgnoresTheMaskOnSet) {
    CMSpotResult spot(nullptr, nullptr, kMain, 3, nullptr);
    EXPECT_EQ(spot.FuncType(), MFUNC_SPOT);
    EXPECT_EQ(spot.Id(), 3u);
    EXPECT_STREQ(spot.GetLabel(), L"3");
    double value = -1.0;
    for (MFR_RES_STATE_T state : {MFR_STATE_ABOVE, MFR_STATE_UNDEF, MFR_STATE_VALID}) {
        spot.SetResult(MFR_RAW_MEDIAN, 1234.9, false, state);
        EXPECT_EQ(spot.GetResult(MFR_RAW_MEDIAN, value, false), state == MFR_STATE_VALID ? MFR_STATE_VALID : 0u);
    }
    EXPECT_EQ(value, 1234.0);
    spot.SetCalcMask(0x0002);  // kind 9 invisible to reading, still written
    spot.SetResult(MFR_RAW_MEDIAN, 77.0, false, MFR_STATE_VALID);
    EXPECT_EQ(spot.GetResult(MFR_RAW_MEDIAN, value, false), MFR_STATE_UNDEF);
    spot.SetCalcMask(0xFFFF);
    EXPECT_EQ(spot.GetResult(MFR_RAW_MEDIAN, value, false), MFR_STATE_VALID);
    EXPECT_EQ(value, 77.0);

    spot.SetResult(MFR_VALUE, 301.5, true, MFR_STATE_ABOVE);
    spot.SetResult(MFR_VALUE, -12.7, false, MFR_STATE_ABOVE);
    EXPECT_EQ(spot.GetResult(MFR_VALUE, value, true), MFR_STATE_ABOVE);
    EXPECT_EQ(value, 301.5);
    spot.GetResult(MFR_VALUE, value, false);
    EXPECT_EQ(value, -12.0);  // truncated toward zero
    value = 5.0;
    EXPECT_EQ(spot.GetResult(MFR_MAX, value, true), MFR_STATE_UNDEF);
    EXPECT_EQ(value, 5.0);
}

TEST(CMAreaResult, KindsPositionsAndTheCalcMask) {
    CMAreaResult area(nullptr, nullptr, kMain, MFUNC_BOX, 1, nullptr);
    double value = 0.0;
    area.SetResult(MFR_VALUE, 4321.0, false, MFR_STATE_VALID);  // kind 1: always the temperature
    EXPECT_EQ(area.GetResult(MFR_VALUE, value, true), MFR_STATE_VALID);
    EXPECT_EQ(value, 4321.0);
    area.GetResult(MFR_VALUE, value, false);
    EXPECT_EQ(value, 0.0);  // no value signal
    area.SetResult(MFR_RAW_MEDIAN, 900.0, false, MFR_STATE_ABOVE);
    EXPECT_EQ(area.GetResult(MFR_RAW_MEDIAN, value, false), MFR_STATE_VALID);  // any state but 0
    area.SetResult(MFR_AVG, 1234.75, false, MFR_STATE_VALID);
    area.GetResult(MFR_AVG, value, false);
    EXPECT_EQ(value, 1234.75);  // double signals stay as they are
    area.SetResult(MFR_MAX, 1234.75, false, MFR_STATE_VALID);
    area.GetResult(MFR_MAX, value, false);
    EXPECT_EQ(value, 1234.0);
    area.SetResult(MFR_ISO, 55.9, true, MFR_STATE_BELOW);
    EXPECT_EQ(area.GetResult(MFR_ISO, value, false), MFR_STATE_BELOW);
    EXPECT_EQ(value, 0.0);  // as a temperature only the state is taken

    int x = 0;
    int y = 0;
    EXPECT_EQ(area.GetResult(MFR_MAXPOS, value, false), MFR_STATE_UNDEF);
    EXPECT_FALSE(area.SetMxMnPos(MFR_MINPOS, 7, 8));  // min state 0
    EXPECT_FALSE(area.GetMxMnPos(MFR_MINPOS, x, y));
    EXPECT_EQ(std::vector<int>({x, y}), std::vector<int>({7, 8}));
    EXPECT_TRUE(area.GetMxMnPos(MFR_MAXPOS, x, y));

    area.SetCalcMask(static_cast<std::uint16_t>(0xFFFF & ~(1u << MFR_MAX)));
    area.SetResult(MFR_MAX, 1.0, false, MFR_STATE_BELOW);
    value = -3.0;
    EXPECT_EQ(area.GetResult(MFR_MAX, value, false), MFR_STATE_UNDEF);
    EXPECT_EQ(value, -3.0);
    area.SetCalcMask(0xFFFF);
    EXPECT_EQ(area.GetResult(MFR_MAX, value, false), MFR_STATE_VALID);  // untouched while hidden
    EXPECT_EQ(value, 1234.0);
}

// Max, min and median keep an integer signal: truncated toward zero, held at the 32-bit range,
// NaN as 0. Avg and sdev keep the signal as given. A copy carries every signal.
TEST(CMAreaResult, IntegerSignalsTruncateAndSaturateRealSignalsStayAsGiven) {
    struct Case {
        MFRidEnum kind;
        double written;
        double read;
    };
    const Case cases[] = {
        {MFR_MAX, 1234.75, 1234.0},          {MFR_MIN, -12.7, -12.0},
        {MFR_MEDIAN, 3e9, 2147483647.0},     {MFR_MAX, -3e9, -2147483648.0},
        {MFR_MIN, std::nan(""), 0.0},        {MFR_AVG, 1234.75, 1234.75},
        {MFR_SDEV, 3e9 + 0.25, 3e9 + 0.25},  {MFR_AVG, -0.5, -0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " written " << c.written);
        CMAreaResult area(nullptr, nullptr, kMain, MFUNC_BOX, 1, nullptr);
        area.SetResult(c.kind, c.written, false, MFR_STATE_BELOW);
        CMAreaResult copy(nullptr, nullptr, kMain, MFUNC_BOX, 2, nullptr);
        ASSERT_EQ(copy.CopyContent(&area), ERR_OK);
        for (const CMAreaResult* result : {&area, &copy}) {
            double value = -1.0;
            EXPECT_EQ(result->GetResult(c.kind, value, false), MFR_STATE_BELOW);
            EXPECT_EQ(value, c.read);
        }
    }
}

TEST(CMAreaResult, CopiesKeepTheListLinkAndRefuseOtherClasses) {
    CMarkerBaseList list;
    auto* slot = new CMAreaResult(nullptr, nullptr, kMain, MFUNC_BOX, 1, nullptr);
    auto* next = new CMAreaResult(nullptr, nullptr, kMain, MFUNC_BOX, 2, nullptr);
    list.InsertMarker(slot, nullptr, false);
    list.InsertMarker(next, nullptr, false);
    CMAreaResult fresh(nullptr, nullptr, kMain, MFUNC_LINE, 1, nullptr);
    fresh.SetResult(MFR_MEDIAN, 300.0, true, MFR_STATE_VALID);
    fresh.SetActive(true);
    ASSERT_EQ(slot->CopyContent(&fresh), ERR_OK);
    EXPECT_EQ(slot->GetNext(), next);
    EXPECT_TRUE(slot->IsActive());
    EXPECT_EQ(slot->FuncType(), MFUNC_LINE);
    CTemperature t(0.0);
    EXPECT_EQ(slot->GetResult(MFR_MEDIAN, t), MFR_STATE_VALID);
    EXPECT_EQ(static_cast<double>(t), 300.0);
    CMSpotResult spot(nullptr, nullptr, kMain, 1, nullptr);
    EXPECT_EQ(slot->CopyContent(&spot), ERR_BAD_DATA);
    EXPECT_EQ(spot.CopyContent(slot), ERR_BAD_DATA);
    EXPECT_EQ(slot->GetResult(MFR_MEDIAN, t), MFR_STATE_VALID);  // nothing copied
    std::unique_ptr<CMarkerBase> copy(slot->AllocCopy());
    EXPECT_EQ(copy->FuncType(), MFUNC_LINE);
    EXPECT_EQ(copy->GetNext(), nullptr);
    EXPECT_EQ(slot->SysimgTypeChanged(), ERR_UNSUPPORTED);  // no nodes to rebind
}

// Result functions in a resource tree hold their nodes open: a copy passes the source's nodes
// to the slot (opening them for it, closing its own), a copy onto itself or from another class
// changes nothing, so that when every holder is gone each node has been closed exactly as often
// as it was opened.
TEST(CMAreaResult, CopiesWithNodesCloseEveryNodeOncePerHolder) {
    VREX::CServerResourceTree tree;
    auto* root = static_cast<VREX::CServerResource*>(tree.OpenRoot());
    std::vector<VREX::CServerResource*> groups;
    for (const char* name : {"mbox", "spot"}) {
        auto* group = new VREX::CServerResource(name, VREX::CResource::RES_TYPE_ENTRY, 0x113);
        ASSERT_EQ(root->AddChild(group, nullptr), ERR_OK);
        group->Open();
        groups.push_back(group);
    }
    const auto node = [](VREX::CServerResource* group, const char* id, const char* field) {
        VREX::CResource* function = nullptr;
        EXPECT_EQ(group->OpenChild(VREX::CResourcePath(id), &function, nullptr), ERR_OK);
        VREX::CResource* child = nullptr;
        EXPECT_EQ(function->OpenChild(VREX::CResourcePath(field), &child, nullptr), ERR_OK);
        function->Close();
        child->Close();  // the node stays in the tree; only its count is read
        return static_cast<VREX::CServerResource*>(child);
    };
    {
        auto source = std::make_unique<CMAreaResult>(groups[0], nullptr, kMain, MFUNC_BOX, 1, nullptr);
        auto slot = std::make_unique<CMAreaResult>(groups[0], nullptr, kMain, MFUNC_BOX, 2, nullptr);
        CMSpotResult spot(groups[1], nullptr, kMain, 1, nullptr);
        VREX::CServerResource* theirs = node(groups[0], "1", "maxT");
        VREX::CServerResource* own = node(groups[0], "2", "maxT");
        VREX::CServerResource* spotNode = node(groups[1], "1", "valueT");
        const unsigned int held = theirs->GetOpenCount();
        ASSERT_EQ(own->GetOpenCount(), held);

        ASSERT_EQ(slot->CopyContent(source.get()), ERR_OK);
        EXPECT_EQ(theirs->GetOpenCount(), held + 1);
        EXPECT_EQ(own->GetOpenCount(), held - 1);
        ASSERT_EQ(slot->CopyContent(slot.get()), ERR_OK);
        EXPECT_EQ(slot->CopyContent(&spot), ERR_BAD_DATA);
        EXPECT_EQ(spot.CopyContent(slot.get()), ERR_BAD_DATA);
        EXPECT_EQ(theirs->GetOpenCount(), held + 1);
        EXPECT_EQ(spotNode->GetOpenCount(), held);

        source.reset();
        EXPECT_EQ(theirs->GetOpenCount(), held);
        slot.reset();
        EXPECT_EQ(theirs->GetOpenCount(), held - 1);
        EXPECT_EQ(own->GetOpenCount(), held - 1);
    }
    for (VREX::CServerResource* group : groups) {
        group->Close();
    }
    root->Close();
}

}  // namespace
