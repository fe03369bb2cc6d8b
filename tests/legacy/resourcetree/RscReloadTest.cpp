// Reloading ".rsc" text into a server tree: building and replacing nodes, deletions and their
// markers, failures, chained files, and the replay of journals.
#include <cstdio>
#include <fstream>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "tests/legacy/resourcetree/RscTestSupport.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/SysLogCapture.h"

namespace {

using namespace rsc_test;
using servertree_test::AsUser;
using servertree_test::LogCapture;
using servertree_test::Opened;
using servertree_test::TestTree;

constexpr char kFnReloadImplText[] =
    "ULONG VREX::CServerResourceTree::ReloadImpl(VREX::CResource *, const std::function<char *(char *, int)> &, "
    "const WCHAR *, FILE *, ULONG, VREX::CResourceTree::HASH_TYPE_T, const char *, "
    "VREX::CResourceTree::INFO_TYPE_T, const CResource::USER_IDENT_T *)";

// The common body of the reloads is the tree's own operation: node, line reader, name, file
// (null for text in memory), flags, hash type, prefix, info and ident.
using ReloadBody = unsigned int (VREX::CServerResourceTree::*)(
    VREX::CResource*, VREX::detail::LineSource&, const wchar_t*, std::FILE*, unsigned int,
    VREX::CResourceTree::HASH_TYPE_T, const char*, VREX::CResourceTree::INFO_TYPE_T,
    const VREX::CResource::USER_IDENT_T*);
static_assert(std::is_same_v<decltype(&VREX::CServerResourceTree::ReloadImpl), ReloadBody>);

class RscReload : public ::testing::Test {
protected:
    RscReload() : as_(0, 0) {}

    unsigned int Load(const std::string& text, unsigned int flags = 0) {
        return ReloadText(t.tree, t.root(), text, flags);
    }
    int IntAt(const char* path) {
        CResourceValue value;
        EXPECT_EQ(ValueAt(t.tree, path, value), ERR_OK) << path;
        return value.GetInt();
    }
    CResource* Node(const char* path) {
        CResource* node = nullptr;
        if (t.tree.OpenResource(CResourcePath(path), &node, nullptr) != ERR_OK) {
            return nullptr;
        }
        node->Close();
        return node;
    }

    AsUser as_;
    TestTree t;
};

TEST_F(RscReload, CommentsAndBlankLinesBuildNothing) {
    EXPECT_EQ(Load("#\r\n# Generated at 2024-01-01 00:00:00\r\n\r\n   \r\n# CRC32 01234567\r\n"), ERR_OK);
    EXPECT_EQ(t.root()->GetChildCount(), 0u);
    EXPECT_EQ(Load(""), ERR_OK);
}

TEST_F(RscReload, EntriesAreKeptAndValuesReplaced) {
    const std::string text = ".a entry\r\n.a.x int32 5\r\n.a.i index\r\n.a.i.y text \"in index\"\r\n";
    ASSERT_EQ(Load(text), ERR_OK);
    CResource* a = Node(".a");
    CResource* x = Node(".a.x");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(a->Type(), CResource::RES_TYPE_ENTRY);
    EXPECT_EQ(Node(".a.i")->Type(), CResource::RES_TYPE_INDEX);
    EXPECT_EQ(IntAt(".a.x"), 5);
    // The attribute words of the nodes made.
    EXPECT_EQ(a->GetAttr() & 0xFFFFu, 0x033Bu);
    EXPECT_EQ(x->GetAttr() & 0x1FFFFu, 0x1011Bu);

    ASSERT_EQ(Load(".a entry\r\n.a.x int32 6\r\n"), ERR_OK);
    EXPECT_EQ(Node(".a"), a);   // the entry stays
    EXPECT_NE(Node(".a.x"), nullptr);
    EXPECT_EQ(IntAt(".a.x"), 6);
    EXPECT_TRUE(Exists(t.tree, ".a.i.y"));
}

TEST_F(RscReload, ValuesBelowTheGivenNodeAndAFlatListBelowOneParent) {
    CServerResource* cam = t.Entry(t.root(), "cam");
    std::string text;
    for (int k = 0; k < 50; ++k) {
        text += ".v" + std::to_string(k) + " int32 " + std::to_string(k * 3) + "\r\n";
    }
    ASSERT_EQ(ReloadText(t.tree, cam, text), ERR_OK);
    EXPECT_EQ(cam->GetChildCount(), 50u);
    EXPECT_EQ(IntAt(".cam.v49"), 147);
}

TEST_F(RscReload, AMissingParentEndsTheReloadAndKeepsTheLinesBefore) {
    const std::string text = ".a int32 1\r\n.missing.x int32 2\r\n.b int32 3\r\n";
    LogCapture log;
    EXPECT_EQ(Load(text), ERR_RES_NO_SUCH_CHILD);
    EXPECT_TRUE(Exists(t.tree, ".a"));
    EXPECT_FALSE(Exists(t.tree, ".b"));
    EXPECT_TRUE(log.Contains("OpenResource ret = 0xab010008"));
    // Every node the reload opened is closed again.
    EXPECT_EQ(t.root()->GetOpenCount(), 1u);
}

TEST_F(RscReload, LinesWithoutTypeAreLoggedWithTheirNumberAndSkipped) {
    LogCapture log;
    ASSERT_EQ(Load("# head\r\n.a int32 1\r\n.b\r\n.c unreadable 0x64070000\r\n.d int32 4\r\n"), ERR_OK);
    EXPECT_TRUE(log.Contains("<inmemory> line 3, truncated (no type)"));
    EXPECT_FALSE(log.Contains("line 4"));
    EXPECT_FALSE(Exists(t.tree, ".b"));
    EXPECT_FALSE(Exists(t.tree, ".c"));
    EXPECT_EQ(IntAt(".d"), 4);
}

TEST_F(RscReload, MalformedLinesAreSkippedAndTheRestApplied) {
    const char* const bad[] = {
        ".e text \"never closed\r\n",
        ". int32 1\r\n",
        ".. int32 1\r\n",
        ".a..b int32 1\r\n",
        ".a. int32 1\r\n",
        ".e transp 5\r\n# TR 0102\r\n",
        ".e transp 99999999999\r\n",
        ".e bogus 1\r\n",
        "\x01\x02\x03\r\n",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        TestTree fresh;
        const std::string text = std::string(".first int32 1\r\n") + line + ".last int32 2\r\n";
        ASSERT_EQ(ReloadText(fresh.tree, fresh.root(), text), ERR_OK);
        EXPECT_TRUE(Exists(fresh.tree, ".first"));
        EXPECT_TRUE(Exists(fresh.tree, ".last"));
        EXPECT_FALSE(Exists(fresh.tree, ".e"));
        EXPECT_EQ(fresh.root()->GetChildCount(), 2u);
    }
}

TEST_F(RscReload, MemoryTextEndsLinesAtItsEndAndTheirTextAtAZeroByte) {
    const std::string text = std::string(".a int32 5\0 junk\n.b int32 6", 27);
    ASSERT_EQ(Load(text), ERR_OK);
    EXPECT_EQ(IntAt(".a"), 5);
    EXPECT_EQ(IntAt(".b"), 6);
}

TEST_F(RscReload, LongLinesAreReadWhole) {
    // Far longer than the fixed line buffers of earlier readers: never cut into pieces.
    std::string title(20000, 'x');
    title += " .evil int32 1";
    ASSERT_EQ(Load(".t text \"" + title + "\"\r\n.u int32 7\r\n"), ERR_OK);
    CResourceValue value;
    ASSERT_EQ(ValueAt(t.tree, ".t", value), ERR_OK);
    EXPECT_EQ(std::string(value.GetAscii()), title);
    EXPECT_FALSE(Exists(t.tree, ".evil"));
    EXPECT_EQ(IntAt(".u"), 7);
}

TEST_F(RscReload, DeleteLinesDeleteOrMarkNodes) {
    // Without flag bit 0 the node is deleted, with its subtree, even when lines below it are
    // still being applied.
    ASSERT_EQ(Load(".a entry\r\n.a.b entry\r\n.a.b.x int32 1\r\n.a delete\r\n.c int32 2\r\n"), ERR_OK);
    EXPECT_FALSE(Exists(t.tree, ".a"));
    EXPECT_EQ(IntAt(".c"), 2);
    ASSERT_EQ(Load(".c delete\r\n.nothing delete\r\n"), ERR_OK);
    EXPECT_FALSE(Exists(t.tree, ".c"));

    // With it, "delete" followed by the same name marks the node made.
    ASSERT_EQ(Load(".m delete\r\n.m entry\r\n.m.x int32 1\r\n", 1), ERR_OK);
    ASSERT_NE(Node(".m"), nullptr);
    EXPECT_NE(Node(".m")->GetAttr() & CResource::RES_ATTR_DELETED, 0u);
    EXPECT_EQ(Node(".m.x")->GetAttr() & CResource::RES_ATTR_DELETED, 0u);
    // Followed by another path, a marker entry is made.
    ASSERT_EQ(Load(".gone delete\r\n.other int32 3\r\n", 1), ERR_OK);
    ASSERT_NE(Node(".gone"), nullptr);
    EXPECT_EQ(Node(".gone")->Type(), CResource::RES_TYPE_ENTRY);
    EXPECT_NE(Node(".gone")->GetAttr() & CResource::RES_ATTR_DELETED, 0u);
    // Followed by a value line of the same name, the marker is dropped.
    ASSERT_EQ(Load(".v delete\r\n.v int32 4\r\n", 1), ERR_OK);
    EXPECT_EQ(Node(".v")->GetAttr() & CResource::RES_ATTR_DELETED, 0u);
    EXPECT_EQ(IntAt(".v"), 4);
}

// The value lines below one parent take effect in their order, whatever lines come between:
// a name repeated replaces the node, a line below a value node is refused and logged with
// its parent and name, and a "delete" line sees the nodes of the lines before it.
TEST_F(RscReload, ValueLinesTakeEffectInTheirOrder) {
    LogCapture log;
    ASSERT_EQ(Load(".a entry\r\n.a.x int32 1\r\n.a.y int32 2\r\n.a.x int32 3\r\n.a.x.z int32 4\r\n"
                   ".a.y delete\r\n.a.w int32 5\r\n.b entry\r\n.a.v int32 6\r\n.a.w int32 7\r\n"),
              ERR_OK);
    EXPECT_EQ(IntAt(".a.x"), 3);
    EXPECT_FALSE(Exists(t.tree, ".a.x.z"));
    EXPECT_TRUE(log.Contains("AddChild <.a.x> <z>"));
    EXPECT_FALSE(Exists(t.tree, ".a.y"));
    EXPECT_EQ(IntAt(".a.v"), 6);
    EXPECT_EQ(IntAt(".a.w"), 7);
    // With markers: a held "delete" line sees the value made by the line before it.
    ASSERT_EQ(Load(".c entry\r\n.c.p int32 1\r\n.c.p delete\r\n.c.q int32 2\r\n", 1), ERR_OK);
    EXPECT_EQ(IntAt(".c.p"), 1);
    EXPECT_EQ(Node(".c.p")->GetAttr() & CResource::RES_ATTR_DELETED, 0u);
    EXPECT_EQ(IntAt(".c.q"), 2);
}

// A value node already there that the reloading identity may not open is kept, the new one
// dropped, and the child that could not be opened is logged with its parent and name; the
// reload goes on.
TEST_F(RscReload, AValueThatCannotBeOpenedIsKeptAndTheOpenFailureLogged) {
    CServerResource* box = t.Entry(t.root(), "box", CResource::RES_ATTR_OTHER_SET);  // others add, never open
    t.Value(box, "x", CResourceValue(1));
    const CResource::USER_IDENT_T other{9, 0};
    const std::string text = ".x int32 5\r\n.y int32 6\r\n";
    quarn::testing::SysLogCapture log;
    {
        Opened opened(box);
        ASSERT_EQ(t.tree.ReloadMemory(box, text.data(), static_cast<unsigned int>(text.size()), 0,
                                      CResourceTree::HASH_TYPE_NONE, nullptr, CResourceTree::INFO_TYPE_SILENT, &other),
                  ERR_OK);
    }
    EXPECT_EQ(IntAt(".box.x"), 1);
    EXPECT_EQ(IntAt(".box.y"), 6);
    EXPECT_TRUE(log.has(2, std::string(kFnReloadImplText) + "()->OpenChild(x) ret = 0x640c0000"))
        << ::testing::PrintToString(log.texts());
}

TEST_F(RscReload, MarkersOfDeletedNodesSurviveADumpAndReload) {
    CServerResource* a = t.Entry(t.root(), "a");
    t.Value(a, "x", CResourceValue(1));
    a->SetAttr(CResource::RES_ATTR_DELETED, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET, nullptr);
    const std::string text = DumpText(t.tree, t.root());
    EXPECT_NE(text.find(".a delete\r\n.a entry\r\n.a.x int32 1\r\n"), std::string::npos);
    TestTree copy;
    ASSERT_EQ(ReloadText(copy.tree, copy.root(), text, 1), ERR_OK);
    CResource* copied = nullptr;
    ASSERT_EQ(copy.tree.OpenResource(CResourcePath(".a"), &copied, nullptr), ERR_OK);
    EXPECT_NE(copied->GetAttr() & CResource::RES_ATTR_DELETED, 0u);
    copied->Close();
}

TEST_F(RscReload, ThePrefixSelectsTheLinesApplied) {
    ASSERT_EQ(ReloadText(t.tree, t.root(), ".cam entry\r\n.cam.x int32 1\r\n.lens int32 2\r\n.camera int32 3\r\n", 0,
                         ".cam"),
              ERR_OK);
    EXPECT_FALSE(Exists(t.tree, ".lens"));
    EXPECT_EQ(IntAt(".cam.x"), 1);
    EXPECT_EQ(IntAt(".camera"), 3);
}

TEST_F(RscReload, RefusesNodesOfOtherTreesAndNoNode) {
    TestTree other;
    const std::string text = ".a int32 1\r\n";
    EXPECT_EQ(t.tree.ReloadMemory(other.root(), text.data(), 12, 0, CResourceTree::HASH_TYPE_NONE, nullptr,
                                  CResourceTree::INFO_TYPE_SILENT, nullptr),
              ERR_RES_NOT_IN_TREE);
    EXPECT_EQ(t.tree.ReloadMemory(nullptr, text.data(), 12, 0, CResourceTree::HASH_TYPE_NONE, nullptr,
                                  CResourceTree::INFO_TYPE_SILENT, nullptr),
              ERR_BAD_PARAMETER);
    // No text or no file name: refused before anything is read.
    EXPECT_EQ(t.tree.ReloadMemory(t.root(), nullptr, 12, 0, CResourceTree::HASH_TYPE_NONE, nullptr,
                                  CResourceTree::INFO_TYPE_SILENT, nullptr),
              ERR_BAD_PARAMETER);
    EXPECT_EQ(t.tree.Reload(t.root(), static_cast<const char*>(nullptr), CResourceTree::HASH_TYPE_NONE, nullptr,
                            CResourceTree::INFO_TYPE_SILENT, nullptr),
              ERR_BAD_PARAMETER);
    EXPECT_EQ(t.tree.Reload(t.root(), static_cast<const wchar_t*>(nullptr), CResourceTree::HASH_TYPE_NONE, nullptr,
                            CResourceTree::INFO_TYPE_SILENT, nullptr),
              ERR_BAD_PARAMETER);
    EXPECT_EQ(t.tree.Replay(t.root(), nullptr, CResourceTree::INFO_TYPE_SILENT, nullptr), ERR_BAD_PARAMETER);
}

TEST_F(RscReload, ChainedFileNamesComeOnlyFromTheSameDirectory) {
    LogCapture log;
    const char* const refused[] = {"../up.rsc", "sub/x.rsc", "sub\\x.rsc", "/etc/passwd", "a..b.rsc"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Load(std::string(".mnt chainload ") + name + "\r\n"), ERR_OK);
        EXPECT_FALSE(Exists(t.tree, ".mnt"));
    }
    EXPECT_TRUE(log.Contains("chained file name refused: ../up.rsc"));

    // A bare name is recorded in a node of its own, holding the name as wide text.
    ASSERT_EQ(Load(".mnt chainload conf__mnt.rsc\r\n"), ERR_OK);
    CResourceValue value;
    ASSERT_EQ(ValueAt(t.tree, ".mnt", value), ERR_OK);
    ASSERT_EQ(value.Type(), CResourceValue::VALUE_TYPE_UNICODE);
    EXPECT_EQ(std::wstring(value.GetUnicode()), L"conf__mnt.rsc");
    // A node already at that path (a mount point in real use) is never replaced by one.
    CServerResource* kept = t.Entry(t.root(), "kept");
    ASSERT_EQ(Load(".kept chainload conf__kept.rsc\r\n"), ERR_OK);
    EXPECT_EQ(Node(".kept"), kept);
}

// A reload on behalf of a network peer stays within the peer's rights: it sets what the peer
// may set (the node keeps its rights), makes values that belong to the application and that the
// peer cannot read, makes nothing where the peer may not add and follows no chained file.
TEST_F(RscReload, AReloadForANetworkPeerStaysWithinItsRights) {
    constexpr unsigned kDefaults = CResource::RES_ATTR_ADD_DEFAULTS;
    CServerResource* open = t.Entry(t.root(), "open", kDefaults | CResource::RES_ATTR_OTHER_GET |
                                                         CResource::RES_ATTR_OTHER_SET);
    CServerResource* pin = t.Value(open, "pin", CResourceValue(1), kDefaults | CResource::RES_ATTR_OTHER_SET);
    t.Value(open, "fixed", CResourceValue(2), kDefaults | CResource::RES_ATTR_OTHER_GET);
    t.Entry(t.root(), "closed", kDefaults | CResource::RES_ATTR_OTHER_GET);
    const CResource::USER_IDENT_T peer{7, 0};
    const std::string text = ".open.pin int32 5\r\n.open.fixed int32 6\r\n.open.key int32 41\r\n"
                             ".open.sub entry\r\n.open.sub.v int32 9\r\n.closed.x int32 3\r\n";
    quarn::testing::ScratchDirectory dir;
    const std::string chained = dir / "chain.rsc";
    std::ofstream(chained, std::ios::binary) << ".mnt chainload conf__mnt.rsc\r\n";
    {
        const AsUser asPeer(peer.uid, 4);  // the thread that serves the peer runs as the peer
        LogCapture log;
        Opened opened(t.root());
        EXPECT_EQ(t.tree.ReloadMemory(t.root(), text.data(), static_cast<unsigned int>(text.size()),
                                      CResourceTree::RELOAD_FOR_PEER, CResourceTree::HASH_TYPE_NONE, nullptr,
                                      CResourceTree::INFO_TYPE_SILENT, &peer),
                  ERR_OK);
        EXPECT_TRUE(log.Contains("<.open> <fixed> not set for the peer"));
        EXPECT_TRUE(log.Contains("<.closed> <x> not made for the peer"));
        EXPECT_EQ(t.tree.Reload(t.root(), chained.c_str(), CResourceTree::RELOAD_FOR_PEER,
                                CResourceTree::HASH_TYPE_NONE, nullptr, CResourceTree::INFO_TYPE_SILENT, &peer),
                  ERR_OK);
        EXPECT_TRUE(log.Contains("chained file not followed for a network peer"));
    }
    EXPECT_EQ(IntAt(".open.pin"), 5);
    EXPECT_EQ(Node(".open.pin"), pin);  // set in place: still not readable by the peer
    EXPECT_FALSE(pin->IsGetAllowed(&peer));
    EXPECT_EQ(IntAt(".open.fixed"), 2);
    EXPECT_EQ(IntAt(".open.key"), 41);
    CResource* key = Node(".open.key");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->OwnerUID(), 0u);
    EXPECT_FALSE(key->IsGetAllowed(&peer));
    EXPECT_EQ(IntAt(".open.sub.v"), 9);
    EXPECT_FALSE(Exists(t.tree, ".closed.x"));
    EXPECT_FALSE(Exists(t.tree, ".mnt"));
}

TEST_F(RscReload, ReplaySetsExistingValuesOnly) {
    quarn::testing::ScratchDirectory dir;
    CServerResource* cam = t.Entry(t.root(), "cam");
    t.Value(cam, "width", CResourceValue(320));
    t.Value(cam, "name", CResourceValue("old"));
    const std::string journal = dir / "journal.rsc";
    {
        std::ofstream out(journal, std::ios::binary);
        out << "# JOURNAL\r\n"
               ".cam entry\r\n"
               ".cam.width int32 640 # 2024-01-01 10:00:00.000\r\n"
               ".cam.name text \"new name\" # 2024-01-01 10:00:01.000\r\n"
               ".cam.fresh index # 2024-01-01 10:00:02.000\r\n"
               ".cam.fresh.x int32 1 # 2024-01-01 10:00:02.000\r\n"
               ".cam.width delete # 2024-01-01 10:00:03.000\r\n";
    }
    Opened opened(t.root());
    ASSERT_EQ(t.tree.Replay(t.root(), journal.c_str(), CResourceTree::INFO_TYPE_SILENT, nullptr), ERR_OK);
    EXPECT_EQ(IntAt(".cam.width"), 640);
    CResourceValue name;
    ASSERT_EQ(ValueAt(t.tree, ".cam.name", name), ERR_OK);
    EXPECT_STREQ(name.GetAscii(), "new name");
    EXPECT_FALSE(Exists(t.tree, ".cam.fresh"));
    EXPECT_EQ(t.tree.Replay(t.root(), (dir / "missing.rsc").c_str(), CResourceTree::INFO_TYPE_SILENT, nullptr),
              VREX::ERR_RES_CANT_OPEN_FILE);
}

TEST_F(RscReload, ProgressLinesOnStandardOutput) {
    quarn::testing::ScratchDirectory dir;
    t.Value(t.root(), "v", CResourceValue(1));
    const std::string file = dir / "p.rsc";
    {
        Opened opened(t.root());
        ASSERT_EQ(t.tree.Dump(t.root(), file.c_str(), nullptr, CResourceTree::PATH_TYPE_BASE, nullptr, nullptr,
                              CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                              CResourceTree::GID_FILTER_NONE, 0),
                  ERR_OK);
    }
    TestTree copy;
    Opened opened(copy.root());
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(copy.tree.Reload(copy.root(), file.c_str(), CResourceTree::HASH_TYPE_ANY, nullptr,
                               CResourceTree::INFO_TYPE_PROGRESS, nullptr),
              ERR_OK);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Reading " + file + " ", 0), 0u) << printed;
    EXPECT_NE(printed.find("tmp CRC string:CRC32, demandhash 1\n [CRC OK]\nBuilding nodes in .\nTime "),
              std::string::npos)
        << printed;
}

}  // namespace
