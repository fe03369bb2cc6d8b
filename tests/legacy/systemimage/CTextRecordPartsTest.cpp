// The text comment and visible parameter parts: records kept on the standalone road, records
// loaded into and dumped from the resource tree, hostile texts, push and pop, and the EXIF user
// comment.

#include "legacy/systemimage/CTextCommentData.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/fileformats/CImageBuffer.h"
#include "legacy/fileformats/ExifData.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResource.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CSystemImageContainer.h"
#include "legacy/systemimage/CVisibleParamsData.h"
#include "tests/legacy/systemimage/PublishedImage.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using Image = CSystemImage;
using VREX::CResource;
using VREX::CResourcePath;
using VREX::CResourceValue;

constexpr auto kTextNoLock = CSystemImagePart::LOCK_NOTIFY_NONE;
// Node paths are built by plain concatenation, as in kImage + "textComments.curr", so this prefix
// has to end with its own separator.
const std::string& kImage = sitest::kPublishedImage;
constexpr auto kTextStore = Image::EXTRACT_STATE_STORE;

using sitest::textRecord;

// Returns the written record by value and its status through the reference, so a test can judge
// both. An empty result (GetSize() of 0) means that the part wrote nothing, and the status that
// goes with it differs between the two roads.
CResourceValue extracted(CSystemImagePart& part, unsigned int& status) {
    CResourceValue out(CResourceValue::VALUE_TYPE_TRANSPARENT);
    status = part.ExtractDataBlock(out, 0, kTextStore);
    return out;
}

// --- Standalone road ------------------------------------------------------------------------

class StandaloneText : public ::testing::Test {
protected:
    // A fatal assertion in SetUp makes gtest skip the test body, so no test runs on a container
    // that failed to start.
    void SetUp() override { ASSERT_EQ(container.InitStandalone(), ERR_OK); }
    CSystemImage& image() { return container.GetCurrentSysimg(); }

    // The null argument together with InitStandalone() gives an image whose parts have no resource
    // tree, which is the condition that the tests of this fixture rely on.
    CSystemImageContainer container{nullptr};
};

// Each round first stores a known record and then offers the case. An accepted record replaces the
// known one byte for byte, and a refused one must leave it readable. The revision that comes back
// is 101 in both situations: a record inserted as 150 or as 100 is also returned as 101.
TEST_F(StandaloneText, ATextCommentComesBackAsRevision101WithItsBytes) {
    CTextCommentData& part = *image().GetTextCommentData();
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        unsigned int revision;
        unsigned int status;
    };
    // The revisions sit on both sides of the accepted range: 100 and 150 pass, 99 and 200 do not.
    // A record with an empty text is valid, while 11 bytes are one short of the 12-byte head and
    // are refused even with a good revision.
    const Case cases[] = {
        {"revision 150", textRecord("1.label unicode \"a\"\r\n"), 150, ERR_OK},
        {"head only", textRecord(""), 100, ERR_OK},
        {"revision 99", textRecord("x"), 99, ERR_BAD_DATA},
        {"revision 200", textRecord("x"), 200, ERR_BAD_DATA},
        {"11 bytes", std::vector<unsigned char>(11, 1), 101, ERR_BAD_DATA},
    };
    const std::vector<unsigned char> kept = textRecord("kept");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The known record goes in again for every case, because an accepted case has overwritten
        // it. Without this, a later refusal would be compared with the wrong bytes.
        CResourceValue first = sitest::transparentValue(kept, 101);
        ASSERT_EQ(part.InsertDataBlock(first, kTextNoLock), ERR_OK);
        CResourceValue record = sitest::transparentValue(c.bytes, c.revision);
        EXPECT_EQ(part.InsertDataBlock(record, kTextNoLock), c.status);
        unsigned int status = 0;
        const CResourceValue out = extracted(part, status);
        EXPECT_EQ(status, ERR_OK);
        EXPECT_EQ(out.GetRevision(), 101u);
        const std::vector<unsigned char>& expected = c.status == ERR_OK ? c.bytes : kept;
        EXPECT_EQ(sitest::bytesOf(out), expected);
        EXPECT_EQ(part.GetDataBlockSize(), expected.size());
        EXPECT_EQ(std::memcmp(part.GetDataBlockBasePtr(), expected.data(), expected.size()), 0);
    }
    // Invalidating releases the record: nothing is written any more.
    part.SetInvalid();
    unsigned int status = 0;
    EXPECT_EQ(extracted(part, status).GetSize(), 0u);
    EXPECT_EQ(part.GetDataBlockBasePtr(), nullptr);
}

// Without a resource tree the visible parameters have nowhere to live: a record is checked and
// counted, and nothing is written back, so saving the image drops the file's record.
TEST_F(StandaloneText, AVisibleParameterRecordIsCheckedAndCountedButNotKept) {
    CVisibleParamsData& part = *image().GetVisibleParamsData();
    ASSERT_FALSE(part.HasTree());
    const std::vector<unsigned char> bytes = textRecord("1 index\r\n1.param text \"a.b\"\r\n");
    struct Case {
        const char* name;
        CResourceValue record;
        unsigned int status;
    };
    // The table has the same limits as for the text comment, but an accepted record leaves no
    // trace in the output. The last case takes the first 11 bytes of an otherwise valid record, so
    // its length alone is the reason for the refusal.
    const Case cases[] = {
        {"revision 146", sitest::transparentValue(bytes, 146), ERR_OK},
        {"head only", sitest::transparentValue(textRecord("", 0), 100), ERR_OK},
        {"revision 99", sitest::transparentValue(bytes, 99), ERR_BAD_DATA},
        {"revision 200", sitest::transparentValue(bytes, 200), ERR_BAD_DATA},
        {"11 bytes", sitest::transparentValue(bytes.data(), 11, 100), ERR_BAD_DATA},
    };
    // The count is read before the cycle starts and before the first insert, so that the first
    // accepted record can be seen to move it.
    const std::uint32_t inserted = part.GetDistrCountInserted();
    image().SetDistrState(Image::DISTR_STATE_DISTRIBUTING);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CResourceValue record = c.record;
        EXPECT_EQ(part.InsertDataBlock(record, kTextNoLock), c.status);
        // Only the first record is compared with the starting count. Once the count has moved, the
        // same comparison would say nothing about the records after it.
        if (&c == &cases[0]) {
            EXPECT_NE(part.GetDistrCountInserted(), inserted);  // counted in this cycle
        }
        // The status starts at 1, so the ERR_OK expected below has to come from the call. Here an
        // empty result goes with ERR_OK, whereas the tree road reports ERR_NOT_FOUND when it has
        // nothing to write.
        unsigned int status = 1;
        EXPECT_EQ(extracted(part, status).GetSize(), 0u);
        EXPECT_EQ(status, ERR_OK);
    }
    // Through the image: saving into the opened list takes the record out of it.
    VREX::CImageBuffer buffer(0);
    // One buffer serves as input and output: the record is recalled from it and the image is then
    // saved into it, so a record that was merely left in place would be found by the loop below.
    sitest::addRecord(buffer, {FFF_TAG_VISIBLE_PARAMS, 1, 146, bytes});
    ASSERT_EQ(container.RecallBuffer(buffer, Image::SYSIMG_TYPE_MAIN, false), ERR_OK);
    image().ExtractToBuffer(buffer, Image::EXTRACT_IR, kTextStore);
    for (const sitest::Record& r : sitest::recordsOf(buffer)) {
        EXPECT_NE(r.tag, static_cast<std::uint32_t>(FFF_TAG_VISIBLE_PARAMS));
    }
}

// Pop needs an earlier Push and answers ERR_WRONG_STATE without one. After a Push both parts pop
// with ERR_OK, even the visible parameters, which kept no record and therefore still write nothing
// afterwards.
TEST_F(StandaloneText, PushAndPopSaveAndRestoreTheKeptTextRecord) {
    CTextCommentData& text = *image().GetTextCommentData();
    CVisibleParamsData& params = *image().GetVisibleParamsData();
    const std::vector<unsigned char> textBytes = textRecord("text");
    const std::vector<unsigned char> paramBytes = textRecord("params");
    // The casts give both pointers the common base type, since a braced list in a range-for needs
    // elements of a single type.
    for (CSystemImagePart* part : {static_cast<CSystemImagePart*>(&text), static_cast<CSystemImagePart*>(&params)}) {
        EXPECT_EQ(part->Pop(), ERR_WRONG_STATE);
    }
    image().SetDistrState(Image::DISTR_STATE_DISTRIBUTING);  // a distribution cycle to push in
    CResourceValue t = sitest::transparentValue(textBytes, 101);
    CResourceValue p = sitest::transparentValue(paramBytes, 120);
    ASSERT_EQ(text.InsertDataBlock(t, kTextNoLock), ERR_OK);
    ASSERT_EQ(params.InsertDataBlock(p, kTextNoLock), ERR_OK);
    ASSERT_EQ(text.Push(), ERR_OK);
    ASSERT_EQ(params.Push(), ERR_OK);
    // Both parts are emptied between Push and Pop, so the bytes found at the end can only have
    // come from the pushed copy.
    text.SetInvalid();
    params.SetInvalid();
    ASSERT_EQ(text.Pop(), ERR_OK);
    ASSERT_EQ(params.Pop(), ERR_OK);
    unsigned int status = 0;
    EXPECT_EQ(sitest::bytesOf(extracted(text, status)), textBytes);
    EXPECT_EQ(extracted(params, status).GetSize(), 0u);  // nothing kept to restore
}

TEST_F(StandaloneText, PrintShowsTheHeadAndTheTextOrRefusesWithoutARecord) {
    CTextCommentData& part = *image().GetTextCommentData();
    // hook() and lines() are static and called on the class, so this object is not named again; it
    // stays in scope until the end of the test.
    sitest::PrintCapture print;
    EXPECT_EQ(part.PrintData(0, sitest::PrintCapture::hook()), ERR_BAD_DATA);  // nothing kept
    CResourceValue record = sitest::transparentValue(textRecord("1.label unicode \"x\""), 101);
    ASSERT_EQ(part.InsertDataBlock(record, kTextNoLock), ERR_OK);
    EXPECT_EQ(part.PrintData(1, sitest::PrintCapture::hook()), ERR_OK);
    const std::string& lines = sitest::PrintCapture::lines();
    EXPECT_NE(lines.find("\tTEXTCOMMENT_HEADER_T {\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("endianTest"), std::string::npos) << lines;
    // The record text has no line end of its own, but the printed line does: the text is indented
    // by two tabs and closed with a newline.
    EXPECT_NE(lines.find("\t\t1.label unicode \"x\"\n"), std::string::npos) << lines;
    // A refused record is reported on the print hook when printing is on.
    part.SetPrintOnInsert(true);
    sitest::LogCapture log;
    CResourceValue bad = sitest::transparentValue(textRecord("x"), 300);
    EXPECT_EQ(part.InsertDataBlock(bad, kTextNoLock), ERR_BAD_DATA);
}

// --- Tree road ------------------------------------------------------------------------------

// An image published in a server tree.
class TreeText : public ::testing::Test {
protected:
    // Tests that need something in the tree before init() cannot use this fixture, because the
    // image is already published when the body starts.
    void SetUp() override { ASSERT_EQ(published.init(), ERR_OK); }

    CSystemImage& image() { return published.image(); }
    CTextCommentData& text() { return *image().GetTextCommentData(); }
    CVisibleParamsData& params() { return *image().GetVisibleParamsData(); }
    // The pointer is borrowed; the container stays owned by the published image.
    CSystemImageContainer* container() { return published.container.get(); }

    bool exists(const std::string& path) { return published.exists(path); }
    unsigned int children(const std::string& path) { return published.children(path); }
    unsigned int write(const std::string& path, const CResourceValue& value) { return published.write(path, value); }
    // A node that cannot be read fails the test but still yields an empty string, and so does a
    // value without Unicode text. An expected L"" therefore means a readable node with no text; a
    // missing node is tested with exists().
    std::wstring readUnicode(const std::string& path) {
        unsigned int status = 0;
        const CResourceValue value = published.read(path, status);
        EXPECT_EQ(status, ERR_OK) << path;
        return value.GetUnicode() != nullptr ? value.GetUnicode() : L"";
    }
    // The 8-bit counterpart of readUnicode, with the same rule: a failed read is reported, and a
    // null text becomes an empty string.
    std::string readText(const std::string& path) {
        unsigned int status = 0;
        const CResourceValue value = published.read(path, status);
        EXPECT_EQ(status, ERR_OK) << path;
        return value.GetAscii() != nullptr ? value.GetAscii() : "";
    }

    sitest::PublishedImage published;
};

TEST_F(TreeText, ACommentRecordGoesThroughTheTreeAndComesBackAsItsDump) {
    ASSERT_TRUE(text().HasTree());
    // These nodes have to be there right after init(), before any record has been inserted.
    for (const char* node : {"curr", "currPushed", "description", "all.labels"}) {
        EXPECT_TRUE(exists(kImage + "textComments." + node)) << node;
    }
    // The indices 2 and 5 leave a gap on purpose, so that counting entries and taking the highest
    // index give different results.
    const std::string entries =
        "2 index\r\n2.label unicode \"Site\"\r\n2.value unicode \"Roof\"\r\n"
        "5 index\r\n5.label unicode \"Note\"\r\n5.value unicode \"cracked tile\"\r\n";
    CResourceValue record = sitest::transparentValue(textRecord(entries, 2), 150);
    ASSERT_EQ(text().InsertDataBlock(record, kTextNoLock), ERR_OK);
    EXPECT_EQ(children(kImage + "textComments.curr"), 2u);
    EXPECT_EQ(readUnicode(kImage + "textComments.curr.5.value"), L"cracked tile");
    // The loaded entries must also appear under the registry path, not only below the image.
    EXPECT_EQ(children("registry.image.sysimg.textComments.curr"), 2u);
    EXPECT_EQ(text().GetDataBlockBasePtr(), nullptr);  // the tree holds the content

    unsigned int status = 0;
    const CResourceValue out = extracted(text(), status);
    ASSERT_EQ(status, ERR_OK);
    EXPECT_EQ(out.GetRevision(), 101u);
    const std::vector<unsigned char> bytes = sitest::bytesOf(out);
    ASSERT_GE(bytes.size(), 12u);
    EXPECT_EQ(bytes.size() % 4, 0u);
    // The head is read as little-endian 16-bit fields, low byte first: bytes 02 00 at offset 4
    // give 2. The text starts after 12 bytes, and the whole record is a multiple of four bytes
    // long.
    const std::uint16_t head[4] = {bytes[0] | bytes[1] << 8, bytes[2] | bytes[3] << 8, bytes[4] | bytes[5] << 8,
                                   bytes[6] | bytes[7] << 8};
    EXPECT_EQ(head[0], 53);
    EXPECT_EQ(head[1], 1);
    // This is the number of entries, not the highest index: entries 2 and 5 give 2.
    EXPECT_EQ(head[2], 2);
    EXPECT_EQ(head[3], 100);
    const std::string dump(bytes.begin() + 12, bytes.end());
    EXPECT_NE(dump.find("cracked tile"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("# CRC"), std::string::npos) << dump;

    // The dump goes back in: record -> tree -> record gives the same entries.
    text().SetInvalid();
    // Invalidating empties the node, so the labels read after the second insert must come from the
    // dumped record and not from the first one.
    EXPECT_EQ(children(kImage + "textComments.curr"), 0u);
    EXPECT_EQ(extracted(text(), status).GetSize(), 0u);
    EXPECT_EQ(status, ERR_NOT_FOUND);
    CResourceValue again = sitest::transparentValue(bytes, 101);
    ASSERT_EQ(text().InsertDataBlock(again, kTextNoLock), ERR_OK);
    EXPECT_EQ(readUnicode(kImage + "textComments.curr.2.label"), L"Site");
    const std::vector<unsigned char> second = sitest::bytesOf(extracted(text(), status));

    // Only the dump's time line may differ.
    const auto body = [](const std::vector<unsigned char>& b) {
        const std::string s(b.begin() + 12, b.end());
        // Everything before the first entry is cut off, and the time line with it. If ".2 index"
        // is not found, find() returns npos, and min() turns that into the string's length, so
        // substr() gives an empty string instead of throwing.
        return s.substr(std::min(s.find(".2 index"), s.size()));
    };
    EXPECT_EQ(body(second), body(bytes));
}

// A bad name costs only that name, not the record: all three entries are created, and the two with
// refused names keep an empty param. This differs from a text with bad syntax, which is refused as
// a whole.
TEST_F(TreeText, AVisibleParameterRecordGoesThroughTheTreeAndNamesOnlyImageValues) {
    ASSERT_TRUE(params().HasTree());
    const std::string entries =
        "1 index\r\n1.param text \"gps.gpsData.altitude\"\r\n"
        "2 index\r\n2.param text \"gps\"\r\n"                       // a folder: refused
        "3 index\r\n3.param text \"..registry.x\"\r\n";             // leaves the image: refused
    const std::vector<unsigned char> bytes = textRecord(entries, 3);
    CResourceValue record = sitest::transparentValue(bytes, 100);
    ASSERT_EQ(params().InsertDataBlock(record, kTextNoLock), ERR_OK);
    EXPECT_EQ(children(kImage + "visibleParams.list"), 3u);
    EXPECT_EQ(readText(kImage + "visibleParams.list.1.param"), "gps.gpsData.altitude");
    EXPECT_EQ(readText(kImage + "visibleParams.list.2.param"), "");
    EXPECT_EQ(readText(kImage + "visibleParams.list.3.param"), "");
    // The record written is the dump of the list: the refused names do not come back.
    unsigned int status = 1;
    const CResourceValue loaded = extracted(params(), status);
    ASSERT_EQ(status, ERR_OK);
    EXPECT_EQ(loaded.GetRevision(), 100u);
    const std::vector<unsigned char> dumped = sitest::bytesOf(loaded);
    ASSERT_GE(dumped.size(), 12u);
    // Byte 4 is the low byte of the third 16-bit head field. Entries whose names were refused
    // still count, hence 3 and not 1.
    EXPECT_EQ(dumped[4], 3);  // entries
    const std::string loadedDump(dumped.begin() + 12, dumped.end());
    EXPECT_NE(loadedDump.find("gps.gpsData.altitude"), std::string::npos) << loadedDump;
    EXPECT_EQ(loadedDump.find("registry"), std::string::npos) << loadedDump;
    // The quotes are part of the search, because the accepted name gps.gpsData.altitude contains
    // gps as well.
    EXPECT_EQ(loadedDump.find("\"gps\""), std::string::npos) << loadedDump;
    // A write through the tree shows in the dump.
    struct Write {
        const char* text;
        unsigned int status;
    };
    // The valid name comes first and the refused ones follow, so the read after the loop also
    // shows that a refused write leaves the earlier value in place. The refused names are empty,
    // start with a dot, contain an empty part, name no node, or name a folder instead of a value.
    for (const Write& w : {Write{"basicImgData.objectParams.emissivity", ERR_OK}, Write{"", ERR_BAD_DATA},
                           Write{".gps.gpsData.altitude", ERR_BAD_DATA}, Write{"gps..gpsData", ERR_BAD_DATA},
                           Write{"nothing.here", ERR_BAD_DATA}, Write{"gps.gpsData", ERR_BAD_DATA}}) {
        SCOPED_TRACE(w.text);
        EXPECT_EQ(write(kImage + "visibleParams.list.2.param", CResourceValue(w.text)), w.status);
    }
    EXPECT_EQ(readText(kImage + "visibleParams.list.2.param"), "basicImgData.objectParams.emissivity");
    const CResourceValue out = extracted(params(), status);
    ASSERT_EQ(status, ERR_OK);
    EXPECT_EQ(out.GetRevision(), 100u);
    const std::vector<unsigned char> own = sitest::bytesOf(out);
    ASSERT_GE(own.size(), 12u);
    EXPECT_EQ(own[4], 3);  // entries
    const std::string dump(own.begin() + 12, own.end());
    EXPECT_NE(dump.find("basicImgData.objectParams.emissivity"), std::string::npos) << dump;

    // An empty list writes nothing; a head-only record empties the list.
    CResourceValue empty = sitest::transparentValue(textRecord("", 0), 100);
    // The insert succeeds although the record has no entries, and the three existing ones are gone
    // afterwards: a record replaces the list and does not add to it.
    ASSERT_EQ(params().InsertDataBlock(empty, kTextNoLock), ERR_OK);
    EXPECT_EQ(children(kImage + "visibleParams.list"), 0u);
    params().SetInvalid();
    extracted(params(), status);
    EXPECT_EQ(status, ERR_NOT_FOUND);
}

// After Unload the part has no tree any more, but it stays initialized and keeps its part node.
TEST_F(TreeText, UnloadOfTheVisibleParametersClosesOnlyTheListNodes) {
    ASSERT_TRUE(params().HasTree());
    EXPECT_EQ(params().Unload(), ERR_OK);
    EXPECT_FALSE(params().HasTree());
    EXPECT_TRUE(params().IsInitialized());
    EXPECT_NE(params().GetPartNode(), nullptr);
}

TEST_F(TreeText, HostileTextsAreRefusedWholeAndChangeNothingOutsideTheirNode) {
    const std::string good = "1 index\r\n1.label unicode \"kept\"\r\n";
    CResourceValue first = sitest::transparentValue(textRecord(good), 101);
    ASSERT_EQ(text().InsertDataBlock(first, kTextNoLock), ERR_OK);
    // One entry without a name is enough: the list must still have exactly one child after each
    // refused text.
    CResourceValue firstParams = sitest::transparentValue(textRecord("1 index\r\n"), 100);
    ASSERT_EQ(params().InsertDataBlock(firstParams, kTextNoLock), ERR_OK);
    // The texts hold chainload lines, plain and indented, a name that begins with two dots, one
    // with an empty part in the middle, and one that ends in a dot. Several begin with a valid "1
    // index" line, so the refusal has to cover the lines before the bad one too.
    const char* hostile[] = {
        "1 index\r\nevil chainload \"../../etc/passwd.rsc\"\r\n",
        "  x chainload other.rsc\r\n",
        "1 index\r\n..image.sysimg.basicImgData entry\r\n",
        "1 index\r\n1..label unicode \"x\"\r\n",
        "1.\r\n",
    };
    for (const char* body : hostile) {
        SCOPED_TRACE(body);
        // Each text goes to both parts, since both must refuse it with the same status.
        for (CSystemImagePart* part :
             {static_cast<CSystemImagePart*>(&text()), static_cast<CSystemImagePart*>(&params())}) {
            CResourceValue record = sitest::transparentValue(textRecord(body), 101);
            EXPECT_EQ(part->InsertDataBlock(record, kTextNoLock), ERR_BAD_DATA);
        }
        EXPECT_EQ(readUnicode(kImage + "textComments.curr.1.label"), L"kept");
        EXPECT_EQ(children(kImage + "visibleParams.list"), 1u);
        // The name is looked for in the registry's comment list and at the top of the tree, so an
        // entry created in either place is noticed.
        EXPECT_FALSE(exists("registry.image.sysimg.textComments.curr.evil"));
        EXPECT_FALSE(exists("evil"));
    }
    // Through the image, a refused record is written back as it came.
    VREX::CImageBuffer buffer(0);
    const sitest::Record refused{FFF_TAG_TEXT_COMMENT, 1, 101, textRecord(hostile[0])};
    sitest::addRecord(buffer, refused);
    ASSERT_EQ(container()->RecallBuffer(buffer, Image::SYSIMG_TYPE_MAIN, true), ERR_OK);
    // Saving goes into a second, empty buffer, so the record found there was written by the image
    // and is not left over from the input. It must appear exactly once, with nothing changed.
    VREX::CImageBuffer saved(0);
    image().ExtractToBuffer(saved, Image::EXTRACT_IR, kTextStore);
    const std::vector<sitest::Record> written = sitest::recordsOf(saved);
    EXPECT_EQ(std::count(written.begin(), written.end(), refused), 1);
}

// This test builds its own PublishedImage instead of using the fixture, because the registry
// entries have to be in the tree before init() publishes the image.
TEST(TreeTextRegistry, ANewListStartsFromTheRegistryAndEntryFoldersTakeNoSubscribers) {
    sitest::PublishedImage published;
    // The registry of an earlier run holds two entries.
    const char text[] =
        "registry entry\r\nregistry.image entry\r\nregistry.image.sysimg entry\r\n"
        "registry.image.sysimg.visibleParams entry\r\nregistry.image.sysimg.visibleParams.list entry\r\n"
        "registry.image.sysimg.visibleParams.list.1 index\r\n"
        "registry.image.sysimg.visibleParams.list.1.param text \"gps.gpsData.altitude\"\r\n"
        "registry.image.sysimg.visibleParams.list.2 index\r\n";
    VREX::CResource* root = published.tree.OpenRoot();
    // The size leaves out the terminating zero of the array, so that only the text itself is
    // loaded.
    ASSERT_EQ(published.tree.ReloadMemory(root, text, sizeof text - 1, 0, VREX::CResourceTree::HASH_TYPE_NONE, nullptr,
                                          VREX::CResourceTree::INFO_TYPE_SILENT, nullptr),
              ERR_OK);
    root->Close();
    ASSERT_EQ(published.init(), ERR_OK);
    // No record has been inserted yet, so both entries must have come from the registry.
    EXPECT_EQ(published.children(kImage + "visibleParams.list"), 2u);
    unsigned int status = 0;
    // The text belongs to a temporary value, which lives until this comparison is done. Keeping
    // the pointer for a later statement would leave it dangling.
    EXPECT_STREQ(published.read(kImage + "visibleParams.list.1.param", status).GetAscii(), "gps.gpsData.altitude");
    VREX::CResource* curr = published.open(kImage + "textComments.curr");
    ASSERT_NE(curr, nullptr);
    // The comparison does not end the test when it fails, so the node opened above is closed
    // either way.
    EXPECT_EQ(curr->AddSubscr(CResource::QUEUE_FOREVER, 1, 0, 1, 0, CResource::NOREPLY, 0, 0, nullptr),
              ERR_RES_WRONG_TYPE);
    curr->Close();
}

// Push copies the entries to currPushed, SetInvalid clears both the entries and the description,
// and Pop brings both back. The description is written by hand after the insert because the record
// itself does not carry it.
TEST_F(TreeText, PushAndPopCopyTheEntriesAndTheDescription) {
    image().SetDistrState(Image::DISTR_STATE_DISTRIBUTING);  // a distribution cycle to push in
    CResourceValue record = sitest::transparentValue(textRecord("1 index\r\n1.label unicode \"one\"\r\n"), 101);
    ASSERT_EQ(text().InsertDataBlock(record, kTextNoLock), ERR_OK);
    ASSERT_EQ(write(kImage + "textComments.description", CResourceValue(L"before")), ERR_OK);
    ASSERT_EQ(text().Push(), ERR_OK);
    EXPECT_EQ(readUnicode(kImage + "textComments.currPushed.1.label"), L"one");
    text().SetInvalid();
    EXPECT_EQ(readUnicode(kImage + "textComments.description"), L"");
    EXPECT_EQ(children(kImage + "textComments.curr"), 0u);
    ASSERT_EQ(text().Pop(), ERR_OK);
    EXPECT_EQ(readUnicode(kImage + "textComments.curr.1.label"), L"one");
    EXPECT_EQ(readUnicode(kImage + "textComments.description"), L"before");

    CResourceValue list = sitest::transparentValue(textRecord("4 index\r\n"), 100);
    ASSERT_EQ(params().InsertDataBlock(list, kTextNoLock), ERR_OK);
    ASSERT_EQ(params().Push(), ERR_OK);
    params().SetInvalid();
    ASSERT_EQ(params().Pop(), ERR_OK);
    // The record gave only "4 index", yet the entry has a param node after Pop: the entry comes
    // back under its own index, complete with its value node.
    EXPECT_TRUE(exists(kImage + "visibleParams.list.4.param"));
}

TEST_F(TreeText, TheDescriptionTravelsThroughTheExifUserComment) {
    // The block starts as all zeros, and that is what ends both texts: memcpy copies the UTF-16
    // units (two bytes each) without a terminator, and strncpy stops one byte before the end of
    // its field.
    const auto exifWith = [](const std::u16string& comment, const char* narrow) {
        std::vector<unsigned char> bytes(kExifDataSize, 0);
        auto* exif = reinterpret_cast<_exif_data_t*>(bytes.data());
        std::memcpy(exif->comment, comment.data(), comment.size() * 2);
        std::strncpy(exif->imageDescription, narrow, sizeof exif->imageDescription - 1);
        return bytes;
    };
    struct Case {
        const char* name;
        std::u16string comment;
        const char* narrow;
        std::wstring description;
    };
    // The order of the cases matters, since they share one description. The wide comment is taken
    // as it is, the 8-bit text is used when there is no wide one, with byte e9 becoming U+00E9,
    // and the last case expects what the second one left behind.
    const Case cases[] = {
        {"wide", u"Dach \u00fcber \u2603", "", L"Dach \u00fcber \u2603"},
        {"narrow only", u"", "Wall \xe9", L"Wall \u00e9"},
        {"both empty", u"", "", L"Wall \u00e9"},  // nothing replaces the description
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CResourceValue exif = sitest::transparentValue(exifWith(c.comment, c.narrow), 0);
        EXPECT_EQ(text().InsertEXIF(exif), ERR_OK);
        EXPECT_EQ(readUnicode(kImage + "textComments.description"), c.description);
    }
    // With a tree, a block of any other size is refused: 100 bytes are not kExifDataSize.
    CResourceValue wrongSize = sitest::transparentValue(std::vector<unsigned char>(100, 0), 0);
    EXPECT_EQ(text().InsertEXIF(wrongSize), ERR_BAD_DATA);

    // Out: UTF-16, and the units below 256 as the 8-bit comment.
    ASSERT_EQ(write(kImage + "textComments.description", CResourceValue(L"Dach \u00fcber \u2603")), ERR_OK);
    _exif_data_t exif{};
    ASSERT_EQ(text().GenerateEXIF(exif, Image::EXTRACT_IR, kTextStore), ERR_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(exif.comment)), u"Dach \u00fcber \u2603");
    // The snowman, U+2603, is above 255 and is left out, so the 8-bit text ends with the space
    // before it. The literal is split after \xfc because the following b and e are hex digits and
    // would otherwise be read as part of the escape.
    EXPECT_STREQ(exif.imageDescription, "Dach \xfc" "ber ");
    // A long description is cut to 511 units.
    ASSERT_EQ(write(kImage + "textComments.description", CResourceValue(std::wstring(600, L'x').c_str())),
              ERR_OK);
    ASSERT_EQ(text().GenerateEXIF(exif, Image::EXTRACT_IR, kTextStore), ERR_OK);
    // Of the 600 units, 511 remain, and the string built from the field stops at the zero unit
    // after them. The 8-bit text has the same limit.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(exif.comment)).size(), 511u);
    EXPECT_EQ(std::strlen(exif.imageDescription), 511u);
}

TEST(StandaloneTextExif, WithoutATreeTheExifCommentIsLeftAlone) {
    CSystemImageContainer container(nullptr);
    ASSERT_EQ(container.InitStandalone(), ERR_OK);
    CTextCommentData& part = *container.GetCurrentSysimg().GetTextCommentData();
    _exif_data_t exif{};
    // The marker shows whether the field was touched: GenerateEXIF reports ERR_OK but must not
    // clear or overwrite it.
    exif.comment[0] = 'q';
    EXPECT_EQ(part.GenerateEXIF(exif, Image::EXTRACT_IR, kTextStore), ERR_OK);
    EXPECT_EQ(exif.comment[0], 'q');
    // The size is not judged without a tree: 5 bytes give ERR_OK here, while the tree road answers
    // a wrong size with ERR_BAD_DATA.
    CResourceValue wrongSize = sitest::transparentValue(std::vector<unsigned char>(5, 0), 0);
    EXPECT_EQ(part.InsertEXIF(wrongSize), ERR_OK);
}

}  // namespace
