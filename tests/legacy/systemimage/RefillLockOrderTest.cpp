// A refill of the published image and the readers of its nodes: the refill clears every part
// under the image's write lock, and a reader of a node that reads the image holds the node's
// lock while it waits for the image. The refill must not wait for such a lock.

#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/FffTags.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResource.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/legacy/systemimage/PublishedImage.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"
#include "tests/support/BlockedThread.h"
#include "tests/support/FutureAnswer.h"

namespace {

using Image = CSystemImage;
using VREX::CResource;
using VREX::CResourceValue;

// A measurement result record of one spot (1), revision 0x105, in the little-endian layout: the
// head (byte-order mark, head and entry head sizes), then the entry's head (its size 0: the
// last; revision, data size, type, id) and 16 bytes of data, all zero.
std::vector<std::uint8_t> OneSpotResult() {
    std::vector<std::uint8_t> bytes(12 + 36 + 16, 0);
    const auto put16 = [&bytes](std::size_t at, std::uint16_t v) {
        bytes[at] = static_cast<std::uint8_t>(v & 0xFF);
        bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put16(0, 1);
    put16(2, 12);
    put16(4, 36);
    put16(12 + 2, 0x100);
    put16(12 + 4, 16);
    put16(12 + 10, 1);
    put16(12 + 12, 1);
    return bytes;
}

// The record of the image's measurement functions with spot 1 active, as its "rawData" node
// gives it; its revision in `revision`.
std::vector<std::uint8_t> ActiveSpotFunctions(sitest::PublishedImage& published, std::uint32_t& revision) {
    EXPECT_EQ(published.write(sitest::kPublishedImage + "measureFuncs.spot.1.active", CResourceValue(true)), ERR_OK);
    unsigned int status = 0;
    const CResourceValue record = published.read(sitest::kPublishedImage + "measureFuncs.rawData", status);
    EXPECT_EQ(status, ERR_OK);
    char* bytes = nullptr;
    unsigned int size = 0;
    unsigned int kept = 0;
    record.GetTransparent(&bytes, size, kept, VREX::CResourceValue::COPY_TYPE_REFERENCE);
    revision = kept;
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

// Each node reads the image under the lock of its folder: a part's change counter or grid size
// (the part's folder), a result of a measurement result function (the function's folder). The
// refill clears the text comments (their entries and description) and the visible parameters
// (their list) and gives both parts a record, whose entries it makes below those folders (each
// creation is reported, and the list of the image's subscribed nodes kept, by nodes below the
// folder) and whose visible parameters name the node read and a comment the refill itself brings
// (a parameter's path is looked up through the folders on the way); it gives the measurement
// functions and results records, whose functions find their nodes below those folders.
//
// Another writer holds the image while the refill and then a reader of the node line up behind
// it (a reader waits while a writer does); when it lets go, the refill (a writer, which goes
// first) took the image and then waited for the folder the reader holds, the reader waited for
// the image, and both waited for ever. Now the refill takes no lock that a reader holds while it
// waits for the image.
TEST(RefillLockOrder, ARefillAndAReaderOfThePartsItClearsDoNotWaitForEachOther) {
    for (const char* path : {"textComments.modCount", "visibleParams.modCount", "measureResult.spot.1.valueValid",
                             "measureFuncs.gridCols"}) {
        SCOPED_TRACE(path);
        sitest::PublishedImage published;
        ASSERT_EQ(published.init(), ERR_OK);
        std::uint32_t revision = 0;
        const std::vector<std::uint8_t> functions = ActiveSpotFunctions(published, revision);
        VREX::CImageBuffer buffer(0);
        sitest::addRecord(buffer, {FFF_TAG_MEASURE, 1, revision, functions});
        sitest::addRecord(buffer, {FFF_TAG_MEASURE_RESULT, 1, 0x105, OneSpotResult()});
        sitest::addRecord(buffer, {FFF_TAG_TEXT_COMMENT, 1, 101,
                                   sitest::textRecord("1 index\r\n1.label unicode \"Site\"\r\n")});
        // The visible parameters name the node read (a value node), a folder (refused) and the
        // comment the refill brings (judged once the comments are in).
        sitest::addRecord(buffer, {FFF_TAG_VISIBLE_PARAMS, 1, 100,
                                   sitest::textRecord(std::string("1 index\r\n1.param text \"") + path +
                                                      "\"\r\n2 index\r\n2.param text \"gps\"\r\n"
                                                      "3 index\r\n3.param text \"textComments.curr.1.label\"\r\n",
                                                      3)});
        CResource* node = published.open(sitest::kPublishedImage + path);
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(published.container->WriteLock(Image::SYSIMG_TYPE_MAIN), ERR_OK);
        auto refilling = quarn::testing::lineUp([&published, &buffer] {
            servertree_test::AsUser root(0, 0);
            return published.container->RecallBuffer(buffer, Image::SYSIMG_TYPE_MAIN, false);
        });
        auto reading = quarn::testing::lineUp([node] {
            servertree_test::AsUser root(0, 0);
            CResourceValue value;
            return node->Get(value, nullptr);
        });
        ASSERT_EQ(published.container->WriteUnlock(Image::SYSIMG_TYPE_MAIN), ERR_OK);
        EXPECT_EQ(quarn::testing::answerOf(reading), ERR_OK);
        EXPECT_EQ(quarn::testing::answerOf(refilling), ERR_OK);
        node->Close();
        unsigned int status = 0;
        const CResourceValue label = published.read(sitest::kPublishedImage + "textComments.curr.1.label", status);
        EXPECT_EQ(status, ERR_OK);
        EXPECT_STREQ(label.GetUnicode(), L"Site");
        EXPECT_STREQ(published.read(sitest::kPublishedImage + "visibleParams.list.1.param", status).GetAscii(), path);
        EXPECT_STREQ(published.read(sitest::kPublishedImage + "visibleParams.list.2.param", status).GetAscii(), "");
        EXPECT_STREQ(published.read(sitest::kPublishedImage + "visibleParams.list.3.param", status).GetAscii(),
                     "textComments.curr.1.label");
    }
}

// The same for a client's write of the visible parameters' record (their "rawData" node, which
// inserts it under the image's write lock): its parameter names a part's counter, whose reader
// holds the part's folder while it waits for the image.
TEST(RefillLockOrder, AWriteOfTheVisibleParametersAndAReaderOfANodeTheyNameDoNotWaitForEachOther) {
    const char* const named = "textComments.modCount";
    sitest::PublishedImage published;
    ASSERT_EQ(published.init(), ERR_OK);
    CResource* node = published.open(sitest::kPublishedImage + named);
    CResource* raw = published.open(sitest::kPublishedImage + "visibleParams.rawData");
    ASSERT_NE(node, nullptr);
    ASSERT_NE(raw, nullptr);
    const CResourceValue record = sitest::transparentValue(
        sitest::textRecord(std::string("1 index\r\n1.param text \"") + named + "\"\r\n"), 100);
    ASSERT_EQ(published.container->WriteLock(Image::SYSIMG_TYPE_MAIN), ERR_OK);
    auto writing = quarn::testing::lineUp([raw, &record] {
        servertree_test::AsUser root(0, 0);
        return raw->Set(record, CResource::RES_WAIT_NONE, 0, nullptr);
    });
    auto reading = quarn::testing::lineUp([node] {
        servertree_test::AsUser root(0, 0);
        CResourceValue value;
        return node->Get(value, nullptr);
    });
    ASSERT_EQ(published.container->WriteUnlock(Image::SYSIMG_TYPE_MAIN), ERR_OK);
    EXPECT_EQ(quarn::testing::answerOf(reading), ERR_OK);
    EXPECT_EQ(quarn::testing::answerOf(writing), ERR_OK);
    raw->Close();
    node->Close();
    unsigned int status = 0;
    EXPECT_STREQ(published.read(sitest::kPublishedImage + "visibleParams.list.1.param", status).GetAscii(), named);
}

}  // namespace
