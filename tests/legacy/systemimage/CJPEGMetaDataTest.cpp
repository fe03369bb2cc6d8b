/*
 * Checks how the JPEG metadata part of a system image converts between its own record and an EXIF
 * record, and what it refuses. The fixture builds a standalone container for each test, and the
 * tests change the live record directly, through an EXIF insert or through a data block. They then
 * read the record back, or generate an EXIF record and decode it with a helper to compare the
 * fields as text. Further tests cover saving and restoring the record, the lock taken for a new
 * image id, and the reference that unloading gives up on a node in a published resource tree.
 */
#include "legacy/systemimage/CJPEGMetaData.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/ExifData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/resourcetree/CServerResource.h"
#include "tests/legacy/systemimage/ExifOracle.h"
#include "tests/legacy/systemimage/PublishedImage.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"
#include "tests/support/BlockedThread.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using Image = CSystemImage;
using VREX::CResourceValue;

constexpr char kZeroId[] = "00000000000000000000000000000000";

// An EXIF record as the JPEG reader leaves it when the file has no stitch, zoom or direction.
_exif_data_t emptyExif() {
    // Zeroing alone would not mark everything as absent: a direction of 0 is a real direction, so
    // it needs a negative value, while a zoom of 0 already means no zoom.
    _exif_data_t exif{};
    exif.stitchSeqId = -1;
    exif.gps.imgDirection = -1.0;
    return exif;
}

class JpegMeta : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // part pointer without checking it again.
        ASSERT_EQ(container.InitStandalone(), ERR_OK);
        part = container.GetCurrentSysimg().GetJPEGMetaData();
        ASSERT_NE(part, nullptr);
    }

    // Refers to the part's own record, not a copy: a field set here is what the next GenerateEXIF
    // writes, and a later insert shows through it.
    JPEG_META_DATA_T& data() { return *part->GetJpegMetaData(); }

    unsigned int insertExif(const _exif_data_t& exif) {
        // The size has to match the EXIF record exactly and the revision is 102; a test below
        // shows that one byte more or less is refused.
        CResourceValue value = sitest::transparentValue(&exif, sizeof exif, 102);
        return part->InsertEXIF(value);
    }

    CSystemImageContainer container{nullptr};
    CJPEGMetaData* part = nullptr;
};

TEST_F(JpegMeta, AFreshPartHoldsTheDefaultsAndKeepsItsIdsUnlessTheImageIsNew) {
    EXPECT_EQ(data().stitchSeqID, -1);
    EXPECT_EQ(data().zoom, 1.0f);
    EXPECT_EQ(data().compassDeg, -1);
    EXPECT_STREQ(data().imageID, kZeroId);
    EXPECT_STREQ(data().groupID, kZeroId);
    EXPECT_STREQ(data().siteID, kZeroId);

    _exif_data_t exif{};
    // The STORE state copies the ids as they are, while the NONE state used further down treats
    // the image as new and replaces the image id.
    ASSERT_EQ(part->GenerateEXIF(exif, Image::EXTRACT_0X04, Image::EXTRACT_STATE_STORE), ERR_OK);
    auto fields = sitest::readExif(exif);
    EXPECT_EQ(fields["imageId"], kZeroId);
    EXPECT_EQ(fields["siteId"], kZeroId);
    // The third number is the default stitchSeqID of -1, written out unchanged.
    EXPECT_EQ(fields["stitch"], "0,0,-1,0");

    // A new image gets a new id of 32 upper-case hex digits, in the record and the EXIF record.
    ASSERT_EQ(part->GenerateEXIF(exif, Image::EXTRACT_0X04, Image::EXTRACT_STATE_NONE), ERR_OK);
    fields = sitest::readExif(exif);
    const std::string first = fields["imageId"];
    const auto upperHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    EXPECT_TRUE(first.size() == 32 && std::all_of(first.begin(), first.end(), upperHex)) << first;
    EXPECT_EQ(std::string(data().imageID), first);
    EXPECT_EQ(fields["groupId"], kZeroId);
    // A second call in the NONE state makes yet another id, so repeating the call does not give
    // the same result.
    ASSERT_EQ(part->GenerateEXIF(exif, Image::EXTRACT_0X04, Image::EXTRACT_STATE_NONE), ERR_OK);
    EXPECT_NE(std::string(data().imageID), first);
}

TEST_F(JpegMeta, TheZoomBlockIsWrittenForVisualJpegsOnlyTruncatedAndInRange) {
    _exif_data_t exif{};
    // 77 is a marker that no conversion here would produce: a zoom of 2.5 would be written as
    // 2500, so finding 77 again proves the block was skipped.
    exif.zoom = 77;
    data().zoom = 2.5f;
    ASSERT_EQ(part->GenerateEXIF(exif, Image::EXTRACT_0X04, Image::EXTRACT_STATE_STORE), ERR_OK);
    EXPECT_EQ(exif.zoom, 77u);  // left as it was

    struct Case {
        float zoom;
        float rotate;
        std::uint32_t exifZoom;
        std::int32_t exifRotate;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Zoom and rotation are written in thousandths. 2.3f is slightly below 2.3, so a product in
    // double precision would be cut to 2299, while the float product rounds to 2300 first. NaN
    // becomes 0 and values out of range stop at the limits of the integer type, since converting
    // them directly is undefined in C++.
    const Case cases[] = {
        {2.5f, 0.0f, 2500, 0},
        {2.3f, -1.2345f, 2300, -1234},  // the float product 2300, and -1234.5 cut towards 0
        {1.0006f, 0.0019f, 1000, 1},     // the fraction is cut off, not rounded
        {nan, nan, 0, 0},
        {-1.0f, 3e9f, 0, std::numeric_limits<std::int32_t>::max()},
        {1e10f, -3e9f, std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::int32_t>::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        data().zoom = c.zoom;
        data().zoomRotate = c.rotate;
        data().zoomPanX = -7;
        data().zoomPanY = 9;
        // 4 is expected to come out as 1, the last number of the text below: the EXIF field is a
        // flag, not a copy of the value.
        data().zoomActive = 4;
        ASSERT_EQ(part->GenerateEXIF(exif, Image::EXTRACT_0X08, Image::EXTRACT_STATE_STORE), ERR_OK);
        EXPECT_EQ(sitest::readExif(exif)["zoom"], std::to_string(c.exifZoom) + ",-7,9," +
                                                      std::to_string(c.exifRotate) + ",1");
    }
}

TEST_F(JpegMeta, InsertExifReadsTheCaptureTimeAsUtcWhateverTheTimeZone) {
    quarn::testing::ScopedEnvironment tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // Makes the C library reread TZ, so that a conversion using local time would really be off by
    // two hours on this summer date.
    tzset();
    // Python's timegm gives a UTC value that does not depend on the C library under test; print
    // adds the newline that the comparison below appends.
    const std::string expected = sitest::runPython(
        "import calendar\nprint(calendar.timegm((2019, 5, 1, 12, 30, 0, 0, 0, 0)))\n");
    _exif_data_t exif = emptyExif();
    std::strcpy(exif.dateTime, "2019:05:01 12:30:00");
    ASSERT_EQ(insertExif(exif), ERR_OK);
    EXPECT_EQ(std::to_string(data().imageTime) + "\n", expected);
    EXPECT_EQ(data().imageTime, 1556713800u);  // 12:30 UTC, not 10:30 UTC of Central European summer time

    // A text that does not parse keeps the time.
    for (const char* text : {"", "2019:05:01", "garbage 12:30:00"}) {
        SCOPED_TRACE(text);
        // Clearing first matters because memcpy brings no terminator: for the empty text it copies
        // nothing, and the valid time from before would stay and hide a failure.
        std::memset(exif.dateTime, 0, sizeof exif.dateTime);
        std::memcpy(exif.dateTime, text, std::strlen(text));
        ASSERT_EQ(insertExif(exif), ERR_OK);
        EXPECT_EQ(data().imageTime, 1556713800u);
    }
    // So does one that parses but lies outside the 32-bit field (before 1970, from 2106 on),
    // instead of wrapping into another time.
    for (const char* text : {"1969:12:31 23:59:59", "2106:02:08 00:00:00", "9999:12:31 23:59:59"}) {
        // The first text is -1 second, which would wrap to 4294967295. The second lies 63104
        // seconds past the 32-bit range and would wrap to early 1970.
        SCOPED_TRACE(text);
        std::memset(exif.dateTime, 0, sizeof exif.dateTime);
        std::memcpy(exif.dateTime, text, std::strlen(text));
        ASSERT_EQ(insertExif(exif), ERR_OK);
        EXPECT_EQ(data().imageTime, 1556713800u);
    }
    tz.set("TZ", nullptr);
    tzset();
}

TEST_F(JpegMeta, InsertExifTakesOnlyTheBlocksTheRecordHolds) {
    // These values differ from the defaults, so a block that was reset instead of left alone would
    // be noticed.
    data().stitchX = 3;
    data().stitchSeqID = 8;
    data().zoom = 1.5f;
    data().compassDeg = 45;
    _exif_data_t exif = emptyExif();  // stitch id -1, zoom 0, direction -1
    ASSERT_EQ(insertExif(exif), ERR_OK);
    EXPECT_EQ(data().stitchX, 3);
    EXPECT_EQ(data().stitchSeqID, 8);
    EXPECT_EQ(data().zoom, 1.5f);
    EXPECT_EQ(data().compassDeg, 45);
    // The part counts as inserted even though the record held none of the optional blocks.
    EXPECT_TRUE(part->IsInserted());

    exif.stitchX = -4;
    exif.stitchY = 5;
    exif.stitchSeqId = 12;
    exif.stitchLast = 1;
    exif.zoom = 2500;
    exif.zoomPanX = 6;
    // Reading reverses the thousandths used for writing: -90000 becomes -90.0 and the zoom of 2500
    // becomes 2.5.
    exif.zoomRotate = -90000;
    exif.zoomActive = 1;
    exif.gps.imgDirection = 359.9;
    ASSERT_EQ(insertExif(exif), ERR_OK);
    EXPECT_EQ(data().stitchX, -4);
    EXPECT_EQ(data().stitchY, 5);
    EXPECT_EQ(data().stitchSeqID, 12);
    EXPECT_EQ(data().stitchLast, 1u);
    EXPECT_EQ(data().zoom, 2.5f);
    EXPECT_EQ(data().zoomPanX, 6);
    EXPECT_EQ(data().zoomRotate, -90.0f);
    EXPECT_EQ(data().zoomActive, 1);
    EXPECT_EQ(data().compassDeg, 359);

    // Any direction of 0 or more is taken; one the 16-bit field cannot hold is not.
    exif.gps.imgDirection = 400.7;
    ASSERT_EQ(insertExif(exif), ERR_OK);
    EXPECT_EQ(data().compassDeg, 400);
    // Puts a known 359 back in place of 400, so that each refused direction below has a value to
    // leave untouched.
    exif.gps.imgDirection = 359.9;
    ASSERT_EQ(insertExif(exif), ERR_OK);
    // 32768 is one more than a signed 16-bit field can hold. -0.5 would turn into a valid 0 if it
    // were cut to an integer before the sign check, and NaN makes every ordering comparison false,
    // so a plain test for less than 0 would let it through.
    for (double direction : {32768.0, 1e9, -0.5, std::nan("")}) {
        exif.gps.imgDirection = direction;
        ASSERT_EQ(insertExif(exif), ERR_OK);
        EXPECT_EQ(data().compassDeg, 359);
    }
}

TEST_F(JpegMeta, IdsAreAtMost32CharactersAndAlwaysTerminated) {
    _exif_data_t exif = emptyExif();
    std::memset(exif.imageUniqueId, 'A', sizeof exif.imageUniqueId);  // no terminating zero
    std::memset(exif.groupId, 'B', sizeof exif.groupId);
    // Five bytes take in the terminator, so this is the case of an id shorter than the field.
    std::memcpy(exif.siteId, "12AB", 5);
    ASSERT_EQ(insertExif(exif), ERR_OK);
    EXPECT_EQ(std::string(data().imageID), std::string(32, 'A'));
    EXPECT_EQ(std::string(data().groupID), std::string(32, 'B'));
    EXPECT_STREQ(data().siteID, "12AB");

    // A record from a block is terminated too, and so is what GenerateEXIF writes.
    JPEG_META_DATA_T record = *part->GetJpegMetaData();
    std::memset(record.imageID, 'C', sizeof record.imageID);
    CResourceValue block = sitest::transparentValue(&record, sizeof record, 102);
    ASSERT_EQ(part->InsertDataBlock(block, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    EXPECT_EQ(std::string(data().imageID), std::string(32, 'C'));
    _exif_data_t out{};
    // Filling the output with a letter lets a missing terminator show; a zeroed record would hide
    // it.
    std::memset(&out, 'Z', sizeof out);
    ASSERT_EQ(part->GenerateEXIF(out, Image::EXTRACT_0X04, Image::EXTRACT_STATE_STORE), ERR_OK);
    EXPECT_EQ(sitest::readExif(out)["imageId"], std::string(32, 'C'));
}

TEST_F(JpegMeta, MalformedBlocksAndExifRecordsAreRefusedWithThePartUnchanged) {
    data().stitchX = 42;
    const JPEG_META_DATA_T before = *part->GetJpegMetaData();
    std::vector<unsigned char> bytes(200, 0x11);
    struct Case {
        const char* name;
        std::size_t size;
        unsigned int revision;
    };
    // One byte short of the 140-byte record, and the revisions on either side of 102, pin down
    // both limits.
    const Case blocks[] = {{"empty", 0, 102}, {"139 bytes", 139, 102}, {"revision 101", 140, 101},
                           {"revision 103", 140, 103}};
    for (const Case& c : blocks) {
        SCOPED_TRACE(c.name);
        CResourceValue block = sitest::transparentValue(bytes.data(), c.size, c.revision);
        EXPECT_EQ(part->InsertDataBlock(block, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_BAD_DATA);
        EXPECT_EQ(std::memcmp(part->GetJpegMetaData(), &before, sizeof before), 0);
    }
    std::vector<unsigned char> exif(kExifDataSize + 1, 0x22);
    // Unlike a data block, which may be longer than its record, an EXIF record with one extra byte
    // is refused. The buffer above is sized for that largest case.
    for (std::size_t size : {kExifDataSize - 1, kExifDataSize + 1, std::size_t{0}}) {
        SCOPED_TRACE(size);
        CResourceValue value = sitest::transparentValue(exif.data(), size, 102);
        EXPECT_EQ(part->InsertEXIF(value), ERR_BAD_DATA);
        EXPECT_EQ(std::memcmp(part->GetJpegMetaData(), &before, sizeof before), 0);
    }
    CResourceValue notBytes(5);
    EXPECT_NE(part->InsertEXIF(notBytes), ERR_OK);

    // A larger block of revision 102 gives its first 140 bytes; extract gives them back.
    JPEG_META_DATA_T record = before;
    record.stitchY = 17;
    std::vector<unsigned char> larger(150, 0);
    std::memcpy(larger.data(), &record, sizeof record);
    CResourceValue block = sitest::transparentValue(larger.data(), larger.size(), 102);
    ASSERT_EQ(part->InsertDataBlock(block, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    CResourceValue out(CResourceValue::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(part->ExtractDataBlock(out, 0, Image::EXTRACT_STATE_STORE), ERR_OK);
    EXPECT_EQ(out.GetSize(), 140u);
    EXPECT_EQ(out.GetRevision(), 102u);
    EXPECT_EQ(part->GetJpegMetaData()->stitchY, 17);
}

TEST_F(JpegMeta, PushAndPopRestoreTheRecord) {
    // Nothing has been pushed yet, so there is no saved record to go back to and Pop reports the
    // wrong state.
    EXPECT_EQ(part->Pop(), ERR_WRONG_STATE);
    container.GetCurrentSysimg().SetDistrState(Image::DISTR_STATE_DISTRIBUTING);
    data().stitchX = 5;
    ASSERT_EQ(part->Push(), ERR_OK);
    data().stitchX = 6;
    ASSERT_EQ(part->Pop(), ERR_OK);
    EXPECT_EQ(data().stitchX, 5);
}

TEST_F(JpegMeta, ANewIdIsWrittenUnderTheWriteLock) {
    // While another thread reads the image, copying the ids runs, but making a new id waits.
    ASSERT_EQ(container.ReadLock(Image::SYSIMG_TYPE_MAIN), ERR_OK);
    _exif_data_t exif{};
    // Runs on its own thread so that it meets the read lock as a second reader. If copying the ids
    // needed the write lock, the join would never return.
    std::thread([&] { EXPECT_EQ(part->GenerateEXIF(exif, Image::EXTRACT_0X04, Image::EXTRACT_STATE_STORE), ERR_OK); })
        .join();

    std::promise<pid_t> tid;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // The thread id is handed over before the call that blocks, because the main thread needs
        // it to watch this one.
        tid.set_value(quarn::testing::currentThreadId());
        part->GenerateEXIF(exif, Image::EXTRACT_0X04, Image::EXTRACT_STATE_NONE);
        done = true;
    });
    // Seeing the thread asleep in a futex tells waiting apart from not having started yet; the
    // done flag alone would be false in both cases.
    EXPECT_TRUE(quarn::testing::waitUntilBlockedInFutex(tid.get_future().get()));
    EXPECT_FALSE(done);
    EXPECT_STREQ(data().imageID, kZeroId);
    // The read lock has to go before the join, since the writer can finish only once it is
    // released.
    ASSERT_EQ(container.ReadUnlock(Image::SYSIMG_TYPE_MAIN), ERR_OK);
    writer.join();
    EXPECT_TRUE(done);
    EXPECT_STRNE(data().imageID, kZeroId);
}

// The open references a node holds, found by trying counts (the node tells only whether it has
// a given one).
unsigned int OpenCount(const VREX::CServerResource& node) {
    unsigned int count = 0;
    // Stops at 64, so a node with more references returns 64 instead of looping forever.
    while (count < 64 && !node.IsResourceOpenCount(count)) {
        ++count;
    }
    return count;
}

TEST(JpegMetaTree, UnloadLetsGoOfTheJpegDataNodeOnce) {
    sitest::PublishedImage image;
    ASSERT_EQ(image.init(), ERR_OK);
    auto* folder = dynamic_cast<VREX::CServerResource*>(image.open(sitest::kPublishedImage + "jpegMeta.jpegData"));
    ASSERT_NE(folder, nullptr);
    // The count includes the reference opened just above. Comparing against it, not against a
    // fixed number, keeps the test independent of how many others hold the node.
    const unsigned int held = OpenCount(*folder);
    CJPEGMetaData* part = image.image().GetJPEGMetaData();
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->Unload(), ERR_OK);
    EXPECT_EQ(OpenCount(*folder), held - 1);
    // A second Unload still succeeds but must not give up another reference, which would belong to
    // some other holder.
    EXPECT_EQ(part->Unload(), ERR_OK);
    EXPECT_EQ(OpenCount(*folder), held - 1);
    // Gives back the reference this test opened itself; Unload released only the part's own.
    folder->Close();
}

}  // namespace
