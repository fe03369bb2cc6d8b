// Dumping server trees as ".rsc" text: which nodes are written, with which paths, and the
// failures a dump reports.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceSet.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "tests/legacy/resourcetree/RscTestSupport.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using namespace rsc_test;
using servertree_test::AsUser;
using servertree_test::Opened;
using servertree_test::TestTree;
using Lines_t = std::vector<std::string>;

// Small trees built node by node are dumped to memory or to a file, and the text that comes back
// is compared with the expected lines. Most cases go through DumpText with a DumpOptions that
// differs from its defaults in one or two fields; cases that need a base, an identity or a bare
// status call the tree's dump functions directly. NodeLines keeps the head out of the comparison,
// since that holds the time of the dump. The expected lists are in tree order, so a node may stand
// before one that was created earlier.
constexpr unsigned int kDumpDefaults = CResource::RES_ATTR_ADD_DEFAULTS;
constexpr unsigned int kDumpPersistent = CResource::RES_ATTR_PERSISTENT;

// A value that no longer holds its default (as after a write).
CServerResource* Changed(CServerResource* node) {
    // The flag is cleared on this node alone, so an entry above it keeps its own. Returning the
    // node lets the call wrap the creation of a value.
    node->SetAttr(CResource::RES_ATTR_DEFAULT, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_CLEAR, nullptr);
    return node;
}

// The members are built in the order of their declaration: the identity is set before the tree
// exists and is given up only after the tree is gone. Swapping as_ and t would build the tree
// under whatever identity was there before.
class RscDump : public ::testing::Test {
protected:
    RscDump() : as_(0, 0) {}
    AsUser as_;
    TestTree t;
};

TEST_F(RscDump, PathsAreRelativeToTheBaseOrToTheNode) {
    CServerResource* a = t.Entry(t.root(), "a");
    CServerResource* b = t.Entry(a, "b");
    t.Value(b, "x", CResourceValue(1));
    t.Value(a, "y", CResourceValue(2));

    // Without a base the paths start at the root, and the entries above the dumped node get lines
    // too. Dumping .a.b therefore also writes ".a entry", while y, which lies beside b, is left
    // out.
    EXPECT_EQ(NodeLines(DumpText(t.tree, b)), (Lines_t{".a entry", ".a.b entry", ".a.b.x int32 1"}));
    DumpOptions relative;
    // With paths relative to the node, the dumped node itself has no path left and so no line;
    // only x below it remains.
    relative.pathType = CResourceTree::PATH_TYPE_NODE;
    EXPECT_EQ(NodeLines(DumpText(t.tree, b, relative)), (Lines_t{".x int32 1"}));
    // Depth first, each node before its subtree, siblings in child order.
    EXPECT_EQ(NodeLines(DumpText(t.tree, t.root())),
              (Lines_t{".a entry", ".a.b entry", ".a.b.x int32 1", ".a.y int32 2"}));
    // With a base of its own.
    std::vector<char> out;
    Opened opened(b);
    // The first node is the base and the second the one dumped. The base's own path is cut from
    // the front, so .a.b.x becomes .b.x and the base gets no line.
    ASSERT_EQ(t.tree.DumpMemory(a, b, out, nullptr, CResourceTree::PATH_TYPE_BASE, "NONE", nullptr,
                                CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                                CResourceTree::GID_FILTER_NONE, 0),
              ERR_OK);
    // The text in the vector ends with a zero, so its data can be read as a C string.
    EXPECT_EQ(NodeLines(std::string(out.data())), (Lines_t{".b entry", ".b.x int32 1"}));
}

TEST_F(RscDump, TheHeadCarriesTheId) {
    DumpOptions options;
    options.id = "camera 7";
    const Lines_t lines = Lines(DumpText(t.tree, t.root(), options));
    // The tree is empty, so these four lines are the whole dump: a bare "#", the time, the id and
    // a closing "#".
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "# ID camera 7");
    EXPECT_EQ(lines[3], "#");
}

TEST_F(RscDump, VolatileNodesAndDefaultsAreLeftOutWhenAsked) {
    // The nodes cover the combinations: "set" is persistent and changed, "factory" persistent but
    // still at its default, "volatile" changed but not persistent. The entries "temp" and "fresh"
    // are persistent themselves, but each holds a single value that one of the two filters drops.
    CServerResource* keep = t.Entry(t.root(), "keep", kDumpDefaults | kDumpPersistent);
    Changed(t.Value(keep, "set", CResourceValue(1), kDumpDefaults | kDumpPersistent));
    t.Value(keep, "factory", CResourceValue(2), kDumpDefaults | kDumpPersistent);  // still its default
    Changed(t.Value(keep, "volatile", CResourceValue(3)));
    CServerResource* onlyVolatile = t.Entry(t.root(), "temp", kDumpDefaults | kDumpPersistent);
    Changed(t.Value(onlyVolatile, "v", CResourceValue(4)));
    CServerResource* onlyDefaults = t.Entry(t.root(), "fresh", kDumpDefaults | kDumpPersistent);
    t.Value(onlyDefaults, "d", CResourceValue(5), kDumpDefaults | kDumpPersistent);

    DumpOptions persistent;
    persistent.persistence = CResourceTree::PERSISTENCE_PERSISTENT;
    persistent.defaults = CResourceTree::DEFAULT_SKIP;
    // The entries temp and fresh disappear although they are persistent, because nothing below
    // them is written.
    EXPECT_EQ(NodeLines(DumpText(t.tree, t.root(), persistent)), (Lines_t{".keep entry", ".keep.set int32 1"}));

    persistent.defaults = CResourceTree::DEFAULT_WRITE;
    // Writing defaults brings back fresh.d, and with it the entry above it. The entry temp stays
    // out, as its only value is volatile.
    EXPECT_EQ(NodeLines(DumpText(t.tree, t.root(), persistent)),
              (Lines_t{".fresh entry", ".fresh.d int32 5", ".keep entry", ".keep.factory int32 2",
                       ".keep.set int32 1"}));

    DumpOptions everything;
    everything.defaults = CResourceTree::DEFAULT_SKIP;
    // Here persistence is not filtered, and an entry keeps its line even when its values are
    // skipped: .fresh is written although fresh.d still has its default.
    EXPECT_EQ(NodeLines(DumpText(t.tree, t.root(), everything)),
              (Lines_t{".fresh entry", ".keep entry", ".keep.set int32 1", ".keep.volatile int32 3", ".temp entry",
                       ".temp.v int32 4"}));
}

TEST_F(RscDump, GroupFiltersSelectNodesByTheirOwnersGroup) {
    // "user" is group 4, "calib" group 3.
    CServerResource* cam = t.Entry(t.root(), "cam");
    cam->SetOwnerGID(3);
    t.Value(cam, "u", CResourceValue(1))->SetOwnerGID(4);
    t.Value(cam, "c", CResourceValue(2))->SetOwnerGID(3);
    CServerResource* lens = t.Entry(cam, "lens");
    lens->SetOwnerGID(3);
    t.Value(lens, "focus", CResourceValue(3))->SetOwnerGID(4);
    t.Value(t.root(), "top", CResourceValue(4))->SetOwnerGID(0);

    DumpOptions only;
    only.gidFilter = CResourceTree::GID_FILTER_ONLY;
    // The mask has one bit for each group, so group 4 is 1 << 4 = 16.
    only.gidMask = 1u << 4;
    // The selected nodes with the entries above them, even though those are of another group.
    EXPECT_EQ(NodeLines(DumpText(t.tree, t.root(), only)),
              (Lines_t{".cam entry", ".cam.lens entry", ".cam.lens.focus int32 3", ".cam.u int32 1"}));

    DumpOptions exclude;
    exclude.gidFilter = CResourceTree::GID_FILTER_EXCLUDE;
    // Bit 3 drops cam, lens and c. The value top, of group 0, passes here but not in the filter
    // above, because excluding lets through the groups that the mask does not name.
    exclude.gidMask = 1u << 3;
    // An excluded entry's line is missing, the lines below it are not.
    EXPECT_EQ(NodeLines(DumpText(t.tree, t.root(), exclude)),
              (Lines_t{".cam.lens.focus int32 3", ".cam.u int32 1", ".top int32 4"}));

    // Group numbers beyond 31 wrap round to a bit of the 32-bit mask: 36 modulo 32 is 4, so group
    // 36 is selected by the bit of group 4.
    EXPECT_TRUE(CServerResourceTree::GIDIsOKToDump(36, CResourceTree::GID_FILTER_ONLY, 1u << 4));
    // A filter value of 3 refuses the group even though the mask has its bit set.
    EXPECT_FALSE(CServerResourceTree::GIDIsOKToDump(4, static_cast<CResourceTree::GID_FILTER_T>(3), ~0u));
}

TEST_F(RscDump, ASetWritesItsValueNodesWithTheEntriesAboveThemOnce) {
    CServerResource* cam = t.Entry(t.root(), "cam");
    CServerResource* w = t.Value(cam, "w", CResourceValue(1));
    CServerResource* h = t.Value(cam, "h", CResourceValue(2));
    t.Value(cam, "other", CResourceValue(3));
    VREX::CResourceSet set(false);
    // The entry cam gets its line from being above h and w, and only once although two values need
    // it. The value "other" is in the tree but not in the set, so it has no line.
    set.Add(h);
    set.Add(cam);  // not a value node: left out
    set.Add(w);
    DumpOptions options;
    options.nodes = &set;
    EXPECT_EQ(NodeLines(DumpText(t.tree, t.root(), options)),
              (Lines_t{".cam entry", ".cam.h int32 2", ".cam.w int32 1"}));
}

TEST_F(RscDump, IntoMemoryTheTextIsAppended) {
    t.Value(t.root(), "v", CResourceValue(1));
    // The vector already ends in a zero, as after an earlier dump. The new text takes the place of
    // that zero, so "ab" is followed directly by the head and no zero is left in the middle.
    std::vector<char> out = {'a', 'b', '\0'};
    Opened opened(t.root());
    ASSERT_EQ(t.tree.DumpMemory(t.root(), out, nullptr, CResourceTree::PATH_TYPE_BASE, "NONE", nullptr,
                                CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                                CResourceTree::GID_FILTER_NONE, 0),
              ERR_OK);
    // The length is given so that the final zero becomes part of the string and can be checked.
    const std::string text(out.data(), out.size());
    EXPECT_EQ(text.rfind("ab#\r\n# Generated at ", 0), 0u);
    // The 13 characters are the 10 of ".v int32 1", the line end of two and the final zero.
    EXPECT_EQ(text.substr(text.size() - 13), ".v int32 1\r\n" + std::string(1, '\0'));
}

TEST_F(RscDump, NodesThatCannotBeReadOrWrittenAsOneLine) {
    CServerResource* cam = t.Entry(t.root(), "cam", kDumpDefaults | CResource::RES_ATTR_OTHER_GET);
    t.Value(cam, "secret", CResourceValue(1));  // others may not read it
    // A line break in a name would split its line in two, so the node is left out of the text and
    // the dump still succeeds.
    t.Value(cam, "line\nbreak", CResourceValue(2));
    // This differs from the user the fixture runs as, so the rights of others decide what the dump
    // may read.
    const CResource::USER_IDENT_T other{7, 0};
    std::vector<char> out;
    Opened opened(t.root());
    ASSERT_EQ(t.tree.DumpMemory(t.root(), out, nullptr, CResourceTree::PATH_TYPE_BASE, "NONE", nullptr,
                                CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, &other,
                                CResourceTree::GID_FILTER_NONE, 0),
              ERR_OK);
    // A value the identity may not read is written as unreadable, with the refusal and nothing of its value.
    EXPECT_EQ(NodeLines(std::string(out.data())), (Lines_t{".cam entry", ".cam.secret unreadable 0x64060000"}));
}

TEST_F(RscDump, FailuresOfTheFileAreReported) {
    quarn::testing::ScratchDirectory dir;
    t.Value(t.root(), "v", CResourceValue(1));
    Opened opened(t.root());
    auto dump = [&](const std::string& file, CResource* node) {
        return t.tree.Dump(node, file.c_str(), nullptr, CResourceTree::PATH_TYPE_BASE, nullptr, nullptr,
                           CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                           CResourceTree::GID_FILTER_NONE, 0);
    };
    // The directory above the file does not exist, and a dump does not create it. The next case
    // differs in that /dev/full can be opened and only refuses what is written, so the failure has
    // to be noticed when the text goes out.
    EXPECT_EQ(dump(dir / "no/such/dir.rsc", t.root()), VREX::ERR_RES_CANT_OPEN_FILE);
    // A disk that is full: the dump must not pass for a success.
    EXPECT_EQ(dump("/dev/full", t.root()), ERR_CANT_WRITE_FILE);
    EXPECT_EQ(dump(dir / "null.rsc", nullptr), ERR_BAD_PARAMETER);
    EXPECT_EQ(t.tree.Dump(t.root(), nullptr, nullptr, CResourceTree::PATH_TYPE_BASE, nullptr, nullptr,
                          CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                          CResourceTree::GID_FILTER_NONE, 0),
              ERR_BAD_PARAMETER);
    std::vector<char> out;
    // A null base is refused and not taken to mean the root, and the refusal comes before anything
    // is put into the vector.
    EXPECT_EQ(t.tree.DumpMemory(t.root(), nullptr, out, nullptr, CResourceTree::PATH_TYPE_BASE, nullptr, nullptr,
                                CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                                CResourceTree::GID_FILTER_NONE, 0),
              ERR_BAD_PARAMETER);
    EXPECT_TRUE(out.empty());
}

}  // namespace
