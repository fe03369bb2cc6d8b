// The alarm part and its record (tag 0x29): bytes against python3's struct (alarmrec.py),
// other orders and byte orders, count limits with carried entries, malformed records, push,
// pop and invalidation.
#include "legacy/measure/CAlarmData.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/measure/CAHumidity.h"
#include "legacy/measure/CAInsulation.h"
#include "legacy/measure/CAMeasFunc.h"
#include "legacy/measure/CMIsotherm.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/measure/MeasureTestSupport.h"
#include "tests/legacy/resourcetree/PathTree.h"
#include "tests/legacy/supervisor/SupervisorTestSupport.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using mtest::kMain;

// The body must leave its bytes in `out`, because the appended last line prints `out.hex()`. Hex
// keeps zero bytes and line ends intact on the way through python's text output, and fromHex turns
// the text back into bytes.
Bytes Oracle(const std::string& body) {
    const std::string program = std::string("import sys\nsys.path.insert(0, '") + CALVORA_MEASURE_TEST_DIR +
                                "')\nfrom alarmrec import *\n" + body + "\nsys.stdout.write(out.hex())\n";
    return sitest::fromHex(sitest::runPython(program));
}

// Gives each test a part with no active alarm in a container of its own. `part` is borrowed from
// `container`, so no test deletes it.
class AlarmRecord : public ::testing::Test {
protected:
    // The assertions are fatal, so a container that fails to start or has no alarm part ends the
    // test here instead of letting it use a null `part`.
    void SetUp() override {
        ASSERT_EQ(container.InitStandalone(), ERR_OK);
        // A distribution cycle, in which a push holds.
        container.GetCurrentSysimg().SetDistrState(CSystemImage::DISTR_STATE_RECALLED);
        part = container.GetAlarmData(kMain);
        ASSERT_NE(part, nullptr);
    }

    // The default revision 0x100 is the one the part writes itself. Tests pass another one to see
    // it refused, or to see it come back with a carried record.
    unsigned int insert(const Bytes& bytes, unsigned int revision = 0x100) {
        VREX::CResourceValue value = sitest::transparentValue(bytes, revision);
        return part->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
    }

    // The record the part writes, empty when it writes none.
    Bytes extract(unsigned int* revision = nullptr) {
        // Every status other than ERR_OK becomes an empty result and leaves `*revision` as it was.
        // A test that needs the exact status calls ExtractDataBlock itself.
        VREX::CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
        if (part->ExtractDataBlock(value, 0, CSystemImage::EXTRACT_STATE_STORE) != ERR_OK) {
            return {};
        }
        if (revision != nullptr) {
            *revision = value.GetRevision();
        }
        return sitest::bytesOf(value);
    }

    // Drops the `active` answer of the lookup. The tests ask the alarm through IsActive instead,
    // which also shows changes made after the lookup.
    CAMeasFunc* measFunc(unsigned int id) {
        bool active = false;
        return part->GetMeasFuncAlarm(id, active);
    }
    CAHumidity* humidity(unsigned int id) {
        bool active = false;
        return part->GetHumidityAlarm(id, active);
    }
    CAInsulation* insulation(unsigned int id) {
        bool active = false;
        return part->GetInsulationAlarm(id, active);
    }

    CSystemImageContainer container{nullptr};
    CAlarmData* part = nullptr;
};

// The three kinds with labels of 0, 1 and 5 characters, in the order the part writes them.
const char* const kThreeKinds =
    "entries = lambda e, order='beep', iid=2: [\n"
    "  entry(e, 1, 1, measfunc(e, cond=1, iso=2, ftype=8, fid=1, rtype=2, flags=1, threshold=310.5), '',\n"
    "        audio=1, visual=0, duration=30, hyst=0.5, order=order),\n"
    "  entry(e, 2, 1, humidity(e, cond=2, iso=1, atm=295.0, rh=0.6, level=0.9, flags=3, box=2, coverage=0.25),\n"
    "        'A', order=order),\n"
    "  entry(e, 3, iid, insulation(e, indoor=294.0, outdoor=270.0, factor=0.7, iso=3, flags=1, box=1,\n"
    "        coverage=0.75), 'Hello', duration=5, hyst=2.0, order=order)]\n";

// Must stay in step with kThreeKinds, value for value: MFUNC_DIFF and MFR_MAX are its ftype=8 and
// rtype=2, and SetBeep(true, false) is its audio=1, visual=0. Insulation takes id 2 and leaves
// insulation 1 inactive, so a record shows whether the alarm's own id is written.
void SetThreeKinds(CAlarmData& part) {
    bool active = false;
    CAMeasFunc* m = part.GetMeasFuncAlarm(1, active);
    m->SetLabel(L"");
    m->SetMeasFunc(MFUNC_DIFF, 1, MFR_MAX);
    m->SetThresholdTemp(310.5f);
    m->SetAlarmCondition(AM_ALARM_ABOVE);
    m->SetIsoIndicatorId(2);
    m->SetFlags(1);
    m->SetBeep(true, false);
    m->SetDuration(30);
    m->SetHysteresis(0.5f);
    m->SetActive(true);
    CAHumidity* h = part.GetHumidityAlarm(1, active);
    h->SetLabel(L"A");
    h->SetAlarmCondition(AM_ALARM_MATCH);
    // The last argument false stores the air values without applying them to an isotherm. The
    // record needs just the stored values.
    h->SetAirParams(295.0f, 0.6f, 0.9f, false);
    h->SetFlags(3);
    h->SetIsoCoverage(2, 0.25f);
    h->SetActive(true);
    CAInsulation* i = part.GetInsulationAlarm(2, active);
    i->SetLabel(L"Hello");
    i->SetInsulationParams(294.0f, 270.0f, 0.7f, false);
    i->SetIsoIndicatorId(3);
    i->SetFlags(1);
    i->SetIsoCoverage(1, 0.75f);
    i->SetDuration(5);
    i->SetHysteresis(2.0f);
    i->SetActive(true);
}

TEST_F(AlarmRecord, ANewImageWritesNoRecordAndLeavesTheValueAlone) {
    EXPECT_EQ(part->GetAlarmList()->GetMarkerList()->FuncType(), static_cast<std::uint32_t>(ALARM_TYPE_MEASFUNC));
    int count = 0;
    // Walks the one linked list that holds the alarms of the three kinds, measurement functions at
    // its head. An inactive alarm stays in the list, so being listed does not mean being written
    // to a record.
    for (CMarkerBase* m = part->GetAlarmList()->GetMarkerList(); m != nullptr; m = m->GetNext()) {
        EXPECT_FALSE(m->IsActive());
        ++count;
    }
    EXPECT_EQ(count, 6);  // two of each kind on the standalone road
    ASSERT_NE(humidity(2), nullptr);
    EXPECT_EQ(humidity(2)->GetFlags(), 1);
    EXPECT_EQ(insulation(1)->GetInsulationTemp(), 291.15f);
    EXPECT_EQ(measFunc(1)->GetThresholdTemp(), 273.15f);
    // Starts as true to show that a lookup which finds nothing returns null and leaves the flag
    // alone. A caller must test the pointer and not the flag.
    bool active = true;
    EXPECT_EQ(part->GetAlarm(ALARM_TYPE_HUMIDITY, 3, active), nullptr);
    EXPECT_TRUE(active);
    // An integer value of 7 makes a stray write visible: with no active alarm the part must answer
    // ERR_NOT_FOUND before it touches the value's type or content.
    VREX::CResourceValue value(7);
    EXPECT_EQ(part->ExtractDataBlock(value, 0, CSystemImage::EXTRACT_STATE_STORE), ERR_NOT_FOUND);
    EXPECT_EQ(value.GetInt(), 7);
    unsigned int revision = 0;
    // Starts at 1, so the 0 checked below must have been written by the call. Unlike
    // ExtractDataBlock, GetDataBlockInfo treats having no record as a success and reports it
    // through the size and `present`.
    unsigned int size = 1;
    bool present = false;
    EXPECT_EQ(part->GetDataBlockInfo(revision, size, present), ERR_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(present);
}

TEST_F(AlarmRecord, WritesTheThreeKindsAsPythonBuildsThem) {
    SetThreeKinds(*part);
    const Bytes expected = Oracle(std::string(kThreeKinds) + "out = record('<', entries('<'))");
    // extract() gives an empty result on failure, so an empty oracle would compare equal to it and
    // hide that failure.
    ASSERT_FALSE(expected.empty());
    unsigned int revision = 0;
    EXPECT_EQ(extract(&revision), expected);
    EXPECT_EQ(revision, 0x100u);
    unsigned int size = 0;
    bool present = false;
    // The reported size must equal the number of bytes that extraction really gives, since a
    // caller may rely on it before extracting.
    EXPECT_EQ(part->GetDataBlockInfo(revision, size, present), ERR_OK);
    EXPECT_EQ(size, expected.size());
    EXPECT_TRUE(present);
    // Label sizes 8, 8 and 24.
    EXPECT_EQ(expected[8 + 6], 8);
}

TEST_F(AlarmRecord, ReadsOtherPropertyOrdersAndTheOtherByteOrderAlike) {
    // Read back renumbered: the insulation alarm becomes 1.
    const Bytes canonical = Oracle(std::string(kThreeKinds) + "out = record('<', entries('<', iid=1))");
    struct Case {
        const char* name;
        const char* build;
    };
    const Case cases[] = {
        {"as written", "out = record('<', entries('<'))"},
        {"transient first", "out = record('<', entries('<', 'transient'))"},
        {"big-endian", "out = record('>', entries('>'))"},
        {"big-endian, transient first", "out = record('>', entries('>', 'transient'))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left. Otherwise its alarms, which have the same values,
        // would satisfy the checks even if this record were not taken over.
        part->SetInvalid();
        const Bytes record = Oracle(std::string(kThreeKinds) + c.build);
        ASSERT_EQ(insert(record), ERR_OK);
        // Renumbered from 1 per kind: the insulation entry's stored id 2 becomes 1.
        ASSERT_TRUE(insulation(1)->IsActive());
        // The stored id does not choose the alarm. The first insulation entry goes to insulation
        // 1, so insulation 2 stays inactive although the entry names it.
        EXPECT_FALSE(insulation(2)->IsActive());
        EXPECT_EQ(std::wstring(insulation(1)->GetLabel()), L"Hello");
        EXPECT_EQ(insulation(1)->GetIsoIndicatorId(), 3u);
        float indoor = 0, outdoor = 0, factor = 0;
        insulation(1)->GetInsulationParams(indoor, outdoor, factor);
        EXPECT_EQ(indoor, 294.0f);
        EXPECT_EQ(factor, 0.7f);
        EXPECT_EQ(insulation(1)->GetDuration(), 5u);
        EXPECT_EQ(insulation(1)->GetHysteresis(), 2.0f);
        MFUNC_TYPE_T type = MFUNC_NONE;
        unsigned int id = 0;
        MFRidEnum kind = MFR_NONE;
        measFunc(1)->GetMeasFunc(type, id, kind);
        EXPECT_EQ(type, MFUNC_DIFF);
        EXPECT_EQ(kind, MFR_MAX);
        EXPECT_EQ(measFunc(1)->GetThresholdTemp(), 310.5f);
        // Both start as the opposite of the expected answer, so GetBeep has to write both.
        bool audio = false, visual = true;
        measFunc(1)->GetBeep(audio, visual);
        EXPECT_TRUE(audio);
        EXPECT_FALSE(visual);
        EXPECT_EQ(humidity(1)->GetAlarmCondition(), AM_ALARM_MATCH);
        EXPECT_EQ(std::wstring(humidity(1)->GetLabel()), L"A");
        // The record has one entry of each kind, so the second alarm of a kind must stay inactive.
        EXPECT_FALSE(humidity(2)->IsActive());
        EXPECT_FALSE(measFunc(2)->IsActive());
        // Written back in the part's own form.
        EXPECT_EQ(extract(), canonical);
    }
}

TEST_F(AlarmRecord, SkippedEntriesAreWrittenBackUntilThePartChanges) {
    // Printing makes the part report on standard output what it takes and what it skips. The
    // messages are the one direct sign of why an entry was skipped.
    part->SetPrintOnInsert(true);
    // Three humidity entries with a count of two, a type the part does not know and an entry of
    // revision 0x200.
    const Bytes record = Oracle(
        "e = '<'\n"
        "out = record(e, [entry(e, 2, 4, humidity(e, atm=290.0), 'a'), entry(e, 2, 5, humidity(e, atm=291.0), 'b'),\n"
        "  entry(e, 2, 6, humidity(e, atm=292.0), 'c'), entry(e, 7, 1, b'\\0' * 8, None),\n"
        "  entry(e, 1, 1, measfunc(e), None, rev=0x200)])");
    testing::internal::CaptureStdout();
    // Revision 0x101 is accepted but differs from the part's own 0x100. The revision that comes
    // out below therefore tells whether the carried record or a rebuilt one was written.
    ASSERT_EQ(insert(record, 0x101), ERR_OK);
    const std::string printed = testing::internal::GetCapturedStdout();
    part->SetPrintOnInsert(false);
    float atm = 0, rh = 0, level = 0;
    humidity(2)->GetAirParams(atm, rh, level);
    // 291 belongs to the second entry, which shows that places are filled in the order of the
    // entries.
    EXPECT_EQ(atm, 291.0f);
    EXPECT_TRUE(humidity(1)->IsActive());
    EXPECT_TRUE(humidity(2)->IsActive());
    EXPECT_FALSE(measFunc(1)->IsActive());
    // The message names the stored id 6 and not a renumbered one, so it can be matched to the
    // record.
    EXPECT_NE(printed.find("Skipping -- already max num functions of type 2 id 6"), std::string::npos);
    EXPECT_NE(printed.find("Skipping -- function type 7 is not supported at all under this software"),
              std::string::npos);
    EXPECT_NE(printed.find("skipped function 1 of non-supported version"), std::string::npos);
    EXPECT_NE(printed.find("AM_HUMIDITY_DEF_DATA_T {"), std::string::npos);
    // The record comes back as it came, with its revision, while nothing changed ...
    unsigned int revision = 0;
    // The two accepted alarms alone could not give these bytes back. The whole original record is
    // carried, so the entries this part cannot use survive a read and a write.
    EXPECT_EQ(extract(&revision), record);
    EXPECT_EQ(revision, 0x101u);
    // Pushed before the change, so that the saved state holds the carried record as well as the
    // unchanged alarms.
    ASSERT_EQ(part->Push(), ERR_OK);
    // ... and in the part's own form after a change.
    humidity(2)->SetBeep(true, true);
    const Bytes own = extract(&revision);
    EXPECT_EQ(revision, 0x100u);
    EXPECT_EQ(own, Oracle("e = '<'\nout = record(e, [entry(e, 2, 1, humidity(e, atm=290.0), 'a'),\n"
                          "  entry(e, 2, 2, humidity(e, atm=291.0), 'b', audio=1)])"));
    // A pop brings back the alarms and the carried record.
    ASSERT_EQ(part->Pop(), ERR_OK);
    EXPECT_EQ(extract(), record);
    // There was one push, and the pop above used up its saved list.
    EXPECT_EQ(part->Pop(), ERR_WRONG_STATE);
    // Invalidation forgets it.
    part->SetInvalid();
    EXPECT_TRUE(extract().empty());
}

// An entry the part skips is never read further, so a negative size in it refuses nothing: the
// entries before it are still taken.
TEST_F(AlarmRecord, ANegativeSizeInASkippedEntryKeepsTheOtherEntries) {
    // `neg` overwrites two bytes at offset `at` with a signed -8 and leaves the length unchanged.
    // In an entry, the data size stands at offset 4, the label size at 6 and the property offset
    // at 8. The same kinds of negative value in an entry that is read make the malformed-record
    // test expect ERR_BAD_DATA.
    const std::string two = "e = '<'\nh = [entry(e, 2, 1, humidity(e), 'ab'), entry(e, 2, 2, humidity(e), 'cd')]\n"
                            "neg = lambda en, at: en[:at] + pack(e, 'h', -8) + en[at + 2:]\n";
    const struct {
        const char* name;
        const char* skipped;  // python for the skipped entry
        const char* printed;
    } cases[] = {
        {"unknown type, negative data size", "neg(entry(e, 7, 1, b'\\0' * 8, None), 4)",
         "function type 7 is not supported"},
        {"beyond the count, negative label size", "neg(entry(e, 2, -1, humidity(e), 'x'), 6)",
         "already max num functions of type 2 id -1"},
        {"other revision, negative property offset", "neg(entry(e, 1, 1, measfunc(e), 'x', rev=0x200), 8)",
         "skipped function 1 of non-supported version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        part->SetInvalid();
        part->SetPrintOnInsert(true);
        testing::internal::CaptureStdout();
        // The two good humidity entries come first and fill the count of two, so the third
        // humidity entry of the second case is beyond it. The skip has to be decided before the
        // sizes are checked.
        const unsigned int status = insert(Oracle(two + "out = record(e, h + [" + c.skipped + "])"));
        const std::string printed = testing::internal::GetCapturedStdout();
        part->SetPrintOnInsert(false);
        // Checked only after the capture has ended and printing is off, because a failed ASSERT
        // leaves the test at once and would leave standard output captured.
        ASSERT_EQ(status, ERR_OK);
        EXPECT_NE(printed.find(c.printed), std::string::npos);
        ASSERT_TRUE(humidity(1)->IsActive());
        ASSERT_TRUE(humidity(2)->IsActive());
        EXPECT_EQ(std::wstring(humidity(2)->GetLabel()), L"cd");
    }
}

// The ids and types of a definition are signed: a stored -1 stays -1 in the alarm's 32-bit
// settings and is written back as the same bytes.
TEST_F(AlarmRecord, NegativeIdsOfADefinitionAreReadSigned) {
    const Bytes record = Oracle(
        "e = '<'\nout = record(e, [entry(e, 1, 1, measfunc(e, iso=-1, ftype=-1, fid=-1, rtype=-1), 'm'),\n"
        "  entry(e, 2, 1, humidity(e, iso=-1, box=-1), 'h'), entry(e, 3, 1, insulation(e, iso=-1, box=-1), 'i')])");
    ASSERT_EQ(insert(record), ERR_OK);
    // This is -1 widened with its sign. A 16-bit -1 read as unsigned would arrive as 65535
    // instead.
    const unsigned int minusOne = 0xFFFFFFFFu;
    MFUNC_TYPE_T type = MFUNC_NONE;
    unsigned int id = 0;
    MFRidEnum kind = MFR_NONE;
    measFunc(1)->GetMeasFunc(type, id, kind);
    EXPECT_EQ(static_cast<unsigned int>(type), minusOne);
    EXPECT_EQ(id, minusOne);
    EXPECT_EQ(static_cast<unsigned int>(kind), minusOne);
    EXPECT_EQ(measFunc(1)->GetIsoIndicatorId(), minusOne);
    // The casts give both pointers the common type CAlarm*, without which the braced list has no
    // single element type to loop over.
    for (CAlarm* alarm : {static_cast<CAlarm*>(humidity(1)), static_cast<CAlarm*>(insulation(1))}) {
        EXPECT_EQ(alarm->GetIsoIndicatorId(), minusOne);
        unsigned int box = 0;
        float coverage = 0;
        alarm->GetIsoCoverage(box, coverage);
        EXPECT_EQ(box, minusOne);
    }
    // The entries are little-endian, in the part's order and numbered from 1, so a rebuilt record
    // must equal the input. This also shows that -1 is narrowed back without loss.
    EXPECT_EQ(extract(), record);
}

TEST_F(AlarmRecord, MalformedRecordsAreRefusedAndLeaveThePartUnchanged) {
    SetThreeKinds(*part);
    // Taken once for all cases. The part is not set up again between them, because a refused
    // record must leave it as it was. If one case changed the part, the cases after it would fail
    // as well.
    const Bytes before = extract();
    struct Case {
        const char* name;
        const char* build;   // python that sets `out`
        unsigned int revision;
        unsigned int status;
    };
    // Each case cuts or patches a record built from this one entry. The record header is four
    // 16-bit fields, with the offset of the first entry second and the size of an entry header
    // third, normally 8 and 16.
    const std::string one = "e = '<'\nen = entry(e, 2, 1, humidity(e), 'ab')\n";
    // Cuts are counted from these sizes: [:8 + 10] leaves 10 of the 16 entry header bytes, and [:8
    // + 16 + 20] ends inside the definition. The last two cases keep the bytes intact and change
    // only the revision: 0xFF and 0x200 are refused, while 0x100 and 0x101 are accepted elsewhere
    // in these tests.
    const Case cases[] = {
        {"empty", "out = b''", 0x100, ERR_BAD_DATA},
        {"truncated header", "out = pack('<', 'HB', 1, 8)", 0x100, ERR_BAD_DATA},
        {"header past the end", "out = pack('<', 'HhH', 1, 8, 16)", 0x100, ERR_BAD_DATA},
        {"negative first offset", "out = pack('<', 'HhhH', 1, -8, 16, 0) + en", 0x100, ERR_BAD_DATA},
        {"negative entry header size", "out = pack('<', 'HhhH', 1, 8, -1, 0) + en", 0x100, ERR_BAD_DATA},
        {"entry header cut", "out = record(e, [en])[:8 + 10]", 0x100, ERR_BAD_DATA},
        {"negative data size", "out = record(e, [en[:4] + pack(e, 'h', -24) + en[6:]])", 0x100, ERR_BAD_DATA},
        {"negative label size", "out = record(e, [en[:6] + pack(e, 'h', -8) + en[8:]])", 0x100, ERR_BAD_DATA},
        {"negative property offset", "out = record(e, [en[:8] + pack(e, 'h', -2) + en[10:]])", 0x100, ERR_BAD_DATA},
        {"definition past the end", "out = record(e, [en])[:8 + 16 + 20]", 0x100, ERR_BAD_DATA},
        {"oversize definition", "out = record(e, [en[:4] + pack(e, 'h', 30000) + en[6:]])", 0x100, ERR_BAD_DATA},
        {"label past the end", "out = record(e, [en[:6] + pack(e, 'h', 4000) + en[8:]])", 0x100, ERR_BAD_DATA},
        {"transient cut", "out = record(e, [en])[:-4]", 0x100, ERR_BAD_DATA},
        {"bad revision", "out = record(e, [en])", 0x200, ERR_BAD_DATA},
        {"revision too old", "out = record(e, [en])", 0xFF, ERR_BAD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes record = Oracle(one + c.build);
        EXPECT_EQ(insert(record, c.revision), c.status);
        // A record must be checked through to its end before anything is taken over. The case cut
        // by 4 bytes fails only near its end, and would leave a half-applied part if entries were
        // applied while reading.
        EXPECT_EQ(extract(), before);
        EXPECT_TRUE(insulation(2)->IsActive());
    }
    // A value that is not transparent is refused with its own status.
    VREX::CResourceValue number(3);
    // Asks only that the call fails, so the exact status is left open here.
    EXPECT_NE(part->InsertDataBlock(number, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    EXPECT_EQ(extract(), before);
}

// An offset that leads out of the data ends the walk there: what was read before it is kept.
TEST_F(AlarmRecord, AChainThatLeavesTheDataEndsTheWalkAndKeepsWhatWasRead) {
    const std::string one = "e = '<'\nen = entry(e, 2, 1, humidity(e), 'ab', audio=1, duration=30)\n";
    // `beep` and `transient` tell whether the walk got as far as the beep property and the
    // duration. With 500 as the next entry the current entry is complete, so both are read. With
    // property offset 900 neither is. The last case breaks the link 16 bytes from the end, so the
    // beep is read but the duration is not.
    const struct {
        const char* name;
        const char* build;
        bool beep;
        bool transient;
    } cases[] = {
        {"next entry past the end", "r = record(e, [en])\nout = r[:8] + pack(e, 'H', 500) + r[10:]", true, true},
        {"property offset past the end", "out = record(e, [en[:8] + pack(e, 'h', 900) + en[10:]])", false, false},
        {"property chain past the end", "r = record(e, [en])\nout = r[:-16] + pack(e, 'H', 400) + r[-14:]", true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives every case alarms the record does not mention. Unlike a refused record, one whose
        // walk ends early is accepted, so these alarms must be switched off.
        SetThreeKinds(*part);
        ASSERT_EQ(insert(Oracle(one + c.build)), ERR_OK);
        ASSERT_TRUE(humidity(1)->IsActive());
        EXPECT_FALSE(insulation(2)->IsActive());
        EXPECT_FALSE(measFunc(1)->IsActive());
        EXPECT_EQ(std::wstring(humidity(1)->GetLabel()), L"ab");
        bool audio = false;
        bool visual = false;
        humidity(1)->GetBeep(audio, visual);
        // In the second case this also shows that settings missing from a record fall back. The
        // first case left humidity 1 beeping with duration 30, and SetThreeKinds resets neither,
        // yet both must be gone.
        EXPECT_EQ(audio, c.beep);
        EXPECT_EQ(humidity(1)->GetDuration() == 30, c.transient);
    }
}

TEST_F(AlarmRecord, ARecordActivatesItsAlarmsIsothermsAndDeactivatesTheRest) {
    // Isotherms exist only where there is measured image data, so this test uses its own image and
    // not the fixture's standalone container.
    mtest::MeasuredImage image(32, 24);
    CAlarmData* alarms = image.container.GetAlarmData(kMain);
    bool active = false;
    CMIsotherm* isotherm = image.data->GetMIsotherm(2, active);
    // Switched off first, so that finding it active later proves the record did it. Insulation
    // alarm 2 is switched on for the opposite reason: the record does not name it and must turn it
    // off.
    isotherm->SetActive(false, nullptr);
    alarms->GetInsulationAlarm(2, active)->SetActive(true);
    const Bytes record = Oracle("e = '<'\nout = record(e, [entry(e, 1, 1, measfunc(e, cond=1, iso=2, flags=1, "
                                "threshold=305.0), 'x')])");
    VREX::CResourceValue value = sitest::transparentValue(record, 0x100);
    ASSERT_EQ(alarms->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    EXPECT_TRUE(alarms->GetMeasFuncAlarm(1, active)->IsActive());
    EXPECT_FALSE(alarms->GetInsulationAlarm(2, active)->IsActive());
    // The entry's flags=1 asks for the isotherm indication, iso=2 picks this isotherm, and cond=1
    // makes it an isotherm above the threshold.
    EXPECT_TRUE(isotherm->IsActive());
    EXPECT_EQ(isotherm->GetType(), MF_ISO_ABOVE);
}

TEST_F(AlarmRecord, PushKeepsACopyThatPopRestores) {
    EXPECT_EQ(part->Pop(), ERR_WRONG_STATE);
    SetThreeKinds(*part);
    const Bytes pushed = extract();
    ASSERT_EQ(part->Push(), ERR_OK);
    EXPECT_TRUE(part->IsPushed());
    // Empties the current list, so whatever the pop brings back can come only from the pushed
    // copies.
    part->SetInvalid();
    EXPECT_TRUE(extract().empty());
    ASSERT_EQ(part->Pop(), ERR_OK);
    EXPECT_EQ(extract(), pushed);
    EXPECT_EQ(std::wstring(insulation(2)->GetLabel()), L"Hello");
    EXPECT_TRUE(part->IsPushed());  // the push of this cycle still counts; only its list is gone
    EXPECT_EQ(part->Pop(), ERR_WRONG_STATE);
}

// The alarms a pop brings back are the copies that the push made with AllocCopy: they keep the
// container of the alarms they copy, so they go on marking their image.
TEST(AlarmCopy, AnAlarmBroughtBackByAPopStillDrivesItsImagesIsotherm) {
    mtest::MeasuredImage image(32, 24);
    CAlarmData* alarms = image.container.GetAlarmData(kMain);
    bool active = false;
    CMIsotherm* isotherm = image.data->GetMIsotherm(2, active);
    ASSERT_NE(isotherm, nullptr);
    isotherm->SetActive(false, nullptr);
    // Needed before the push, which holds only during a distribution cycle.
    image.container.GetCurrentSysimg().SetDistrState(CSystemImage::DISTR_STATE_RECALLED);
    // Nothing changes between push and pop. The pair is there to replace the alarms of the part by
    // their copies.
    ASSERT_EQ(alarms->Push(), ERR_OK);
    ASSERT_EQ(alarms->Pop(), ERR_OK);
    // Looked up after the pop, so that it is the copy. A pointer taken before the push would name
    // the alarm that was replaced.
    CAMeasFunc* alarm = alarms->GetMeasFuncAlarm(1, active);
    ASSERT_NE(alarm, nullptr);
    alarm->SetIsoIndicatorId(2);
    alarm->SetActive(true);
    // The flags come last: setting them on an active alarm is what applies the indication to
    // isotherm 2, which the line before the activation chose.
    alarm->SetFlags(1);
    EXPECT_TRUE(isotherm->IsActive());
}

// A part that was never initialised has no alarm list: a record is refused before anything is
// read or merged into it.
TEST(AlarmRecordUninitialised, ARecordIsRefusedAndNothingIsWritten) {
    CAlarmData part;
    const Bytes record = Oracle(std::string("e = '<'\nout = record(e, [entry(e, 2, 1, humidity(e), 'ab')])"));
    ASSERT_FALSE(record.empty());
    VREX::CResourceValue value = sitest::transparentValue(record, 0x100);
    EXPECT_EQ(part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_UNINITIALIZED);
    unsigned int revision = 0;
    unsigned int size = 1;
    bool present = false;
    // The call fails here but still writes size 0, so a caller that looks only at the size also
    // sees that there is no record.
    EXPECT_EQ(part.GetDataBlockInfo(revision, size, present), ERR_BAD_DATA);
    EXPECT_EQ(size, 0u);
    VREX::CResourceValue out(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
    // The same status as for an initialised part without active alarms, so extraction alone does
    // not tell the two apart.
    EXPECT_EQ(part.ExtractDataBlock(out, 0, CSystemImage::EXTRACT_STATE_STORE), ERR_NOT_FOUND);
}

// Counts as a camera's capabilities give them to kinds without a preset: a kind whose
// "maxCount" cannot be read counts none of its own, so the measurement-function alarms keep the
// one they always get.
TEST(AlarmCounts, AKindWhoseCountCannotBeReadCountsNone) {
    struct Case {
        ALARM_TYPE_T type;
        const char* name;
        int maxCount;  // -1: no "maxCount" value
        std::uint16_t count;
    };
    const Case cases[] = {
        {ALARM_TYPE_MEASFUNC, "measfunc", -1, 1},
        {ALARM_TYPE_HUMIDITY, "humidity", -1, 0},
        {ALARM_TYPE_INSULATION, "insulation", 2, 2},
    };
    resourcetree_test::PathTree tree;
    tree.Entry("caps.hw");
    const std::string kinds = ".caps.config.image.sysimg.alarms";
    tree.Value(kinds + ".enabled", VREX::CResourceValue(true));
    // The counts are static and shared by every CAlarmData in the process. They are saved here and
    // put back at the end, or later tests would find other numbers of alarms.
    std::uint16_t presets[std::size(cases)] = {};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        tree.Value(kinds + "." + c.name + ".enabled", VREX::CResourceValue(true));
        if (c.maxCount >= 0) {
            tree.Value(kinds + "." + c.name + ".maxCount", VREX::CResourceValue(c.maxCount));
        }
        presets[i] = CAlarmData::GetAlarmCount(c.type);
        // Zero marks the kind as having no preset, which makes Init look the count up in the tree.
        CAlarmData::SetAlarmCount(c.type, 0);
    }
    // Init finds the capabilities through the supervisor's local tree, so the test tree has to
    // stand in for it while the part exists. The inner block destroys the part before the old tree
    // returns.
    VREX::CServerResourceTree* previous = VREX::CSupervisorTestAccess::swapLocalTree(&tree);
    {
        CAlarmData part;
        CSystemImage::SYSIMG_FRAMEBUF_T frame;
        frame.rect.Set(0, 0, 31, 23);
        // Not a fatal assertion, because leaving here would skip putting back the tree and the
        // counts.
        EXPECT_EQ(part.Init(CSystemImage::SYSIMG_ALARMS, nullptr, 0, frame, nullptr, nullptr, kMain), ERR_OK);
    }
    VREX::CSupervisorTestAccess::swapLocalTree(previous);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Read before the preset is restored on the next line. Without a maxCount, measurement
        // functions still get 1 and humidity gets 0, while insulation takes the 2 from the tree.
        EXPECT_EQ(CAlarmData::GetAlarmCount(cases[i].type), cases[i].count);
        CAlarmData::SetAlarmCount(cases[i].type, presets[i]);
    }
}

}  // namespace
