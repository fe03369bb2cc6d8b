// Records whose content is a resource-tree text dump (text comments, visible parameters): the
// 12-byte head, the dump with its closing NUL byte, then zero bytes up to a multiple of 4. A
// reader takes every byte after the head; a zero byte ends only the text of its own line, so
// records written without the NUL (as files made by earlier versions hold them) read the same.

#include "legacy/systemimage/detail/TextDumpRecord.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "legacy/systemimage/CTextCommentData.h"
#include "tests/legacy/systemimage/PublishedImage.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A record as the file holds it: head (53, format 1, one entry, 100), text, zero bytes up to a
// multiple of 4.
Bytes recordOf(const std::string& text) {
    const std::uint16_t head[4] = {53, 1, 1, 100};
    Bytes bytes(12, 0);
    std::memcpy(bytes.data(), head, sizeof head);
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    return bytes;
}

TEST(TextDumpRecord, TheRecordKeepsTheDumpsNulByteAndBothFormsReadBack) {
    sitest::PublishedImage published;
    ASSERT_EQ(published.init(), ERR_OK);
    CTextCommentData& part = *published.image().GetTextCommentData();
    const std::string curr = sitest::kPublishedImage + "textComments.curr";
    std::set<std::size_t> lengths;  // of the dumps, modulo 4
    for (int extra = 0; extra < 4; ++extra) {
        const std::string label = "Site" + std::string(static_cast<std::size_t>(extra), 'x');
        SCOPED_TRACE(label);
        VREX::CResourceValue given = sitest::transparentValue(
            recordOf("1 index\r\n1.label unicode \"" + label + "\"\r\n1.value unicode \"Roof\"\r\n"), 101);
        ASSERT_EQ(part.InsertDataBlock(given, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);

        VREX::CResource* node = published.open(curr);
        ASSERT_NE(node, nullptr);
        std::vector<char> dump;
        ASSERT_EQ(published.tree.DumpMemory(node, dump, nullptr, VREX::CResourceTree::PATH_TYPE_NODE, "NONE", nullptr,
                                            VREX::CResourceTree::PERSISTENCE_ALL, VREX::CResourceTree::DEFAULT_WRITE,
                                            nullptr, VREX::CResourceTree::GID_FILTER_NONE, 0),
                  ERR_OK);
        sysimg::detail::TextRecordHead head;
        std::vector<std::uint8_t> record;
        ASSERT_EQ(sysimg::detail::BuildDumpRecord(published.tree, node, head, record), ERR_OK);
        node->Close();
        ASSERT_FALSE(dump.empty());
        ASSERT_EQ(dump.back(), '\0');
        lengths.insert(dump.size() % 4);

        // Head, the dump with its NUL, padding.
        EXPECT_EQ(record.size(), (12 + dump.size() + 3) / 4 * 4);
        ASSERT_GE(record.size(), 12 + dump.size());
        EXPECT_EQ(record[12 + dump.size() - 1], 0);
        EXPECT_EQ(sysimg::detail::RecordTextLength(record.data(), record.size()), record.size() - 12);
        for (std::size_t i = 12 + dump.size(); i < record.size(); ++i) {
            EXPECT_EQ(record[i], 0) << i;
        }

        // The record and its older form, cut after the text, give the same entries.
        Bytes older(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(12 + dump.size() - 1));
        older.resize((older.size() + 3) / 4 * 4, 0);
        for (const Bytes& form : {Bytes(record.begin(), record.end()), older}) {
            SCOPED_TRACE(form.size());
            VREX::CResourceValue value = sitest::transparentValue(form, 101);
            ASSERT_EQ(part.InsertDataBlock(value, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
            unsigned int status = 0;
            const VREX::CResourceValue read = published.read(curr + ".1.label", status);
            ASSERT_EQ(status, ERR_OK);
            ASSERT_NE(read.GetUnicode(), nullptr);
            EXPECT_EQ(std::wstring(read.GetUnicode()), std::wstring(label.begin(), label.end()));
        }
    }
    EXPECT_EQ(lengths.size(), 4u);  // every residue, so one dump ends exactly on a multiple of 4
}

// A zero byte ends only its own line: the lines after it are read too, and checked like the
// others before anything is loaded.
TEST(TextDumpRecord, LinesAfterAZeroByteAreReadAndChecked) {
    sitest::PublishedImage published;
    ASSERT_EQ(published.init(), ERR_OK);
    CTextCommentData& part = *published.image().GetTextCommentData();
    const std::string curr = sitest::kPublishedImage + "textComments.curr";
    const std::string first = "1 index\r\n1.label unicode \"Site\"\r\n";
    VREX::CResourceValue given =
        sitest::transparentValue(recordOf(first + std::string("\0\n", 2) + "1.value unicode \"Roof\"\r\n"), 101);
    ASSERT_EQ(part.InsertDataBlock(given, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_OK);
    unsigned int status = 0;
    const VREX::CResourceValue read = published.read(curr + ".1.value", status);
    ASSERT_EQ(status, ERR_OK);
    ASSERT_NE(read.GetUnicode(), nullptr);
    EXPECT_EQ(std::wstring(read.GetUnicode()), L"Roof");

    VREX::CResourceValue escaping =
        sitest::transparentValue(recordOf(first + std::string("\0\n", 2) + "1..x unicode \"a\"\r\n"), 101);
    EXPECT_EQ(part.InsertDataBlock(escaping, CSystemImagePart::LOCK_NOTIFY_NONE), ERR_BAD_DATA);
}

}  // namespace
