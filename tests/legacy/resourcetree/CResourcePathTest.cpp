/*
 * Pins down how CResourcePath builds, edits, splits and compares dotted resource paths.
 * Compile-time checks fix which types may turn into a path, and table-driven tests then run one
 * operation per row and compare the resulting text. The editing calls change the path in place and
 * report a status, so the tests check both. A leading dot marks an absolute path, and much of what
 * is pinned concerns where that dot and the separators end up for empty, root-only and relative
 * input.
 */
#include "legacy/resourcetree/CResourcePath.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "legacy/platform/ErrList.h"
#include "legacy/resourcetree/CResourceValue.h"

namespace VREX {
namespace {

// Copying into std::string makes EXPECT_EQ compare characters; two const char pointers would be
// compared by address.
std::string Text(const CText& text) {
    return text.AsChar();
}

// A value converts to a path (its text) wherever one is taken; a number only when named, so that
// no character, flag or negative number becomes a numbered name unnoticed.
static_assert(std::is_convertible_v<const CResourceValue&, CResourcePath>);
static_assert(std::is_constructible_v<CResourcePath, unsigned int>);
static_assert(!std::is_convertible_v<unsigned int, CResourcePath> && !std::is_convertible_v<int, CResourcePath> &&
              !std::is_convertible_v<char, CResourcePath> && !std::is_convertible_v<bool, CResourcePath>);
// Convertibility covers only implicit construction. An operator= taking a character or number
// could still accept such a value, so assignment is checked separately.
static_assert(!std::is_assignable_v<CResourcePath&, char> && !std::is_assignable_v<CResourcePath&, unsigned int>);

TEST(CResourcePath, ConstructionFromTextsNumbersAndValues) {
    EXPECT_EQ(Text(CResourcePath()), "");
    EXPECT_EQ(Text(CResourcePath(".a.b")), ".a.b");
    // Wide text is stored as UTF-8: the single character U+00E9 becomes the two bytes C3 A9.
    EXPECT_EQ(Text(CResourcePath(L".\u00e9t\u00e9")), ".\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(Text(CResourcePath(12u)), "12");
    // The number is written as a signed 32-bit value, so those from 2147483648 up come out
    // negative: 4294967295 - 4294967296 = -1.
    EXPECT_EQ(Text(CResourcePath(4294967295u)), "-1");
    EXPECT_EQ(Text(CResourcePath(2147483648u)), "-2147483648");
    // A value's text with its hint applied.
    EXPECT_EQ(Text(CResourcePath(CResourceValue(255, CResourceValue::VALUE_HINT_HEX))), "0xff");
    EXPECT_EQ(Text(CResourcePath(CResourceValue(true, CResourceValue::VALUE_HINT_ONOFF))), "on");
    EXPECT_EQ(Text(CResourcePath(CResourceValue(static_cast<CResourceValue::VALUE_TYPE_T>(5)))), "");

    CResourcePath assigned;
    assigned = "x.y";
    EXPECT_EQ(Text(assigned), "x.y");
    assigned = CResourcePath(".z");
    EXPECT_EQ(Text(assigned), ".z");
}

// Type is 0 with a leading dot and 1 without, the empty path included. The level count equals the
// number of names in an absolute path but one less in a relative one: ".a.b" gives 2, "a.b" gives
// 1. A lone "." has no names and gives 0.
TEST(CResourcePath, TypeAndLevels) {
    struct Case {
        const char* path;
        unsigned int type;
        unsigned int levels;
    };
    const Case cases[] = {
        {"", 1, 0}, {".", 0, 0}, {".a", 0, 1}, {".a.b", 0, 2}, {"a", 1, 0}, {"a.b", 1, 1}, {"a.b.c", 1, 2},
    };
    for (const Case& c : cases) {
        // EXPECT failures don't stop the loop, so the trace tells which row failed.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CResourcePath(c.path).Type(), c.type);
        EXPECT_EQ(CResourcePath(c.path).GetLevelsDown(), c.levels);
    }
}

// An empty head counts as the root, so "" plus "a" gives ".a", while an empty tail adds no dot and
// leaves the head as it was.
TEST(CResourcePath, AppendJoinsWithOneDot) {
    struct Case {
        const char* path;
        const char* tail;
        const char* expected;
    };
    const Case cases[] = {
        {"", "a", ".a"},   {".", "a", ".a"},   {".", ".a", ".a"}, {"x", "a", "x.a"},
        {"x", ".a", "x.a"}, {"x", "", "x"},    {"", "", ""},      {".a.b", "c.d", ".a.b.c.d"},
        {".", "", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " + " + c.tail);
        CResourcePath path(c.path);
        EXPECT_EQ(path.Append(CResourcePath(c.tail)), ERR_OK);
        EXPECT_EQ(Text(path), c.expected);

        // The free functions: on a temporary head, and leaving a named head alone.
        EXPECT_EQ(Text(Append(CResourcePath(c.path), CResourcePath(c.tail))), c.expected);
        const CResourcePath head(c.path);
        EXPECT_EQ(Text(Append(head, CResourcePath(c.tail))), c.expected);
        EXPECT_EQ(Text(head), c.path);
    }
    CResourcePath self(".a");
    // Source and target are one object here, so the tail must still be intact when it is read.
    self.Append(self);
    EXPECT_EQ(Text(self), ".a.a");
}

// Unlike Append, joining two relative paths gives an absolute one: "a" before "c" becomes ".a.c".
// With an empty head, ".c" stays unchanged.
TEST(CResourcePath, InsertPutsHeadInFront) {
    struct Case {
        const char* path;
        const char* head;
        const char* expected;
    };
    const Case cases[] = {
        {".c", "a.b", ".a.b.c"}, {"c", ".a.b", ".a.b.c"}, {".c", ".a", ".a.c"},
        {".c", "", ".c"},        {"c", "a", ".a.c"},      {"", "a", ".a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.head) + " before " + c.path);
        CResourcePath path(c.path);
        EXPECT_EQ(path.Insert(CResourcePath(c.head)), ERR_OK);
        EXPECT_EQ(Text(path), c.expected);
    }
}

TEST(CResourcePath, StripOperations) {
    struct Case {
        const char* path;
        const char* strippedPath;
        const char* strippedName;
        const char* absolute;
        const char* relative;
    };
    const Case cases[] = {
        {".a.b", "b", ".a", ".a.b", "a.b"},
        {".a", "a", "", ".a", "a"},
        {"a.b", "b", "a", ".a.b", "a.b"},
        {"a", "a", "", ".a", "a"},
        {".", "", "", ".", ""},
        {"", "", "", ".", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CResourcePath path(c.path);
        EXPECT_EQ(path.StripPath(), ERR_OK);
        EXPECT_EQ(Text(path), c.strippedPath);
        // Each operation edits the path in place, so it is reset before the next one.
        path = c.path;
        // Stripping the only name also drops the root dot: ".a" becomes "", not ".".
        EXPECT_EQ(path.StripName(), ERR_OK);
        EXPECT_EQ(Text(path), c.strippedName);
        path = c.path;
        EXPECT_EQ(path.MakeAbsolute(), ERR_OK);
        EXPECT_EQ(Text(path), c.absolute);
        path = c.path;
        EXPECT_EQ(path.MakeRelative(), ERR_OK);
        EXPECT_EQ(Text(path), c.relative);
    }
}

// The result is relative even for a count of 0, which only drops the leading dot. A count beyond
// the names stops at the last one: ".a.b.c" by 5 gives "c".
TEST(CResourcePath, StripBeginningNeverRemovesTheLastName) {
    struct Case {
        const char* path;
        unsigned int count;
        const char* expected;
    };
    const Case cases[] = {
        {".a.b.c", 0, "a.b.c"}, {".a.b.c", 1, "b.c"}, {".a.b.c", 2, "c"}, {".a.b.c", 5, "c"},
        {"a.b.c", 1, "b.c"},    {"a", 3, "a"},        {".", 1, ""},       {"", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " by " + std::to_string(c.count));
        CResourcePath path(c.path);
        EXPECT_EQ(path.StripBeginning(c.count), ERR_OK);
        EXPECT_EQ(Text(path), c.expected);
    }
}

// Matching works on characters, not whole names, so ".abc.d" minus "b" gives ".ac.d". Where the
// cut leaves two dots together they become one: ".a.b.c" minus "b" passes through ".a..c" to
// ".a.c". A trailing dot stays, as in ".a.".
TEST(CResourcePath, SubtractRemovesTheFirstOccurrenceOfTheText) {
    struct Case {
        const char* path;
        const char* part;
        const char* expected;
    };
    const Case cases[] = {
        {".a.b.c", "b", ".a.c"}, {".a.b", ".a", ".b"},   {"a.b", "a", ".b"},     {".abc.d", "b", ".ac.d"},
        {".a.b", "x", ".a.b"},   {".a.b.a", "a", ".b.a"}, {".a.b", ".a.b", ""},  {".a.b", "b", ".a."},
        {".a.b", "", ".a.b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " - " + c.part);
        CResourcePath path(c.path);
        EXPECT_EQ(path.Subtract(CResourcePath(c.part)), ERR_OK);
        EXPECT_EQ(Text(path), c.expected);
    }
}

// The index counts names from 0 and the position is the name's character offset in the path, so
// "cd" in "ab.cd" is at 3. An empty name between two dots still counts, and "." has one empty name
// at offset 1, whereas an empty path is ERR_BAD_DATA.
TEST(CResourcePath, GetPathChunkFindsNamesByIndex) {
    struct Case {
        const char* path;
        int index;
        unsigned int status;
        const char* chunk;
        int position;
    };
    const Case cases[] = {
        {".a.b", 0, ERR_OK, "a", 1},
        {".a.b", 1, ERR_OK, "b", 3},
        {".", 0, ERR_OK, "", 1},
        {"ab.cd", 1, ERR_OK, "cd", 3},
        {"ab.cd", 0, ERR_OK, "ab", 0},
        {".a..b", 1, ERR_OK, "", 3},
        {".a.b", 2, ERR_NOT_FOUND, "untouched", -7},
        {"a", 1, ERR_NOT_FOUND, "untouched", -7},
        {"", 0, ERR_BAD_DATA, "untouched", -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " #" + std::to_string(c.index));
        // These starting values show that a failed lookup writes neither output.
        CResourcePath chunk("untouched");
        int position = -7;
        EXPECT_EQ(CResourcePath(c.path).GetPathChunk(c.index, chunk, position), c.status);
        EXPECT_EQ(Text(chunk), c.chunk);
        EXPECT_EQ(position, c.position);
    }
    // The chunk may be the path itself.
    CResourcePath path(".x.y");
    int position = 0;
    ASSERT_EQ(path.GetPathChunk(1, path, position), ERR_OK);
    EXPECT_EQ(Text(path), "y");
}

// Zero means only that one text begins with the other, in either direction, so it is no test for
// equality or for a parent path: ".ab" matches ".a" although the names differ.
TEST(CResourcePath, CompareStartComparesCharactersOverTheShorterLength) {
    EXPECT_EQ(CResourcePath(".ab").CompareStart(CResourcePath(".a")), 0);
    EXPECT_EQ(CResourcePath(".a").CompareStart(CResourcePath(".a.b")), 0);
    EXPECT_EQ(CResourcePath("").CompareStart(CResourcePath(".a")), 0);
    EXPECT_LT(CResourcePath(".a.b").CompareStart(CResourcePath(".a.c")), 0);
    EXPECT_GT(CResourcePath(".b").CompareStart(CResourcePath(".a.c")), 0);
}

}  // namespace
}  // namespace VREX
