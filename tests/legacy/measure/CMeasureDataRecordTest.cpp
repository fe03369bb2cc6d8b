// The measurement function record (tag 0x21): bytes against python3's struct (measrec.py),
// write -> read -> write, the byte-swapped twin, the reader's rules, kept unknown entries,
// large masks, the writer's owner order, and malformed records under ASan.
#include "legacy/measure/CMeasureData.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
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
#include "legacy/resourcetree/CResourceValue.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"
#include "tests/support/SysLogCapture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using mtest::MeasuredImage;

// Runs a python3 program with measrec's functions that sets `out`; returns out's bytes.
Bytes RecordOracle(const std::string& body) {
    const std::string program = std::string("import sys\nsys.path.insert(0, '") + CALVORA_MEASURE_TEST_DIR +
                                "')\nfrom measrec import *\n" + body + "\nsys.stdout.write(out.hex())\n";
    return sitest::fromHex(sitest::runPython(program));
}

std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Runs several programs like RecordOracle's in one python3 process, each with variables of its
// own; returns each program's `out` in order.
std::vector<Bytes> RecordOracles(const std::vector<std::string>& bodies) {
    std::string program = std::string("import sys\nsys.path.insert(0, '") + CALVORA_MEASURE_TEST_DIR +
                          "')\nimport measrec\n";
    for (const std::string& body : bodies) {
        program += "names = dict(vars(measrec))\nexec(bytes.fromhex('" + Hex(Bytes(body.begin(), body.end())) +
                   "').decode(), names)\nsys.stdout.write(names['out'].hex() + '\\n')\n";
    }
    std::vector<Bytes> outs;
    std::istringstream lines(sitest::runPython(program));
    for (std::string line; std::getline(lines, line);) {
        outs.push_back(sitest::fromHex(line));
    }
    return outs;
}

std::vector<std::string>& PrintedLines() {
    static std::vector<std::string> lines;
    return lines;
}

void Collect(unsigned int, const char* format, ...) {
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    PrintedLines().push_back(line);
}

// A float exactly, for python.
std::string RecordPy(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "float.fromhex('%a')", v);
    return text;
}

// The common header arguments of a function, for measrec.entry.
std::string Common(const CMeasureFunc& f) {
    std::uint32_t ownerType = 0;
    std::uint32_t ownerId = 0;
    f.GetOwnerFunc(ownerType, ownerId);
    std::ostringstream s;
    s << "owner=(" << ownerType << ", " << ownerId << "), calc=" << f.GetCalcMask() << ", prio=" << f.GetPrioFunc() << ", local=" << f.GetLocalParamMask()
      << ", floats=(" << RecordPy(f.GetLocalEmissivity()) << ", " << RecordPy(f.GetLocalDistance()) << ", "
      << RecordPy(f.GetLocalTAmb()) << ")";
    return s.str();
}

Bytes Extract(CMeasureData& part) {
    VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    const unsigned int status = part.ExtractDataBlock(value, 0, CSystemImage::EXTRACT_STATE_STORE);
    if (status != ERR_OK) {
        return {};
    }
    EXPECT_EQ(value.GetRevision(), 0x105u);
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    value.GetTransparent(&data, length, revision, VREX::CResourceValue::COPY_TYPE_COPY);
    const std::unique_ptr<char[]> owned(data);
    return Bytes(data, data + length);
}

unsigned int Insert(CMeasureData& part, const Bytes& bytes, unsigned int revision = 0x105) {
    VREX::CResourceValue value(const_cast<char*>(reinterpret_cast<const char*>(bytes.data())),
                               static_cast<unsigned int>(bytes.size()), VREX::CResourceValue::COPY_TYPE_REFERENCE,
                               VREX::CResourceValue::VALUE_HINT_NONE, revision);
    return part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
}

template <typename T>
T& Get(MeasuredImage& image, MFUNC_TYPE_T type, unsigned int id) {
    bool active = false;
    auto* f = dynamic_cast<T*>(image.data->GetMFunc(type, id, active));
    EXPECT_NE(f, nullptr);
    return *f;
}

std::vector<std::string> ActiveFunctions(const CMeasureData& part) {
    std::vector<std::string> active;
    for (const CMarkerBase* m = part.GetMFuncList()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        if (m->IsActive()) {
            active.push_back(std::to_string(m->FuncType()) + "." + std::to_string(m->Id()));
        }
    }
    return active;
}

TEST(MeasureRecord, TheSpotExampleIs56Bytes) {
    MeasuredImage image(320, 240);
    CMSpot& spot = Get<CMSpot>(image, MFUNC_SPOT, 1);
    ASSERT_TRUE(spot.IsActive());
    ASSERT_EQ(spot.SetPos(160, 120), ERR_OK);
    const Bytes bytes = Extract(*image.data);
    ASSERT_EQ(bytes.size(), 56u);
    EXPECT_EQ(spot.GetCalcMask(), 0x0202);
    EXPECT_EQ(Hex(bytes), Hex(RecordOracle("out = record21([entry(1, 1, spot(160, 120), text='1', " + Common(spot) +
                                     ")], radius=" + std::to_string(image.data->GetMinMeasRadius()) + ")")));
    unsigned int revision = 0;
    unsigned int size = 0;
    bool present = false;
    ASSERT_EQ(image.data->GetDataBlockInfo(image.data->GetMFuncList(), revision, size, present), ERR_OK);
    EXPECT_EQ(std::vector<unsigned>({revision, size, present}), std::vector<unsigned>({0x105, 56, 1}));
    EXPECT_EQ(image.data->GetDataBlockInfo(nullptr, revision, size, present), ERR_BAD_DATA);
    // Without a function to store there is no record, also when the part has a grid.
    Get<CMSpot>(image, MFUNC_SPOT, 1).SetActive(false);
    const unsigned char mask[] = {0x0F};
    ASSERT_EQ(image.data->SetGridMask(mask, 1), ERR_OK);
    ASSERT_EQ(image.data->SetGridDim(2, 2), ERR_OK);
    VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    EXPECT_EQ(image.data->ExtractDataBlock(value, 0, CSystemImage::EXTRACT_STATE_STORE), ERR_NOT_FOUND);
    EXPECT_EQ(value.GetSize(), 0u);
    present = false;
    ASSERT_EQ(image.data->GetDataBlockInfo(image.data->GetMFuncList(), revision, size, present), ERR_OK);
    EXPECT_FALSE(present);
}

// Every kind of function, a free-form box, cursors, a reference and the grid.
struct AllKinds {
    AllKinds() : image(320, 240) {
        Get<CMSpot>(image, MFUNC_SPOT, 1).SetPos(160, 120);
        box().SetPos(10, 20, 30, 16);
        mask.resize((30 * 16 + 7) / 8);
        for (std::size_t i = 0; i < mask.size(); ++i) {
            mask[i] = static_cast<std::uint8_t>(i * 37 + 11);
        }
        EXPECT_EQ(box().SetFreeFormMask(mask.data(), static_cast<unsigned int>(mask.size())), ERR_OK);
        Get<CMCircle>(image, MFUNC_CIRCLE, 1).SetPos(100, 100, 20);
        Get<CMLine>(image, MFUNC_LINE, 1).SetPos(5, 200, 300, 210, 40);
        const MF_POLYPT_FUNC_DEF_DATA_T chain[] = {{1, 2}, {50, 60}, {80, 10}};
        Get<CMPolyLine>(image, MFUNC_POLYLINE, 1).SetPointsData(chain, 3);
        Get<CMPolyLine>(image, MFUNC_POLYLINE, 1).SetCurPos(7);
        const YCBCR_T colour{90, 100, 110};
        Get<CMIsotherm>(image, MFUNC_ISOTHERM, 1)
            .SetIsotherm(MF_ISO_INTERVAL, MF_ISO_ATTR_SOLID, MF_ISO_COL_YCBCR, &colour, 30000, 25000, false);
        CMRef& ref = Get<CMRef>(image, MFUNC_REFTEMP, 1);
        ref.SetRefVal(300.5f, false);
        ref.SetReferenceTemp(CTemperature(299.25));
        ref.SetReferenceType(MFR_VALUE);
        image.data->SetReferenceFunc(MFUNC_REFTEMP, 1);
        Get<CMScript>(image, MFUNC_SCRIPT, 1).SetScriptParameters(CText("gain = 2"));
        Get<CMScript>(image, MFUNC_SCRIPT, 1).SetScript(CText("main() {}"));
        for (MFUNC_TYPE_T t : {MFUNC_BOX, MFUNC_CIRCLE, MFUNC_LINE, MFUNC_POLYLINE, MFUNC_ISOTHERM, MFUNC_REFTEMP,
                               MFUNC_DIFF, MFUNC_SCRIPT}) {
            bool active = false;
            image.data->GetMFunc(t, 1, active)->SetActive(true);
        }
        const unsigned char grid[] = {0x09};
        image.data->SetGridMask(grid, 1);
        image.data->SetGridDim(2, 2);
    }
    CMBox& box() { return Get<CMBox>(image, MFUNC_BOX, 1); }

    std::string Program() {
        auto common = [&](MFUNC_TYPE_T t) {
            bool active = false;
            return Common(*image.data->GetMFunc(t, 1, active));
        };
        std::string m = "bytes([";
        for (std::uint8_t b : mask) {
            m += std::to_string(b) + ",";
        }
        m += "])";
        return "e = []\n"
               "e.append(entry(1, 1, spot(160, 120), text='1', " + common(MFUNC_SPOT) + "))\n"
               "e.append(entry(12, 1, box(10, 20, 30, 16), text='1', " + common(MFUNC_BOX) + "))\n"
               "e += mask_entries(1, " + m + ")\n"
               "e.append(entry(3, 1, circle(100, 100, 20), text='1', " + common(MFUNC_CIRCLE) + "))\n"
               "e.append(entry(4, 1, line(5, 200, 300, 210), text='1', " + common(MFUNC_LINE) + "))\n"
               "e.append(cursor_entry(1, 4, 40))\n"
               "e.append(entry(9, 1, polyline([(1, 2), (50, 60), (80, 10)]), text='1', " + common(MFUNC_POLYLINE) +
               "))\n"
               "e.append(cursor_entry(1, 9, 7))\n"
               "e.append(entry(6, 1, isotherm(2, 0, 10, 30000, 25000, ycbcr=(90, 100, 110)), rev=0x103, text='1', " +
               common(MFUNC_ISOTHERM) + "))\n"
               "e.append(entry(7, 1, f32(300.5), text='1', props=[ref_prop(299.25, 1)], " + common(MFUNC_REFTEMP) +
               "))\n"
               "e.append(entry(8, 1, u16(1, 1, 1, 7, 1, 1), text='1', " + common(MFUNC_DIFF) + "))\n"
               "e.append(entry(11, 1, script('main() {}', 'gain = 2'), rev=0x101, text='1', " + common(MFUNC_SCRIPT) +
               "))\n"
               "out = record21(e, radius=" + std::to_string(image.data->GetMinMeasRadius()) +
               ", props=[grid_prop(2, 2, bytes([9]))])";
    }

    MeasuredImage image;
    Bytes mask;
};

TEST(MeasureRecord, EveryKindAgainstTheOracleAndBackAgain) {
    AllKinds all;
    const Bytes written = Extract(*all.image.data);
    const Bytes expected = RecordOracle(all.Program());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Hex(written), Hex(expected));

    // Read into another image, written again: the same bytes; the little-endian and the
    // byte-swapped twin read to the same pool.
    const Bytes swapped = RecordOracle(all.Program() + "\nout = swap21(out)");
    for (const Bytes* source : {&written, &swapped}) {
        SCOPED_TRACE(source == &written ? "native" : "swapped");
        MeasuredImage other(320, 240);
        ASSERT_EQ(Insert(*other.data, *source), ERR_OK);
        EXPECT_EQ(Hex(Extract(*other.data)), Hex(written));
        EXPECT_EQ(ActiveFunctions(*other.data), ActiveFunctions(*all.image.data));
        unsigned char* mask = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(Get<CMBox>(other, MFUNC_BOX, 1).GetFreeFormMask(&mask, length), ERR_OK);
        EXPECT_EQ(Bytes(mask, mask + length), all.mask);
        std::uint16_t cols = 0;
        std::uint16_t rows = 0;
        other.data->GetGridDim(cols, rows);
        EXPECT_TRUE(other.data->GridValid());
        std::uint32_t refType = 0;
        std::uint32_t refId = 0;
        other.data->GetReferenceFunc(refType, refId);
        EXPECT_EQ(std::vector<unsigned>({cols, rows, refType, refId}), std::vector<unsigned>({2, 2, 7, 1}));
    }
    // Reading its own record back changes nothing.
    ASSERT_EQ(Insert(*all.image.data, written), ERR_OK);
    EXPECT_EQ(Hex(Extract(*all.image.data)), Hex(written));
    EXPECT_EQ(all.image.data->GetMFuncDataSize(MFUNC_ISOTHERM, 1), 32u);
    EXPECT_EQ(all.image.data->GetMFuncDataSize(MFUNC_POLYLINE, 1), 20u);
    EXPECT_EQ(all.image.data->GetMFuncDataSize(MFUNC_SCRIPT, 1), 34u + 9u + 8u);
    EXPECT_EQ(all.image.data->GetMFuncDataSize(MFUNC_SCRIPT, 99), 0u);
    EXPECT_EQ(all.image.data->GetMFuncDataSize(MFUNC_CIRCLE, 1), 12u);

    // The record prints structure by structure.
    PrintedLines().clear();
    all.image.data->PrintData(0, &Collect);
    const std::vector<std::string>& lines = PrintedLines();
    for (const char* name : {"MEASURE_HDR_T {", "MH_PROP_GRID_T {", "MF_MASK_BITMAP_FUNC_DEF_DATA_T {",
                             "MF_POLYPT_FUNC_DEF_DATA_T {", "MF_PROP_REF_T {", "MF_CURSOR_FUNC_DEF_DATA_T {"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), name), lines.end()) << name;
    }
    // The bytes without a structure follow their names: the grid mask (one byte), the label "1"
    // in UTF-16 with its 0 and padding, the mask chunk.
    const auto after = [&lines](const std::string& name) {
        const auto at = std::find(lines.begin(), lines.end(), name);
        return at != lines.end() && at + 1 != lines.end() ? *(at + 1) : std::string("(missing)");
    };
    EXPECT_NE(std::find(lines.begin(), lines.end(), "UCHAR grid data = 9"), lines.end());
    EXPECT_EQ(after("UCHAR label data[4] = {"), "49,");
    EXPECT_EQ(after("UCHAR bitmap data[60] = {"), "11,");
}

TEST(MeasureRecord, ReaderRulesOfTheRecord) {
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> active;
    };
    const std::vector<Case> cases = {
        {"ids 5 and 9 become spots 1 and 2",
         "out = record21([entry(1, 5, spot(10, 11), text='a'), entry(1, 9, spot(12, 13))])", {"1.1", "1.2"}},
        {"circle r1 10 r2 13 skipped",
         "out = record21([entry(3, 1, u16(50, 50, 50, 40, 63, 50))])", {}},
        {"circle r1 10 r2 11 read with radius 10",
         "out = record21([entry(3, 1, u16(50, 50, 50, 40, 61, 50))])", {"3.1"}},
        {"a difference whose term B is not in the record",
         "out = record21([entry(1, 1, spot(1, 1)), entry(8, 1, u16(1, 1, 1, 1, 7, 1))])", {"1.1"}},
        {"a line stored right to left",
         "out = record21([entry(4, 3, line(100, 50, 20, 50)), cursor_entry(3, 4, 30)])", {"4.1"}},
        {"an owner that is not in the record",
         "out = record21([entry(1, 1, spot(1, 1), owner=(2, 4))])", {}},
        {"an isotherm with attribute 7 and colour 12 is read with its own",
         "out = record21([entry(6, 1, isotherm(1, 7, 12, 5, 4))])", {"6.1"}},
        {"an isotherm of type 9 is not read",
         "out = record21([entry(6, 1, isotherm(9, 0, 1, 5, 4))])", {}},
        {"sixteen spots fill the pool of fourteen",
         "out = record21([entry(1, i, spot(i, i)) for i in range(1, 17)])",
         {"1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "1.7", "1.8", "1.9", "1.10", "1.11", "1.12", "1.13", "1.14"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AllKinds all;  // everything active before
        ASSERT_EQ(Insert(*all.image.data, RecordOracle(c.program)), ERR_OK);
        EXPECT_EQ(ActiveFunctions(*all.image.data), c.active);
        EXPECT_FALSE(all.image.data->GridValid());  // the record has no grid
    }
    MeasuredImage image(320, 240);
    ASSERT_EQ(Insert(*image.data, RecordOracle("out = record21([entry(1, 5, spot(10, 11), text='a'), "
                                         "entry(1, 9, spot(12, 13)), entry(3, 1, u16(50, 50, 50, 40, 61, 50)), "
                                         "entry(4, 3, line(100, 50, 20, 50)), cursor_entry(3, 4, 30)])")),
              ERR_OK);
    int x = 0;
    int y = 0;
    Get<CMSpot>(image, MFUNC_SPOT, 2).GetPos(x, y);
    EXPECT_EQ(std::vector<int>({x, y}), std::vector<int>({12, 13}));
    EXPECT_STREQ(Get<CMSpot>(image, MFUNC_SPOT, 1).GetLabel(), L"a");
    int r = 0;
    Get<CMCircle>(image, MFUNC_CIRCLE, 1).GetPos(x, y, r);
    EXPECT_EQ(r, 10);
    int x2 = 0;
    int y2 = 0;
    unsigned int cursor = 0;
    Get<CMLine>(image, MFUNC_LINE, 1).GetPos(x, y, x2, y2, cursor);
    EXPECT_EQ(std::vector<int>({x, y, x2, y2, static_cast<int>(cursor)}), std::vector<int>({20, 50, 100, 50, 50}));

    // Revisions outside 0x100..0x1FF are refused and change nothing.
    const Bytes one = RecordOracle("out = record21([entry(1, 1, spot(3, 4))])");
    for (unsigned int revision : {0x0FFu, 0x200u, 0u}) {
        EXPECT_EQ(Insert(*image.data, one, revision), ERR_BAD_DATA) << revision;
    }
    EXPECT_EQ(ActiveFunctions(*image.data), (std::vector<std::string>{"1.1", "1.2", "3.1", "4.1"}));
    // An old record (0x100, 0x101) gets local-parameter bit 0x40.
    for (unsigned int revision : {0x1FFu, 0x100u}) {
        EXPECT_EQ(Insert(*image.data, one, revision), ERR_OK) << revision;
        EXPECT_EQ(Get<CMSpot>(image, MFUNC_SPOT, 1).GetLocalParamMask(), revision == 0x100 ? 0x40 : 0) << revision;
    }
    EXPECT_EQ(Insert(*image.data, Bytes{}), ERR_OK);  // no bytes: nothing changes
    EXPECT_EQ(ActiveFunctions(*image.data), (std::vector<std::string>{"1.1"}));

    // The grid flag comes from bit 0x100 also of a mask that the setter refuses (0x400 set).
    ASSERT_EQ(Insert(*image.data, RecordOracle("out = record21([entry(1, 1, spot(3, 4), local=0x500)])")), ERR_OK);
    EXPECT_TRUE(Get<CMSpot>(image, MFUNC_SPOT, 1).UsesGrid());
    // A mask chunk of another box while one is open drops the open mask and is skipped itself.
    ASSERT_EQ(Insert(*image.data, RecordOracle("c = mask_entries(1, bytes([255] * 8), chunk=4)\n"
                                               "d = mask_entries(2, bytes([255] * 8))\n"
                                               "out = record21([entry(12, 1, box(0, 0, 8, 8)), "
                                               "entry(12, 2, box(0, 0, 8, 8)), c[0], d[0]])")),
              ERR_OK);
    EXPECT_EQ(ActiveFunctions(*image.data), (std::vector<std::string>{"2.1", "2.2"}));
    EXPECT_EQ(Get<CMBox>(image, MFUNC_BOX, 1).GetFreeFormState(), CMBox::FREE_FORM_INVALID);
    EXPECT_EQ(Get<CMBox>(image, MFUNC_BOX, 2).GetFreeFormState(), CMBox::FREE_FORM_INVALID);

    // Each grid property replaces the grid: of two, the last is the record's, and it alone is
    // written back.
    MeasuredImage grids(320, 240);
    ASSERT_EQ(Insert(*grids.data, RecordOracle("out = record21([entry(1, 1, spot(3, 4))], "
                                               "props=[grid_prop(2, 2, bytes([9])), grid_prop(4, 1, bytes([5]))])")),
              ERR_OK);
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    grids.data->GetGridDim(cols, rows);
    EXPECT_EQ((std::vector<unsigned>{cols, rows}), (std::vector<unsigned>{4, 1}));
    EXPECT_TRUE(grids.data->GridValid());
    EXPECT_EQ(Hex(Extract(*grids.data)),
              Hex(RecordOracle("out = record21([entry(1, 1, spot(3, 4), text='', " +
                               Common(Get<CMSpot>(grids, MFUNC_SPOT, 1)) +
                               ")], props=[grid_prop(4, 1, bytes([5]))])")));

    // In print mode the reader names what it skips: a type beyond this software's and a
    // function beyond the pool. An entry of type 10 (no function) is skipped without a word and
    // written back as it came.
    MeasuredImage printed(320, 240);
    printed.data->SetPrintOnInsert(true);
    const Bytes noFunction = RecordOracle("out = entry(10, 1, u32(7))");
    testing::internal::CaptureStdout();
    const unsigned int inserted = Insert(
        *printed.data, RecordOracle("out = record21([entry(1, i, spot(i, i)) for i in range(1, 16)] + "
                                    "[entry(10, 1, u32(7)), entry(20, 1, u32(8)), "
                                    "entry(8, 1, u16(1, 1, 1, 7, 1, 1)), entry(6, 1, isotherm(9, 0, 1, 5, 4))])"));
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(inserted, ERR_OK);
    EXPECT_NE(said.find("Skipping -- already max num functions of type 1 id 15"), std::string::npos);
    EXPECT_NE(said.find("Skipping -- function type 20 is not supported at all under this software"),
              std::string::npos);
    EXPECT_EQ(said.find("function type 10"), std::string::npos);
    // A difference without its terms and an isotherm of a type not allowed go silently.
    EXPECT_EQ(said.find("difference"), std::string::npos);
    EXPECT_EQ(said.find("isotherm"), std::string::npos);
    EXPECT_NE(Hex(Extract(*printed.data)).find(Hex(noFunction)), std::string::npos);

    // A line reversed in both directions names both exchanges.
    MeasuredImage lined(320, 240);
    lined.data->SetPrintOnInsert(true);
    testing::internal::CaptureStdout();
    const unsigned int lineInserted =
        Insert(*lined.data, RecordOracle("out = record21([entry(4, 1, line(100, 60, 20, 50))])"));
    const std::string lineSaid = testing::internal::GetCapturedStdout();
    ASSERT_EQ(lineInserted, ERR_OK);
    EXPECT_NE(lineSaid.find("switching line x pos coordinates for line 1"), std::string::npos);
    EXPECT_NE(lineSaid.find("switching line y pos coordinates for line 1"), std::string::npos);
}

// Each cursor entry goes to its own function: a line read the other way round has its cursor
// mirrored onto the same pixel, a polyline of the same id keeps its own, and a cursor beyond the
// steps of its line or polyline is kept as stored (the value under it is then undefined).
TEST(MeasureRecord, EveryCursorReadsBackAsItWasStored) {
    struct Case {
        const char* name;
        const char* program;
        std::uint32_t line;
        std::uint32_t polyline;
    };
    const std::vector<Case> cases = {
        {"a line right to left beside a polyline of its id",
         "out = record21([entry(4, 1, line(100, 50, 20, 50)), cursor_entry(1, 4, 30), "
         "entry(9, 1, polyline([(0, 0), (200, 0)])), cursor_entry(1, 9, 30)])",
         50, 30},
        {"cursors beyond their steps",
         "out = record21([entry(4, 1, line(0, 0, 10, 0)), cursor_entry(1, 4, 4000000000), "
         "entry(9, 1, polyline([(0, 0), (10, 0)])), cursor_entry(1, 9, 500)])",
         4000000000u, 500},
        {"a line right to left with its cursor beyond its length",
         "out = record21([entry(4, 1, line(100, 50, 20, 50)), cursor_entry(1, 4, 200)])", 200, 0},
        {"a line right to left without a cursor entry: its cursor at its length",
         "out = record21([entry(4, 1, line(100, 50, 20, 50))])", 80, 0},
    };
    std::vector<std::string> programs;
    for (const Case& c : cases) {
        programs.push_back(c.program);
    }
    const std::vector<Bytes> records = RecordOracles(programs);
    ASSERT_EQ(records.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        MeasuredImage image(320, 240);
        ASSERT_EQ(Insert(*image.data, records[i]), ERR_OK);
        CMLine& line = Get<CMLine>(image, MFUNC_LINE, 1);
        EXPECT_EQ(line.GetCursor(), cases[i].line);
        EXPECT_EQ(Get<CMPolyLine>(image, MFUNC_POLYLINE, 1).GetCursor(), cases[i].polyline);
        if (cases[i].line > 80) {
            image.run(line);  // under ASan too: the cursor reads no pixel beyond the walk
            double value = 0.0;
            EXPECT_EQ(line.GetResult(MFR_VALUE, value, true), MFR_STATE_UNDEF);
        }
    }

    // A save and reopen: line 1 drawn right to left, polyline 1 beside it.
    MeasuredImage image(320, 240);
    ASSERT_EQ(Get<CMLine>(image, MFUNC_LINE, 1).SetPos(300, 210, 5, 200, 40), ERR_OK);
    const MF_POLYPT_FUNC_DEF_DATA_T chain[] = {{1, 2}, {50, 60}, {80, 10}};
    ASSERT_EQ(Get<CMPolyLine>(image, MFUNC_POLYLINE, 1).SetPointsData(chain, 3), ERR_OK);
    ASSERT_EQ(Get<CMPolyLine>(image, MFUNC_POLYLINE, 1).SetCurPos(7), ERR_OK);
    for (MFUNC_TYPE_T t : {MFUNC_LINE, MFUNC_POLYLINE}) {
        bool active = false;
        image.data->GetMFunc(t, 1, active)->SetActive(true);
    }
    MeasuredImage reopened(320, 240);
    ASSERT_EQ(Insert(*reopened.data, Extract(*image.data)), ERR_OK);
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    unsigned int cursor = 0;
    Get<CMLine>(reopened, MFUNC_LINE, 1).GetPos(x1, y1, x2, y2, cursor);
    EXPECT_EQ(std::vector<int>({x1, y1, x2, y2, static_cast<int>(cursor)}),
              std::vector<int>({5, 200, 300, 210, 295 - 40}));
    EXPECT_EQ(Get<CMPolyLine>(reopened, MFUNC_POLYLINE, 1).GetCursor(), 7u);
}

// A spot entry as this writer makes it (owner id 1, calc mask 0x0202, priority 1, local 0x40).
const std::string kSpot = "def S(fid, payload, **k):\n"
                          "    return entry(1, fid, payload, owner=(0, 1), calc=0x202, prio=1, local=0x40, **k)\n";

// A reference value that is not finite is read as stored and written back the same.
TEST(MeasureRecord, ANonFiniteReferenceValueIsReadAsStored) {
    for (const char* kelvin : {"float('inf')", "float('-inf')", "float('nan')"}) {
        SCOPED_TRACE(kelvin);
        const Bytes record = RecordOracle(kSpot + "out = record21([S(1, spot(5, 6), text='k', props=[ref_prop(" +
                                          kelvin + ", 2)])])");
        MeasuredImage image(320, 240);
        ASSERT_EQ(Insert(*image.data, record), ERR_OK);
        EXPECT_EQ(Hex(Extract(*image.data)), Hex(record));
    }
}

// A reference temperature and an isotherm's temperature levels that are not finite are read as
// stored too: the reference takes the value, the isotherm is given both levels.
TEST(MeasureRecord, NonFiniteFunctionTemperaturesAreReadAsStored) {
    const std::vector<Bytes> records = RecordOracles(
        {"out = record21([entry(7, 1, f32(float('inf'))), entry(7, 2, f32(float('-inf'))), "
         "entry(7, 3, f32(float('nan')))])",
         "out = record21([entry(6, 1, isotherm(1, 0, 1, float('inf'), float('-inf'), signals=False))])"});
    ASSERT_EQ(records.size(), 2u);
    MeasuredImage image(320, 240);
    ASSERT_EQ(Insert(*image.data, records[0]), ERR_OK);
    const auto kelvin = [&image](unsigned int id) {
        return Get<CMRef>(image, MFUNC_REFTEMP, id).GetResult().Value(CTemperature::TEMP_UNIT_KELVIN);
    };
    EXPECT_EQ(kelvin(1), std::numeric_limits<double>::infinity());
    EXPECT_EQ(kelvin(2), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(kelvin(3)));
    ASSERT_EQ(Insert(*image.data, records[1]), ERR_OK);
    CMIsotherm& iso = Get<CMIsotherm>(image, MFUNC_ISOTHERM, 1);
    EXPECT_EQ(iso.GetChangedMode() & 0xCu, 0xCu);  // both levels given
}

// The reader names what it skips only in print mode, with the messages of its rules; without
// it nothing reaches the system log. A mask whose chunks do not add up to the size its first
// chunk announced is dropped with the sizes it has.
TEST(MeasureRecord, WhatTheReaderSkipsIsNamedOnlyInPrintMode) {
    const std::vector<Bytes> records = RecordOracles({
        "e = entry(1, 1, spot(1, 1)); out = u16(1, 12, 36, 0, 0, 0) + u16(10) + e[2:]",
        "e = entry(1, 1, spot(1, 1)); out = u16(1, 12, 36, 0, 0, 0) + u16(60000) + e[2:]",
        "c = mask_entries(1, bytes(8), chunk=4); d = mask_entries(2, bytes(8), chunk=4)\n"
        "out = record21([entry(12, 1, box(0, 0, 8, 8)), entry(12, 2, box(0, 0, 8, 8)), c[0], d[0], c[1], d[1]])",
        "out = record21([entry(12, 1, box(0, 0, 8, 8)), entry(13, 1, u32(2, 0) + bytes(8), owner=(12, 1))])",
        "out = record21([entry(12, 1, box(0, 0, 8, 8))] + mask_entries(1, bytes(8), chunk=4)[:1])",
        "c = mask_entries(1, bytes(8), chunk=4)\n"
        "out = record21([entry(12, 1, box(0, 0, 8, 8)), c[0], "
        "entry(13, 1, u32(1, 0) + bytes(6), owner=(12, 1), pad=True)])",
        "c = mask_entries(1, bytes(8), chunk=4)\n"
        "out = record21([entry(12, 1, box(0, 0, 8, 8)), c[0], "
        "entry(13, 1, u32(1, 0) + bytes(2), owner=(12, 1), pad=True)])",
    });
    ASSERT_EQ(records.size(), 7u);
    // The first record's entry ends inside its own header yet claims a payload: bytes that do not
    // fit, which the log names in either mode, once per reading. No skip by rule is logged.
    const auto onlyTheCutEntryIsLogged = [](std::size_t readings) {
        const std::vector<std::string> texts = quarn::testing::SysLogCapture::texts();
        EXPECT_EQ(texts.size(), readings);
        for (const std::string& text : texts) {
            EXPECT_NE(text.find("function 0 of type 0: payload of 4 and label of 0 bytes pass the entry"),
                      std::string::npos)
                << text;
        }
    };
    quarn::testing::SysLogCapture log;
    MeasuredImage image(320, 240);
    for (const Bytes& record : records) {
        ASSERT_EQ(Insert(*image.data, record), ERR_OK);
    }
    onlyTheCutEntryIsLogged(1);
    image.data->SetPrintOnInsert(true);
    testing::internal::CaptureStdout();
    for (const Bytes& record : records) {
        ASSERT_EQ(Insert(*image.data, record), ERR_OK);
    }
    const std::string said = testing::internal::GetCapturedStdout();
    onlyTheCutEntryIsLogged(2);
    EXPECT_NE(said.find("skipped mask bitmap 2 since owner box is wrong ... ERROR!!"), std::string::npos);
    EXPECT_NE(said.find("mask bitmap 1 size wrong. should be 8 but is 10 ERROR!!"), std::string::npos);
    EXPECT_NE(said.find("mask bitmap 1 size wrong. should be 8 but is 6 ERROR!!"), std::string::npos);
    EXPECT_EQ(Get<CMBox>(image, MFUNC_BOX, 1).GetFreeFormState(), CMBox::FREE_FORM_INVALID);
}

TEST(MeasureRecord, UnknownEntriesAndPropertiesSurviveOpenAndSave) {
    const std::string program = kSpot +
        "e = [S(1, spot(5, 6), text='k', props=[ref_prop(300.0, 2), prop(9, u32(77))]),\n"
        "     S(2, spot(7, 8), text='2'),\n"
        "     entry(20, 1, u32(1, 2, 3), text='future'),\n"
        "     entry(2, 1, box(1, 1, 4, 4), rev=0x300, owner=(1, 2))]\n"
        "out = record21(e, props=[grid_prop(2, 2, bytes([6])), prop(7, u32(5, 6))])";
    const Bytes record = RecordOracle(program);
    MeasuredImage image(320, 240);
    ASSERT_EQ(Insert(*image.data, record), ERR_OK);
    EXPECT_EQ(ActiveFunctions(*image.data), (std::vector<std::string>{"1.1", "1.2"}));
    // The known entries, then the kept ones (the box of an unknown revision names its owner by
    // its new id, 2), the grid, then the kept global property.
    EXPECT_EQ(Hex(Extract(*image.data)), Hex(record));

    // From the byte-swapped twin the unknown parts are dropped, with a log line each.
    quarn::testing::SysLogCapture log;
    MeasuredImage other(320, 240);
    const Bytes swapped = RecordOracle(kSpot + "e = [S(1, spot(5, 6), text='k', props=[ref_prop(300.0, 2)]),\n"
                                 "     S(2, spot(7, 8), text='2'),\n"
                                 "     entry(20, 1, u32(1, 2, 3), text='future')]\n"
                                 "out = swap21(record21(e, props=[grid_prop(2, 2, bytes([6])), prop(7, u32(5, 6))]))");
    ASSERT_EQ(Insert(*other.data, swapped), ERR_OK);
    EXPECT_EQ(Hex(Extract(*other.data)),
              Hex(RecordOracle(kSpot + "e = [S(1, spot(5, 6), text='k', props=[ref_prop(300.0, 2)]),\n"
                         "     S(2, spot(7, 8), text='2')]\n"
                         "out = record21(e, props=[grid_prop(2, 2, bytes([6]))])")));
    std::size_t dropped = 0;
    for (const auto& line : quarn::testing::SysLogCapture::lines()) {
        dropped += line.text.find("other byte order") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(dropped, 2u);
}

TEST(MeasureRecord, AMaskBeyond65507BytesRoundTripsWithTheGridAfterTheHeader) {
    MeasuredImage image(1024, 768);
    CMBox& box = Get<CMBox>(image, MFUNC_BOX, 1);
    ASSERT_EQ(box.SetPos(0, 0, 1024, 768), ERR_OK);
    Bytes mask(1024 * 768 / 8);
    std::mt19937 random(5);
    for (std::uint8_t& b : mask) {
        b = static_cast<std::uint8_t>(random());
    }
    ASSERT_EQ(box.SetFreeFormMask(mask.data(), static_cast<unsigned int>(mask.size())), ERR_OK);
    box.SetActive(true);
    const unsigned char grid[] = {0x0F, 0xF0};
    image.data->SetGridMask(grid, 2);
    image.data->SetGridDim(4, 4);
    const Bytes written = Extract(*image.data);
    ASSERT_GT(written.size(), 98304u);
    const auto u16 = [&written](std::size_t at) { return written[at] | written[at + 1] << 8; };
    EXPECT_EQ(u16(8), 12);          // the grid right after the header
    EXPECT_EQ(u16(2), 12 + 16);     // entries behind it
    unsigned int revision = 0;
    unsigned int size = 0;
    bool present = false;
    image.data->GetDataBlockInfo(image.data->GetMFuncList(), revision, size, present);
    EXPECT_EQ(size, written.size());

    MeasuredImage other(1024, 768);
    ASSERT_EQ(Insert(*other.data, written), ERR_OK);
    unsigned char* read = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(Get<CMBox>(other, MFUNC_BOX, 1).GetFreeFormMask(&read, length), ERR_OK);
    EXPECT_TRUE(Bytes(read, read + length) == mask);
    EXPECT_TRUE(other.data->GridValid());
    EXPECT_TRUE(Extract(*other.data) == written);
}

// A script text given in wide form is stored as its UTF-8 bytes with their 0. Its entry ends
// off the 4-byte grid; a free-form box the script owns follows it, and each mask chunk is
// padded by its own size.
TEST(MeasureRecord, WideScriptTextsAreStoredWholeAndMaskChunksPadByTheirOwnSize) {
    MeasuredImage image(32, 24);
    Get<CMSpot>(image, MFUNC_SPOT, 1).SetActive(false);
    CMScript& script = Get<CMScript>(image, MFUNC_SCRIPT, 1);
    script.SetScript(CText(L"\u00e9t\u00e9"));
    script.SetActive(true);
    CMBox& box = Get<CMBox>(image, MFUNC_BOX, 1);
    ASSERT_EQ(box.SetPos(1, 2, 5, 3), ERR_OK);
    const Bytes mask = {0x5A, 0x43};
    ASSERT_EQ(box.SetFreeFormMask(mask.data(), static_cast<unsigned int>(mask.size())), ERR_OK);
    box.SetOwnerFunc(MFUNC_SCRIPT, 1);
    box.SetActive(true);
    EXPECT_EQ(image.data->GetMFuncDataSize(MFUNC_SCRIPT, 1), 34u + 5u);
    const Bytes written = Extract(*image.data);
    EXPECT_EQ(Hex(written),
              Hex(RecordOracle("out = record21([entry(11, 1, script('\\u00e9t\\u00e9', ''), rev=0x101, text='1', " +
                               Common(script) + "), entry(12, 1, box(1, 2, 5, 3), text='1', " + Common(box) +
                               ")] + mask_entries(1, bytes([0x5A, 0x43])), radius=" +
                               std::to_string(image.data->GetMinMeasRadius()) + ")")));
    unsigned int revision = 0;
    unsigned int size = 0;
    bool present = false;
    ASSERT_EQ(image.data->GetDataBlockInfo(image.data->GetMFuncList(), revision, size, present), ERR_OK);
    EXPECT_EQ(size, written.size());

    MeasuredImage other(32, 24);
    ASSERT_EQ(Insert(*other.data, written), ERR_OK);
    CText text;
    Get<CMScript>(other, MFUNC_SCRIPT, 1).GetScript(text);
    EXPECT_STREQ(text.AsChar(), "\xC3\xA9t\xC3\xA9");
    unsigned char* read = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(Get<CMBox>(other, MFUNC_BOX, 1).GetFreeFormMask(&read, length), ERR_OK);
    EXPECT_EQ(Bytes(read, read + length), mask);
}

TEST(MeasureRecord, OwnersComeFirstCyclesAreLeftOutAndTheListKeepsItsOrder) {
    MeasuredImage image(320, 240);
    for (unsigned int id = 2; id <= 5; ++id) {
        Get<CMSpot>(image, MFUNC_SPOT, id).SetActive(true);
    }
    Get<CMSpot>(image, MFUNC_SPOT, 2).SetOwnerFunc(MFUNC_SPOT, 5);
    Get<CMSpot>(image, MFUNC_SPOT, 3).SetOwnerFunc(MFUNC_SPOT, 4);
    Get<CMSpot>(image, MFUNC_SPOT, 4).SetOwnerFunc(MFUNC_SPOT, 3);
    std::vector<const CMarkerBase*> before;
    for (const CMarkerBase* m = image.functions()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        before.push_back(m);
    }
    const Bytes written = Extract(*image.data);
    std::vector<const CMarkerBase*> after;
    for (const CMarkerBase* m = image.functions()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        after.push_back(m);
    }
    EXPECT_EQ(after, before);
    std::vector<int> ids;
    for (std::size_t at = 12; at + 36 <= written.size();) {
        ids.push_back(written[at + 12]);
        const int next = written[at] | written[at + 1] << 8;
        if (next == 0) {
            break;
        }
        at += next;
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 5, 2}));
    // The record keeps zeroed room for the two spots left out, as for the three written.
    const std::size_t entry = written[12] | written[13] << 8;
    ASSERT_EQ(written.size(), 12 + 5 * entry);
    EXPECT_EQ(std::count(written.begin() + static_cast<std::ptrdiff_t>(12 + 3 * entry), written.end(), 0),
              static_cast<std::ptrdiff_t>(2 * entry));
    unsigned int revision = 0;
    unsigned int size = 0;
    bool present = false;
    ASSERT_EQ(image.data->GetDataBlockInfo(image.functions(), revision, size, present), ERR_OK);
    EXPECT_EQ(size, written.size());
}

// A record of every kind with these changes must be read cleanly (ASan checks the bytes).
TEST(MeasureRecord, MalformedRecordsAreReadWithinTheirBytes) {
    struct Named {
        const char* name;
        std::string program;
    };
    const std::vector<Named> named = {
        {"header of 4 bytes", "out = record21([entry(1, 1, spot(1, 1))], first=4)"},
        {"entries from beyond the block", "out = record21([entry(1, 1, spot(1, 1))], first=60000)"},
        {"entry header size 0", "r = bytearray(record21([entry(1, 1, spot(1, 1))])); r[4:6] = u16(0); out = bytes(r)"},
        {"entry header size 100", "r = bytearray(record21([entry(1, 1, spot(1, 1))])); r[4:6] = u16(100); out = bytes(r)"},
        {"next entry inside the header",
         "e = entry(1, 1, spot(1, 1)); out = u16(1, 12, 36, 0, 0, 0) + u16(10) + e[2:]"},
        {"next entry beyond the block",
         "e = entry(1, 1, spot(1, 1)); out = u16(1, 12, 36, 0, 0, 0) + u16(60000) + e[2:]"},
        {"payload beyond the entry", "e = bytearray(entry(1, 1, spot(1, 1))); e[4:6] = u16(900); out = record21([bytes(e)])"},
        {"label beyond the entry", "e = bytearray(entry(1, 1, spot(1, 1), text='x')); e[6:8] = u16(900); out = record21([bytes(e)])"},
        {"entry property beyond", "e = bytearray(entry(1, 1, spot(1, 1), props=[ref_prop(1.0, 1)])); e[8:10] = u16(4000); out = record21([bytes(e)])"},
        {"property length 2", "out = record21([entry(1, 1, spot(1, 1), props=[u16(4, 2) + f32(1.0) + u16(1, 0)])])"},
        {"global properties beyond", "r = bytearray(record21([entry(1, 1, spot(1, 1))])); r[8:10] = u16(65000); out = bytes(r)"},
        {"grid mask beyond", "out = record21([entry(1, 1, spot(1, 1))], props=[u16(1, 0, 2, 2, 5000, 0) + b'ab'])"},
        {"global property length 3", "out = record21([entry(1, 1, spot(1, 1))], props=[u16(7, 3, 1, 1)])"},
        {"script offset beyond", "out = record21([entry(11, 1, u32(1, 9000, 5, 0, 0, 0, 0, 0), rev=0x101)])"},
        {"script without its 0", "out = record21([entry(11, 1, u32(1, 32, 4, 0, 0, 0, 0, 0) + b'abcd', rev=0x101)])"},
        {"polyline of 5000 points in 8 bytes", "out = record21([entry(9, 1, u16(5000, 8, 4, 0))])"},
        {"polyline point size 6", "out = record21([entry(9, 1, u16(1, 8, 6, 0) + u16(1, 1, 0))])"},
        {"mask larger than its box",
         "out = record21([entry(12, 1, box(0, 0, 8, 8))] + mask_entries(1, bytes(9)))"},
        {"mask chunk that does not fit what is left",
         "c = mask_entries(1, bytes(8), chunk=4); c[1] = bytearray(c[1]); c[1][40:44] = u32(3); "
         "out = record21([entry(12, 1, box(0, 0, 8, 8))] + [bytes(x) for x in c])"},
        {"mask chunk of another box between",
         "c = mask_entries(1, bytes(8), chunk=4); d = mask_entries(2, bytes(8), chunk=4); "
         "out = record21([entry(12, 1, box(0, 0, 8, 8)), entry(12, 2, box(0, 0, 8, 8)), c[0], d[0], c[1], d[1]])"},
        {"mask chunk without its box", "out = record21(mask_entries(3, bytes(8)))"},
        {"mask of 2^32 - 1 announced",
         "out = record21([entry(12, 1, box(0, 0, 8, 8)), entry(13, 1, u32(1, 0xFFFFFFFF) + bytes(4), owner=(12, 1))])"},
        {"isotherm colour 12", "out = record21([entry(6, 1, isotherm(1, 0, 12, 5, 4))])"},
        {"isotherm type 9", "out = record21([entry(6, 1, isotherm(9, 0, 1, 5, 4))])"},
        {"isotherm temperatures NaN", "out = record21([entry(6, 1, isotherm(1, 0, 1, float('nan'), float('inf'), signals=False))])"},
        {"reference temperature NaN", "out = record21([entry(7, 1, f32(float('nan')))])"},
        {"local values NaN", "out = record21([entry(1, 1, spot(1, 1), floats=(float('nan'), float('inf'), -float('inf')))])"},
        {"cursor beyond its line", "out = record21([entry(4, 1, line(0, 0, 10, 0)), cursor_entry(1, 4, 4000000000)])"},
        {"cursor owned by a spot", "out = record21([entry(1, 1, spot(1, 1)), cursor_entry(1, 1, 0)])"},
        {"a record of one byte", "out = b'\\x01'"},
        {"an unknown global property cut to 3 bytes by the first entry",
         "out = u16(1, 15, 36, 0, 12, 0) + u16(7, 0) + bytes(2)"},
    };
    std::vector<std::string> programs;
    for (const Named& c : named) {
        programs.push_back(c.program);
    }
    const std::vector<Bytes> records = RecordOracles(programs);
    ASSERT_EQ(records.size(), named.size());
    MeasuredImage image(320, 240);
    for (std::size_t i = 0; i < named.size(); ++i) {
        const Named& c = named[i];
        SCOPED_TRACE(c.name);
        const Bytes& bytes = records[i];
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(Insert(*image.data, bytes), ERR_OK);
        Extract(*image.data);
    }
    // A good entry before a broken one is still read: the merge always runs.
    ASSERT_EQ(Insert(*image.data, RecordOracle("e = bytearray(entry(1, 2, spot(1, 1))); e[4:6] = u16(900)\n"
                                         "out = record21([entry(1, 1, spot(9, 9)), bytes(e)])")),
              ERR_OK);
    EXPECT_EQ(ActiveFunctions(*image.data), (std::vector<std::string>{"1.1"}));
    int x = 0;
    int y = 0;
    Get<CMSpot>(image, MFUNC_SPOT, 1).GetPos(x, y);
    EXPECT_EQ(x, 9);
    // An entry whose length is shorter than its header is read within that length (its missing
    // fields read as 0) and the reading goes on behind it.
    ASSERT_EQ(Insert(*image.data, RecordOracle("out = record21([u16(8, 0x100, 0, 0), entry(1, 1, spot(7, 7))])")),
              ERR_OK);
    EXPECT_EQ(ActiveFunctions(*image.data), (std::vector<std::string>{"1.1"}));
    Get<CMSpot>(image, MFUNC_SPOT, 1).GetPos(x, y);
    EXPECT_EQ(x, 7);
}

// The last entry (length 0) runs to the end of the block, so it may be longer than a 16-bit
// length: a function in it is read whole.
TEST(MeasureRecord, ALastEntryLongerThan65535BytesIsReadWhole) {
    // The entry's header is written by hand: entry() cannot give it a length over 16 bits.
    const Bytes record = RecordOracle(
        "lab = label('a' * 32760)\n"
        "out = record21([u16(0, 0x100, 4, len(lab), 0, 1, 1, 0, 0, 0, 0, 0) + bytes(12) + spot(5, 6) + lab])");
    ASSERT_GT(record.size(), 12u + 65535u);
    MeasuredImage image(320, 240);
    ASSERT_EQ(Insert(*image.data, record), ERR_OK);
    EXPECT_EQ(ActiveFunctions(*image.data), (std::vector<std::string>{"1.1"}));
    int x = 0;
    int y = 0;
    Get<CMSpot>(image, MFUNC_SPOT, 1).GetPos(x, y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    EXPECT_EQ(std::wstring(Get<CMSpot>(image, MFUNC_SPOT, 1).GetLabel()), std::wstring(32, L'a'));
}

// What is kept from the end of a last entry (an unknown entry, or a function's last unknown
// property) is saved again with nothing lost, and the saved record does not grow from one save
// and read to the next, though zeros follow it to the block's end.
TEST(MeasureRecord, BytesKeptFromALastEntryAreSavedWithoutLossOrGrowth) {
    struct Case {
        const char* name;
        const char* program;
        std::size_t kept;  // bytes 0x5A the saved record holds
    };
    const Case cases[] = {
        {"unknown property of a last spot",
         "out = record21([entry(1, 1, spot(5, 6), props=[prop(7, b'\\x5a' * 8)]) + bytes(70000)])", 8},
        {"unknown entry over 65535 bytes",
         "out = record21([entry(1, 1, spot(5, 6)),\n"
         "                u16(0, 0x100, 0, 0, 0, 14, 1, 0, 0, 0, 0, 0) + bytes(12) + b'\\x5a' * 65600 + bytes(1000)])",
         65600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeasuredImage image(320, 240);
        ASSERT_EQ(Insert(*image.data, RecordOracle(c.program)), ERR_OK);
        const Bytes saved = Extract(*image.data);
        EXPECT_EQ(static_cast<std::size_t>(std::count(saved.begin(), saved.end(), 0x5A)), c.kept);
        MeasuredImage reopened(320, 240);
        ASSERT_EQ(Insert(*reopened.data, saved), ERR_OK);
        EXPECT_EQ(ActiveFunctions(*reopened.data), (std::vector<std::string>{"1.1"}));
        EXPECT_EQ(Extract(*reopened.data).size(), saved.size());
    }
}

// A kept last entry whose own payload or label ends in zeros (an empty label, a label of an even
// length) is saved whole: read again it passes the size check, and the bytes stay the same
// through another save and read.
TEST(MeasureRecord, AKeptLastEntryEndingInItsOwnZerosSurvivesTwoSaves) {
    const char* const kept[] = {
        "entry(1, 2, spot(5, 6), rev=0x200, text='12')",  // a revision this software does not read
        "entry(14, 1, u16(7, 0), text='')",               // a type this software does not know
    };
    for (const char* e : kept) {
        SCOPED_TRACE(e);
        const std::vector<Bytes> programs = RecordOracles(
            {std::string("out = record21([entry(1, 1, spot(5, 6)), ") + e + "])", std::string("out = ") + e + "[2:]"});
        ASSERT_EQ(programs.size(), 2u);
        MeasuredImage image(320, 240);
        ASSERT_EQ(Insert(*image.data, programs[0]), ERR_OK);
        const Bytes saved = Extract(*image.data);
        // Everything behind the entry's length field is written back.
        EXPECT_NE(std::search(saved.begin(), saved.end(), programs[1].begin(), programs[1].end()), saved.end());
        MeasuredImage reopened(320, 240);
        ASSERT_EQ(Insert(*reopened.data, saved), ERR_OK);
        EXPECT_EQ(Extract(*reopened.data), saved);
    }
}

// Every 16-bit field of the full record set to each of these values, and every truncation, in
// either byte order (one test each, so that neither runs long under the sanitizers).
class MeasureRecordMutations : public ::testing::TestWithParam<bool> {};

TEST_P(MeasureRecordMutations, AreReadWithinTheirBytes) {
    AllKinds all;
    const Bytes source = GetParam() ? RecordOracle(all.Program() + "\nout = swap21(out)") : Extract(*all.image.data);
    MeasuredImage image(320, 240);
    for (std::size_t at = 0; at + 1 < source.size(); ++at) {
        for (std::uint16_t v : {0x0000, 0x0004, 0x0100, 0xFFFF}) {
            Bytes mutated = source;
            mutated[at] = static_cast<std::uint8_t>(v & 0xFF);
            mutated[at + 1] = static_cast<std::uint8_t>(v >> 8);
            ASSERT_EQ(Insert(*image.data, mutated), ERR_OK) << at << " " << v;
        }
    }
    for (std::size_t n = 0; n < source.size(); ++n) {
        ASSERT_EQ(Insert(*image.data, Bytes(source.begin(), source.begin() + n)), ERR_OK) << n;
    }
    Extract(*image.data);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, MeasureRecordMutations, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Swapped" : "Native"; });

}  // namespace
