// The external-sensor part and its block (tag 0x2C): bytes against python3's struct
// (sensrec.py), the other byte order, the count limit with carried entries, malformed blocks,
// the name tables, push, pop and invalidation.
#include "legacy/systemimage/CExternalSensorData.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CMarkerBase.h"
#include "legacy/measure/CMeasureFunc.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/systemimage/PublishedImage.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr auto kMain = CSystemImage::SYSIMG_TYPE_MAIN;

// Each body is a small Python program that leaves the finished block in `out`. The expected bytes
// are therefore packed outside the C++ code, and a layout error shared by the part's reader and
// writer still shows.
Bytes Oracle(const std::string& body) { return sitest::sensorBlockOracle(CALVORA_SYSTEMIMAGE_TEST_DIR, body); }

// Gives each test a standalone container and the main image's external-sensor part. Tests feed
// blocks in through insert(), look at single readings through reading(), and compare what
// extract() writes with the Python bytes.
class SensorBlock : public ::testing::Test {
protected:
    void SetUp() override {
        // Must succeed before the part is asked for; the ASSERT stops the set-up here rather than
        // letting a test run on a null part.
        ASSERT_EQ(container.InitStandalone(), ERR_OK);
        // The tests below run with the image marked as recalled: they expect the RECALL_LIVE and
        // RECALL_GRABBED states after an insert, and a Push that succeeds.
        container.GetCurrentSysimg().SetDistrState(CSystemImage::DISTR_STATE_RECALLED);
        part = container.GetExternalSensorData(kMain);
        ASSERT_NE(part, nullptr);
    }

    // `revision` is the block's revision, carried by the value and not by the bytes. It is
    // separate from the revision inside each entry, which the Python helper sets with `rev` (257
    // in most blocks here).
    unsigned int insert(const Bytes& bytes, unsigned int revision = 256) {
        VREX::CResourceValue value = sitest::transparentValue(bytes, revision);
        return part->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
    }

    // Any failure comes back as an empty vector, so a test that expects nothing to be written can
    // just check for empty. `revision` is set only on success and keeps the caller's value
    // otherwise.
    Bytes extract(unsigned int* revision = nullptr) {
        VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
        if (part->ExtractDataBlock(value, 0, CSystemImage::EXTRACT_STATE_STORE) != ERR_OK) {
            return {};
        }
        if (revision != nullptr) {
            *revision = value.GetRevision();
        }
        return sitest::bytesOf(value);
    }

    // Ids count from 1 to 8 and id 9 gives null, so a test that dereferences the result must stay
    // in that range. The flag from the lookup is dropped; tests ask IsActive() on the reading
    // instead.
    CEGeneral* reading(unsigned int id) {
        bool active = false;
        return part->GetGeneralExtSens(id, active);
    }

    CSystemImageContainer container{nullptr};
    // Points to the part obtained from `container`; the fixture does not delete it.
    CExternalSensorData* part = nullptr;
};

// Two readings as a meter link sends them, and as the part writes them back (states 3 and 4
// for read readings become 1 and 2 again).
const char* const kTwoReadings =
    "two = lambda e, rev=257, aux=1, meas=6, meas2=2: [\n"
    "  reading(e, 1, state=1, qty=13, aux=aux, meas=meas, name='MeterOneLongName', sensor_id=0x0102030405060708,\n"
    "          sec=1556713800, ms=250, count=7, x=12, y=34, mft=1, mfid=2, prec=2, isdiff=1, valid=1, proto=2,\n"
    "          prefix=-3, value=21.5, rev=rev),\n"
    "  reading(e, 2, state=2, qty=27, aux=0, meas=meas2, name='rh', sensor_id=99, value=-0.25, text='Hall', rev=rev)]\n";

// The eight readings exist from the start and are only switched on and off. With all of them
// inactive there is no block to write, which is reported as ERR_NOT_FOUND and not as an empty
// block.
TEST_F(SensorBlock, EightReadingsStartInactiveAndWriteNothing) {
    int count = 0;
    for (CMarkerBase* m = part->GetExtSensorList()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        EXPECT_FALSE(m->IsActive());
        ++count;
    }
    EXPECT_EQ(count, 8);
    EXPECT_EQ(reading(8)->GetValuePrec(), 1);
    // 80 bytes are the 72-byte record plus an 8-byte double, the value a fresh reading already
    // holds. A reading without a value reports 72.
    EXPECT_EQ(reading(8)->GetDataSize(), 80u);
    EXPECT_EQ(reading(9), nullptr);
    // Starts as the integer 7 to show that a refused extract leaves the caller's value alone.
    VREX::CResourceValue value(7);
    EXPECT_EQ(part->ExtractDataBlock(value, 0, CSystemImage::EXTRACT_STATE_STORE), ERR_NOT_FOUND);
    EXPECT_EQ(value.GetInt(), 7);
    EXPECT_EQ(part->PrintData(0, nullptr), ERR_UNSUPPORTED);
}

// The same two readings arrive once little-endian and once big-endian. Both passes must give the
// same fields and must be written back as the same little-endian block, whatever order they came
// in.
TEST_F(SensorBlock, ReadsBothByteOrdersAndWritesTheBlockAsPythonBuildsIt) {
    const Bytes expected = Oracle(std::string(kTwoReadings) + "out = block('<', two('<'))");
    for (const char* e : {"'<'", "'>'"}) {
        SCOPED_TRACE(e);
        // Clears the readings of the previous pass, so that the big-endian pass cannot succeed on
        // fields left over from the little-endian one.
        part->SetInvalid();
        ASSERT_EQ(insert(Oracle(std::string(kTwoReadings) + "out = block(" + e + ", two(" + e + "))")), ERR_OK);
        CEGeneral* first = reading(1);
        ASSERT_TRUE(first->IsActive());
        // The block holds state 1 here and 2 for the second reading. They read back as the recall
        // variants, and the writer has to turn them into 1 and 2 again for the byte comparison
        // below to hold.
        EXPECT_EQ(first->GetState(), ES_STATE_RECALL_LIVE);
        EXPECT_EQ(first->GetQuantity(), 13);
        EXPECT_STREQ(CExtSensor::ESQuantityToString(first->GetQuantity()), "TEMPERATURE");
        EXPECT_EQ(first->GetMeasInfo(), 6);
        // The name sent has 16 characters and 15 are kept, so the final "e" is lost.
        EXPECT_STREQ(first->GetSensorName(), "MeterOneLongNam");
        EXPECT_EQ(first->GetSensorId(), 0x0102030405060708u);
        std::uint32_t seconds = 0, ms = 0;
        first->GetTime(seconds, ms);
        EXPECT_EQ(seconds, 1556713800u);
        EXPECT_EQ(ms, 250u);
        std::uint16_t x = 0, y = 0;
        first->GetPos(x, y);
        EXPECT_EQ(y, 34);
        EXPECT_EQ(first->GetUnitPrefix(), -3);
        EXPECT_TRUE(first->GetIsDiff());
        EXPECT_TRUE(first->GetValueValid());
        VREX::CResourceValue value;
        first->GetValue(value);
        EXPECT_EQ(value.Type(), VREX::CResourceValue::VALUE_TYPE_DOUBLE);
        EXPECT_EQ(value.GetDouble(), 21.5);
        // No text was given for reading 1 and its label comes out as its number; reading 2 was
        // sent with the text "Hall".
        EXPECT_EQ(std::wstring(first->GetLabel()), L"1");
        EXPECT_EQ(reading(2)->GetState(), ES_STATE_RECALL_GRABBED);
        EXPECT_EQ(std::wstring(reading(2)->GetLabel()), L"Hall");
        reading(2)->GetValue(value);
        EXPECT_EQ(value.GetDouble(), -0.25);
        // The block held two entries, so the other six readings stay inactive.
        for (unsigned int id = 3; id <= 8; ++id) {
            EXPECT_FALSE(reading(id)->IsActive());
        }
        unsigned int revision = 0;
        EXPECT_EQ(extract(&revision), expected);
        EXPECT_EQ(revision, 256u);
    }
}

// Entries at revision 256 express peak minimum and maximum style codes through aux, so the reader
// moves aux 5 and 6 into meas info 3 and 4 and clears aux. Other aux codes stay as they are.
TEST_F(SensorBlock, RevisionTwoFiftySixMapsThePeakAuxCodesToMeasInfo) {
    struct Case {
        int aux;
        int wantAux;
        int wantMeas;
    };
    // The entries are sent with meas=9, yet the results are 3, 4 and 0: at this entry revision the
    // meas field is not taken. Aux 1 is not one of the mapped codes, so it stays 1 and meas info
    // becomes 0.
    for (const Case& c : {Case{5, 0, 3}, Case{6, 0, 4}, Case{1, 1, 0}}) {
        SCOPED_TRACE(c.aux);
        ASSERT_EQ(insert(Oracle(std::string(kTwoReadings) + "out = block('<', two('<', rev=256, aux=" +
                                std::to_string(c.aux) + ", meas=9))")),
                  ERR_OK);
        EXPECT_EQ(reading(1)->GetAuxInfo(), c.wantAux);
        // The second reading has aux 0 and was sent with meas 2. That meas is dropped as well,
        // hence meas2=0 in the expected block.
        EXPECT_EQ(reading(1)->GetMeasInfo(), c.wantMeas);
        // Written back at entry revision 257 with the mapped codes.
        EXPECT_EQ(extract(), Oracle(std::string(kTwoReadings) + "t = two('<', aux=" + std::to_string(c.wantAux) +
                                    ", meas=" + std::to_string(c.wantMeas) + ", meas2=0)\n" +
                                    "out = block('<', t)"));
    }
    EXPECT_STREQ(CExtSensor::ESMeasInfoToString(3), "PEAKMIN");
}

// The part has eight readings, but a block may hold more entries. The surplus is kept beside the
// readings, so an untouched block can be written back whole; the first change to a reading drops
// it.
TEST_F(SensorBlock, TenReadingsKeepEightAndCarryTheRestUntilAChange) {
    const Bytes ten = Oracle("out = block('<', [reading('<', i, value=float(i)) for i in range(1, 11)])");
    ASSERT_EQ(insert(ten), ERR_OK);
    for (unsigned int id = 1; id <= 8; ++id) {
        ASSERT_TRUE(reading(id)->IsActive());
    }
    VREX::CResourceValue value;
    reading(8)->GetValue(value);
    EXPECT_EQ(value.GetDouble(), 8.0);
    // All ten entries come back although only eight became readings: 9 and 10 are carried.
    EXPECT_EQ(extract(), ten);
    // Push comes before the change, so that the carried entries are saved together with the
    // readings and Pop can bring both back.
    ASSERT_EQ(part->Push(), ERR_OK);
    // Changing one reading means the block is no longer the one received. The expected output has
    // entries 1 to 8 only, since Python's range(1, 9) stops before 9, and r[2] is the entry of
    // reading 3.
    reading(3)->SetCount(5);
    EXPECT_EQ(extract(), Oracle("r = [reading('<', i, value=float(i)) for i in range(1, 9)]\n"
                                "r[2] = reading('<', 3, value=3.0, count=5)\nout = block('<', r)"));
    ASSERT_EQ(part->Pop(), ERR_OK);
    // Count 5 is gone and entries 9 and 10 are back, so Pop restores the carried entries too.
    EXPECT_EQ(extract(), ten);
    EXPECT_TRUE(part->IsPushed());  // the push of this cycle still counts; only its list is gone
    EXPECT_EQ(part->Pop(), ERR_WRONG_STATE);
    // Invalidation has to drop the carried entries as well as the readings; otherwise extract
    // would still find something to write.
    part->SetInvalid();
    EXPECT_TRUE(extract().empty());
    // Entries of another sensor type or major revision are skipped too.
    const Bytes mixed = Oracle("out = block('<', [reading('<', 1, stype=2), reading('<', 1, rev=0x201), "
                               "reading('<', 4, value=4.0)])");
    // One entry in three is usable: the first is of sensor type 2 and the second has revision
    // 0x201, major 2 where the normal 257 (0x101) is major 1.
    ASSERT_EQ(insert(mixed), ERR_OK);
    // The accepted entry was built with number 4 but lands in reading 1. Readings are filled in
    // the order of the accepted entries, not by the number an entry carries.
    EXPECT_TRUE(reading(1)->IsActive());
    reading(1)->GetValue(value);
    EXPECT_EQ(value.GetDouble(), 4.0);
    EXPECT_FALSE(reading(2)->IsActive());
    // The skipped entries are written back too, in their old places, as long as no reading
    // changes.
    EXPECT_EQ(extract(), mixed);
}

// Both entries come without value bytes, and the second still names a value type. An entry like
// this is no error: the reading becomes active and just has no value.
TEST_F(SensorBlock, ADoubleIsTakenOnlyWhenTheDataLengthCoversIt) {
    ASSERT_EQ(insert(Oracle("out = block('<', [reading('<', 1, value=None), reading('<', 2, value=None, vtype=2)])")),
              ERR_OK);
    // Starts as 5.0, so a size of 0 afterwards proves that GetValue replaced the old content with
    // an empty value.
    VREX::CResourceValue value(5.0);
    reading(1)->GetValue(value);
    EXPECT_EQ(value.GetSize(), 0u);
    EXPECT_EQ(reading(1)->GetDataSize(), 72u);
    EXPECT_TRUE(reading(2)->IsActive());
}

// A value is written whole as long as the entry's 16-bit lengths can count it; only a value too
// long for them goes out without its bytes.
TEST_F(SensorBlock, AValueIsWrittenWholeUnlessTheEntryLengthsCannotCountIt) {
    // Reads a little-endian 16-bit number; the shift binds tighter than the `|`. There is no
    // bounds check, so the block's size has to be asserted first.
    const auto u16 = [](const Bytes& b, std::size_t at) { return static_cast<unsigned int>(b[at] | b[at + 1] << 8); };
    // The block starts with an 8-byte header. The first entry follows with a 16-byte header of its
    // own, then its 72-byte record, then the value bytes.
    constexpr std::size_t kEntry = 8;
    constexpr std::size_t kRecord = kEntry + 16;
    struct Case {
        std::size_t size;
        std::size_t written;
    };
    // The middle case is the edge: 65439 value bytes plus the 16-byte entry header, the 72-byte
    // record and 8 more bytes come to exactly 65535, the most a 16-bit length can count. The last
    // case cannot fit and must be written as if there were no value.
    for (const Case c : {Case{2000, 2000}, Case{65535 - 16 - 72 - 8, 65535 - 16 - 72 - 8}, Case{65535, 0}}) {
        SCOPED_TRACE(c.size);
        const Bytes payload(c.size, 0x5A);
        reading(1)->SetValue(sitest::transparentValue(payload, 0));
        // Only active readings are written, and setting a value does not make the test's reading
        // active by itself here, so the flag is set explicitly.
        reading(1)->SetActive(true);
        const Bytes block = extract();
        // Guards the offsets and iterators used below, which would otherwise run past a block that
        // came out too short.
        ASSERT_GE(block.size(), kRecord + 72 + c.written);
        EXPECT_EQ(u16(block, kEntry + 4), 72 + c.written);  // data length
        // When the bytes are left out, the type and length fields of the record must go to 0 with
        // them, so that a reader does not look for a value that is not there.
        EXPECT_EQ(u16(block, kRecord + 52), c.written == 0 ? 0u : unsigned{VREX::CResourceValue::VALUE_TYPE_TRANSPARENT});
        EXPECT_EQ(u16(block, kRecord + 68), c.written);
        EXPECT_EQ(Bytes(block.begin() + kRecord + 72, block.begin() + kRecord + 72 + c.written), Bytes(c.written, 0x5A));
    }
}

// The first entry fills its fields with non-zero values on purpose. The second declares 8 data
// bytes, four 16-bit fields, and an entry length of 32: 16 header, 8 data and 8 label. Fields past
// those 8 bytes must read as zero and must not repeat what the first entry held.
TEST_F(SensorBlock, AShortEntryTakesNothingFromTheEntryBeforeIt) {
    // The second entry's data holds only state, quantity, aux and meas info.
    ASSERT_EQ(insert(Oracle("first = reading('<', 1, name='MeterOne', sensor_id=77, sec=5, ms=6, count=9, x=3, y=4, "
                            "mft=1, mfid=2, prec=2, isdiff=1, valid=1, proto=2, prefix=-3, value=21.5)\n"
                            "short = pack('<', 'HHHHHHHH', 32, 257, 8, 8, 0, 1, 2, 0) + pack('<', 'HHHH', 2, 27, 0, 6)"
                            " + label('<', '2')\n"
                            "out = block('<', [first, short])")),
              ERR_OK);
    CEGeneral* second = reading(2);
    ASSERT_TRUE(second->IsActive());
    EXPECT_EQ(second->GetState(), ES_STATE_RECALL_GRABBED);
    EXPECT_EQ(second->GetQuantity(), 27);
    EXPECT_EQ(second->GetMeasInfo(), 6);
    EXPECT_STREQ(second->GetSensorName(), "");
    EXPECT_EQ(second->GetSensorId(), 0u);
    // Seeded with 1 so that a getter which wrote nothing would be noticed; the position and
    // function id below are seeded the same way.
    std::uint32_t seconds = 1, ms = 1;
    second->GetTime(seconds, ms);
    EXPECT_EQ(seconds, 0u);
    EXPECT_EQ(ms, 0u);
    EXPECT_EQ(second->GetCount(), 0u);
    std::uint16_t x = 1, y = 1;
    second->GetPos(x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    MFUNC_TYPE_T type = MFUNC_NONE;
    std::uint32_t id = 1;
    second->GetMeasFunc(type, id);
    EXPECT_EQ(type, MFUNC_NONE);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(second->GetValuePrec(), 0);
    EXPECT_FALSE(second->GetIsDiff());
    EXPECT_FALSE(second->GetValueValid());
    EXPECT_EQ(second->GetProtocolVer(), 0);
    EXPECT_EQ(second->GetUnitPrefix(), 0);
    EXPECT_EQ(second->GetDataSize(), 72u);  // no value
}

// A refused block must not leave some readings replaced and others not. The part is first filled
// with a good block, and its written form is compared again after each refusal.
TEST_F(SensorBlock, MalformedBlocksAreRefusedAndLeaveThePartUnchanged) {
    ASSERT_EQ(insert(Oracle(std::string(kTwoReadings) + "out = block('<', two('<'))")), ERR_OK);
    const Bytes before = extract();
    struct Case {
        const char* name;
        const char* build;
        unsigned int revision;
        unsigned int status;
    };
    // Common start of the Python programs: the byte order and one good entry with a value and a
    // label. Each case then cuts or patches the block built from it.
    const std::string one = "e = '<'\nr = reading(e, 1, value=3.5, text='abc')\n";
    // The cuts follow the layout of 8 header bytes, 16 entry header bytes, a 72-byte record and
    // the value: 8 + 12 ends inside the entry header, 8 + 16 + 40 inside the record, and 8 + 16 +
    // 76 leaves 4 of the double's 8 bytes. The patches overwrite the 16-bit fields at offsets 4
    // and 6 of the entry. The last two cases are good bytes under block revisions that are not
    // accepted.
    const Case cases[] = {
        {"truncated header", "out = pack(e, 'HB', 1, 8)", 256, ERR_BAD_DATA},
        {"header past the end", "out = pack(e, 'HHH', 1, 8, 16)", 256, ERR_BAD_DATA},
        {"entry header cut", "out = block(e, [r])[:8 + 12]", 256, ERR_BAD_DATA},
        {"record cut", "out = block(e, [r])[:8 + 16 + 40]", 256, ERR_BAD_DATA},
        {"value cut", "out = block(e, [r])[:8 + 16 + 76]", 256, ERR_BAD_DATA},
        {"label past the end", "out = block(e, [r[:6] + pack(e, 'H', 4000) + r[8:]])", 256, ERR_BAD_DATA},
        {"oversize data length", "out = block(e, [r[:4] + pack(e, 'H', 60000) + r[6:]])", 256, ERR_BAD_DATA},
        {"bad revision", "out = block(e, [r])", 512, ERR_BAD_DATA},
        {"revision too old", "out = block(e, [r])", 255, ERR_BAD_DATA},
    };
    // All cases share one part. This works because each refusal leaves it unchanged, which the
    // second check confirms before the next case starts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(insert(Oracle(one + c.build), c.revision), c.status);
        EXPECT_EQ(extract(), before);
    }
    // An empty block is accepted and changes nothing.
    EXPECT_EQ(insert({}), ERR_OK);
    EXPECT_EQ(extract(), before);
    // An entry whose length runs past the end ends the walk: the entry itself is taken.
    ASSERT_EQ(insert(Oracle(one + "b = block(e, [r])\nout = b[:8] + pack(e, 'H', 900) + b[10:]")), ERR_OK);
    // The entry claims 900 bytes, far more than the block has. Its record and value still lie
    // inside the block, so it is used, and the length only means that there is no next entry to
    // step to.
    ASSERT_TRUE(reading(1)->IsActive());
    VREX::CResourceValue value;
    reading(1)->GetValue(value);
    EXPECT_EQ(value.GetDouble(), 3.5);
    // Reading 2 was active from the first block of this test. An accepted block replaces the whole
    // set of readings, so it is inactive now.
    EXPECT_FALSE(reading(2)->IsActive());
}

// Nothing is taken where there is no reading to take it: a part that was never initialised
// refuses a good block, and a reading copies only from another general reading.
TEST(SensorPartRefusals, NothingIsTakenWithoutAReadingToTakeIt) {
    // Built directly, without a container and without initialisation, so it has no readings to
    // fill.
    CExternalSensorData loose;
    VREX::CResourceValue value =
        sitest::transparentValue(Oracle(std::string(kTwoReadings) + "out = block('<', two('<'))"), 256);
    EXPECT_EQ(loose.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_UNINITIALIZED);
    unsigned int revision = 0;
    // Seeded with a non-zero size; the call is refused, and what counts afterwards is the status
    // and that no block is reported as present.
    unsigned int size = 7;
    bool present = false;
    EXPECT_EQ(loose.GetDataBlockInfo(revision, size, present), ERR_BAD_DATA);
    EXPECT_FALSE(present);

    // A marker that is not a general reading. It overrides the two functions it needs to be
    // created at all, and serves only as a source of the wrong type.
    struct OtherMarker : CMarkerBase {
        unsigned int CopyContent(const CMarkerBase*) override { return ERR_OK; }
        CMarkerBase* AllocCopy() const override { return nullptr; }
    };
    OtherMarker other;
    // The count of 5 is the trace to look for: it must still be there after the refused copy.
    CEGeneral reading(nullptr, nullptr, kMain, 1, ES_STATE_LIVE, 0, 0, 0, "", 0, 0, 0, 5, 0, 0, MFUNC_NONE, 0,
                      VREX::CResourceValue(0.0), 0, false, false, 0, 0, 0);
    EXPECT_EQ(reading.CopyContent(&other), ERR_BAD_DATA);
    EXPECT_EQ(reading.GetCount(), 5u);
}

// Codes outside a table give an empty string and not a null pointer, so callers can print the
// result. In the other direction an unknown name gives 0, and upper and lower case matter: "RPM"
// is 47 but "rpm" is 0.
TEST(ExtSensorNames, TranslateCodesBothWays) {
    EXPECT_STREQ(CExtSensor::ESQuantityToString(93), "");
    EXPECT_STREQ(CExtSensor::ESQuantityToString(-1), "");
    EXPECT_STREQ(CExtSensor::ESQuantityToString(77), "EMISSIVITY");
    EXPECT_STREQ(CExtSensor::ESQuantityToString(92), "ALTITUDE");
    EXPECT_EQ(CExtSensor::ESStringToQuantity("RPM"), 47);
    EXPECT_EQ(CExtSensor::ESStringToQuantity("RELHUMIDITY"), 27);
    EXPECT_EQ(CExtSensor::ESStringToQuantity("rpm"), 0);
    EXPECT_EQ(CExtSensor::ESStringToMeasInfo("ALARM"), 9);
    EXPECT_EQ(CExtSensor::ESStringToAux("AC+DC"), 15);
    EXPECT_STREQ(CExtSensor::ESAuxToString(19), "WGBT");
    EXPECT_STREQ(CExtSensor::ESAuxToString(20), "");
    // Setters report whether anything changed.
    CEGeneral r(nullptr, nullptr, kMain, 1, ES_STATE_LIVE, 0, 0, 0, "a-very-long-sensor-name", 1, 0, 0, 0, 0, 0,
                MFUNC_NONE, 0, VREX::CResourceValue(0.0), 1, false, false, 0, 0, 0);
    EXPECT_STREQ(r.GetSensorName(), "a-very-long-sen");
    EXPECT_EQ(r.SetState(ES_STATE_GRABBED), ERR_OK);
    // Setting the state it already has reports ERR_NO_CHANGE, which lets a caller tell a real
    // change from a repeat.
    EXPECT_EQ(r.SetState(ES_STATE_GRABBED), ERR_NO_CHANGE);
    EXPECT_EQ(r.SetPos(0, 0), ERR_NO_CHANGE);
    // One coordinate that differs is enough to count as a change.
    EXPECT_EQ(r.SetPos(0, 9), ERR_OK);
    EXPECT_EQ(r.SetMeasFunc(MFUNC_NONE, 0), ERR_NO_CHANGE);
    // The count was already 0, yet this reports ERR_OK: unlike the setters above, SetCount does
    // not report a repeat.
    EXPECT_EQ(r.SetCount(0), ERR_OK);
    // The copy belongs to the caller, so it goes straight into a unique_ptr. It comes back as the
    // base type, and the cast below checks that it really is a general reading.
    std::unique_ptr<CMarkerBase> copy(r.AllocCopy());
    auto* same = dynamic_cast<CEGeneral*>(copy.get());
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->GetState(), ES_STATE_GRABBED);
    EXPECT_STREQ(same->GetSensorName(), "a-very-long-sen");
}

}  // namespace

// --- In a published image -------------------------------------------------------------------

namespace {

// Prefix of the readings' nodes. It ends with a dot, so a test adds just the number and the field,
// as in "2.state".
const std::string kGeneral = sitest::kPublishedImage + "extSensors.general.";

// Drives the readings through the resource tree: tests write and read nodes by name and then check
// the reading in the part itself, so that both views are compared.
class TreeSensors : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(published.init(), ERR_OK); }
    CExternalSensorData& part() { return *published.container->GetExternalSensorData(kMain); }
    // Dereferences the lookup without a check, so the id must be one of the eight readings.
    CEGeneral& reading(unsigned int id) {
        bool active = false;
        return *part().GetGeneralExtSens(id, active);
    }
    unsigned int write(const std::string& node, const VREX::CResourceValue& value) {
        return published.write(kGeneral + node, value);
    }
    // A failed read is recorded with the node's name, but the test goes on with whatever value
    // came back.
    VREX::CResourceValue read(const std::string& node) {
        unsigned int status = 0;
        VREX::CResourceValue value = published.read(kGeneral + node, status);
        EXPECT_EQ(status, ERR_OK) << node;
        return value;
    }
    // Copies the characters into a string before the local value that holds them goes away. A
    // value without text gives an empty string.
    std::string text(const std::string& node) {
        const VREX::CResourceValue value = read(node);
        return value.GetAscii() != nullptr ? value.GetAscii() : "";
    }

    sitest::PublishedImage published;
};

// Follows writes from the nodes into the readings: names translated to codes, texts cut to length,
// numbers cut to the field's width, and bad input either ignored or refused, depending on the
// node.
TEST_F(TreeSensors, EveryReadingHasItsNodesThatWriteTheReading) {
    for (const char* node : {"1.active", "1.label", "8.measFuncId", "8.channelIndex"}) {
        EXPECT_TRUE(published.exists(kGeneral + node)) << node;
    }
    EXPECT_FALSE(published.exists(kGeneral + "9"));
    // The label and the name tell their length limits.
    for (const auto& [node, expected] : {std::pair<const char*, unsigned>{"1.label", 32u}, {"1.name", 15u}}) {
        unsigned limit = 0;
        EXPECT_EQ(read(node).GetLimits(limit), ERR_OK) << node;
        EXPECT_EQ(limit, expected) << node;
    }
    ASSERT_EQ(write("2.state", VREX::CResourceValue("GRABBED")), ERR_OK);
    EXPECT_EQ(reading(2).GetState(), ES_STATE_GRABBED);
    ASSERT_EQ(write("2.state", VREX::CResourceValue("RECALL_LIVE")), ERR_OK);  // accepted, ignored
    // The recall state was accepted by the write but not stored, so the earlier GRABBED is still
    // there.
    EXPECT_EQ(text("2.state"), "GRABBED");
    ASSERT_EQ(write("2.quantity", VREX::CResourceValue("RPM")), ERR_OK);
    EXPECT_EQ(reading(2).GetQuantity(), 47);
    ASSERT_EQ(write("2.quantity", VREX::CResourceValue("NO SUCH")), ERR_OK);  // ignored
    EXPECT_EQ(text("2.quantity"), "RPM");
    ASSERT_EQ(write("2.measInfo", VREX::CResourceValue("ALARM")), ERR_OK);
    EXPECT_EQ(reading(2).GetMeasInfo(), 9);
    ASSERT_EQ(write("2.auxInfo", VREX::CResourceValue("AC+DC")), ERR_OK);
    EXPECT_EQ(reading(2).GetAuxInfo(), 15);
    // An unknown aux name is stored as 0, whereas the unknown quantity above left the old one in
    // place. The two nodes differ on purpose of this check.
    ASSERT_EQ(write("2.auxInfo", VREX::CResourceValue("unknown")), ERR_OK);
    EXPECT_EQ(reading(2).GetAuxInfo(), 0);

    ASSERT_EQ(write("3.name", VREX::CResourceValue("a meter with a long name")), ERR_OK);
    // Hex digits of either case are accepted; the text read back below is in lower case.
    ASSERT_EQ(write("3.id", VREX::CResourceValue("01:23:45:67:89:AB:cd:EF")), ERR_OK);
    EXPECT_STREQ(reading(3).GetSensorName(), "a meter with a ");  // 15 characters, kept by the id
    EXPECT_EQ(reading(3).GetSensorId(), 0x0123456789ABCDEFull);
    EXPECT_EQ(text("3.id"), "01:23:45:67:89:ab:cd:ef");
    // In turn: seven groups, nine groups, a digit that is not hex, no colons, nothing at all, and
    // a group of three digits. The form must be exactly eight groups of two.
    for (const char* bad : {"01:23:45:67:89:ab:cd", "01:23:45:67:89:ab:cd:ef:00", "01:23:45:67:89:ab:cd:eg",
                            "0123456789abcdef", "", "001:23:45:67:89:ab:cd:ef"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(write("3.id", VREX::CResourceValue(bad)), ERR_BAD_DATA);
    }
    EXPECT_EQ(reading(3).GetSensorId(), 0x0123456789ABCDEFull);

    // Seconds as a double are split into whole seconds and milliseconds: 12.25 becomes 12 and 250.
    // Reading the node joins them again.
    ASSERT_EQ(write("4.time", VREX::CResourceValue(12.25)), ERR_OK);
    std::uint32_t seconds = 0;
    std::uint32_t milliseconds = 0;
    reading(4).GetTime(seconds, milliseconds);
    EXPECT_EQ(seconds, 12u);
    EXPECT_EQ(milliseconds, 250u);
    EXPECT_DOUBLE_EQ(read("4.time").GetDouble(), 12.25);
    // The seconds field has 32 bits and ends at 4294967295, so 5e9 does not fit. NaN needs its own
    // case because it compares false with both limits.
    for (double bad : {-1.0, 5e9, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(write("4.time", VREX::CResourceValue(bad)), ERR_BAD_DATA);
    }
    // Positions are 16 bits wide and the node cuts instead of refusing: 0x12345 is stored as
    // 0x2345. The precision written below as 0x10003 likewise becomes 3.
    ASSERT_EQ(write("4.x", VREX::CResourceValue(0x12345)), ERR_OK);
    ASSERT_EQ(write("4.y", VREX::CResourceValue(7)), ERR_OK);
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    reading(4).GetPos(x, y);
    EXPECT_EQ(x, 0x2345);
    EXPECT_EQ(y, 7);
    ASSERT_EQ(write("4.dValue", VREX::CResourceValue(21.5)), ERR_OK);
    EXPECT_DOUBLE_EQ(read("4.dValue").GetDouble(), 21.5);
    ASSERT_EQ(write("4.prec", VREX::CResourceValue(0x10003)), ERR_OK);
    EXPECT_EQ(reading(4).GetValuePrec(), 3);
    ASSERT_EQ(write("4.label", VREX::CResourceValue(L"Pump motor")), ERR_OK);
    EXPECT_EQ(std::wstring(reading(4).GetLabel()), L"Pump motor");
    ASSERT_EQ(write("4.measFuncType", VREX::CResourceValue(CMeasureFunc::MFTypeToResName(MFUNC_BOX))), ERR_OK);
    // Type and id sit behind separate nodes but are read together. Writing the id must leave the
    // type just written in place, which the check for MFUNC_BOX confirms.
    ASSERT_EQ(write("4.measFuncId", VREX::CResourceValue(3)), ERR_OK);
    MFUNC_TYPE_T type = MFUNC_NONE;
    std::uint32_t id = 0;
    reading(4).GetMeasFunc(type, id);
    EXPECT_EQ(type, MFUNC_BOX);
    EXPECT_EQ(id, 3u);
}

// The change counter moves only when a write stores something new. Reading 5 starts live, inactive
// and with its value not valid, so the first three writes repeat what is there.
TEST_F(TreeSensors, OnlyWritesThatStoreSomethingCountAsChangesAndTheReadingIsWrittenOut) {
    const std::uint32_t before = part().GetChangeCounter();
    ASSERT_EQ(write("5.state", VREX::CResourceValue("LIVE")), ERR_OK);  // already live
    ASSERT_EQ(write("5.dValueValid", VREX::CResourceValue(false)), ERR_OK);
    ASSERT_EQ(write("5.active", VREX::CResourceValue(false)), ERR_OK);
    EXPECT_EQ(part().GetChangeCounter(), before);
    ASSERT_EQ(write("5.dValueValid", VREX::CResourceValue(true)), ERR_OK);
    ASSERT_EQ(write("5.active", VREX::CResourceValue(true)), ERR_OK);
    // Two writes changed something, and each counts once.
    EXPECT_EQ(part().GetChangeCounter(), before + 2);
    VREX::CResourceValue block(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(part().ExtractDataBlock(block, 0, CSystemImage::EXTRACT_STATE_NONE), ERR_OK);
    // The block header alone takes 8 bytes, so a larger size means that at least one entry was
    // written.
    EXPECT_GT(block.GetSize(), 8u);
}

// A value written a second time: the rows that report a change only when the value differs
// tell nobody and count nothing; "id" and "name" store and tell every time; a position that
// stays counts nothing but still tells the node's subscribers.
TEST_F(TreeSensors, ASecondWriteOfTheSameValueCountsAndTellsAsItsRowSays) {
    struct Case {
        const char* node;
        VREX::CResourceValue value;
        std::uint32_t changes;  // of the second write
        std::size_t told;       // of the second write
    };
    // Each row is written twice with the same value, and the last two columns describe the second
    // write alone.
    const Case cases[] = {
        {"6.state", VREX::CResourceValue("GRABBED"), 0, 0},
        {"6.dValue", VREX::CResourceValue(21.5), 0, 0},
        {"6.id", VREX::CResourceValue("01:23:45:67:89:ab:cd:ef"), 1, 1},
        {"6.name", VREX::CResourceValue("pump"), 1, 1},
        {"6.x", VREX::CResourceValue(7), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        // Created anew for each node, before the first write, so that this write is already seen.
        servertree_test::Subscribed subscriber(published.open(kGeneral + c.node), L"tsrepeat");
        ASSERT_EQ(write(c.node, c.value), ERR_OK);
        EXPECT_EQ(subscriber.Told(), 1u);
        // Taken after the first write, so that only the second one can move the counter.
        const std::uint32_t before = part().GetChangeCounter();
        ASSERT_EQ(write(c.node, c.value), ERR_OK);
        EXPECT_EQ(part().GetChangeCounter(), before + c.changes);
        // Told() gives the notices since it was last called: "6.state" expects 0 here although the
        // first write had already told once. The call after the first write is therefore needed to
        // reset it.
        EXPECT_EQ(subscriber.Told(), c.told);
    }
}

}  // namespace
