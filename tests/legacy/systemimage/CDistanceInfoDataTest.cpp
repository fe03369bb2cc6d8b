/*
 * Checks how CDistanceInfoData turns its scalar and map sources into a binary record and back, and
 * how the same sources behave as nodes of a published resource tree. Expected records come from a
 * Python program that is run once and looked up by case name, so the layout is checked against a
 * second implementation. The DistanceInfo tests work on a standalone container: they set sources
 * directly or insert bytes, then compare what extract() gives. The TreeDistance tests write and
 * read by node path and look at the source objects behind the nodes. Records are patched by fixed
 * offsets: an 8-byte header, then blocks with a 12-byte header and their data.
 */
#include "legacy/systemimage/CDistanceInfoData.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CResDISource.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/systemimage/PublishedImage.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

// Reaches into mpSources for the raw list. GetDISource looks a source up by kind and id, so it
// can't show the order in which the sources are linked.
struct CDistanceInfoDataTestAccess {
    static const CDistanceInfoSource* list(const CDistanceInfoData& part) { return part.mpSources->GetSourceList(); }
};

namespace {

using sitest::bytesOf;
using Bytes = std::vector<unsigned char>;
using Image = CSystemImage;
using VREX::CResourceValue;

CResourceValue valueOf(const Bytes& bytes, unsigned int revision = 256) {
    return sitest::transparentValue(bytes, revision);
}

// The records of the python3 oracle, by case name.
const std::map<std::string, Bytes>& oracle() {
    // The static is filled by the first call, so Python runs once per test process however many
    // cases are asked for. If the script can't be read, the program text is empty and the fault
    // shows up later, as missing cases in oracleCase().
    static const std::map<std::string, Bytes> cases = [] {
        std::ifstream file(std::string(CALVORA_SYSTEMIMAGE_TEST_DIR) + "/oracles/distance_oracle.py");
        std::stringstream program;
        program << file.rdbuf();
        std::map<std::string, Bytes> parsed;
        std::istringstream lines(sitest::runPython(program.str()));
        std::string name;
        std::string hex;
        // Reads pairs split by white space. Each case therefore needs a non-empty hex word: a name
        // printed without one would take the next name as its bytes and shift the pairs after it.
        while (lines >> name >> hex) {
            parsed[name] = sitest::fromHex(hex);
        }
        return parsed;
    }();
    return cases;
}

// A missing case fails the test without stopping it and yields an empty record. The reference
// stays valid after the call because both possible results live in statics.
const Bytes& oracleCase(const std::string& name) {
    static const Bytes none;
    const auto found = oracle().find(name);
    EXPECT_NE(found, oracle().end()) << "the oracle has no case " << name;
    return found != oracle().end() ? found->second : none;
}

// Writes in the byte order of the host, as memcpy copies the value as it lies in memory. It
// doesn't grow the vector, so offset + 2 must not exceed its size.
void put16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Runs each test on a fresh standalone container, without a resource tree. The part pointer is
// borrowed from the container and must not be deleted here.
class DistanceInfo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(container.InitStandalone(), ERR_OK);  // two sources of each kind
        part = container.GetDistanceInfoData(Image::SYSIMG_TYPE_MAIN);
        ASSERT_NE(part, nullptr);
        ASSERT_TRUE(part->IsInitialized());
    }

    // The downcast is sound only because the kind passed to GetDISource matches the class cast to;
    // change both together. The active flag is needed for the call but dropped, so inactive
    // sources can be fetched and set up too.
    CDISourceScalar& scalar(std::uint32_t id) {
        bool active = false;
        auto* source = static_cast<CDISourceScalar*>(part->GetDISource(DI_SOURCE_SCALAR, id, active));
        EXPECT_NE(source, nullptr);
        return *source;
    }
    CDISourceMap& map(std::uint32_t id) {
        bool active = false;
        auto* source = static_cast<CDISourceMap*>(part->GetDISource(DI_SOURCE_MAP, id, active));
        EXPECT_NE(source, nullptr);
        return *source;
    }

    // The record an extract gives; empty when it fails.
    Bytes extract(unsigned int expectedStatus = ERR_OK) {
        // Starts as an empty transparent value. When the extract fails, the bytes returned are
        // what the part left in it, which lets callers check that a failure writes nothing.
        CResourceValue value(VREX::CResourceValue::VALUE_TYPE_TRANSPARENT);
        EXPECT_EQ(part->ExtractDataBlock(value, 0, Image::EXTRACT_STATE_STORE), expectedStatus);
        if (expectedStatus == ERR_OK) {
            EXPECT_EQ(value.GetRevision(), 256u);
        }
        return bytesOf(value);
    }

    // Returns the status instead of checking it, so the same helper serves records that must be
    // refused. The revision belongs to the record as a whole and is separate from the revision in
    // each block header.
    unsigned int insert(const Bytes& bytes, unsigned int revision = 256) {
        CResourceValue value = valueOf(bytes, revision);
        return part->InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE);
    }

    CSystemImageContainer container{nullptr};
    CDistanceInfoData* part = nullptr;
};

TEST_F(DistanceInfo, FreshSourcesAreInactiveWithTheirDefaults) {
    EXPECT_EQ(CDistanceInfoData::GetDISourceCount(DI_SOURCE_SCALAR), 2);
    EXPECT_EQ(CDistanceInfoData::GetDISourceCount(DI_SOURCE_MAP), 2);
    for (std::uint32_t id : {1u, 2u}) {
        // Preset to the opposite of the expected result, as are the distance and coordinates
        // below, so the checks fail if the call leaves its outputs untouched.
        bool active = true;
        ASSERT_NE(part->GetDISource(DI_SOURCE_SCALAR, id, active), nullptr);
        EXPECT_FALSE(active);
        float distance = 1.0f;
        short x = 0;
        short y = 0;
        scalar(id).GetDistance(distance, x, y);
        EXPECT_EQ(distance, 0.0f);
        EXPECT_EQ(x, -1);
        EXPECT_EQ(y, -1);
        EXPECT_FALSE(map(id).HasValues());
    }
    bool active = true;
    // Id 3 lies just past the two sources of the kind. The lookup must give null and also clear
    // the flag, which is still true from the line above.
    EXPECT_EQ(part->GetDISource(DI_SOURCE_SCALAR, 3, active), nullptr);
    EXPECT_FALSE(active);
    // Nothing active: nothing to write, and the value is left alone.
    EXPECT_TRUE(extract(ERR_NOT_FOUND).empty());
    unsigned int revision = 0;
    unsigned int size = 0;
    bool present = false;
    part->GetDataBlockInfo(revision, size, present);
    // With no active source the size is that of the header alone, 8 bytes, yet no block counts as
    // present.
    EXPECT_EQ(size, 8u);
    EXPECT_FALSE(present);
}

TEST_F(DistanceInfo, EachMadeSourceGoesToTheFrontOfTheList) {
    // Scalars are made before maps, each by id, and each is put at the front.
    std::vector<std::pair<DISourceType, std::uint32_t>> order;
    // Walks from the front. Making scalar 1, scalar 2, map 1, map 2 and putting each at the front
    // leaves map 2 first and scalar 1 last.
    for (const CDistanceInfoSource* s = CDistanceInfoDataTestAccess::list(*part); s != nullptr; s = s->GetNext()) {
        order.emplace_back(s->GetSourceType(), s->GetId());
    }
    const std::vector<std::pair<DISourceType, std::uint32_t>> expected = {
        {DI_SOURCE_MAP, 2}, {DI_SOURCE_MAP, 1}, {DI_SOURCE_SCALAR, 2}, {DI_SOURCE_SCALAR, 1}};
    EXPECT_EQ(order, expected);
}

TEST_F(DistanceInfo, ExtractWritesTheRecordOfThePythonOracle) {
    scalar(2).SetDistance(2.5f, 10, -20);
    scalar(2).SetValid(1);
    scalar(2).SetValidRadius(3);
    scalar(2).SetActive(true);
    EXPECT_EQ(extract(), oracleCase("scalar2"));  // 32 bytes

    // An inactive source keeps its values but stays out of the record, so the next extract holds
    // the map alone.
    scalar(2).SetActive(false);
    auto values = std::make_unique<float[]>(12);
    for (int i = 0; i < 12; ++i) {
        values[i] = 0.5f * static_cast<float>(i) + 1.0f;
    }
    // release() hands the array over to the map source, so the test must not free it. The last two
    // arguments give a grid of 3 x 4, which has to match the 12 values allocated.
    map(1).SetDistance(values.release(), 3, 4, 30, 40, 3, 4);
    map(1).SetValid(1);
    map(1).SetActive(true);
    // The size of the data without its block header: 16 fixed bytes plus 12 floats of 4 bytes make
    // 64. With the 12-byte block header the block takes 76.
    EXPECT_EQ(part->GetDISourceDataSize(DI_SOURCE_MAP, 1), 64u);
    EXPECT_EQ(extract(), oracleCase("map34_alone"));  // 8 + 76

    scalar(1).SetDistance(7.25f, 1, 2);
    scalar(1).SetValid(1);
    scalar(1).SetValidRadius(4);
    scalar(1).SetActive(true);
    // The scalar block precedes the map block here although maps stand nearer the front of the
    // source list, so record order is not the front-to-back list order. The total is 8 + 24 + 76 =
    // 108 bytes.
    const Bytes both = extract();
    EXPECT_EQ(both, oracleCase("scalar1_map34"));  // the scalar's next offset 24, the map's 0
    unsigned int revision = 0;
    unsigned int size = 0;
    bool present = false;
    part->GetDataBlockInfo(revision, size, present);
    EXPECT_EQ(size, both.size());
    EXPECT_EQ(revision, 256u);
    EXPECT_TRUE(present);
}

TEST_F(DistanceInfo, RecallBufferTurnsABigEndianRecordIntoTheHostOrderRecordOfTheOracle) {
    sitest::LogCapture log;
    VREX::CImageBuffer source(0);
    sitest::addRecord(source, {FFF_TAG_DISTANCE_INFO, 1, 256, oracleCase("big_endian_in")});
    ASSERT_EQ(container.RecallBuffer(source, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
    ASSERT_TRUE(part->IsInserted());
    // Scalar ids 5 and 6 fill sources 1 and 2 in record order; the third is logged and left.
    float distance = 0.0f;
    short x = 0;
    short y = 0;
    scalar(1).GetDistance(distance, x, y);
    EXPECT_EQ(distance, 12.5f);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 200);
    unsigned short radius = 0;
    scalar(2).GetValidRadius(radius);
    EXPECT_EQ(radius, 8);
    const auto tooMany = sitest::LogCapture::matching({"too many already added"});
    ASSERT_EQ(tooMany.size(), 1u);
    EXPECT_EQ(tooMany[0].level, 3u);
    EXPECT_EQ(tooMany[0].text,
              "virtual ULONG CDistanceInfoData::InsertDataBlock(VREX::CResourceValue &, CSystemImagePart::LOCK_NOTIFY_T): "
              "Skipping distance info source with type 0, too many already added ( 2 )");
    float* values = nullptr;
    unsigned short heightPx = 0;
    unsigned short widthPx = 0;
    unsigned short heightNbr = 0;
    unsigned short widthNbr = 0;
    // Gives a pointer to the values along with the position and sizes. Heights come before widths
    // in the argument list, which is easy to swap as they share a type.
    map(1).GetDistance(&values, x, y, heightPx, widthPx, heightNbr, widthNbr);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values[11], 6.5f);  // the map values are swapped as well
    // The record names just one map, so the second map source must come out inactive.
    bool active = true;
    part->GetDISource(DI_SOURCE_MAP, 2, active);
    EXPECT_FALSE(active);

    VREX::CImageBuffer saved(0);
    container.GetCurrentSysimg().ExtractToBuffer(saved, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE);
    CResourceValue* written = nullptr;
    ASSERT_EQ(saved.GetPartValue(FFF_TAG_DISTANCE_INFO, &written), ERR_OK);
    EXPECT_EQ(bytesOf(*written), oracleCase("big_endian_out"));
    EXPECT_EQ(written->GetRevision(), 256u);
}

TEST_F(DistanceInfo, BlocksOfUnknownKindOrRevisionAreCarriedThroughFromTheHostOrderOnly) {
    sitest::LogCapture log;
    VREX::CImageBuffer source(0);
    sitest::addRecord(source, {FFF_TAG_DISTANCE_INFO, 1, 256, oracleCase("foreign_in")});
    ASSERT_EQ(container.RecallBuffer(source, Image::SYSIMG_TYPE_MAIN, true), ERR_OK);
    // With true as the last argument of RecallBuffer, the record is gone from the source buffer
    // after the recall, even though some of its blocks were of an unknown kind.
    EXPECT_TRUE(sitest::recordsOf(source).empty());
    // The unknown kind is logged with its kind; a known kind of another revision is skipped silently.
    EXPECT_EQ(sitest::LogCapture::matching({"Skipping distance info source, unknown type (id: 7)"}).size(), 1u);
    EXPECT_TRUE(sitest::LogCapture::matching({"revision"}).empty());
    VREX::CImageBuffer saved(0);
    container.GetCurrentSysimg().ExtractToBuffer(saved, Image::EXTRACT_IR, Image::EXTRACT_STATE_STORE);
    CResourceValue* written = nullptr;
    ASSERT_EQ(saved.GetPartValue(FFF_TAG_DISTANCE_INFO, &written), ERR_OK);
    EXPECT_EQ(bytesOf(*written), oracleCase("foreign_out"));

    // From the other byte order they cannot be turned: logged and dropped.
    ASSERT_EQ(insert(oracleCase("foreign_swapped_in")), ERR_OK);
    EXPECT_EQ(sitest::LogCapture::matching({"(type: 7, id: 33) dropped", "other byte order"}).size(), 1u);
    EXPECT_EQ(extract(), oracleCase("foreign_swapped_out"));

    // The limit of a kind comes before its revision: a third scalar block of another revision
    // is dropped as one too many, not carried through.
    const auto scalars = [](std::size_t count) {
        Bytes record(8 + count * 24, 0);
        put16(record, 0, 1);   // host order
        put16(record, 2, 8);   // first block
        put16(record, 4, 12);  // block header size
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = 8 + 24 * i;
            put16(record, at, i + 1 < count ? 24 : 0);
            // Just the third block gets a different revision. A record of two blocks is thus
            // wholly known, while the third block of a longer one meets both the limit and the
            // revision rule.
            put16(record, at + 2, i < 2 ? 0x0100 : 0x0200);
            put16(record, at + 4, 12);
            put16(record, at + 6, DI_SOURCE_SCALAR);
            put16(record, at + 8, static_cast<std::uint16_t>(i + 1));
            const float distance = 2.0f + static_cast<float>(i);
            std::memcpy(record.data() + at + 12, &distance, sizeof distance);
        }
        return record;
    };
    ASSERT_EQ(insert(scalars(2)), ERR_OK);
    // The baseline for the check below. If the third block were carried through instead of
    // dropped, the later extract would be longer than this one.
    const Bytes two = extract();
    ASSERT_EQ(insert(scalars(3)), ERR_OK);
    EXPECT_EQ(sitest::LogCapture::matching({"with type 0, too many already added ( 2 )"}).size(), 1u);
    EXPECT_EQ(extract(), two);

    // A new image forgets them.
    ASSERT_EQ(insert(oracleCase("foreign_in")), ERR_OK);
    // The record just inserted also held blocks that are carried through without a source. The
    // extract must then find nothing, so SetInvalid has to clear those blocks as well as the
    // sources.
    part->SetInvalid();
    EXPECT_TRUE(extract(ERR_NOT_FOUND).empty());
}

TEST_F(DistanceInfo, MalformedRecordsAreRefusedWithThePartUnchanged) {
    const Bytes good = oracleCase("scalar1_map34");  // header 8, scalar block 24 at 8, map block 76 at 32
    ASSERT_EQ(good.size(), 108u);
    // Sizes must stay at or below 108, as the range is cut from the good record. 7 is one byte
    // short of the header, 19 leaves 11 of the 12 block header bytes, 25 leaves 5 of the 12 scalar
    // data bytes, and 107 lacks the last byte of the map.
    auto truncated = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
    // Changes one 16-bit field in a fresh copy, so each case has a single fault. Offset 2 is the
    // first-block offset, 8 the scalar block's next offset and 8 + 4 its data size. A next offset
    // of 6 would point inside the block's own 12-byte header, and 500 would lead to byte 508 of
    // 108.
    auto patched = [&](std::size_t offset, std::uint16_t value) {
        Bytes bytes = good;
        put16(bytes, offset, value);
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes record;
        unsigned int revision;
    };
    const Case cases[] = {
        {"empty", {}, 256},
        {"shorter than the header", truncated(7), 256},
        {"truncated block header", truncated(8 + 11), 256},
        {"truncated scalar data", truncated(8 + 12 + 5), 256},
        {"truncated map values", truncated(107), 256},
        {"first offset into the header", patched(2, 4), 256},
        {"first offset past the end", patched(2, 200), 256},
        {"next offset back into its own block", patched(8, 6), 256},
        {"next offset past the end", patched(8, 500), 256},
        {"typeDepDataSize past the end", patched(8 + 4, 2000), 256},
        {"map values beyond typeDepDataSize", patched(32 + 12 + 8, 4), 256},
        {"map size wrapping 16 bits", patched(32 + 12 + 8, 0xFFFF), 256},
        {"revision 255", good, 255},
        {"revision 512", good, 512},
    };
    // The part holds a record of its own, which every refusal must leave as it is.
    ASSERT_EQ(insert(oracleCase("scalar2")), ERR_OK);
    // Several bad records, such as the one of 107 bytes, begin with a sound scalar block. An
    // insert that filled sources while still checking would change this extract, so the whole
    // record has to be checked before anything is stored.
    const Bytes before = extract();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(insert(c.record, c.revision), ERR_BAD_DATA);
        EXPECT_EQ(extract(), before);
    }
    // A value that holds no record bytes at all refuses with its own status and the log line
    // of an unreadable value.
    sitest::LogCapture log;
    CResourceValue number(5);
    EXPECT_NE(part->InsertDataBlock(number, CSystemImagePart::LOCK_NOTIFY), ERR_OK);
    EXPECT_EQ(extract(), before);
    const auto unreadable = sitest::LogCapture::matching({"CDistanceInfoData::InsertDataBlock", "](val="});
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].level, 2u);
    const std::string& text = unreadable[0].text;
    // Compares the last 22 characters, the length of the expected ending. The min keeps the start
    // from going below zero when the text is shorter, so a short line fails the comparison instead
    // of throwing.
    EXPECT_EQ(text.substr(text.size() - std::min<std::size_t>(text.size(), 22)), "eLockAndNotify=1): res") << text;
    // The untouched record is accepted.
    EXPECT_EQ(insert(good), ERR_OK);
    EXPECT_EQ(extract(), good);
}

TEST_F(DistanceInfo, SourcesTheRecordDoesNotNameBecomeInactive) {
    ASSERT_EQ(insert(oracleCase("scalar1_map34")), ERR_OK);
    bool active = false;
    part->GetDISource(DI_SOURCE_MAP, 1, active);
    EXPECT_TRUE(active);
    // A record of only scalar 2 fills scalar 1 (record order) and clears the map.
    ASSERT_EQ(insert(oracleCase("scalar2")), ERR_OK);
    part->GetDISource(DI_SOURCE_SCALAR, 1, active);
    EXPECT_TRUE(active);
    part->GetDISource(DI_SOURCE_MAP, 1, active);
    EXPECT_FALSE(active);
}

TEST_F(DistanceInfo, PushAndPopSaveAndRestoreTheWholeSet) {
    EXPECT_EQ(part->Pop(), ERR_WRONG_STATE);
    ASSERT_EQ(insert(oracleCase("foreign_in")), ERR_OK);
    // The inserted record includes blocks that have no source, so comparing whole extracts shows
    // that Push and Pop keep those too.
    const Bytes pushed = extract();
    container.GetCurrentSysimg().SetDistrState(Image::DISTR_STATE_DISTRIBUTING);
    ASSERT_EQ(part->Push(), ERR_OK);
    ASSERT_EQ(insert(oracleCase("scalar1_map34")), ERR_OK);
    ASSERT_EQ(part->Pop(), ERR_OK);
    EXPECT_EQ(extract(), pushed);
    EXPECT_EQ(part->Pop(), ERR_WRONG_STATE);  // the saved set was used
}

TEST_F(DistanceInfo, AMapTooLargeForTheSizeFieldsIsLeftOutWithALogLine) {
    sitest::LogCapture log;
    // 16384 floats take 65536 bytes, and with the 16 fixed bytes the data comes to 65552, just
    // above the 65535 that a 16-bit size field can hold.
    const unsigned short side = 128;  // 16 + 4 x 16384 bytes of map data
    map(2).SetDistance(std::make_unique<float[]>(side * side).release(), 0, 0, 10, 10, side, side);
    map(2).SetActive(true);
    scalar(1).SetActive(true);
    const Bytes written = extract();
    // One oversized source doesn't fail the extract: the record still carries the header and the
    // scalar block.
    EXPECT_EQ(written.size(), 8u + 24u);
    EXPECT_EQ(sitest::LogCapture::matching({"(type: 1, id: 2) left out"}).size(), 1u);
    // The size query reports the full 65552 bytes, not a value cut to 16 bits. A kind that doesn't
    // exist has size 0.
    EXPECT_EQ(part->GetDISourceDataSize(DI_SOURCE_MAP, 2), 16u + 4u * side * side);
    EXPECT_EQ(part->GetDISourceDataSize(static_cast<DISourceType>(5), 1), 0u);
}

TEST_F(DistanceInfo, PrintShowsTheRecordThroughItsTables) {
    sitest::PrintCapture printed;
    EXPECT_EQ(part->PrintData(0, printed.hook()), ERR_NOT_FOUND);
    ASSERT_EQ(insert(oracleCase("scalar1_map34")), ERR_OK);
    ASSERT_EQ(part->PrintData(0, printed.hook()), ERR_OK);
    const std::string& all = printed.lines();
    EXPECT_NE(all.find("DISTANCE_INFO_HDR_T {\n\tSSHORT endianTest = 1"), std::string::npos) << all;
    EXPECT_NE(all.find("\tDI_SOURCE_SCALAR_DEF_DATA_T {\n\t\tfloat value = 7.250000"), std::string::npos) << all;
    // A map's values follow its definition, at the definition's level.
    const std::size_t map = all.find("\tDI_SOURCE_MAP_DEF_DATA_T {\n");
    ASSERT_NE(map, std::string::npos) << all;
    const std::size_t closed = all.find("\n\t}\n", map);
    const std::size_t values = all.find("\n\tfloat map data[12] = {", map);
    ASSERT_NE(values, std::string::npos) << all;
    // Also fails when the closing brace isn't found, because npos is larger than the position of
    // the values.
    EXPECT_LT(closed, values) << all;
}

}  // namespace

// --- In a published image -------------------------------------------------------------------

namespace {

const std::string kDistance = sitest::kPublishedImage + "distanceInfo.";

// Reaches the sources through an image published in the resource tree. read() and write() take
// paths relative to the distance info folder, while scalar() and map() fetch the objects behind
// those nodes, so a test can compare both views.
class TreeDistance : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(published.init(), ERR_OK); }
    CDistanceInfoData& part() { return *published.image().GetDistanceInfoData(); }
    CDISourceScalar& scalar(std::uint32_t id) {
        bool active = false;
        return *dynamic_cast<CDISourceScalar*>(part().GetDISource(DI_SOURCE_SCALAR, id, active));
    }
    CDISourceMap& map(std::uint32_t id) {
        bool active = false;
        return *dynamic_cast<CDISourceMap*>(part().GetDISource(DI_SOURCE_MAP, id, active));
    }
    CResourceValue read(const std::string& path, unsigned int& status) { return published.read(kDistance + path, status); }
    unsigned int write(const std::string& path, const CResourceValue& value) {
        return published.write(kDistance + path, value);
    }

    sitest::PublishedImage published;
};

TEST_F(TreeDistance, EverySourceHasItsNodesAndWritesAreClampedIntoTheSource) {
    for (const char* node : {"scalar.1.active", "scalar.2.validRadius", "map.1.mapData", "map.2.widthNbr"}) {
        EXPECT_TRUE(published.exists(kDistance + node)) << node;
    }
    EXPECT_FALSE(published.exists(kDistance + "scalar.3"));  // two sources of each kind
    struct Case {
        const char* path;
        CResourceValue written;
        double stored;
    };
    // Values out of range are stored at the nearest limit and the write still succeeds.
    // Coordinates are signed with a lower limit of -32767, not -32768; radius and pixel sizes are
    // unsigned, so -7 becomes 0 there but stays -7 as a coordinate. A distance of -1.0 ends at the
    // smallest positive normal float, not at zero.
    const Case cases[] = {
        {"scalar.1.x", CResourceValue(40000), 32767},
        {"scalar.1.y", CResourceValue(-40000), -32767},
        {"scalar.1.distance", CResourceValue(12.5), 12.5},
        {"scalar.2.distance", CResourceValue(-1.0), static_cast<double>(std::numeric_limits<float>::min())},
        {"scalar.2.distance", CResourceValue(1e300), static_cast<double>(std::numeric_limits<float>::max())},
        {"scalar.1.validRadius", CResourceValue(70000), 65535},
        {"scalar.1.valid", CResourceValue(-5), 0},
        {"map.1.x", CResourceValue(-7), -7},
        {"map.1.heightPx", CResourceValue(-7), 0},
        {"map.2.widthPx", CResourceValue(100000), 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(write(c.path, c.written), ERR_OK);
        unsigned int status = 0;
        const CResourceValue value = read(c.path, status);
        ASSERT_EQ(status, ERR_OK);
        // Distances read back as doubles and the other fields as integers, so the getter has to
        // follow the type of the value.
        EXPECT_DOUBLE_EQ(value.Type() == CResourceValue::VALUE_TYPE_DOUBLE ? value.GetDouble() : value.GetInt(),
                         c.stored);
    }
    float distance = 0;
    short x = 0;
    short y = 0;
    // Reads scalar 1 directly to show that the clamped values reached the source itself. The
    // extreme distances went to scalar 2, so 12.5 is still expected here.
    scalar(1).GetDistance(distance, x, y);
    EXPECT_EQ(x, 32767);
    EXPECT_EQ(y, -32767);
    EXPECT_FLOAT_EQ(distance, 12.5f);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares false with both limits and so has no nearest one. The write is refused and the
    // earlier distance stays.
    EXPECT_EQ(write("scalar.1.distance", CResourceValue(nan)), ERR_BAD_DATA);
    scalar(1).GetDistance(distance, x, y);
    EXPECT_FLOAT_EQ(distance, 12.5f);
}

TEST_F(TreeDistance, ASourceHoldsItsOwnNodeAndACopyTakesAReferenceOfItsOwn) {
    CDISourceMap& source = map(2);
    VREX::CServerResource* node = source.GetNode();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(source.GetContainer(), published.container.get());
    EXPECT_EQ(source.GetSysimgType(), Image::SYSIMG_TYPE_MAIN);
    // Counts are compared relative to this one, since other holders may have the node open too. A
    // copy adds one reference and must give it back when it is destroyed at the end of the block.
    const unsigned int held = node->GetOpenCount();
    EXPECT_GE(held, 1u);
    {
        const std::unique_ptr<CDistanceInfoSource> copy = source.AllocCopy();
        EXPECT_EQ(copy->GetNode(), node);
        EXPECT_EQ(node->GetOpenCount(), held + 1);
    }
    EXPECT_EQ(node->GetOpenCount(), held);

    // A source made below a folder that lacks its child makes the child with the kind's nodes,
    // bound to the container it was given.
    VREX::CServerResource* folder = nullptr;
    // Gives an opened folder that the test has to close. It stays open until the source made below
    // it is gone, and the parent opened inside the block is closed separately.
    ASSERT_EQ(scalar(1).GetNode()->OpenParentUnlocked(&folder), ERR_OK);
    ASSERT_NE(folder, nullptr);
    EXPECT_FALSE(published.exists(kDistance + "scalar.7"));
    {
        // Id 7 is outside the two sources of the image, so the folder has no such child beforehand
        // and the constructor must create it. A scalar gets no mapData node.
        const CDISourceScalar made(7, folder, published.container.get(), Image::SYSIMG_TYPE_MAIN);
        ASSERT_NE(made.GetNode(), nullptr);
        VREX::CServerResource* parent = nullptr;
        ASSERT_EQ(made.GetNode()->OpenParentUnlocked(&parent), ERR_OK);
        EXPECT_EQ(parent, folder);
        parent->Close();
        for (const char* name : {"active", "valid", "x", "y", "distance", "validRadius"}) {
            EXPECT_TRUE(published.exists(kDistance + "scalar.7." + name)) << name;
        }
        EXPECT_FALSE(published.exists(kDistance + "scalar.7.mapData"));
    }
    folder->Close();
    // Without a parent a source has no node.
    EXPECT_EQ(CDISourceMap(3).GetNode(), nullptr);
}

TEST_F(TreeDistance, AnInsertedRecordFillsThePartsSourcesAndMakesNoNodesOfItsOwn) {
    CResourceValue value = valueOf(oracleCase("three_scalars"), 256);
    ASSERT_EQ(part().InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    float distance = 0.0f;
    short x = 0;
    short y = 0;
    scalar(2).GetDistance(distance, x, y);
    EXPECT_EQ(distance, 2.5f);
    EXPECT_FALSE(published.exists(kDistance + "scalar.3"));  // the record's third scalar has no source here
}

TEST_F(TreeDistance, ActivatedSourcesAreWrittenAndChangesCountOnce) {
    const std::uint32_t before = part().GetChangeCounter();
    ASSERT_EQ(write("scalar.2.validRadius", CResourceValue(3)), ERR_OK);
    ASSERT_EQ(write("scalar.2.validRadius", CResourceValue(3)), ERR_OK);  // unchanged
    // Two writes of the same radius count as one change: the counter moves when the stored value
    // differs, not on each write. Setting active then adds the second step.
    EXPECT_EQ(part().GetChangeCounter(), before + 1);
    ASSERT_EQ(write("scalar.2.active", CResourceValue(true)), ERR_OK);
    EXPECT_EQ(part().GetChangeCounter(), before + 2);
    bool active = false;
    part().GetDISource(DI_SOURCE_SCALAR, 2, active);
    EXPECT_TRUE(active);
    CResourceValue record(CResourceValue::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(part().ExtractDataBlock(record, 0, Image::EXTRACT_STATE_NONE), ERR_OK);
    // Header, one block header and one scalar's data make 32 bytes, so just the activated source
    // is written.
    EXPECT_EQ(record.GetSize(), 8u + 12u + 12u);
}

TEST_F(TreeDistance, MapDataMustFitTheGridAndANewGridDropsTheValues) {
    // The grid has to be set before the values, because the size of mapData is checked against it:
    // 2 x 3 floats need exactly 24 bytes.
    ASSERT_EQ(write("map.1.heightNbr", CResourceValue(2)), ERR_OK);
    ASSERT_EQ(write("map.1.widthNbr", CResourceValue(3)), ERR_OK);
    const float values[6] = {1, 2, 3, 4, 5, 6};
    Bytes bytes(reinterpret_cast<const unsigned char*>(values), reinterpret_cast<const unsigned char*>(values + 6));
    // One float short, 20 bytes instead of 24. The write is refused and no partial map is kept.
    EXPECT_EQ(write("map.1.mapData", sitest::transparentValue(Bytes(bytes.begin(), bytes.end() - 4), 0)), ERR_BAD_DATA);
    EXPECT_FALSE(map(1).HasValues());
    ASSERT_EQ(write("map.1.mapData", sitest::transparentValue(bytes, 0)), ERR_OK);
    unsigned int status = 0;
    EXPECT_EQ(bytesOf(read("map.1.mapData", status)), bytes);
    ASSERT_EQ(write("map.1.y", CResourceValue(4)), ERR_OK);  // the position keeps the values
    EXPECT_EQ(bytesOf(read("map.1.mapData", status)), bytes);
    // A 2 x 2 grid no longer fits the six stored values, so they are dropped. Reading mapData
    // afterwards still succeeds and gives an empty value instead of an error.
    ASSERT_EQ(write("map.1.widthNbr", CResourceValue(2)), ERR_OK);
    EXPECT_FALSE(map(1).HasValues());
    EXPECT_EQ(read("map.1.mapData", status).GetSize(), 0u);
    EXPECT_EQ(status, ERR_OK);
}

TEST_F(TreeDistance, ANodeOfTheOtherKindOrOfNoSourceRefuses) {
    auto* top = published.image().GetTopNode();
    struct Case {
        const char* name;
        VREX::CServerResource* node;
        unsigned int status;
    };
    // A binding names its source by kind and id, and nothing is looked up until the node is read.
    // That is why nodes for the wrong kind, or for the absent id 9, can be built and must then
    // refuse in Get.
    const CResDISourceBase::Binding onMap{DI_SOURCE_MAP, 1, published.container.get(), Image::SYSIMG_TYPE_MAIN};
    const CResDISourceBase::Binding onScalar{DI_SOURCE_SCALAR, 1, published.container.get(), Image::SYSIMG_TYPE_MAIN};
    const CResDISourceBase::Binding missing{DI_SOURCE_SCALAR, 9, published.container.get(), Image::SYSIMG_TYPE_MAIN};
    // The refusal differs by node class: radius and map values answer ERR_BAD_DATA, the others
    // ERR_NOT_FOUND. The node names differ because all six are added below the same top node.
    const Case cases[] = {
        {"coordinate on a map", new CResDISourceScalarCoord("a", onMap, 0), ERR_NOT_FOUND},
        {"distance on a map", new CResDISourceScalarDistance("b", onMap), ERR_NOT_FOUND},
        {"radius on a map", new CResDISourceScalarValidRadius("c", onMap), ERR_BAD_DATA},
        {"dimension on a scalar", new CResDISourceMapDimension("d", onScalar, 4), ERR_NOT_FOUND},
        {"values on a scalar", new CResDISourceMapData("e", onScalar), ERR_BAD_DATA},
        {"no such source", new CResDISourceActive("f", missing), ERR_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CSystemImagePart::AddNode(top, c.node), ERR_OK);
        // Each node is opened before Get and closed after it, so the reference taken for the read
        // is given back.
        c.node->Open();
        CResourceValue value;
        EXPECT_EQ(c.node->Get(value, nullptr), c.status);
        c.node->Close();
    }
}

}  // namespace
