// The measurement-function part: the default pool and its placements, lookups, the grid,
// push and pop, invalidation, latch modes and geometry forwarded to the functions.
#include "legacy/measure/CMeasureData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMCircle.h"
#include "legacy/measure/CMDiff.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/measure/CMLine.h"
#include "legacy/measure/CMPolyLine.h"
#include "legacy/measure/CMRef.h"
#include "legacy/measure/CMScript.h"
#include "legacy/measure/CMSpot.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/legacy/resourcetree/FakeResourceTree.h"
#include "tests/legacy/resourcetree/PathTree.h"
#include "tests/legacy/supervisor/SupervisorTestSupport.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"
#include "tests/support/VirtualSlot.h"

namespace {

// A part that adds one virtual operation of its own: it takes the first slot behind the part
// base's.
struct PartSlotProbe : CSystemImagePart {
    virtual int FirstOwnOperation() { return 0; }
};

// The measurement data part adds SyncContent behind the part base's slots.
TEST(CMeasureData, SyncContentIsTheVirtualBehindThePartBase) {
    using quarn::test::virtualSlot;
    EXPECT_EQ(virtualSlot(&CMeasureData::SyncContent), virtualSlot(&PartSlotProbe::FirstOwnOperation));
}

using mtest::MeasuredImage;

// A part of its own, initialised on a frame buffer of w x h, with the process-wide pool
// sizes this test sets (each test runs in its own process).
struct LonePart {
    LonePart(int w, int h) {
        CSystemImage::SYSIMG_FRAMEBUF_T frame;
        frame.rect.Set(0, 0, w - 1, h - 1);
        EXPECT_EQ(part.Init(CSystemImage::SYSIMG_MEASURE_FUNCS, nullptr, 0, frame, nullptr, nullptr, mtest::kMain),
                  ERR_OK);
    }
    CMeasureData part{false};
};

std::vector<int> spotAt(const CMeasureData& part, unsigned int id) {
    bool active = false;
    const CMSpot* spot = part.GetMSpot(id, active);
    int x = 0;
    int y = 0;
    spot->GetPos(x, y);
    return {x, y, active ? 1 : 0};
}

TEST(CMeasureDataPool, PlacementsOnA320By240FrameBuffer) {
    CMeasureData::SetMFuncCount(MFUNC_SPOT, 3);
    for (MFUNC_TYPE_T type : {MFUNC_BOX, MFUNC_CIRCLE, MFUNC_ISOTHERM, MFUNC_REFTEMP, MFUNC_DIFF, MFUNC_LINE,
                              MFUNC_POLYLINE, MFUNC_SCRIPT}) {
        CMeasureData::SetMFuncCount(type, 1);
    }
    CMeasureData::SetAllowedIsoTypes(0x1FF);
    LonePart lone(320, 240);
    const CMeasureData& part = lone.part;
    EXPECT_EQ(spotAt(part, 1), (std::vector<int>{160, 120, 1}));
    EXPECT_EQ(spotAt(part, 2), (std::vector<int>{96, 72, 0}));
    EXPECT_EQ(spotAt(part, 3), (std::vector<int>{224, 168, 0}));
    bool active = true;
    const CMBox* box = part.GetMBox(1, active);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(active);
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    box->GetPos(x, y, w, h);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({106, 80, 106, 80}));
    const CMCircle* circle = part.GetMCircle(1, active);
    int r = 0;
    circle->GetPos(x, y, r);
    EXPECT_EQ(std::vector<int>({x, y, r}), std::vector<int>({160, 120, 32}));
    const CMIsotherm* iso = part.GetMIsotherm(1, active);
    EXPECT_EQ(iso->GetType(), MF_ISO_ABOVE);
    EXPECT_EQ(iso->GetAttr(), MF_ISO_ATTR_TRANSPARENT);
    EXPECT_EQ(iso->GetColor(), MF_ISO_COL_PALETTE1);
    EXPECT_DOUBLE_EQ(part.GetMRef(1, active)->GetResult().Value(CTemperature::TEMP_UNIT_KELVIN), 293.15);
    const CMDiff* diff = part.GetMDiff(1, active);
    EXPECT_FALSE(active);
    MFUNC_TYPE_T type = MFUNC_NONE;
    unsigned int id = 0;
    MFRidEnum kind = MFR_NONE;
    diff->GetTerm(0, type, id, kind);
    EXPECT_EQ(std::vector<unsigned>({type, id, kind}), std::vector<unsigned>({MFUNC_SPOT, 1, MFR_VALUE}));
    diff->GetTerm(1, type, id, kind);
    EXPECT_EQ(std::vector<unsigned>({type, id, kind}), std::vector<unsigned>({MFUNC_REFTEMP, 1, MFR_VALUE}));
    // Lines across the middle with the cursor at a third of the height; polylines of the
    // same two points with the cursor at half the width; scripts empty and inactive.
    const CMLine* line = part.GetMLine(1, active);
    ASSERT_NE(line, nullptr);
    int x2 = 0;
    int y2 = 0;
    unsigned int cursor = 0;
    line->GetPos(x, y, x2, y2, cursor);
    EXPECT_EQ(std::vector<int>({x, y, x2, y2, static_cast<int>(cursor)}), std::vector<int>({0, 120, 319, 120, 80}));
    EXPECT_FALSE(active);
    const CMPolyLine* poly = part.GetMPolyLine(1, active);
    ASSERT_NE(poly, nullptr);
    ASSERT_EQ(poly->GetNumPoints(), 2u);
    EXPECT_EQ(std::vector<int>({poly->GetPoints()[0].x, poly->GetPoints()[0].y, poly->GetPoints()[1].x,
                                poly->GetPoints()[1].y, static_cast<int>(poly->GetCursor())}),
              std::vector<int>({0, 120, 319, 120, 160}));
    const CMScript* script = part.GetMScript(1, active);
    ASSERT_NE(script, nullptr);
    EXPECT_FALSE(active);
    EXPECT_EQ(script->GetCalcMask(), 0x0002);
    EXPECT_EQ(script->GetValidCalcMask(), 0x0202);
    active = true;
    EXPECT_EQ(part.GetMFunc(MFUNC_CURSOR, 1, active), nullptr);
    EXPECT_TRUE(active);  // untouched on a miss
    EXPECT_EQ(part.GetMSpot(4, active), nullptr);
    EXPECT_EQ(part.GetMSpot(0, active), nullptr);
    active = false;
    EXPECT_EQ(part.GetMBox(2, active), nullptr);
    EXPECT_EQ(lone.part.Pop(), ERR_WRONG_STATE);  // nothing pushed
}

// Pool sizes as a camera's capabilities give them: the function types only. Mask chunks and
// entries of type 10 make no function of their own, so no count limits them.
// A box that the frame clamps is where the next one starts from: box 18 is clamped to the
// corner, so box 19 lies 18 steps from (0, 0).
TEST(CMeasureDataPool, EachBoxMovesFromThePreviousBoxsClampedCorner) {
    CMeasureData::SetMFuncCount(MFUNC_BOX, 20);
    LonePart lone(320, 240);
    const CMeasureData& part = lone.part;
    const auto cornerOf = [&](unsigned int id) {
        bool active = false;
        const CMBox* box = part.GetMBox(id, active);
        int x = -1;
        int y = -1;
        int w = 0;
        int h = 0;
        if (box != nullptr) {
            box->GetPos(x, y, w, h);
        }
        return std::vector<int>{x, y};
    };
    EXPECT_EQ(cornerOf(17), (std::vector<int>{202, 152}));
    EXPECT_EQ(cornerOf(18), (std::vector<int>{0, 0}));
    EXPECT_EQ(cornerOf(19), (std::vector<int>{216, 162}));
    EXPECT_EQ(cornerOf(20), (std::vector<int>{0, 0}));
}

TEST(CMeasureDataPool, MasksAndKeptEntriesNeedNoCountOfTheirOwn) {
    CMeasureData::SetMFuncCount(MFUNC_BOX, 1);
    LonePart lone(32, 24);
    bool active = false;
    CMBox* box = lone.part.GetMBox(1, active);
    ASSERT_NE(box, nullptr);
    box->SetActive(true);
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    box->GetPos(x, y, w, h);
    std::vector<unsigned char> mask(static_cast<std::size_t>(w * h + 7) / 8);
    for (std::size_t i = 0; i < mask.size(); ++i) {
        mask[i] = static_cast<unsigned char>(i * 29 + 3);
    }
    ASSERT_EQ(box->SetFreeFormMask(mask.data(), static_cast<unsigned int>(mask.size())), ERR_OK);
    const auto extract = [](CMeasureData& part, std::vector<std::uint8_t>& bytes) {
        VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
        const unsigned int status = part.ExtractDataBlock(value, 0, CSystemImage::EXTRACT_STATE_STORE);
        char* data = nullptr;
        unsigned int length = 0;
        unsigned int revision = 0;
        value.GetTransparent(&data, length, revision, VREX::CResourceValue::COPY_TYPE_COPY);
        const std::unique_ptr<char[]> owned(data);
        bytes.assign(data, data + length);
        return status;
    };
    const auto insert = [](CMeasureData& part, std::vector<std::uint8_t>& bytes) {
        VREX::CResourceValue value(reinterpret_cast<char*>(bytes.data()), static_cast<unsigned int>(bytes.size()),
                                   VREX::CResourceValue::COPY_TYPE_REFERENCE, VREX::CResourceValue::VALUE_HINT_NONE,
                                   0x105);
        return part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
    };
    std::vector<std::uint8_t> record;
    ASSERT_EQ(extract(lone.part, record), ERR_OK);
    LonePart other(32, 24);
    ASSERT_EQ(insert(other.part, record), ERR_OK);
    unsigned char* read = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(other.part.GetMBox(1, active)->GetFreeFormMask(&read, length), ERR_OK);
    EXPECT_EQ(std::vector<unsigned char>(read, read + (read != nullptr ? length : 0)), mask);

    // A record holding one entry of type 10 (header, then a 36-byte entry with 4 payload bytes)
    // is written back with it.
    std::vector<std::uint8_t> kept = {1, 0, 12, 0, 36, 0, 0, 0, 0, 0, 0, 0};
    kept.resize(12 + 40);
    kept[12 + 2] = 4;    // payload size
    kept[12 + 10] = 10;  // type
    kept[12 + 12] = 1;   // id
    kept[12 + 36] = 0x5A;
    box->SetActive(false);
    ASSERT_EQ(insert(lone.part, kept), ERR_OK);
    std::vector<std::uint8_t> again;
    ASSERT_EQ(extract(lone.part, again), ERR_OK);
    EXPECT_EQ(again, kept);
}

// Every part sets the difference class's default terms, also one that makes no differences.
TEST(CMeasureDataPool, APartWithoutDifferencesStillSetsTheirDefaultTerms) {
    if (CMeasureData::GetMFuncCount(MFUNC_DIFF) != 0) {
        GTEST_SKIP() << "pool sizes only rise within a process";
    }
    CMDiff::SetDefaultTerm(0, MFUNC_BOX, 2, MFR_MAX);
    CMDiff::SetDefaultTerm(1, MFUNC_CIRCLE, 3, MFR_MIN);
    {
        LonePart lone(32, 24);
    }
    MFUNC_TYPE_T type = MFUNC_NONE;
    unsigned int id = 0;
    MFRidEnum kind = MFR_NONE;
    CMDiff::GetDefaultTerm(0, type, id, kind);
    EXPECT_EQ(std::vector<unsigned>({type, id, kind}), std::vector<unsigned>({MFUNC_SPOT, 1, MFR_VALUE}));
    CMDiff::GetDefaultTerm(1, type, id, kind);
    EXPECT_EQ(std::vector<unsigned>({type, id, kind}), std::vector<unsigned>({MFUNC_REFTEMP, 1, MFR_VALUE}));
}

TEST(CMeasureDataPool, TheStandaloneImageHas14OfEachBuiltType) {
    MeasuredImage image(16, 16);
    std::size_t counts[kNumMFuncTypes] = {};
    for (const CMarkerBase* m = image.functions()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        ++counts[m->FuncType()];
        EXPECT_EQ(dynamic_cast<const CMeasureFunc*>(m)->GetCalcMask(),
                  dynamic_cast<const CMeasureFunc*>(m)->GetValidCalcMask());  // the default mask 0xFFFF
    }
    for (MFUNC_TYPE_T type : {MFUNC_SPOT, MFUNC_BOX, MFUNC_CIRCLE, MFUNC_LINE, MFUNC_POLYLINE, MFUNC_ISOTHERM,
                              MFUNC_REFTEMP, MFUNC_DIFF, MFUNC_SCRIPT}) {
        EXPECT_EQ(counts[type], 14u) << type;
    }
}

// A default calc mask of 0 lets new pool functions keep their class's own mask, also once
// another one was in force (the standalone images' 0xFFFF).
TEST(CMeasureDataPool, ADefaultMaskOf0LeavesEachFunctionItsClassMask) {
    CMeasureData::SetMFuncCount(MFUNC_SPOT, 1);
    CMeasureData::SetMFuncCount(MFUNC_SCRIPT, 1);
    struct Case {
        std::uint16_t mask;
        std::uint16_t spot;
        std::uint16_t script;
    };
    const Case cases[] = {{0xFFFF, 0x202, 0x202}, {0, 0x2, 0x2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        CMeasureData::SetDefaultCalcMask(c.mask);
        LonePart lone(32, 24);
        bool active = false;
        EXPECT_EQ(lone.part.GetMSpot(1, active)->GetCalcMask(), c.spot);
        EXPECT_EQ(lone.part.GetMScript(1, active)->GetCalcMask(), c.script);
    }
}

// The capability counts of the line and polyline types each raise the cursor count (the
// cursor entries of a record stand behind both): a polyline count of 0 read after a line count
// of 5 leaves 5 cursors, so the lines' cursors are still read from records.
TEST(CMeasureDataPool, LineAndPolylineCapabilitiesRaiseTheCursorCount) {
    resourcetree_test::PathTree tree;
    tree.Entry("caps.hw");
    const std::string types = "caps.config.image.sysimg.measureFuncs";
    tree.Value(types + ".enabled", VREX::CResourceValue(true));
    for (const auto& [name, maxCount] : {std::pair{"mline", 5}, std::pair{"mpolyline", 0}}) {
        tree.Value(types + "." + name + ".enabled", VREX::CResourceValue(true));
        tree.Value(types + "." + name + ".maxCount", VREX::CResourceValue(maxCount));
    }
    VREX::CServerResourceTree* previous = VREX::CSupervisorTestAccess::swapLocalTree(&tree);
    {
        LonePart lone(32, 24);
    }
    VREX::CSupervisorTestAccess::swapLocalTree(previous);
    EXPECT_EQ(CMeasureData::GetMFuncCount(MFUNC_LINE), 5);
    EXPECT_EQ(CMeasureData::GetMFuncCount(MFUNC_POLYLINE), 0);
    EXPECT_EQ(CMeasureData::GetMFuncCount(MFUNC_CURSOR), 5);
}

TEST(CMeasureDataGrid, MapsFollowTheMaskAndRefuseBadInput) {
    MeasuredImage image(5, 4);  // 2 x 2 cells of 2 x 2 pixels; column 4 lies right of the grid
    CMeasureData& part = *image.data;
    const unsigned char diagonal[] = {0x09};
    EXPECT_EQ(part.SetGridMask(diagonal, 0), ERR_BAD_DATA);
    EXPECT_EQ(part.SetGridMask(nullptr, 1), ERR_BAD_DATA);
    ASSERT_EQ(part.SetGridMask(diagonal, 1), ERR_OK);
    EXPECT_FALSE(part.GridValid());  // no size yet
    ASSERT_EQ(part.SetGridDim(2, 2), ERR_OK);
    ASSERT_TRUE(part.GridValid());
    ASSERT_EQ(part.GetGridMapSize(), 20u);
    const std::string expected = "11000"
                                 "11000"
                                 "00110"
                                 "00110";
    std::string map;
    for (std::size_t i = 0; i < 20; ++i) {
        map += part.GetGridMap()[i] != 0 ? '1' : '0';
    }
    EXPECT_EQ(map, expected);
    EXPECT_EQ(part.SetGridMask(diagonal, 0), ERR_BAD_DATA);  // the old mask stays
    unsigned char* copy = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(part.GetGridMask(nullptr, length), ERR_BAD_POINTER);  // nowhere to put the copy
    part.GetGridMask(&copy, length);
    ASSERT_EQ(length, 1u);
    EXPECT_EQ(copy[0], 0x09);
    delete[] copy;

    // A mask of exactly (cols * rows + 7) / 8 bytes: every cell, the last byte's included.
    ASSERT_EQ(part.SetGridDim(3, 3), ERR_OK);
    EXPECT_FALSE(part.GridValid());  // one byte for nine cells
    const unsigned char nine[] = {0x00, 0x01};  // only cell 8, the bottom right
    ASSERT_EQ(part.SetGridMask(nine, 2), ERR_OK);
    ASSERT_TRUE(part.GridValid());
    // Cells of 1 x 1 pixel (5 / 3 and 4 / 3): only (2, 2) is marked; column 3 and beyond and
    // row 3 lie off the grid.
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(part.GetGridMap()[i], i == 2 * 5 + 2 ? 1 : 0) << i;
    }

    // More cells than pixels would make a cell of no size.
    EXPECT_EQ(part.SetGridDim(6, 2), ERR_OK);
    EXPECT_FALSE(part.GridValid());
    const unsigned char all[] = {0xFF, 0xFF};
    EXPECT_EQ(part.SetGridMask(all, 2), ERR_BAD_DATA);
    EXPECT_FALSE(part.GridValid());
    EXPECT_EQ(part.GetGridMap(), nullptr);

    // A map refused for an image that became too narrow leaves no grid behind: the old map was
    // laid out for the old width.
    ASSERT_EQ(part.SetGridDim(2, 2), ERR_OK);
    ASSERT_TRUE(part.GridValid());
    image.basic->GetGeometricInfo()->imageWidth = 1;
    EXPECT_EQ(part.CreateGridMap(), ERR_BAD_DATA);
    EXPECT_FALSE(part.GridValid());
    EXPECT_EQ(part.GetGridMap(), nullptr);
}

TEST(CMeasureDataPushPop, PopRestoresThePoolAndKeepsItOnASecondPop) {
    MeasuredImage image(64, 48);
    CMeasureData& part = *image.data;
    bool active = false;
    CMSpot* spot = part.GetMSpot(2, active);
    spot->SetPos(5, 6);
    part.SetReferenceFunc(MFUNC_SPOT, 2);
    part.SetReferenceTempDelta(CTemperature(1.25));
    // A push counts within the image's current distribution cycle.
    image.container.GetSystemImage(mtest::kMain).SetDistrState(CSystemImage::DISTR_STATE_RECALLED);
    ASSERT_EQ(part.Push(), ERR_OK);
    EXPECT_EQ(part.GetMSpot(2, active), spot);  // the live pool keeps its objects

    spot->SetPos(7, 8);
    spot->SetActive(true);
    part.SetReferenceFunc(0, 0);
    ASSERT_EQ(part.SetInvalid(), ERR_OK);
    EXPECT_FALSE(part.GetMSpot(1, active) == nullptr || active);  // invalid: all inactive
    CTemperature delta(CTemperature::TEMP_UNIT_KELVIN, true);
    part.GetReferenceTempDelta(delta);
    EXPECT_EQ(static_cast<double>(delta), 0.0);

    ASSERT_EQ(part.Pop(), ERR_OK);
    CMSpot* restored = part.GetMSpot(2, active);
    int x = 0;
    int y = 0;
    restored->GetPos(x, y);
    EXPECT_EQ(std::vector<int>({x, y}), std::vector<int>({5, 6}));
    EXPECT_FALSE(active);
    EXPECT_TRUE(part.GetMSpot(1, active) != nullptr && active);
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    part.GetReferenceFunc(type, id);
    EXPECT_EQ(std::vector<unsigned>({type, id}), std::vector<unsigned>({MFUNC_SPOT, 2}));
    part.GetReferenceTempDelta(delta);
    EXPECT_EQ(static_cast<double>(delta), 1.25);

    // A second pop: nothing left to swap in, the pool stays.
    EXPECT_EQ(part.Pop(), ERR_OK);
    EXPECT_EQ(part.GetMSpot(2, active), restored);
    std::size_t count = 0;
    for (const CMarkerBase* m = part.GetMFuncList()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        ++count;
    }
    EXPECT_EQ(count, 9u * 14u);
}

TEST(CMeasureDataGeometry, ForwardedToActiveFunctions) {
    MeasuredImage image(320, 240);
    CMeasureData& part = *image.data;
    bool active = false;
    CMSpot* first = part.GetMSpot(1, active);
    CMSpot* second = part.GetMSpot(2, active);
    first->SetActive(true);
    first->SetPos(10, 20);
    second->SetPos(10, 20);  // inactive: not moved
    image.basic->GetGeometricInfo()->minMeasRadius = 3;
    CSystemImage::SYSIMG_FRAMEBUF_T frame;
    frame.rect.Set(0, 0, 319, 239);
    part.Unload();
    ASSERT_EQ(part.Init(CSystemImage::SYSIMG_MEASURE_FUNCS, nullptr, 0, frame,
                        &image.container.GetSystemImage(mtest::kMain), &image.container, mtest::kMain),
              ERR_OK);
    EXPECT_EQ(part.GetMinMeasRadius(), 3);
    first = part.GetMSpot(1, active);
    second = part.GetMSpot(2, active);
    first->SetPos(10, 20);
    second->SetPos(10, 20);
    ASSERT_EQ(part.SetRotate(90), ERR_OK);
    int x = 0;
    int y = 0;
    first->GetPos(x, y);
    EXPECT_EQ(std::vector<int>({x, y}), std::vector<int>({219, 10}));  // turned in the old rectangle
    second->GetPos(x, y);
    EXPECT_EQ(std::vector<int>({x, y}), std::vector<int>({10, 20}));
    VREX::CVrexRect rect;
    part.GetFramebufRect(rect);
    EXPECT_EQ(std::vector<int>({rect.right, rect.bottom}), std::vector<int>({239, 319}));

    EXPECT_EQ(part.SetRescaleFactor(CSystemImage::SYSIMG_IR_PIXELS, 0.5, 0, 0), ERR_OK);
    EXPECT_EQ(part.GetMinMeasRadius(), 3);
    first->GetPos(x, y);
    EXPECT_EQ(std::vector<int>({x, y}), std::vector<int>({109, 5}));
    EXPECT_EQ(part.SetRescaleFactor(CSystemImage::SYSIMG_IR_PIXELS, 2.0, 0, 0), ERR_OK);
    EXPECT_EQ(part.GetMinMeasRadius(), 6);
    EXPECT_EQ(part.SetRescaleFactor(CSystemImage::SYSIMG_VISUAL_PIXELS, 2.0, 0, 0), ERR_OK);  // not its part
    EXPECT_EQ(part.GetMinMeasRadius(), 6);
    EXPECT_EQ(part.SetRescaleFactor(CSystemImage::SYSIMG_IR_PIXELS, 1e9, 0, 0), ERR_OK);
    EXPECT_EQ(part.GetMinMeasRadius(), 65535);  // saturated
    ASSERT_EQ(part.SetFlip(2), ERR_OK);
}

TEST(CMeasureDataLatch, RecalcLatchModeRelatchesAndRestoresEachMode) {
    MeasuredImage image(8, 8);
    bool active = false;
    CMIsotherm* iso = image.data->GetMIsotherm(2, active);
    iso->SetLatchMode(7);
    ASSERT_EQ(image.data->RecalcLatchMode(static_cast<CSystemImagePart::LATCH_MODE_T>(0),
                                          static_cast<CSystemImagePart::LATCH_LEVEL_SPAN_T>(0),
                                          CSystemImagePart::LOCK_NOTIFY_NONE),
              ERR_OK);
    EXPECT_EQ(iso->GetLatchMode(), 7);
    int high = 0;
    iso->GetIsoData(&high, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(high, -1);  // signals not found yet: latched as they are
    iso->PreCalc(image.basic, image.conv(), nullptr, image.functions());
    iso->GetIsoData(&high, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(high, image.conv()->TempToImg(308.15));
}

TEST(CMeasureDataPrint, OptionalPrintOnlyWithThePrintFlag) {
    MeasuredImage image(4, 4);
    testing::internal::CaptureStdout();
    image.data->OptionalPrint("hidden %d", 1);
    image.data->SetPrintOnInsert(true);
    image.data->OptionalPrint("shown %d", 2);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("hidden"), std::string::npos);
    EXPECT_NE(printed.find("shown 2"), std::string::npos);
}

}  // namespace
