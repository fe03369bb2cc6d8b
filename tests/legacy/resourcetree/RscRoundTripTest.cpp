// Round trips of resource trees through ".rsc" text, and the exact text of each value form.
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CServerResourceTree.h"
#include "tests/legacy/resourcetree/RscTestSupport.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using namespace rsc_test;
using servertree_test::AsUser;
using servertree_test::TestTree;

// ".cfg" (entry) with ".cfg.inst" (index) and one value node per kind of value below each.
void BuildEveryKind(TestTree& t) {
    // Both helpers walk the list from EveryKindOfValue() and the paths ".cfg" and ".cfg.inst", so
    // a change to the names here must be made in ExpectSameValues too.
    CServerResource* cfg = t.Entry(t.root(), "cfg");
    // The node is built with its type given, as an index among entries, so that the memory round
    // trip can check that the type itself comes back.
    auto* inst = t.Add(cfg, new CServerResource("inst", CResource::RES_TYPE_INDEX, CResource::RES_ATTR_ADD_DEFAULTS));
    for (const NamedValue& named : EveryKindOfValue()) {
        t.Value(cfg, named.name, named.value);
        t.Value(inst, named.name, named.value);
    }
}

// Walks the known list and not the trees, so extra nodes in the actual tree go unnoticed here. A
// failed ASSERT leaves only this function: the remaining paths are skipped, but the calling test
// runs on.
void ExpectSameValues(CServerResourceTree& expected, CServerResourceTree& actual) {
    for (const char* parent : {".cfg.", ".cfg.inst."}) {
        for (const NamedValue& named : EveryKindOfValue()) {
            const std::string path = std::string(parent) + named.name;
            SCOPED_TRACE(path);
            CResourceValue want;
            CResourceValue got;
            // The expected side is asserted as well, so a value missing from both trees fails
            // instead of comparing as equal.
            ASSERT_EQ(ValueAt(expected, path.c_str(), want), ERR_OK);
            ASSERT_EQ(ValueAt(actual, path.c_str(), got), ERR_OK);
            EXPECT_EQ(got.Type(), want.Type());
            EXPECT_EQ(got.Compare(want), 0u) << got.GetAsAscii(false).AsChar();
        }
    }
}

TEST(RscRoundTrip, EveryValueTypeComesBackFromMemory) {
    // Declared before the trees and so destroyed after them: they are built, used and torn down
    // under this identity.
    AsUser root(0, 0);
    TestTree source;
    BuildEveryKind(source);
    const std::string text = DumpText(source.tree, source.root(), {});

    TestTree copy;
    ASSERT_EQ(ReloadText(copy.tree, copy.root(), text), ERR_OK);
    ExpectSameValues(source.tree, copy.tree);
    CResource* inst = nullptr;
    ASSERT_EQ(copy.tree.OpenResource(CResourcePath(".cfg.inst"), &inst, nullptr), ERR_OK);
    EXPECT_EQ(inst->Type(), CResource::RES_TYPE_INDEX);
    // Balances the OpenResource above, which leaves the node open for the caller.
    inst->Close();
    // Nothing more was made: the injected text stayed a value.
    EXPECT_FALSE(Exists(copy.tree, ".evil"));
    // Dumped again, the copy gives the same lines.
    EXPECT_EQ(NodeLines(DumpText(copy.tree, copy.root(), {})), NodeLines(text));
}

TEST(RscRoundTrip, EveryValueTypeComesBackFromAFileWithItsHash) {
    AsUser root(0, 0);
    quarn::testing::ScratchDirectory dir;
    const std::string file = dir / "tree.rsc";
    TestTree source;
    BuildEveryKind(source);
    ASSERT_EQ(source.tree.Dump(source.root(), file.c_str(), nullptr, CResourceTree::PATH_TYPE_BASE, nullptr,
                               "round trip", CResourceTree::PERSISTENCE_ALL, CResourceTree::DEFAULT_WRITE, nullptr,
                               CResourceTree::GID_FILTER_NONE, 0),
              ERR_OK);

    TestTree copy;
    // HASH_TYPE_ANY has the hash that Dump wrote into the file checked; silent mode prints nothing
    // about it, so the result code and the values have to show success.
    ASSERT_EQ(copy.tree.Reload(copy.root(), file.c_str(), CResourceTree::HASH_TYPE_ANY, nullptr,
                               CResourceTree::INFO_TYPE_SILENT, nullptr),
              ERR_OK);
    ExpectSameValues(source.tree, copy.tree);
}

TEST(RscRoundTrip, TextsBetweenPlainQuotesComeBackAsWrittenAndDumpTheSame) {
    // Backslashes between plain quotes are part of the text, as other writers of the format
    // leave them (a camera's text comments, older files).
    AsUser root(0, 0);
    // With the C++ escapes removed, the lines hold "C:\new\x", "trailing\" and "a\\b". So \n must
    // not turn into a line feed, a backslash before the last quote must not keep the text open,
    // and two backslashes must not fold into one.
    const std::string text = ".a entry\r\n"
                             ".a.dir text \"C:\\new\\x\"\r\n"
                             ".a.end text \"trailing\\\"\r\n"
                             ".a.two text \"a\\\\b\"\r\n";
    TestTree t;
    ASSERT_EQ(ReloadText(t.tree, t.root(), text), ERR_OK);
    const std::pair<const char*, const char*> expected[] = {
        {".a.dir", "C:\\new\\x"}, {".a.end", "trailing\\"}, {".a.two", "a\\\\b"}};
    for (const auto& [path, want] : expected) {
        SCOPED_TRACE(path);
        CResourceValue value;
        ASSERT_EQ(ValueAt(t.tree, path, value), ERR_OK);
        ASSERT_NE(value.GetAscii(), nullptr);
        EXPECT_STREQ(value.GetAscii(), want);
    }
    // A dump starts with "#" lines that carry the time, which this text lacks, so only the node
    // lines can be compared.
    EXPECT_EQ(NodeLines(DumpText(t.tree, t.root())), NodeLines(text));
}

TEST(RscRoundTrip, InstancesKeepTheirOrder) {
    // Found by fuzzing: instances whose names read as the same number came back in the other
    // order.
    AsUser root(0, 0);
    // The names 0" and 0 both read as the number 0, and 07 reads as 7. They are given out of order
    // on purpose: 0" before 0, and 10 before 9.
    const std::string text = ".a entry\r\n.a.0\" index\r\n.a.0 index\r\n.a.10 index\r\n.a.9 index\r\n.a.07 index\r\n";
    TestTree first;
    ASSERT_EQ(ReloadText(first.tree, first.root(), text), ERR_OK);
    const std::vector<std::string> lines = NodeLines(DumpText(first.tree, first.root()));
    // Sorted by number, not by order of arrival or as plain text, which would put 10 before 9.
    // Where the numbers tie, the names decide: 0 comes before 0".
    EXPECT_EQ(lines, (std::vector<std::string>{".a entry", ".a.0 index", ".a.0\" index", ".a.07 index", ".a.9 index",
                                               ".a.10 index"}));
    // This reload receives 0 before 0", the reverse of the first one, and must still give the same
    // lines, so the tie cannot depend on the order of insertion.
    TestTree second;
    ASSERT_EQ(ReloadText(second.tree, second.root(), DumpText(first.tree, first.root())), ERR_OK);
    EXPECT_EQ(NodeLines(DumpText(second.tree, second.root())), lines);
}

// Checks the writing side alone: nothing is reloaded, so a changed form fails here even if it
// would still read back correctly.
TEST(RscRoundTrip, ValueLinesHaveTheirExactForms) {
    AsUser root(0, 0);
    struct Case {
        const char* name;
        CResourceValue value;
        std::vector<std::string> lines;  // the node's lines
    };
    // One byte more than the 32 that fit on a "# TR " line. The last byte differs from the rest,
    // so the second line must be exactly "# TR 01".
    std::vector<unsigned char> thirtyThree(33, 0xab);
    thirtyThree[32] = 0x01;
    std::string fullLine = "# TR ";
    for (int k = 0; k < 32; ++k) {
        fullLine += "ab";
    }
    // Doubles take the short form when it reads back the same. Eight digits would turn 123456789
    // into 123456790, so "nine" needs the longer form, while "tiny" gets by with eight. In unicode
    // text a quote becomes \0022, and U+1F600 is written as the surrogate pair d83d de00. Empty
    // bytes still get their "# TR " line, with its trailing space.
    const Case cases[] = {
        {"on", CResourceValue(true), {".v.on bool true"}},
        {"n", CResourceValue(-42), {".v.n int32 -42"}},
        {"tenth", CResourceValue(0.1), {".v.tenth double 0.1"}},
        {"big", CResourceValue(1e20), {".v.big double 1e+20"}},
        // Eight digits do not carry this one: all seventeen are written.
        {"third", CResourceValue(1.0 / 3.0), {".v.third double 0.33333333333333331"}},
        {"nine", CResourceValue(123456789.0), {".v.nine double 123456789"}},
        {"exp", CResourceValue(1e-5), {".v.exp double 1e-05"}},
        {"zero", CResourceValue(-0.0), {".v.zero double -0"}},
        {"tiny", CResourceValue(5e-324), {".v.tiny double 4.9406565e-324"}},
        {"inf", CResourceValue(-std::numeric_limits<double>::infinity()), {".v.inf double -inf"}},
        {"nan", CResourceValue(std::numeric_limits<double>::quiet_NaN()), {".v.nan double nan"}},
        {"t", CResourceValue("a b"), {".v.t text \"a b\""}},
        // A backslash stands as it is between plain quotes; a text that plain quotes cannot hold
        // is opened by a backslash and carries escapes.
        {"path", CResourceValue("C:\\new\\"), {".v.path text \"C:\\new\\\""}},
        {"q", CResourceValue("a\"b\\c\r\nd"), {".v.q text \\\"a\\\"b\\\\c\\r\\nd\""}},
        {"u", CResourceValue(L"\u00fc\\\"\U0001F600"), {".v.u unicode \"\\00fc\\\\\\0022\\d83d\\de00\""}},
        {"b", BytesValue({0x0a, 0x0b, 0x0c}), {".v.b transp 3", "# TR 0a0b0c"}},
        {"none", BytesValue({}), {".v.none transp 0", "# TR "}},
        {"long", BytesValue(thirtyThree), {".v.long transp 33", fullLine, "# TR 01"}},
    };
    // Each case gets its own tree, so the dump holds just the entry and one value node, and its
    // lines can be compared in full.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTree t;
        CServerResource* v = t.Entry(t.root(), "v");
        t.Value(v, c.name, c.value);
        // The dump starts at v and not at the root, yet the paths in it are still written in full,
        // from ".v" on.
        std::vector<std::string> lines = Lines(DumpText(t.tree, v, {}));
        // Head: "#", the time, "#", then the entry's own line.
        ASSERT_GE(lines.size(), 4 + c.lines.size()) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], "#");
        // Only the start of the line is compared, because the time after it changes with every
        // run.
        EXPECT_EQ(lines[1].rfind("# Generated at ", 0), 0u);
        EXPECT_EQ(lines[2], "#");
        EXPECT_EQ(lines[3], ".v entry");
        // The size check above sets only a lower bound; comparing the whole remainder also catches
        // surplus lines.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), c.lines);
    }
}

}  // namespace
