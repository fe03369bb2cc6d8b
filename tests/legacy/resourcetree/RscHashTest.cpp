// The hash line that ends a ".rsc" dump: written for every hash id, checked on reload, and a
// changed file refused.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/CHashFunc.h"
#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "tests/legacy/resourcetree/RscTestSupport.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using namespace rsc_test;
using servertree_test::AsUser;
using servertree_test::TestTree;

// Dumps are written to a scratch directory, read back as raw bytes and checked in two ways: the
// hash in the last line is computed again here, and the file is passed to VerifyHash and Reload.
// Reading and writing are binary, because the hash covers the exact bytes, line ends included.
// Reloads go into a fresh TestTree, so a node found there can only have come from the file. The
// last test checks the hash of a dump into memory, which covers one byte more than that of a file.
std::string ReadHashedFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

unsigned int DumpToFile(TestTree& t, const std::string& file, const char* hashId) {
    return t.tree.Dump(t.root(), file.c_str(), nullptr, CResourceTree::PATH_TYPE_BASE, hashId, "hash test",
                       CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                       CResourceTree::GID_FILTER_NONE, 0);
}

// The node is held by Opened for as long as the reload runs.
unsigned int ReloadFile(CServerResourceTree& tree, CResource* node, const std::string& file,
                        CResourceTree::HASH_TYPE_T hashType) {
    servertree_test::Opened opened(node);
    return tree.Reload(node, file.c_str(), hashType, nullptr, CResourceTree::INFO_TYPE_SILENT, nullptr);
}

// The check reads the file through the caller's buffer, a chunk at a time.
static_assert(std::is_same_v<decltype(&CServerResourceTree::VerifyHash),
                             unsigned int (*)(const wchar_t*, CResourceTree::HASH_TYPE_T, char*, unsigned int,
                                              CResourceTree::INFO_TYPE_T)>);

unsigned int Verify(const std::string& file, CResourceTree::HASH_TYPE_T hashType) {
    // The name is widened byte by byte, which is right only for ASCII paths.
    const std::wstring wide(file.begin(), file.end());
    // The buffer holds 8065 bytes, twice the chunk size of 4032 passed below plus one. A change to
    // one number has to be carried over to the other.
    std::vector<char> buffer(8065);
    return CServerResourceTree::VerifyHash(wide.c_str(), hashType, buffer.data(), 4032,
                                           CResourceTree::INFO_TYPE_SILENT);
}

// The tree is the same for each test: the entry .cam with a number and a text. The identity is
// declared before the tree, so it is in place when the constructor adds the nodes.
class RscHash : public ::testing::Test {
protected:
    RscHash() : as_(0, 0) {
        CServerResource* cam = t.Entry(t.root(), "cam");
        t.Value(cam, "width", CResourceValue(320));
        t.Value(cam, "title", CResourceValue("front door"));
    }
    AsUser as_;
    TestTree t;
    quarn::testing::ScratchDirectory dir;
};

TEST_F(RscHash, EveryHashIdWritesALineThatItsOwnCheckAccepts) {
    struct Case {
        const char* hashId;
        const char* lineId;  // the id in the hash line
        bool keyed;
    };
    // A null id and an unknown one fall back to CRC32, and the hash line then names CRC32, not the
    // id that was asked for. The cases marked as keyed are the ones that a check for a secret hash
    // accepts.
    const Case cases[] = {{nullptr, "CRC32", false}, {"CRC32", "CRC32", false}, {"unknown", "CRC32", false},
                          {"CRC00", "CRC00", false},  {"CRC01", "CRC01", true},  {"CRC02", "CRC02", true},
                          {"CRC03", "CRC03", true},  {"CRC04", "CRC04", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hashId != nullptr ? c.hashId : "null");
        const std::string file = dir / "tree.rsc";
        ASSERT_EQ(DumpToFile(t, file, c.hashId), ERR_OK);
        const std::string text = ReadHashedFile(file);
        const std::vector<std::string> lines = Lines(text);
        ASSERT_FALSE(lines.empty());
        std::smatch match;
        const std::string& last = lines.back();
        // The hash is written as exactly eight lower-case hex digits, with leading zeros kept.
        ASSERT_TRUE(std::regex_match(last, match, std::regex(std::string("# ") + c.lineId + " ([0-9a-f]{8})")))
            << last;
        // The hash covers what stands before its own line. That line's text is taken off the end
        // together with the two bytes of its line end.
        const std::size_t covered = text.size() - last.size() - 2;
        const auto stored = static_cast<unsigned int>(std::stoul(match[1].str(), nullptr, 16));
        std::unique_ptr<VREX::CHashFunc> hash(VREX::CHashFunc::StrToNew(c.lineId));
        EXPECT_EQ(hash->Calc(text.data(), covered), stored);
        if (std::string(c.lineId) == "CRC32") {
            // CRC-32 of every byte before the line, as zlib computes it.
            EXPECT_EQ(crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(covered)), stored);
        }

        EXPECT_EQ(Verify(file, CResourceTree::HASH_TYPE_ANY), ERR_OK);
        // An unkeyed hash can be computed by anyone who changes the file, so a check that asks for
        // a secret one refuses it even when the hash is right.
        EXPECT_EQ(Verify(file, CResourceTree::HASH_TYPE_SECRET), c.keyed ? ERR_OK : ERR_UNSUPPORTED);
        const bool is03 = std::string(c.lineId) == "CRC03";
        const bool is04 = std::string(c.lineId) == "CRC04";
        // The status tells two refusals apart: a file with an unkeyed hash is unsupported, while
        // one with a different keyed hash is bad data. A CRC01 file checked for CRC03 therefore
        // gives ERR_BAD_DATA.
        EXPECT_EQ(Verify(file, CResourceTree::HASH_TYPE_CRC03),
                  !c.keyed ? ERR_UNSUPPORTED : is03 ? ERR_OK : ERR_BAD_DATA);
        EXPECT_EQ(Verify(file, CResourceTree::HASH_TYPE_CRC04),
                  !c.keyed ? ERR_UNSUPPORTED : is04 ? ERR_OK : ERR_BAD_DATA);

        TestTree copy;
        ASSERT_EQ(ReloadFile(copy.tree, copy.root(), file, CResourceTree::HASH_TYPE_ANY), ERR_OK);
        EXPECT_TRUE(Exists(copy.tree, ".cam.width"));
    }
}

TEST_F(RscHash, NoneWritesNoHashLineAndACheckThenFails) {
    const std::string file = dir / "plain.rsc";
    ASSERT_EQ(DumpToFile(t, file, "NONE"), ERR_OK);
    const std::vector<std::string> lines = Lines(ReadHashedFile(file));
    ASSERT_FALSE(lines.empty());
    // The title is written before the width, so the width ends the file when no hash line follows.
    EXPECT_EQ(lines.back(), ".cam.width int32 320");
    EXPECT_EQ(Verify(file, CResourceTree::HASH_TYPE_NONE), ERR_OK);
    // A missing hash line counts as bad data when any hash will do. When a secret one is asked
    // for, the answer is the same as for an unkeyed hash.
    EXPECT_EQ(Verify(file, CResourceTree::HASH_TYPE_ANY), ERR_BAD_DATA);
    EXPECT_EQ(Verify(file, CResourceTree::HASH_TYPE_SECRET), ERR_UNSUPPORTED);
    // A check with nothing to read through is refused.
    const std::wstring wide(file.begin(), file.end());
    char buffer[16];
    // A null buffer and a size of zero are each refused with the other argument valid, so one
    // check cannot stand in for the other.
    EXPECT_EQ(CServerResourceTree::VerifyHash(wide.c_str(), CResourceTree::HASH_TYPE_ANY, nullptr, 4032,
                                              CResourceTree::INFO_TYPE_SILENT),
              ERR_BAD_PARAMETER);
    EXPECT_EQ(CServerResourceTree::VerifyHash(wide.c_str(), CResourceTree::HASH_TYPE_ANY, buffer, 0,
                                              CResourceTree::INFO_TYPE_SILENT),
              ERR_BAD_PARAMETER);
    // Without a check the file loads.
    TestTree copy;
    EXPECT_EQ(ReloadFile(copy.tree, copy.root(), file, CResourceTree::HASH_TYPE_NONE), ERR_OK);
    EXPECT_TRUE(Exists(copy.tree, ".cam.title"));
}

TEST_F(RscHash, AChangedFileIsRefusedAndBuildsNothing) {
    const std::string file = dir / "tree.rsc";
    ASSERT_EQ(DumpToFile(t, file, "CRC32"), ERR_OK);
    const std::string good = ReadHashedFile(file);
    // The search runs from the end, so it finds the hash line even if the text above it held the
    // same words.
    const std::size_t hashAt = good.rfind("# CRC32 ");
    ASSERT_NE(hashAt, std::string::npos);
    std::string changedByte = good;
    // Overwriting one digit keeps the length, so 320 becomes 920 and only the content differs. If
    // the time in the head held the same digits, that byte would change instead, and the hash
    // covers it as well.
    changedByte[changedByte.find("320")] = '9';
    std::string changedHash = good;
    // The eight characters of "# CRC32 " are skipped to reach the first digit, which is replaced
    // by one that is sure to differ.
    changedHash[hashAt + 8] = changedHash[hashAt + 8] == '0' ? '1' : '0';
    struct Case {
        const char* what;
        std::string text;
        unsigned int status;
    };
    // The hash line has to be the last line that is not blank. Text after it is refused although
    // the hash itself still matches, as the added lines would not be covered. An unknown id has a
    // status of its own, ERR_OUT_OF_MEMORY.
    const Case cases[] = {
        {"a changed value", changedByte, ERR_BAD_DATA},
        {"a changed hash", changedHash, ERR_BAD_DATA},
        {"a line added after the hash line", good + ".cam.evil int32 1\r\n", ERR_BAD_DATA},
        {"a line added after the hash line without line end", good + ".cam.evil int32 1", ERR_BAD_DATA},
        {"the hash line removed", good.substr(0, hashAt), ERR_BAD_DATA},
        {"an unknown hash id", good.substr(0, hashAt) + "# CRC99 00000000\r\n", ERR_OUT_OF_MEMORY},
        {"an empty file", "", ERR_BAD_DATA},
        {"blank lines after the hash line", good + "\r\n\r\n", ERR_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string changed = dir / "changed.rsc";
        WriteFile(changed, c.text);
        EXPECT_EQ(Verify(changed, CResourceTree::HASH_TYPE_ANY), c.status);
        TestTree copy;
        EXPECT_EQ(ReloadFile(copy.tree, copy.root(), changed, CResourceTree::HASH_TYPE_ANY), c.status);
        // The reload checks the whole file before it builds nodes, so a refused file leaves not
        // even the entry that precedes the changed part.
        EXPECT_EQ(Exists(copy.tree, ".cam"), c.status == ERR_OK);
        EXPECT_FALSE(Exists(copy.tree, ".cam.evil"));
    }
}

TEST_F(RscHash, AMissingFileCannotBeVerifiedOrLoaded) {
    const std::string missing = dir / "missing.rsc";
    EXPECT_EQ(Verify(missing, CResourceTree::HASH_TYPE_ANY), VREX::ERR_RES_CANT_OPEN_FILE);
    // With no hash check asked for, the missing file is still reported, and with the same status.
    EXPECT_EQ(ReloadFile(t.tree, t.root(), missing, CResourceTree::HASH_TYPE_NONE), VREX::ERR_RES_CANT_OPEN_FILE);
}

TEST_F(RscHash, TheMemoryHashCoversTheTextAndItsFinalZero) {
    std::vector<char> out;
    {
        servertree_test::Opened opened(t.root());
        ASSERT_EQ(t.tree.DumpMemory(t.root(), out, nullptr, CResourceTree::PATH_TYPE_BASE, nullptr, nullptr,
                                    CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                                    CResourceTree::GID_FILTER_NONE, 0),
                  ERR_OK);
    }
    // The last byte of the vector is the final zero, which is not part of the text.
    const std::string text(out.data(), out.size() - 1);
    const std::size_t hashAt = text.rfind("# CRC32 ");
    ASSERT_NE(hashAt, std::string::npos);
    std::string covered = text.substr(0, hashAt);
    // In the vector the zero stands after the hash line, but the hash takes it as if it followed
    // the covered text directly. Without this byte the computed value would not match.
    covered += '\0';
    const auto stored = static_cast<unsigned int>(std::stoul(text.substr(hashAt + 8, 8), nullptr, 16));
    EXPECT_EQ(crc32(0L, reinterpret_cast<const Bytef*>(covered.data()), static_cast<uInt>(covered.size())), stored);
}

}  // namespace
