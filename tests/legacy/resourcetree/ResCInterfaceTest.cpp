// The plain functions over resource trees: status texts, path texts, name likeness, values
// from text and the listing lines.
#include "legacy/resourcetree/ResCInterface.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/UserGroups.h"
#include "legacy/resourcetree/detail/NameLikeness.h"
#include "tests/legacy/resourcetree/RscTestSupport.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"

namespace {

using namespace rsc_test;
using servertree_test::AsUser;
using servertree_test::Opened;
using servertree_test::TestTree;

// Checks the plain resource-tree functions by their exact status codes and printed text. Two table
// tests need no tree; the rest share a fixture that builds a small server tree as user 0 and
// reaches its nodes through path parsing, setting from text and listing. Nodes must be open while
// they are read, written or listed, so the tests hold scoped openings around those calls. Listing
// tests capture stdout and compare it with the expected columns, while path tests also compare
// open counts to catch references left behind.
constexpr unsigned int kCInterfaceDefaults = CResource::RES_ATTR_ADD_DEFAULTS;

TEST(ResInterpretErrcode, FindsKnownAndGenericTexts) {
    struct Case {
        unsigned int code;
        const char* text;  // null: not found
    };
    const Case cases[] = {{0x64070003, "out of range"},
                          {0x64070010, "bad data"},
                          {0x64011234, "JPEG lib error"},
                          {0x64010010, "i/o error"},
                          {0xAB010007, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The preset text shows that a failed lookup leaves the caller's pointer alone: for
        // 0xAB010007 it must still read "untouched" afterwards.
        const char* text = "untouched";
        const unsigned int status = res_interpret_errcode(c.code, &text);
        if (c.text == nullptr) {
            EXPECT_EQ(status, ERR_NOT_FOUND);
            EXPECT_STREQ(text, "untouched");
        } else {
            EXPECT_EQ(status, ERR_OK);
            EXPECT_STREQ(text, c.text);
        }
    }
}

TEST(NameLikeness, ScoresOfNamesAgainstWantedNames) {
    struct Case {
        const char* name;
        const char* wanted;
        unsigned int score;
    };
    // A match but for case scores 95, below the 100 of a longer name that starts with the wanted
    // one. The empty pairs follow the same pattern: "" against "" gives 95, "x" against "" gives
    // 100. Character order counts, so "ab" against "ba" gets only 50.
    const Case cases[] = {{"ABC", "abc", 95},     {"abcd", "abc", 100},  {"sysimg", "sysimage", 87},
                          {"width", "height", 50}, {"abcxyz", "abcdef", 66}, {"ab", "ba", 50},
                          {"", "", 95},           {"x", "", 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.wanted);
        EXPECT_EQ(VREX::detail::NameLikeness(c.name, c.wanted), c.score);
    }
}

// Holds the tree .cam with the children "#2", "lens" (holding focus = 3) and "width" = 320.
// Expected listings and "##" positions below depend on exactly these children, so another child
// added here changes them.
class ResInterface : public ::testing::Test {
protected:
    ResInterface() : as_(0, 0) {
        cam = t.Entry(t.root(), "cam");
        lens = t.Entry(cam, "lens");
        t.Value(lens, "focus", CResourceValue(3));
        width = t.Value(cam, "width", CResourceValue(320));
        t.Entry(cam, "#2");
    }
    // Adds up the opens of the root, cam and lens, the nodes that path parsing passes through, so
    // one left open shows as a changed sum. The opens of width and focus are not counted.
    unsigned int OpenCounts() const { return t.root()->GetOpenCount() + cam->GetOpenCount() + lens->GetOpenCount(); }

    // Keeps the node open for the whole print and returns what was written to stdout. ERR_OK is
    // expected even for hidden nodes and unreadable values, which differ only in their text.
    std::string Print(CResource* node, int level, int raw = 0, int copy = 0, int hexdump = 0) {
        Opened opened(node);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(res_print(node, level, raw, copy, hexdump), ERR_OK);
        return ::testing::internal::GetCapturedStdout();
    }

    // Declared before the tree, so the tree is both built and destroyed while user 0 is in force.
    AsUser as_;
    // Mutable so that OpenCounts(), which is const, can use the tree as a non-const object.
    mutable TestTree t;
    CServerResource* cam;
    CServerResource* lens;
    CServerResource* width;
};

TEST_F(ResInterface, PathTextsNameNodes) {
    struct Case {
        const char* path;
        unsigned int status;
        const char* found;  // absolute path
    };
    // An empty step between dots goes to the parent: "cam.lens..width" climbs from lens to cam,
    // then takes width, and a third dot climbs no further. "##1" picks a child by position counted
    // from 0, while "#2" is an ordinary name. "..cam" would start above the root and is refused.
    const Case cases[] = {
        {".", ERR_OK, "."},
        {".cam.lens", ERR_OK, ".cam.lens"},
        {"cam.lens", ERR_OK, ".cam.lens"},
        {"cam.lens..width", ERR_OK, ".cam.width"},
        {"cam.lens...width", ERR_OK, ".cam.width"},
        {"cam.##1", ERR_OK, ".cam.lens"},  // children in name order: "#2", "lens", "width"
        {"cam.#2", ERR_OK, ".cam.#2"},
        {"cam.lens.focus", ERR_OK, ".cam.lens.focus"},
        {"", ERR_BAD_DATA, nullptr},
        {"..cam", ERR_RES_NOT_IN_TREE, nullptr},
        {"cam.lense", ERR_RES_NO_SUCH_CHILD, nullptr},
        {"cam.##9", ERR_NOT_FOUND, nullptr},
    };
    const unsigned int before = OpenCounts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CResource* node = nullptr;
        EXPECT_EQ(res_path_parse(&t.tree, c.path, &node, 0), c.status);
        // The null check keeps a wrong status from turning into a crash. The absolute path is
        // compared because the case may have been given relative to the root.
        if (c.found != nullptr && node != nullptr) {
            CResourcePath path;
            t.tree.GetAbsolutePath(node, path, nullptr);
            EXPECT_STREQ(path.AsChar(), c.found);
            node->Close();
        }
        // Holds for failed cases too: "cam.lense" gets as far as cam, which must be closed again
        // before the error is returned.
        EXPECT_EQ(OpenCounts(), before);
    }
}

TEST_F(ResInterface, MisspeltNamesAreFoundWhenAsked) {
    CResource* node = nullptr;
    ::testing::internal::CaptureStdout();
    // Both misspelt steps are corrected in one call, and the corrected path is printed once, in
    // full.
    ASSERT_EQ(res_path_parse(&t.tree, "cam.lense.focs", &node, 1), ERR_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "fuzzy: .cam.lens.focus\n");
    node->Close();
    // A name that nothing is like enough: the failed guess answers, not the missing child.
    const unsigned int before = OpenCounts();
    EXPECT_EQ(res_path_parse(&t.tree, "cam.qqqq", &node, 1), ERR_BAD_DATA);
    EXPECT_EQ(res_path_parse(&t.tree, "cam.qqqq", &node, 0), ERR_RES_NO_SUCH_CHILD);
    EXPECT_EQ(OpenCounts(), before);

    // "abc" among "ABC" and "abcd": the better likeness wins over a match but for case.
    CServerResource* names = t.Entry(t.root(), "names");
    t.Value(names, "ABC", CResourceValue(1));
    t.Value(names, "abcd", CResourceValue(2));
    t.Value(names, "abcxyz", CResourceValue(3));
    Opened opened(names);
    CResource* child = nullptr;
    // The scores are those of the likeness test: 95 for "ABC" and 100 for "abcd".
    ASSERT_EQ(res_open_best_child(names, CResourcePath("abc"), &child), ERR_OK);
    CResourcePath name;
    child->GetName(name);
    EXPECT_STREQ(name.AsChar(), "abcd");
    child->Close();
    // Children that are all too unlike the wanted name give the same status as an open parent
    // without children, checked below.
    EXPECT_EQ(res_open_best_child(names, CResourcePath("qqqqqq"), &child), ERR_BAD_DATA);
    CServerResource* empty = t.Entry(t.root(), "empty");
    Opened openedEmpty(empty);
    EXPECT_EQ(res_open_best_child(empty, CResourcePath("abc"), &child), ERR_BAD_DATA);
}

TEST_F(ResInterface, ARefusedFirstChildIsAnsweredWithTheRefusalNotAsNoChild) {
    // Children whose parent the caller may not open children of are there all the same.
    CServerResource* names = t.Entry(t.root(), "names", CResource::RES_ATTR_OWNER_GET | CResource::RES_ATTR_OWNER_SET);
    t.Value(names, "abc", CResourceValue(1));
    names->SetOwnerUID(7);
    names->SetOwnerGID(4);
    CResource* child = nullptr;
    {
        // Opened while user 0 is still in force and closed after the other user's scope ends, so
        // the refusal comes from opening the child and not from opening the parent.
        Opened opened(names);
        AsUser other(9, 9);
        EXPECT_EQ(res_open_best_child(names, CResourcePath("abd"), &child), ERR_PERMISSION);
    }
    // A closed parent is not a parent without children.
    CServerResource* empty = t.Entry(t.root(), "empty");
    // This entry is deliberately not opened; an open empty one answers ERR_BAD_DATA instead.
    EXPECT_EQ(res_open_best_child(empty, CResourcePath("abc"), &child), ERR_RES_NOT_OPEN);
    EXPECT_EQ(child, nullptr);
}

TEST_F(ResInterface, ValuesAreSetFromText) {
    struct Case {
        CResourceValue initial;
        const char* text;
        unsigned int status;
        // Compared after failures as well, so a refused text lists the initial value here: the
        // node must keep what it had.
        CResourceValue expected;
    };
    // Initial values differ from the expected ones where a write must be seen. "1" is accepted for
    // a bool but stores false, hence the initial true. "0x1p1" is 1 times 2 to the power 1, so
    // 2.0. In wide text a backslash and four hexadecimal digits stand for one character. For
    // bytes, 0x2ff keeps 0xff, and the 18-digit item keeps its last two digits, 0x12.
    const Case cases[] = {
        {CResourceValue(false), "YES", ERR_OK, CResourceValue(true)},
        {CResourceValue(false), "On", ERR_OK, CResourceValue(true)},
        {CResourceValue(true), "1", ERR_OK, CResourceValue(false)},
        {CResourceValue(0), "0x1F", ERR_OK, CResourceValue(31)},
        {CResourceValue(5), "0X1F", ERR_OK, CResourceValue(0)},  // only "0x" selects hexadecimal
        {CResourceValue(0), "-12", ERR_OK, CResourceValue(-12)},
        {CResourceValue(0), "abc", ERR_BAD_DATA, CResourceValue(0)},
        {CResourceValue(0), "0x", ERR_BAD_DATA, CResourceValue(0)},
        {CResourceValue(0.0), "2.5", ERR_OK, CResourceValue(2.5)},
        {CResourceValue(0.0), "x", ERR_BAD_DATA, CResourceValue(0.0)},
        // "%lf" reads no number from a hexadecimal prefix without digits.
        {CResourceValue(1.5), "0x", ERR_BAD_DATA, CResourceValue(1.5)},
        {CResourceValue(1.5), "0Xg", ERR_BAD_DATA, CResourceValue(1.5)},
        {CResourceValue(1.5), "0x1p1", ERR_OK, CResourceValue(2.0)},
        {CResourceValue("a"), "some text", ERR_OK, CResourceValue("some text")},
        {CResourceValue(L"a"), "gr\\00fcn", ERR_OK, CResourceValue(L"gr\u00fcn")},
        {BytesValue({9}), "0x1 0x2ff", ERR_OK, BytesValue({1, 0xff})},
        {BytesValue({9}), "", ERR_OK, BytesValue({})},
        {BytesValue({9}), "0x1 ", ERR_BAD_DATA, BytesValue({9})},
        {BytesValue({9}), "1 2", ERR_BAD_DATA, BytesValue({9})},
        {BytesValue({9}), "0x", ERR_BAD_DATA, BytesValue({9})},
        // Each item is "0x" and hexadecimal digits right after it, nothing else that a scanf
        // conversion would take; a long item gives the low 8 bits of the number it writes.
        {BytesValue({9}), "0x 5", ERR_BAD_DATA, BytesValue({9})},
        {BytesValue({9}), "0x-1", ERR_BAD_DATA, BytesValue({9})},
        {BytesValue({9}), "0x+7", ERR_BAD_DATA, BytesValue({9})},
        {BytesValue({9}), "0x0x5", ERR_BAD_DATA, BytesValue({9})},
        {BytesValue({9}), "0x123456789abcdef012", ERR_OK, BytesValue({0x12})},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case gets a node of its own (v0, v1 and so on), because the type of the value
        // already held decides how the text is read.
        CServerResource* node = t.Value(t.root(), ("v" + std::to_string(n++)).c_str(), c.initial);
        Opened opened(node);
        EXPECT_EQ(res_handle_set(node, c.text, CResource::RES_WAIT_NONE), c.status);
        CResourceValue value;
        ASSERT_EQ(node->Get(value, nullptr), ERR_OK);
        EXPECT_EQ(value.Compare(c.expected), 0u) << value.GetAsAscii(false).AsChar();
    }
    EXPECT_EQ(res_handle_set(nullptr, "1", CResource::RES_WAIT_NONE), ERR_BAD_PARAMETER);
}

TEST_F(ResInterface, ListingLinesAtEachLevel) {
    EXPECT_EQ(Print(width, 0), "320\n");
    // Level 1 has a 16-column name and a 16-column right-aligned value: 13 blanks and "320".
    EXPECT_EQ(Print(width, 1), "width           " + std::string(13, ' ') + "320 \n");
    // The default rights of a value (owner and group read and write), no subscribers, volatile,
    // no other open; owner and group of user 0.
    init_user_list();
    EXPECT_EQ(Print(width, 2), "rw--rw-------- 0 root   root   <i> width           " + std::string(13, ' ') + "320 \n");
    // Later level 2 checks search only for parts of the output, so they do not depend on user
    // names.
    deinit_user_list();
    EXPECT_EQ(Print(lens, 1), "lens            " + std::string(16, ' ') + " \n");

    CServerResource* longName = t.Value(cam, "averyveryverylongname", CResourceValue(7));
    // A long name takes its extra columns from the value's padding: 21 for the name leaves 11 of
    // 32, so 10 blanks and "7".
    EXPECT_EQ(Print(longName, 1), "averyveryverylongname" + std::string(10, ' ') + "7 \n");

    CServerResource* text = t.Value(cam, "text", CResourceValue(std::string(600, 'x').c_str()));
    // Long text is cut to 506 characters plus " ...", 510 in all; the quotes of level 1 come on
    // top.
    EXPECT_EQ(Print(text, 1), "text            \"" + std::string(506, 'x') + " ...\" \n");
    EXPECT_EQ(Print(text, 0), std::string(506, 'x') + " ...\n");

    CServerResource* blob = t.Value(cam, "blob", BytesValue({1, 2, 3}));
    const std::string hex = Print(blob, 2, 0, 1, 1);
    EXPECT_NE(hex.find("\n                 size: 3 bytes, rev: 0\n01 02 03 \n"), std::string::npos) << hex;
    EXPECT_NE(Print(blob, 2).find("\n                 size: 3 bytes, rev: 0\n"), std::string::npos);

    CServerResource* limited = t.Value(cam, "limited", CResourceValue(5, 0, 10));
    EXPECT_NE(Print(limited, 2).find("\n                 "), std::string::npos);
    EXPECT_NE(Print(t.Value(cam, "half", CResourceValue(0.5)), 3).find("<d> half            " + std::string(8, ' ') +
                                                                     "0.500000 \n"),
              std::string::npos);

    // A double whose "%lf" text is hundreds of characters long is shown whole.
    char huge[400];
    const int hugeLength = std::snprintf(huge, sizeof huge, "%lf", 1e300);
    // Makes sure the case is really long: 1e300 prints as 301 digits, a point and 6 decimals, 308
    // characters, which also fits the buffer.
    ASSERT_GT(hugeLength, 300);
    EXPECT_NE(Print(t.Value(cam, "huge", CResourceValue(1e300)), 3).find("<d> huge            " + std::string(huge) + " \n"),
              std::string::npos);

    CServerResource* hidden = t.Value(cam, "hidden", CResourceValue(1));
    hidden->SetAttr(0x800000u, CResource::RES_NOT_RECURSIVE, CResource::RES_OP_SET, nullptr);
    EXPECT_EQ(Print(hidden, 2), "");
}

TEST_F(ResInterface, UnreadableValuesShowTheirStatus) {
    CServerResource* secret = t.Value(cam, "secret", CResourceValue(1));
    AsUser other(7, 7);
    // The status takes the value's place in the same 16 columns: 3 blanks and 13 characters. User
    // 7 is neither the owner nor in the group of a node made by user 0.
    EXPECT_EQ(Print(secret, 1), "secret          " + std::string(3, ' ') + "(unsupported) \n");
}

TEST_F(ResInterface, ANodesChildrenAreListedAndSubtreesWhenRecursive) {
    Opened opened(cam);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(res_handle_get(&t.tree, cam, 0, 0, 0, 0, 0), ERR_OK);
    // The children come in name order; "#2" and "lens" are entries without a value and give empty
    // lines before 320.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\n\n320\n");
    ::testing::internal::CaptureStdout();
    // The fifth argument asks for recursion: each entry gets a heading with its child count, and
    // value nodes get no section of their own.
    EXPECT_EQ(res_handle_get(&t.tree, cam, 0, 0, 1, 0, 0), ERR_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              ".cam: (3)\n\n\n320\n"
              "\n.cam.#2: (0)\n"
              "\n.cam.lens: (1)\n3\n");
    Opened openedWidth(width);
    ::testing::internal::CaptureStdout();
    // A value node has no children to list, so its own value is printed.
    EXPECT_EQ(res_handle_get(&t.tree, width, 0, 0, 0, 0, 0), ERR_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "320\n");
    EXPECT_EQ(res_handle_get(&t.tree, nullptr, 0, 0, 0, 0, 0), ERR_BAD_DATA);
}

}  // namespace
