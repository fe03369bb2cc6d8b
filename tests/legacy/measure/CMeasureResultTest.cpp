// The measurement result part and record (tag 0x25): the record of live functions against
// python3's struct (measrec.py), reading into the pool, the swapped twin, revisions, states,
// the EXIF maker data, push and pop, malformed records; and a file round trip of both records
// through the FFF writer and reader.
#include "legacy/measure/CMeasureResult.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CFFFfileFormat.h"
#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/ExifData.h"
#include "legacy/measure/CMBox.h"
#include "legacy/measure/CMLine.h"
#include "legacy/measure/CMSpot.h"
#include "legacy/measure/CMeasureFuncResult.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/SysLogCapture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using mtest::MeasuredImage;

// Runs body in python3 with the test directory on the import path and the names of measrec already
// imported. The body has to leave its bytes in out; they travel as hex text, so the record's zero
// and high bytes pass through stdout unchanged.
Bytes ResultOracle(const std::string& body) {
    const std::string program = std::string("import sys\nsys.path.insert(0, '") + CALVORA_MEASURE_TEST_DIR +
                                "')\nfrom measrec import *\n" + body + "\nsys.stdout.write(out.hex())\n";
    return sitest::fromHex(sitest::runPython(program));
}

// The hexadecimal form of %a carries each bit of the double, so python rebuilds exactly the same
// number; 0.5, for instance, becomes float.fromhex('0x1p-1'). A decimal text could round and make
// the byte comparison fail.
std::string ResultPy(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "float.fromhex('%a')", v);
    return text;
}

// COPY_TYPE_COPY hands over a buffer that belongs to the caller. The unique_ptr frees it after the
// returned vector has taken its own copy; the revision is dropped.
Bytes BytesOf(const VREX::CResourceValue& value) {
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    value.GetTransparent(&data, length, revision, VREX::CResourceValue::COPY_TYPE_COPY);
    const std::unique_ptr<char[]> owned(data);
    return Bytes(data, data + length);
}

// The status is checked with EXPECT because ASSERT cannot be used in a function that returns a
// value. After a failure the test goes on with whatever the value holds and the caller's size
// checks report the rest.
Bytes Extract(CSystemImagePart& part) {
    VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    EXPECT_EQ(part.ExtractDataBlock(value, 0, CSystemImage::EXTRACT_STATE_STORE), ERR_OK);
    return BytesOf(value);
}

// The value refers to the caller's bytes without copying them, so they must stay alive until the
// call returns; a temporary vector as argument does. The default revision 0x105 is the one
// GetDataBlockInfo reports for a written record (261). The const_cast is needed for the
// constructor's char pointer.
unsigned int Insert(CSystemImagePart& part, const Bytes& bytes, unsigned int revision = 0x105) {
    VREX::CResourceValue value(const_cast<char*>(reinterpret_cast<const char*>(bytes.data())),
                               static_cast<unsigned int>(bytes.size()), VREX::CResourceValue::COPY_TYPE_REFERENCE,
                               VREX::CResourceValue::VALUE_HINT_NONE, revision);
    return part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
}

CMeasureResult& ResultPart(MeasuredImage& image) {
    return *image.container.GetSystemImage(mtest::kMain).GetMeasureResult();
}

// T has to be the class behind type, and id has to exist in the image's list, since the result of
// the cast is dereferenced at once. The active flag that GetMFunc fills in is dropped; inactive
// functions are returned too, which is how the tests reach them to switch them on.
template <typename T>
T& ResultGet(MeasuredImage& image, MFUNC_TYPE_T type, unsigned int id) {
    bool active = false;
    return *dynamic_cast<T*>(image.data->GetMFunc(type, id, active));
}

// The python arguments of a result group: (kelvin, signal, state).
std::string Group(const CMeasureFunc& f, MFRidEnum kind) {
    // Two reads of the same result: with true the temperature in kelvin, with false the signal.
    // The state comes from the first read.
    double t = 0.0;
    const unsigned int state = f.GetResult(kind, t, true);
    double s = 0.0;
    f.GetResult(kind, s, false);
    // The temperature is narrowed to float because the record stores 4 bytes for it. A negative
    // signal becomes 0 first, as converting a negative double to an unsigned integer is undefined;
    // a fraction is cut off, so 4500.7 is written as 4500.
    return "(" + ResultPy(static_cast<float>(t)) + ", " + std::to_string(static_cast<std::uint32_t>(s < 0 ? 0 : s)) + ", " +
           std::to_string(state) + ")";
}

// Builds the keyword arguments of result_entry that describe the function itself rather than its
// result: owner, calculation mask, priority, and the mask of local parameters with their three
// values.
std::string Header(const CMeasureFunc& f) {
    std::uint32_t ownerType = 0;
    std::uint32_t ownerId = 0;
    f.GetOwnerFunc(ownerType, ownerId);
    return "owner=(" + std::to_string(ownerType) + ", " + std::to_string(ownerId) +
           "), calc=" + std::to_string(f.GetCalcMask()) + ", prio=" + std::to_string(f.GetPrioFunc()) +
           ", local=" + std::to_string(f.GetLocalParamMask()) + ", floats=(" + ResultPy(f.GetLocalEmissivity()) + ", " +
           ResultPy(f.GetLocalDistance()) + ", " + ResultPy(f.GetLocalTAmb()) + ")";
}

// Two spots and one box measured on a scene.
struct Measured {
    // Spot 1 is only moved, not switched on, because it is already active in a new image. The
    // functions are run after all positions are set, so that the results belong to these
    // positions.
    Measured() : image(64, 48) {
        image.scene(11, 30);
        ResultGet<CMSpot>(image, MFUNC_SPOT, 1).SetPos(10, 10);
        ResultGet<CMSpot>(image, MFUNC_SPOT, 2).SetPos(40, 30);
        ResultGet<CMSpot>(image, MFUNC_SPOT, 2).SetActive(true);
        ResultGet<CMBox>(image, MFUNC_BOX, 1).SetPos(5, 6, 30, 20);
        ResultGet<CMBox>(image, MFUNC_BOX, 1).SetActive(true);
        for (unsigned int id : {1u, 2u}) {
            image.run(ResultGet<CMSpot>(image, MFUNC_SPOT, id));
        }
        image.run(ResultGet<CMBox>(image, MFUNC_BOX, 1));
    }
    // Writes the python text that rebuilds the expected record from the live functions' getters,
    // independently of the part's own writer. The entries are appended as spot 1, spot 2, box 1,
    // and that order has to match the written record because the bytes are compared whole.
    std::string Program() {
        std::string p = "e = []\n";
        for (unsigned int id : {1u, 2u}) {
            const CMSpot& s = ResultGet<CMSpot>(image, MFUNC_SPOT, id);
            // The format '<fIIHH' is 4 + 4 + 4 + 2 + 2 = 16 bytes of spot data. With the 36 bytes
            // in front of each entry's data this makes 52 bytes per spot. The star spreads the
            // tuple of Group over the first three fields.
            p += "e.append(result_entry(1, " + std::to_string(id) + ", struct.pack('<fIIHH', *" + Group(s, MFR_VALUE) +
                 ", 0, 0), " + Header(s) + "))\n";
        }
        const CMBox& b = ResultGet<CMBox>(image, MFUNC_BOX, 1);
        int mx = 0;
        int my = 0;
        int nx = 0;
        int ny = 0;
        b.GetMxMnPos(MFR_MAXPOS, mx, my);
        b.GetMxMnPos(MFR_MINPOS, nx, ny);
        double coverage = 0.0;
        const unsigned int coverageState = b.GetResult(MFR_ISO, coverage, true);
        // The area data takes 88 bytes, so a box entry is 36 + 88 = 124 bytes long. The maximum's
        // position goes before the minimum's, and the coverage is cut to a whole number.
        p += "e.append(result_entry(2, 1, area_result(" + Group(b, MFR_VALUE) + ", " + Group(b, MFR_MAX) + ", " +
             Group(b, MFR_MIN) + ", (" + std::to_string(mx) + ", " + std::to_string(my) + "), (" + std::to_string(nx) +
             ", " + std::to_string(ny) + "), " + Group(b, MFR_AVG) + ", " + Group(b, MFR_SDEV) + ", " +
             Group(b, MFR_MEDIAN) + ", " + std::to_string(static_cast<int>(coverage)) + ", 0, " +
             std::to_string(coverageState) + "), " + Header(b) + "))\n";
        // The spot lines call struct.pack before this import is reached, so callers put an import
        // struct of their own in front of the program.
        return p + "import struct\nout = record25(e)";
    }
    MeasuredImage image;
};

TEST(MeasureResultRecord, TwoSpotsAndABoxMake240BytesLikeTheOracle) {
    Measured m;
    const Bytes written = Extract(ResultPart(m.image));
    // 12 bytes of record header, two spots of 52 and one box of 124: 12 + 104 + 124 = 240.
    ASSERT_EQ(written.size(), 240u);
    EXPECT_EQ(written, ResultOracle("import struct\n" + m.Program()));
    unsigned int revision = 0;
    unsigned int size = 0;
    bool present = false;
    ASSERT_EQ(ResultPart(m.image).GetDataBlockInfo(revision, size, present), ERR_OK);
    // The announced size must equal the size really written, and 261 is 0x105. The flag is
    // compared as 1.
    EXPECT_EQ(std::vector<unsigned>({revision, size, present}), std::vector<unsigned>({261, 240, 1}));
}

// A block of another value type refuses the record: the built buffer is freed, not leaked.
TEST(MeasureResultRecord, ABlockThatRefusesTheRecordKeepsNothing) {
    Measured m;
    // A number is not a transparent block, so it cannot take the bytes. The check of 5 below shows
    // that the refusal leaves the old value in place.
    VREX::CResourceValue number(5);
    EXPECT_EQ(ResultPart(m.image).ExtractDataBlock(number, 0, CSystemImage::EXTRACT_STATE_STORE), ERR_BAD_DATA);
    EXPECT_EQ(number.GetInt(), 5);
}

// The (type, id) of each entry of a written record, in record order.
std::vector<std::pair<unsigned, unsigned>> EntriesOf(const Bytes& record) {
    // Walks the entries by their own lengths. The 16-bit number at offset 0 is the distance to the
    // next entry, with 0 in the last one; type and id stand at 10 and 12. The low byte comes
    // first, so this reads native records but not swapped ones.
    std::vector<std::pair<unsigned, unsigned>> entries;
    // The first entry starts behind the 12-byte header. The loop also ends when fewer than 36
    // bytes are left, so the three fields are read inside the record even if the last length is
    // not 0.
    for (std::size_t at = 12; at + 36 <= record.size();) {
        const auto u16 = [&](std::size_t offset) { return unsigned(record[at + offset] | record[at + offset + 1] << 8); };
        entries.emplace_back(u16(10), u16(12));
        // Stopping at the length 0 keeps the zeroed room behind the last entry from being counted
        // as an entry of type 0, and keeps the loop from standing still.
        if (u16(0) == 0) {
            break;
        }
        at += u16(0);
    }
    return entries;
}

// A function is written once its owner stands before it in the list, whether the owner is
// written or not (box 5 is inactive); a function whose owner is not in the list at all is left
// out, and the block keeps its room: every active function of a written type counts, and what
// is not written stays zero after the last entry.
TEST(MeasureResultRecord, AFunctionIsWrittenBehindItsOwnerAndLeftOutWithoutOne) {
    Measured m;
    ResultGet<CMSpot>(m.image, MFUNC_SPOT, 2).SetOwnerFunc(MFUNC_BOX, 5);  // box 5 is not active
    const Bytes written = Extract(ResultPart(m.image));
    ASSERT_EQ(written.size(), 240u);
    const std::vector<std::pair<unsigned, unsigned>> entries = EntriesOf(written);
    ASSERT_EQ(entries.size(), 3u);
    // The entries are searched for, not compared by index: spot 2 now has to wait for its owner
    // and may stand elsewhere than in the record without owners.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), std::pair<unsigned, unsigned>(MFUNC_SPOT, 2)), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), std::pair<unsigned, unsigned>(MFUNC_BOX, 1)), 1);
    // A reader finds no box 5 in the record and skips the spot.
    MeasuredImage reader(64, 48);
    ASSERT_EQ(Insert(ResultPart(reader), written), ERR_OK);
    EXPECT_TRUE(ResultPart(reader).GetMFunc(MFUNC_SPOT, 1)->IsActive());
    EXPECT_FALSE(ResultPart(reader).GetMFunc(MFUNC_SPOT, 2)->IsActive());

    ResultGet<CMSpot>(m.image, MFUNC_SPOT, 2).SetOwnerFunc(MFUNC_BOX, 99);  // no such box
    const Bytes without = Extract(ResultPart(m.image));
    unsigned int revision = 0;
    unsigned int size = 0;
    bool present = false;
    ASSERT_EQ(ResultPart(m.image).GetDataBlockInfo(revision, size, present), ERR_OK);
    // The announced size still counts spot 2, although it is not written below. Size and written
    // block must agree, so the room is kept.
    EXPECT_EQ(size, 240u);
    ASSERT_EQ(without.size(), 240u);
    EXPECT_EQ(EntriesOf(without).size(), 2u);
    // Spot 1 ends at 12 + 52 = 64 and box 1 at 64 + 124 = 188. The remaining 52 bytes are the room
    // counted for spot 2.
    EXPECT_EQ(Bytes(without.begin() + 188, without.end()), Bytes(52, 0));  // spot 1, box 1, then zeros
}

// The reader looks an owner of type 12 up as a box among the entries read, by their stored
// type: an entry of type 12 itself owns nothing.
TEST(MeasureResultRecord, AnOwnerOfType12IsLookedUpAsABox) {
    // The count belongs to the class, not to one part, so it is raised before the image is built.
    // It stays raised for the tests that follow in the same process.
    CMeasureResult::SetMFuncCount(MFUNC_FREEFORM, 1);
    MeasuredImage image(16, 16);
    CMeasureResult& part = ResultPart(image);
    const std::string area = "area_result((0, 0, 0), (320.0, 5000, 1), (290.0, 4000, 1), (3, 4), (5, 6),"
                             " (300.0, 4500, 1), (2.0, 90, 1), (299.0, 4400, 1), 40, 0, 1)";
    // The two spots name the same owner, (12, 1), and differ in their place. The first comes when
    // just the entry of type 12 has been read and is skipped; the second comes after box 1 and is
    // taken.
    const Bytes record = ResultOracle(
        "e = [result_entry(12, 1, " + area + "),\n"
        "     result_entry(1, 1, spot_result(301.0, 10, 1, 0), owner=(12, 1)),\n"  // no box 1 read yet
        "     result_entry(2, 1, " + area + "),\n"
        "     result_entry(1, 2, spot_result(302.0, 11, 1, 0), owner=(12, 1))]\n"  // box 1
        "out = record25(e)");
    ASSERT_EQ(Insert(part, record), ERR_OK);
    double value = 0.0;
    ASSERT_TRUE(part.GetMFunc(MFUNC_SPOT, 1)->IsActive());
    EXPECT_EQ(part.GetMFunc(MFUNC_SPOT, 1)->GetResult(MFR_VALUE, value, true), MFR_STATE_VALID);
    // Spot 2 of the record lands in slot 1: slots are filled in the order in which entries are
    // accepted, not by the stored id. 302.0 therefore shows which of the two was taken, and slot 2
    // stays free.
    EXPECT_EQ(value, 302.0);  // the first spot read
    EXPECT_FALSE(part.GetMFunc(MFUNC_SPOT, 2)->IsActive());
    EXPECT_TRUE(part.GetMFunc(MFUNC_BOX, 1)->IsActive());
}

TEST(MeasureResultRecord, LiveValuesReachThePoolAndTheSwappedTwinReadsTheSame) {
    Measured m;
    const Bytes written = Extract(ResultPart(m.image));
    const Bytes swapped = ResultOracle("import struct\n" + m.Program() + "\nout = swap25(out)");
    // The swapped twin comes from the same live values with its byte order turned round, so both
    // passes are held against the same functions. A fresh image per pass keeps the first pool from
    // hiding a failed second read.
    for (const Bytes* source : {&written, &swapped}) {
        SCOPED_TRACE(source == &written ? "native" : "swapped");
        MeasuredImage other(64, 48);
        CMeasureResult& part = ResultPart(other);
        ASSERT_EQ(Insert(part, *source), ERR_OK);
        for (unsigned int id : {1u, 2u}) {
            const CMSpot& live = ResultGet<CMSpot>(m.image, MFUNC_SPOT, id);
            const CMeasureFuncResult* read = part.GetMFunc(MFUNC_SPOT, id);
            ASSERT_NE(read, nullptr);
            EXPECT_TRUE(read->IsActive());
            double a = 0.0;
            double b = 0.0;
            EXPECT_EQ(read->GetResult(MFR_VALUE, a, true), live.GetResult(MFR_VALUE, b, true));
            // The temperature went through a 4-byte float, so the live double is narrowed the same
            // way. After that the comparison can be exact and needs no tolerance.
            EXPECT_EQ(a, static_cast<float>(b));
            read->GetResult(MFR_VALUE, a, false);
            live.GetResult(MFR_VALUE, b, false);
            EXPECT_EQ(a, b);
        }
        EXPECT_FALSE(part.GetMFunc(MFUNC_SPOT, 3)->IsActive());
        const CMBox& box = ResultGet<CMBox>(m.image, MFUNC_BOX, 1);
        const CMeasureFuncResult* area = part.GetMFunc(MFUNC_BOX, 1);
        for (MFRidEnum kind : {MFR_MAX, MFR_MIN, MFR_AVG, MFR_SDEV, MFR_MEDIAN}) {
            double a = 0.0;
            double b = 0.0;
            EXPECT_EQ(area->GetResult(kind, a, true), box.GetResult(kind, b, true)) << kind;
            EXPECT_EQ(a, static_cast<float>(b)) << kind;
            area->GetResult(kind, a, false);
            box.GetResult(kind, b, false);
            // An average or deviation can have a fractional signal, and the record holds whole
            // numbers. The live value is cut exactly as the writer cuts it before the two are
            // compared.
            EXPECT_EQ(a, static_cast<double>(static_cast<std::uint32_t>(b))) << kind;
        }
        int x = 0;
        int y = 0;
        int bx = 0;
        int by = 0;
        EXPECT_TRUE(area->GetMxMnPos(MFR_MAXPOS, x, y));
        box.GetMxMnPos(MFR_MAXPOS, bx, by);
        EXPECT_EQ(std::vector<int>({x, y}), std::vector<int>({bx, by}));
        EXPECT_FALSE(part.GetMFunc(MFUNC_BOX, 2)->IsActive());
    }
}

TEST(MeasureResultRecord, RevisionsStatesRawValidityAndSkippedEntries) {
    MeasuredImage image(16, 16);
    CMeasureResult& part = ResultPart(image);
    const Bytes one = ResultOracle("out = record25([result_entry(1, 4, spot_result(300.0, 10, 1, 0))])");
    // The high byte of the revision decides: 0x200 and 0x0FF are refused, while 0x1FF is read like
    // 0x105. An empty block is refused even with a good revision.
    EXPECT_EQ(Insert(part, one, 0x200), ERR_BAD_DATA);
    EXPECT_EQ(Insert(part, one, 0x0FF), ERR_BAD_DATA);
    EXPECT_EQ(Insert(part, Bytes{}), ERR_BAD_DATA);
    ASSERT_EQ(Insert(part, one, 0x1FF), ERR_OK);
    EXPECT_TRUE(part.GetMFunc(MFUNC_SPOT, 1)->IsActive());  // the first spot entry fills slot 1

    // One record carries the cases side by side. An entry that is skipped uses up no slot, so the
    // three good spots fill slots 1 to 3 and the area, last in the record, is still reached.
    const Bytes record = ResultOracle(
        "e = [result_entry(1, 1, spot_result(301.0, 10, 9, 0)),\n"          // state 9 reads as 0
        "     result_entry(1, 2, spot_result(302.0, 11, 1, 777)),\n"        // raw valid: value state 1
        "     result_entry(1, 3, spot_result(303.0, 12, 2, 778)),\n"        // raw not valid: state 2
        "     result_entry(6, 1, bytes(24)),\n"                             // isotherms have no pool
        "     result_entry(1, 4, spot_result(304.0, 13, 1, 0), rev=0x200),\n"
        "     result_entry(1, 5, spot_result(305.0, 14, 1, 0), owner=(2, 1)),\n"  // owner not read
        "     result_entry(2, 1, area_result((0, 0, 0), (320.0, 5000, 1), (290.0, 4000, 1), (3, 4), (5, 6),"
        " (300.0, 4500, 1), (2.0, 90, 1), (299.0, 4400, 1), 40, 123, 3))]\n"
        "out = record25(e)");
    ASSERT_EQ(Insert(part, record), ERR_OK);
    double value = 0.0;
    // An unknown state makes the result undefined but does not discard the entry: the slot is
    // filled and the temperature 301.0 can still be read.
    EXPECT_EQ(part.GetMFunc(MFUNC_SPOT, 1)->GetResult(MFR_VALUE, value, true), MFR_STATE_UNDEF);
    EXPECT_EQ(value, 301.0);
    EXPECT_EQ(part.GetMFunc(MFUNC_SPOT, 2)->GetResult(MFR_RAW_MEDIAN, value, false), MFR_STATE_VALID);
    EXPECT_EQ(value, 777.0);
    EXPECT_EQ(part.GetMFunc(MFUNC_SPOT, 3)->GetResult(MFR_RAW_MEDIAN, value, false), MFR_STATE_UNDEF);
    // Neither the spot with revision 0x200 nor the one whose owner (2, 1) comes later was taken.
    // If either had been, it would have filled slot 4.
    EXPECT_FALSE(part.GetMFunc(MFUNC_SPOT, 4)->IsActive());
    const CMeasureFuncResult* area = part.GetMFunc(MFUNC_BOX, 1);
    // The validity of an area's raw value does not hang on its value group, whose state is 0 here.
    // The same coverage state 3 also gives the state below for MFR_ISO.
    EXPECT_EQ(area->GetResult(MFR_RAW_MEDIAN, value, false), MFR_STATE_VALID);  // coverage state 3
    EXPECT_EQ(value, 123.0);
    EXPECT_EQ(area->GetResult(MFR_ISO, value, false), MFR_STATE_BELOW);
    EXPECT_EQ(value, 40.0);
    EXPECT_EQ(area->GetResult(MFR_AVG, value, false), MFR_STATE_VALID);
    EXPECT_EQ(value, 4500.0);
}

// Temperatures are taken as stored with their states, also when they are not finite: a value
// stored as valid but not a number does not read back as a valid 0 K.
TEST(MeasureResultRecord, NonFiniteTemperaturesAreReadAsStored) {
    MeasuredImage image(16, 16);
    CMeasureResult& part = ResultPart(image);
    ASSERT_EQ(Insert(part, ResultOracle(
                               "n = float('nan'); i = float('inf')\n"
                               "out = record25([result_entry(1, 1, spot_result(n, 10, 1, 0)),\n"
                               "                result_entry(1, 2, spot_result(-i, 10, 1, 0)),\n"
                               "                result_entry(2, 1, area_result((i, 0, 1), (n, 5, 1), (-i, 4, 1),"
                               " (0, 0), (0, 0), (n, 4, 1), (n, 0, 1), (n, 4, 1), 0, 0, 0))])")),
              ERR_OK);
    double value = 0.0;
    EXPECT_EQ(part.GetMFunc(MFUNC_SPOT, 1)->GetResult(MFR_VALUE, value, true), MFR_STATE_VALID);
    // A NaN is unequal to itself, so it needs isnan instead of EXPECT_EQ. The infinities compare
    // as usual and keep their sign when the float is widened.
    EXPECT_TRUE(std::isnan(value));
    EXPECT_EQ(part.GetMFunc(MFUNC_SPOT, 2)->GetResult(MFR_VALUE, value, true), MFR_STATE_VALID);
    EXPECT_EQ(value, -std::numeric_limits<double>::infinity());
    const CMeasureFuncResult* area = part.GetMFunc(MFUNC_BOX, 1);
    EXPECT_EQ(area->GetResult(MFR_VALUE, value, true), MFR_STATE_VALID);
    EXPECT_EQ(value, std::numeric_limits<double>::infinity());
    // The minimum is left out of the loop because it was stored as minus infinity, and is checked
    // on its own after it.
    for (MFRidEnum kind : {MFR_MAX, MFR_AVG, MFR_SDEV, MFR_MEDIAN}) {
        EXPECT_EQ(area->GetResult(kind, value, true), MFR_STATE_VALID) << kind;
        EXPECT_TRUE(std::isnan(value)) << kind;
    }
    EXPECT_EQ(area->GetResult(MFR_MIN, value, true), MFR_STATE_VALID);
    EXPECT_EQ(value, -std::numeric_limits<double>::infinity());
}

TEST(MeasureResultRecord, ExifTakesEightBoxesButNotNine) {
    MeasuredImage image(64, 48);
    // With the spot off, the record consists of boxes alone and its size is simply 12 + id * 124.
    ResultGet<CMSpot>(image, MFUNC_SPOT, 1).SetActive(false);
    CMeasureResult& part = ResultPart(image);
    // One structure serves all rounds, so after the refused ninth box it still shows what the
    // eighth round left in it.
    _exif_data_t exif{};
    for (unsigned int id = 1; id <= 9; ++id) {
        ResultGet<CMBox>(image, MFUNC_BOX, id).SetActive(true);
        const unsigned int status = part.GenerateEXIF(exif, CSystemImage::EXTRACT_0X04, CSystemImage::EXTRACT_STATE_STORE);
        const unsigned int size = 12 + id * 124;
        SCOPED_TRACE(size);
        // Eight boxes make 12 + 8 * 124 = 1004 bytes and fit; the ninth makes 1128 and does not.
        // Each accepted blob must equal the block that ExtractDataBlock gives at that moment.
        if (size < 1024) {
            EXPECT_EQ(status, ERR_OK);
            EXPECT_EQ(exif.makerBlobLength, size);
            EXPECT_EQ(Bytes(exif.makerBlob, exif.makerBlob + size), Extract(part));
        } else {
            EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(exif.makerBlobLength, 1004u);  // the last record stays
        }
    }
}

TEST(MeasureResultRecord, PushAndPopOfThePool) {
    MeasuredImage image(16, 16);
    CMeasureResult& part = ResultPart(image);
    // Push and Pop report their status through the result logger with the level limit 4: a
    // failure is logged (at level 2), a success is not.
    quarn::testing::SysLogCapture log;
    // Rebuilds the expected log line with the part's own address in it, so that a line from
    // another part does not match. Any change to the logger's format has to be followed here, or
    // the checks for a missing line would pass without meaning.
    const auto logged = [&part](const char* name, unsigned int status) {
        char line[160];
        std::snprintf(line, sizeof line, "< virtual ULONG CMeasureResult::%s()[%p](): 0x%X", name,
                      static_cast<void*>(&part), status);
        return quarn::testing::SysLogCapture::count(line) != 0;
    };
    // Nothing has been pushed yet, so there is no pool to bring back.
    EXPECT_EQ(part.Pop(), ERR_WRONG_STATE);
    EXPECT_TRUE(logged("Pop", ERR_WRONG_STATE));
    image.container.GetSystemImage(mtest::kMain).SetDistrState(CSystemImage::DISTR_STATE_RECALLED);
    ASSERT_EQ(part.Push(), ERR_OK);
    EXPECT_FALSE(logged("Push", ERR_OK));
    // The pool was empty when it was pushed. Reading a record fills slot 1 of the current pool,
    // and Pop must bring the empty one back, which is why the spot is inactive afterwards.
    ASSERT_EQ(Insert(part, ResultOracle("out = record25([result_entry(1, 1, spot_result(300.0, 10, 1, 0))])")), ERR_OK);
    EXPECT_TRUE(part.GetMFunc(MFUNC_SPOT, 1)->IsActive());
    ASSERT_EQ(part.Pop(), ERR_OK);
    EXPECT_FALSE(logged("Pop", ERR_OK));
    EXPECT_FALSE(part.GetMFunc(MFUNC_SPOT, 1)->IsActive());
    EXPECT_EQ(CMeasureResult::GetMFuncCount(MFUNC_SPOT), 14u);
    CMeasureResult::SetMFuncCount(MFUNC_SPOT, 3);  // never lowered
    EXPECT_EQ(CMeasureResult::GetMFuncCount(MFUNC_SPOT), 14u);
}

TEST(MeasureResultRecord, MalformedRecordsAreReadWithinTheirBytes) {
    Measured m;
    const Bytes good = Extract(ResultPart(m.image));
    const Bytes swapped = ResultOracle("import struct\n" + m.Program() + "\nout = swap25(out)");
    MeasuredImage image(16, 16);
    CMeasureResult& part = ResultPart(image);
    // What cannot be used is skipped silently: nothing reaches the system log.
    quarn::testing::SysLogCapture log;
    for (const Bytes* source : {&good, &swapped}) {
        // Overwrites each pair of neighbouring bytes, at odd offsets too, with four values in
        // turn: zero, a small number, a number with just its high byte set, and the largest. Each
        // round starts from a fresh copy, so damages do not add up. For 240 bytes that is 239 * 4
        // = 956 reads per source.
        for (std::size_t at = 0; at + 1 < source->size(); ++at) {
            for (std::uint16_t v : {0x0000, 0x0004, 0x0100, 0xFFFF}) {
                Bytes mutated = *source;
                mutated[at] = static_cast<std::uint8_t>(v & 0xFF);
                mutated[at + 1] = static_cast<std::uint8_t>(v >> 8);
                ASSERT_EQ(Insert(part, mutated), ERR_OK) << at << " " << v;
            }
        }
        // Cuts the record at each length from 1 to one byte short of the whole. Length 0 is left
        // out because an empty block is refused with ERR_BAD_DATA, whereas a cut one is accepted.
        for (std::size_t n = 1; n < source->size(); ++n) {
            ASSERT_EQ(Insert(part, Bytes(source->begin(), source->begin() + n)), ERR_OK) << n;
        }
    }
    EXPECT_EQ(quarn::testing::SysLogCapture::count("InsertDataBlock"), 0);
    // The last entry with no data reads its fields as 0.
    ASSERT_EQ(Insert(part, ResultOracle("out = record25([result_entry(1, 1, b'')])")), ERR_OK);
    // Starts at 5.0 so that the 0.0 below must have been written by GetResult.
    double value = 5.0;
    EXPECT_EQ(part.GetMFunc(MFUNC_SPOT, 1)->GetResult(MFR_VALUE, value, true), MFR_STATE_UNDEF);
    EXPECT_EQ(value, 0.0);
}

// Both records through an FFF file: the definitions come back as they were saved; the result
// record, written where a caller asks for it (its visibility is 0x34), fills the pool.
TEST(MeasureRecordsInAFile, SaveAndOpenThroughTheFffWriterAndReader) {
    quarn::testing::ScratchDirectory scratch;
    Measured m;
    // The line is defined and switched on but not run, so its definition is saved and it takes
    // part in the result record without measured values.
    ResultGet<CMLine>(m.image, MFUNC_LINE, 1).SetPos(1, 2, 60, 40, 17);
    ResultGet<CMLine>(m.image, MFUNC_LINE, 1).SetActive(true);
    // Taken before the file is written, to compare with what the opened image writes again.
    const Bytes definitions = [&] {
        VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
        m.image.data->ExtractDataBlock(value, 0, CSystemImage::EXTRACT_STATE_STORE);
        return BytesOf(value);
    }();
    const Bytes results = Extract(ResultPart(m.image));

    CSystemImage& image = m.image.container.GetSystemImage(mtest::kMain);
    VREX::CImageBuffer buffer(0);
    // The result record's visibility 0x34 includes the bit 0x04, so adding EXTRACT_0X04 to the
    // request brings it into the buffer.
    image.ExtractToBuffer(buffer, CSystemImage::EXTRACT_IR | CSystemImage::EXTRACT_0X04,
                          CSystemImage::EXTRACT_STATE_STORE);
    const std::string path = scratch / "measured.fff";
    ASSERT_EQ(VREX::CFFFfileFormat().WriteFile(buffer, path.c_str(), VREX::OVERWRITE_REPLACE), ERR_OK);

    VREX::CImageBuffer read(VREX::CImageBuffer::READ_FFF_PARTS);
    ASSERT_EQ(VREX::CFFFfileFormat().ReadFile(read, path.c_str(), 0), ERR_OK);
    // A separate image receives the file, so what is found in it below cannot be left over from
    // the one that was saved.
    MeasuredImage opened(64, 48);
    ASSERT_EQ(opened.container.RecallBuffer(read, mtest::kMain, false), ERR_OK);
    VREX::CResourceValue again(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(opened.data->ExtractDataBlock(again, 0, CSystemImage::EXTRACT_STATE_STORE), ERR_OK);
    // Comparing the whole definition block covers each stored field at once; the line's position
    // below shows in addition that the functions themselves were set.
    EXPECT_EQ(BytesOf(again), definitions);
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    unsigned int cursor = 0;
    bool active = false;
    ASSERT_NE(opened.data->GetMLine(1, active), nullptr);
    opened.data->GetMLine(1, active)->GetPos(x1, y1, x2, y2, cursor);
    EXPECT_TRUE(active);
    EXPECT_EQ(std::vector<int>({x1, y1, x2, y2, static_cast<int>(cursor)}), std::vector<int>({1, 2, 60, 40, 17}));
    const CMeasureFuncResult* spot = ResultPart(opened).GetMFunc(MFUNC_SPOT, 2);
    ASSERT_NE(spot, nullptr);
    EXPECT_TRUE(spot->IsActive());
    double value = 0.0;
    // The signal is read rather than the temperature: it is a whole number in the record, so it
    // equals the live one without rounding to float.
    spot->GetResult(MFR_VALUE, value, false);
    double live = 0.0;
    ResultGet<CMSpot>(m.image, MFUNC_SPOT, 2).GetResult(MFR_VALUE, live, false);
    EXPECT_EQ(value, live);
    // Header, two spots, the box and the line: 12 + 104 + 124 + 124 = 364. The line's entry is as
    // long as a box's.
    EXPECT_EQ(results.size(), 12u + 2 * 52 + 124 + 124);  // the line has its results too
}

}  // namespace
