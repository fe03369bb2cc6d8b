// The resource handle against an in-process server tree.

#include "core/formats/alpha/Resource.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/formats/alpha/AlphaErrorCategory.h"
#include "legacy/platform/ErrList.h"
#include "tests/legacy/resourcetree/ServerTreeTestSupport.h"

namespace quarn::formats::alpha {
namespace {

using live::remote::Ascii;
using live::remote::ResourceValue;
using live::remote::Unicode;
using servertree_test::TestTree;
using VREX::CResource;
using VREX::CResourceValue;
using VREX::CServerResource;

// Given to "instances" alone among the fixture's entries; CreatesChildInstances needs create() to
// work there and to fail on ".values.count".
constexpr unsigned int kCreating = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_OWNER_CREATE;

// GoogleTest builds a new fixture for each test, so a test that writes values or creates instances
// starts from this same tree and leaves nothing to the next one.
class ResourceHandle : public ::testing::Test {
protected:
    ResourceHandle() {
        CServerResource* values = t.Entry(t.root(), "values");
        t.Value(values, "flag", CResourceValue(true));
        t.Value(values, "count", CResourceValue(42));
        t.Value(values, "ratio", CResourceValue(0.25));
        t.Value(values, "name", CResourceValue("abc"));
        t.Value(values, "wide", CResourceValue(L"w\u00e4rme"));
        // Made from a type alone, with no bytes, so reading it is expected to give an empty vector
        // and not an error.
        t.Value(values, "blob", CResourceValue(CResourceValue::VALUE_TYPE_TRANSPARENT));
        t.Entry(t.root(), "instances", kCreating);
    }

    TestTree t;
};

TEST_F(ResourceHandle, ReadsEveryValueKind) {
    struct Case {
        char const* path;
        ResourceValue expected;
    };
    // Text from a wide value is expected as UTF-8: U+00E4 in the fixture's string comes back as
    // the two bytes C3 A4.
    Case const cases[] = {
        {".values.flag", ResourceValue(true)},
        {".values.count", ResourceValue(42)},
        {".values.ratio", ResourceValue(0.25)},
        {".values.name", ResourceValue(Ascii("abc"))},
        {".values.wide", ResourceValue(Unicode("w\xC3\xA4rme"))},
        {".values.blob", ResourceValue(std::vector<char>())},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path);
        Resource const node(t.tree, c.path);
        ASSERT_TRUE(node);
        auto value = node.get();
        // The error is checked first because value() is only meaningful after a successful read;
        // the message names the cause.
        ASSERT_FALSE(value.error()) << value.error().message();
        EXPECT_TRUE(value.value() == c.expected);
    }
}

TEST_F(ResourceHandle, WritesEveryValueKindAndReadsItBack) {
    struct Case {
        char const* path;
        ResourceValue written;
    };
    // Each value differs from the fixture's, so a set() that did nothing would fail the read back.
    // The blob starts with a zero byte, which would cut it to nothing if it were handled as a C
    // string.
    Case const cases[] = {
        {".values.flag", ResourceValue(false)},
        {".values.count", ResourceValue(-7)},
        {".values.ratio", ResourceValue(1.5)},
        {".values.name", ResourceValue(Ascii("xyz"))},
        // Non-ASCII, with a character beyond the basic plane.
        {".values.wide", ResourceValue(Unicode("\xC3\xA9t\xC3\xA9 \xF0\x9F\x94\xA5"))},
        {".values.blob", ResourceValue(std::vector<char>{'\0', '\x7f', '\xff'})},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path);
        Resource node(t.tree, c.path);
        ASSERT_TRUE(node);
        // set() returns an error code, so false means success.
        EXPECT_FALSE(node.set(c.written));
        EXPECT_TRUE(node.get().value() == c.written);
    }
}

TEST_F(ResourceHandle, InvalidUtf8IsRefusedAndWritesNothing) {
    Resource node(t.tree, ".values.wide");
    // C3 opens a two-byte sequence, but the string ends before the second byte.
    std::error_code const refused = node.set(ResourceValue(Unicode("bad \xC3")));
    EXPECT_EQ(refused, make_error_code(ERR_BAD_PARAMETER));
    EXPECT_TRUE(node.get().value() == ResourceValue(Unicode("w\xC3\xA4rme")));
}

TEST_F(ResourceHandle, WideTextJoinsSurrogatePairsAndReplacesInvalidCodePoints) {
    // D83D and DD25 are a surrogate pair: 0x10000 + (0x3D << 10) + 0x125 = 0x1F525, in UTF-8 F0 9F
    // 94 A5. The lone DC00 and 0x110000, which lies above the last code point 0x10FFFF, each
    // become U+FFFD, EF BF BD.
    wchar_t const text[] = {L'a', wchar_t(0xD83D), wchar_t(0xDD25), wchar_t(0xDC00), wchar_t(0x110000), L'b', 0};
    CResourceValue const wide(text);
    auto value = toQuarnValue(wide);
    ASSERT_FALSE(value.error());
    // The literal is split before "b" because a hex escape takes every hex digit that follows, and
    // "\xBDb" would be read as one escape.
    EXPECT_EQ(get<Unicode>(value.value()).value, "a\xF0\x9F\x94\xA5\xEF\xBF\xBD\xEF\xBF\xBD"
                                                 "b");
}

TEST_F(ResourceHandle, AMissingPathGivesAFalseHandleThatCarriesItsError) {
    Resource missing(t.tree, ".values.nothing");
    EXPECT_FALSE(missing);
    EXPECT_TRUE(missing.getError());
    EXPECT_EQ(missing.getResource(), nullptr);
    EXPECT_EQ(missing.get().error(), missing.getError());
    EXPECT_EQ(missing.set(ResourceValue(1)), missing.getError());
    // Handles handed out by a false handle are false and carry its error.
    for (Resource const& derived : {missing.create(), missing.openChild("x"),
                                    missing.openChild(CResource::CHILD_FIRST), missing.iterate()}) {
        EXPECT_FALSE(derived);
        EXPECT_EQ(derived.getError(), missing.getError());
    }
}

TEST_F(ResourceHandle, WalksTheChildrenToTheirFalseEnd) {
    Resource values(t.tree, ".values");
    ASSERT_TRUE(values);
    std::vector<std::string> names;
    // iterate() steps to the next sibling and gives a false handle after the last, which ends the
    // loop.
    for (Resource child = values.openChild(CResource::CHILD_FIRST); child; child = child.iterate()) {
        VREX::CResourcePath name;
        ASSERT_EQ(child->GetName(name), ERR_OK);
        // Building a std::string from a null pointer is undefined, so a null name is stored as an
        // empty one.
        names.emplace_back(name.AsChar() != nullptr ? name.AsChar() : "");
    }
    // The children come in alphabetical order, not in the order in which the fixture added them,
    // which began with "flag".
    EXPECT_EQ(names, (std::vector<std::string>{"blob", "count", "flag", "name", "ratio", "wide"}));
    Resource const count = values.openChild("count");
    ASSERT_TRUE(count);
    EXPECT_TRUE(count.get().value() == ResourceValue(42));
}

TEST_F(ResourceHandle, CreatesChildInstances) {
    Resource instances(t.tree, ".instances");
    Resource const first = instances.create();
    ASSERT_TRUE(first) << first.getError().message();
    EXPECT_EQ(first->Type(), CResource::RES_TYPE_INDEX);
    // The first handle is still held here, so a second instance must be possible beside a live
    // one.
    Resource const second = instances.create();
    EXPECT_TRUE(second);
    EXPECT_FALSE(Resource(t.tree, ".values.count").create());
}

TEST_F(ResourceHandle, OtherValueKindsAreBadData) {
    // The cast gives a value of a type that toQuarnValue does not convert; it must report this as
    // an error and not return some default value.
    CResourceValue const none(static_cast<CResourceValue::VALUE_TYPE_T>(5));
    EXPECT_EQ(toQuarnValue(none).error(), make_error_code(ERR_BAD_DATA));
}

}  // namespace
}  // namespace quarn::formats::alpha
