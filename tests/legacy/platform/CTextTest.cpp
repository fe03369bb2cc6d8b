#include "legacy/platform/CText.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <utf8.h>

namespace {

// A number becomes its decimal text only when named. A character is an integer too: where a text
// is expected it is taken by an operation of its own (+=, Find, Replace) or not at all, never
// turned into its decimal code ("20 " + 'C' giving "20 67").
template <typename Right, typename = void>
struct Adds : std::false_type {};
template <typename Right>
struct Adds<Right, std::void_t<decltype(std::declval<const CText&>() + std::declval<Right>())>> : std::true_type {};
template <typename Left, typename = void>
struct AddsInFront : std::false_type {};
template <typename Left>
struct AddsInFront<Left, std::void_t<decltype(std::declval<Left>() + std::declval<const CText&>())>> : std::true_type {};
template <typename Other, typename = void>
struct Compares : std::false_type {};
template <typename Other>
struct Compares<Other, std::void_t<decltype(std::declval<const CText&>().Compare(std::declval<Other>()))>>
    : std::true_type {};

static_assert(std::is_constructible_v<CText, int>);
static_assert(!std::is_convertible_v<int, CText> && !std::is_convertible_v<char, CText> &&
              !std::is_convertible_v<wchar_t, CText> && !std::is_convertible_v<bool, CText>);
static_assert(!Adds<char>::value && !Adds<wchar_t>::value && !Adds<int>::value && !AddsInFront<char>::value &&
              !AddsInFront<wchar_t>::value);
static_assert(!std::is_assignable_v<CText&, char> && !std::is_assignable_v<CText&, wchar_t> &&
              !std::is_assignable_v<CText&, int>);
static_assert(!Compares<char>::value && !Compares<wchar_t>::value && !Compares<int>::value);
static_assert(Adds<const char*>::value && Compares<const char*>::value);

// Character access: GetAt reads a const string, the subscript only a modifiable one.
static_assert(std::is_same_v<decltype(&CText::GetAt), char (CText::*)(size_t) const noexcept>);
static_assert(std::is_same_v<decltype(&CText::operator[]), char (CText::*)(size_t) noexcept>);

// Reads the storage fields that the capacity rule governs.
struct Probe : CText {
    using CText::CText;
    using CText::operator=;
    Probe(const CText& t) : CText(t) {}  // NOLINT
    size_t capacity() const { return static_cast<size_t>(capacity_); }
    using CText::AllocString;
    // Writes into the narrow buffer behind the string's back, as derived classes may.
    void overwriteNarrow(const char* text) { std::strcpy(narrow_, text); }
};

std::string bytes(const CText& t) { return std::string(t.AsChar()); }

std::string utf8Of(const std::wstring& w) {
    std::string out;
    for (wchar_t c : w) {
        utf8::append(static_cast<char32_t>(c), std::back_inserter(out));
    }
    return out;
}

// When a string has a wide form, its narrow form is that text's UTF-8 (utfcpp
// as the independent encoder), and both fit the buffers the capacity promises.
void expectFormsEqual(const Probe& t) {
    if (t.GetWChar() != nullptr) {
        const std::wstring wide(t.GetWChar());
        EXPECT_EQ(bytes(t), utf8Of(wide));
        EXPECT_LT(wide.size(), t.capacity());
    }
    if (t.capacity() != 0) {
        EXPECT_EQ(t.capacity() % 64, 0u);
        EXPECT_LT(std::strlen(t.AsChar()), 4 * t.capacity());
    }
}

const std::wstring kEte{0xE9, L't', 0xE9};

TEST(CText, CapacityFollowsTheRule) {
    struct Case { const char* name; Probe text; size_t capacity; };
    const Case cases[] = {
        {"default", Probe(), 0},
        {"empty narrow", Probe(""), 0},
        {"null narrow", Probe(static_cast<const char*>(nullptr)), 0},
        {"zero bytes of a text", Probe("abc", 0), 0},
        {"one byte", Probe("a"), 64},
        {"62 bytes", Probe(std::string(62, 'x').c_str()), 64},
        {"63 bytes", Probe(std::string(63, 'x').c_str()), 128},
        {"127 bytes", Probe('y', 127), 192},
        {"int", Probe(-2147483647 - 1), 64},
        {"null wide", Probe(static_cast<const wchar_t*>(nullptr)), 64},
        {"62 wide", Probe(L'w', 62), 64},
        {"63 wide", Probe(L'w', 63), 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text.capacity(), c.capacity);
        expectFormsEqual(c.text);
    }
    EXPECT_STREQ(Probe(-2147483647 - 1).AsChar(), "-2147483648");
    EXPECT_EQ(Probe(static_cast<const wchar_t*>(nullptr)).GetWChar()[0], L'\0');
    EXPECT_EQ(Probe("abc").GetWChar(), nullptr);
}

TEST(CText, WideTextCarriesBothForms) {
    Probe t(kEte.c_str());
    EXPECT_EQ(t.GetLength(), 3u);
    EXPECT_EQ(t.GetLength(CText::CHAR_TYPE_NARROW), 5u);
    EXPECT_EQ(bytes(t), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(t.GetSizeInBytes(), 12u);
    expectFormsEqual(t);

    Probe n("h\xC3\xA9!");
    EXPECT_EQ(n.GetWChar(), nullptr);
    EXPECT_EQ(n.GetLength(), 4u);
    EXPECT_EQ(n.GetLength(CText::CHAR_TYPE_WIDE), 0u);
    EXPECT_EQ(std::wstring(n.AsWChar()), (std::wstring{L'h', 0xE9, L'!'}));
    EXPECT_EQ(n.GetLength(), 3u);
    expectFormsEqual(n);

    n.SetType(CText::CHAR_TYPE_NARROW);
    EXPECT_EQ(n.GetWChar(), nullptr);
    EXPECT_EQ(bytes(n), "h\xC3\xA9!");
}

TEST(CText, BytesThatAreNotUtf8BecomeReplacementCharactersInBothForms) {
    Probe t("a\xFF" "b\xE2\x82");
    ASSERT_NE(t.AsWChar(), nullptr);
    EXPECT_EQ(std::wstring(t.GetWChar()), (std::wstring{L'a', 0xFFFD, L'b', 0xFFFD, 0xFFFD}));
    expectFormsEqual(t);
    EXPECT_EQ(bytes(t), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CText, AppendingKeepsFormsEqual) {
    Probe t("ab");
    t += kEte.substr(0, 1).c_str();
    EXPECT_EQ(bytes(t), "ab\xC3\xA9");
    EXPECT_EQ(t.GetLength(), 3u);
    ASSERT_NE(t.GetWChar(), nullptr);

    t += "\xC3\xBC";   // narrow text joins the wide form too
    t += 'x';
    t += static_cast<char>(0xE9);  // a byte with a wide form: the character of that value
    t += static_cast<wchar_t>(0x1F600);
    EXPECT_EQ(std::wstring(t.GetWChar()),
              (std::wstring{L'a', L'b', 0xE9, 0xFC, L'x', 0xE9, static_cast<wchar_t>(0x1F600)}));
    expectFormsEqual(t);

    Probe n("ab");
    n += 'c';
    n += CText("de");
    n.ConcatCopy("f");
    EXPECT_EQ(bytes(n), "abcdef");
    EXPECT_EQ(n.GetWChar(), nullptr);
}

TEST(CText, AppendingItselfAndGrowingPastCapacity) {
    Probe n("0123456789");
    for (int i = 0; i < 4; ++i) {
        n += n;  // the source lies in the buffer that grows
    }
    EXPECT_EQ(n.GetLength(), 160u);
    EXPECT_EQ(n.capacity(), 192u);
    EXPECT_EQ(bytes(n).substr(150), "0123456789");

    Probe w(L"\u00e9\u00e8");
    for (int i = 0; i < 6; ++i) {
        w += w.GetWChar();
    }
    EXPECT_EQ(w.GetLength(), 128u);
    EXPECT_EQ(w.capacity(), 192u);
    expectFormsEqual(w);
    // Four-byte characters fill the narrow buffer to its limit.
    Probe big(static_cast<wchar_t>(0x10FFFF), 63);
    big += static_cast<wchar_t>(0x10000);
    EXPECT_EQ(big.GetLength(CText::CHAR_TYPE_NARROW), 256u);
    expectFormsEqual(big);
}

TEST(CText, AssignmentReplacesTextAndForms) {
    Probe t(kEte.c_str());
    t = "plain";
    EXPECT_EQ(t.GetWChar(), nullptr);
    EXPECT_EQ(bytes(t), "plain");
    t = static_cast<const char*>(nullptr);
    EXPECT_TRUE(t.IsEmpty());
    t = kEte.c_str();
    EXPECT_EQ(t.GetLength(), 3u);
    t = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_EQ(bytes(t), "");

    // Assigning a part of itself.
    Probe s("abcdef");
    s = s.AsChar() + 2;
    EXPECT_EQ(bytes(s), "cdef");

    // Copies keep the forms; moves leave the source empty.
    Probe w(kEte.c_str());
    Probe copy(w);
    ASSERT_NE(copy.GetWChar(), nullptr);
    EXPECT_EQ(std::wstring(copy.GetWChar()), kEte);
    CText moved(std::move(w));
    EXPECT_EQ(moved.GetLength(), 3u);
    EXPECT_TRUE(w.IsEmpty());
    EXPECT_EQ(w.GetWChar(), nullptr);
    EXPECT_EQ(w.capacity(), 0u);
    CText& self = moved;
    moved = self;
    moved = std::move(self);
    EXPECT_EQ(bytes(moved), "\xC3\xA9t\xC3\xA9");
    CText narrowCopy;
    narrowCopy = Probe("x");
    EXPECT_EQ(narrowCopy.GetWChar(), nullptr);
}

TEST(CText, SubstringsCutToTheText) {
    const CText t("abcd");
    struct Case { const char* name; CText result; const char* expected; };
    const Case cases[] = {
        {"Mid 2,10", t.Mid(2, 10), "cd"},
        {"Mid 1,2", t.Mid(1, 2), "bc"},
        {"Mid 4", t.Mid(4), ""},
        {"Mid 5", t.Mid(5), ""},
        {"Mid 5,1", t.Mid(5, 1), ""},
        {"Left 0", t.Left(0), ""},
        {"Left 3", t.Left(3), "abc"},
        {"Right 9", t.Right(9), "abcd"},
        {"Right 1", t.Right(1), "d"},
        {"SpanIncluding", t.SpanIncluding("ba"), "ab"},
        {"SpanExcluding", t.SpanExcluding("dc"), "ab"},
        {"SpanExcluding none", t.SpanExcluding("xyz"), "abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.result.AsChar(), c.expected);
    }
    // A whole-string result is a copy with the same forms; a part is narrow-only.
    CText w(kEte.c_str());
    EXPECT_NE(w.Mid(0, 3).GetWChar(), nullptr);
    EXPECT_EQ(w.Mid(1, 1).GetWChar(), nullptr);
}

TEST(CText, PositionsOfAStringWithAWideFormCountCharacters) {
    CText w(L"\u00e9t\u00e9\u20ac!");
    EXPECT_EQ(w.GetLength(), 5u);
    EXPECT_STREQ(w.Mid(1, 3).AsChar(), "t\xC3\xA9\xE2\x82\xAC");
    EXPECT_STREQ(w.Left(1).AsChar(), "\xC3\xA9");
    EXPECT_STREQ(w.Right(2).AsChar(), "\xE2\x82\xAC!");
    EXPECT_EQ(w.Find('!'), 4);
    EXPECT_EQ(w.Find("t"), 1);
    EXPECT_EQ(w.Find("\xE2\x82\xAC"), 3);
    EXPECT_EQ(w.Find('t', 2), -1);
    EXPECT_EQ(w.ReverseFind('t'), 1);
    EXPECT_EQ(w.FindOneOf("!t"), 2);  // a byte position of the narrow form, even here
    EXPECT_EQ(w.Find(static_cast<wchar_t>(0x20AC)), 3);
    EXPECT_EQ(w.Find(L"\u00e9", 1), 2);
    EXPECT_EQ(w.ReverseFind(static_cast<wchar_t>(0xE9)), 2);
    EXPECT_EQ(w.FindNoCase(L"T\u00e9"), 1);  // case mapping of the C locale: ASCII
    // An empty wide pattern is found where the search starts, up to the end; past it, nowhere.
    EXPECT_EQ(w.Find(L""), 0);
    EXPECT_EQ(w.Find(L"", 3), 3);
    EXPECT_EQ(w.Find(L"", 5), 5);
    EXPECT_EQ(w.Find(L"", 6), -1);

    Probe trimmed(w);
    trimmed.TrimLeft(2);
    EXPECT_STREQ(trimmed.AsChar(), "\xC3\xA9\xE2\x82\xAC!");
    trimmed.TrimRight(2);
    EXPECT_STREQ(trimmed.AsChar(), "\xC3\xA9");
    expectFormsEqual(trimmed);
}

TEST(CText, FindReportsMissesAsMinusOne) {
    const CText empty;
    const CText t("abcdcd");
    EXPECT_EQ(empty.Find('a'), -1);
    EXPECT_EQ(empty.Find("a"), -1);
    EXPECT_EQ(t.Find(""), -1);
    EXPECT_EQ(t.Find(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(t.Find('c', 6), -1);
    EXPECT_EQ(t.Find("cd", 6), -1);  // at the end nothing is left
    EXPECT_EQ(t.Find("cd", 7), -1);
    EXPECT_EQ(t.Find('c', 3), 4);
    EXPECT_EQ(t.Find("cd", 3), 4);
    EXPECT_EQ(t.Find('\0'), -1);
    EXPECT_EQ(t.Find(L'c'), -1);           // no wide form
    EXPECT_EQ(t.Find(L"dc"), 3);           // wide pattern on a narrow-only string
    EXPECT_EQ(t.Find(L""), -1);            // as the narrow form's search: empty finds nothing
    EXPECT_EQ(t.FindNoCase("DC"), 3);
    EXPECT_EQ(t.FindNoCase(L"CD", 3), 4);
    EXPECT_EQ(t.ReverseFind('c'), 4);
    EXPECT_EQ(t.ReverseFind('z'), -1);
    EXPECT_EQ(t.FindOneOf("xd"), 3);
    EXPECT_EQ(t.FindOneOf("xyz"), -1);
    const CText n("\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(n.ReverseFind(static_cast<wchar_t>(0xE9)), 3);  // byte position on a narrow-only string
    EXPECT_EQ(n.ReverseFind(L't'), 2);
}

TEST(CText, Comparisons) {
    const CText t("Abc");
    EXPECT_EQ(t.Compare(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(t.Compare(L"Abc"), -1);  // no wide form
    EXPECT_EQ(t.Compare("Abc"), 0);
    EXPECT_LT(t.Compare("Abd"), 0);
    EXPECT_GT(t.Compare(CText("Ab")), 0);
    EXPECT_EQ(t.CompareNoCase("aBC"), 0);
    EXPECT_LT(t.CompareNoCase(CText("abd")), 0);
    EXPECT_EQ(t.CompareNoCase(static_cast<const char*>(nullptr)), -1);

    const CText w(L"Abc");
    EXPECT_EQ(w.Compare(L"Abc"), 0);
    EXPECT_LT(w.Compare(L"Abd"), 0);
    EXPECT_GT(w.Compare(L"Ab"), 0);
    EXPECT_EQ(w.CompareNoCase(L"aBC"), 0);
    EXPECT_NE(w.CompareNoCase(L"aBCd"), 0);
    EXPECT_EQ(w.CompareNoCase(static_cast<const wchar_t*>(nullptr)), -1);
}

TEST(CText, NumbersFromText) {
    struct Case { const char* text; int i; double f; };
    const Case cases[] = {
        {"3,5", 3, 3.5}, {"1,2,3", 1, 1.2}, {"  -42abc", -42, -42.0}, {"+7", 7, 7.0},
        {"abc", 0, 0.0}, {"", 0, 0.0}, {"99999999999", 2147483647, 99999999999.0},
        {"-99999999999", -2147483647 - 1, -99999999999.0}, {"2.5e3", 2, 2500.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CText t(c.text);
        EXPECT_EQ(t.ToInt(), c.i);
        EXPECT_DOUBLE_EQ(t.ToFloat(), c.f);
    }
}

TEST(CText, NumbersBeyondDoublesRangeReadAsTheValueTheyRoundTo) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { const char* text; double f; bool negative; };
    const Case cases[] = {
        {"1e400", inf, false}, {"-1e400", -inf, true}, {" +1,5e999", inf, false},
        {"1e-400", 0.0, false}, {"-1e-400", 0.0, true}, {"4e-320", 4e-320, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const double f = CText(c.text).ToFloat();
        EXPECT_EQ(f, c.f);
        EXPECT_EQ(std::signbit(f), c.negative);
    }
}

TEST(CText, ReplaceTexts) {
    struct Case { const char* text; const char* from; const char* to; int count; const char* expected; };
    const Case cases[] = {
        {"aaaa", "aa", "b", 2, "bb"},
        {"aa", "a", "aa", 2, "aaaa"},
        {"abcabc", "bc", "", 2, "aa"},
        {"abc", "x", "y", 0, "abc"},
        {"abc", "", "y", 0, "abc"},
        {"", "a", "b", 0, ""},
        {"a.b.c", ".", "::", 2, "a::b::c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.from + " -> " + c.to);
        Probe t(c.text);
        EXPECT_EQ(t.Replace(c.from, c.to), c.count);
        EXPECT_STREQ(t.AsChar(), c.expected);
        expectFormsEqual(t);
    }
    Probe grow("x");
    EXPECT_EQ(grow.Replace("x", std::string(100, 'y').c_str()), 1);
    EXPECT_EQ(grow.GetLength(), 100u);
    EXPECT_EQ(grow.capacity(), 128u);

    Probe c("a-b-c");
    EXPECT_EQ(c.Replace('-', '+'), 2);
    EXPECT_EQ(c.Replace('+', '+'), 0);
    EXPECT_STREQ(c.AsChar(), "a+b+c");

    Probe w("a-b");
    EXPECT_EQ(w.Replace(L'-', static_cast<wchar_t>(0x20AC)), 1);
    EXPECT_STREQ(w.AsChar(), "a\xE2\x82\xAC" "b");
    expectFormsEqual(w);

    // The narrow replacements leave the string narrow-only whether or not they replace anything,
    // also when the pattern or the string is empty.
    struct NarrowCase { const wchar_t* text; int (*replace)(CText&); int count; };
    const NarrowCase narrowCases[] = {
        {kEte.c_str(), [](CText& n) { return n.Replace('x', 'y'); }, 0},
        {kEte.c_str(), [](CText& n) { return n.Replace('t', 't'); }, 0},
        {kEte.c_str(), [](CText& n) { return n.Replace("x", "y"); }, 0},
        {kEte.c_str(), [](CText& n) { return n.Replace("t", "T"); }, 1},
        {kEte.c_str(), [](CText& n) { return n.Replace("", "y"); }, 0},
        {kEte.c_str(), [](CText& n) { return n.Replace(nullptr, "y"); }, 0},
        {L"", [](CText& n) { return n.Replace("a", "b"); }, 0},
    };
    for (size_t i = 0; i < sizeof narrowCases / sizeof narrowCases[0]; ++i) {
        SCOPED_TRACE(i);
        Probe n(narrowCases[i].text);
        ASSERT_NE(n.GetWChar(), nullptr);
        const std::string before = bytes(n);
        EXPECT_EQ(narrowCases[i].replace(n), narrowCases[i].count);
        EXPECT_EQ(n.GetWChar(), nullptr);
        EXPECT_EQ(n.GetLength(), before.size());
    }
}

TEST(CText, FormatGrowsItsBufferAndLeavesNarrowText) {
    Probe t(kEte.c_str());
    const std::string long250(250, 'z');
    t.Format("%s", long250.c_str());
    EXPECT_EQ(bytes(t), long250);
    EXPECT_EQ(t.GetWChar(), nullptr);
    EXPECT_EQ(t.capacity(), 256u);
    t.Format("%d-%s", 7, "x");
    EXPECT_STREQ(t.AsChar(), "7-x");
    EXPECT_EQ(t.capacity(), 256u);  // fits: buffers stay

    Probe empty;
    empty.Format("%s", "");
    EXPECT_EQ(empty.capacity(), 0u);
    // A conversion the platform cannot perform leaves an empty string, not a loop.
    const wchar_t invalid[] = {static_cast<wchar_t>(0x7FFFFFFF), 0};
    Probe bad("keep?");
    bad.Format("%ls", invalid);
    EXPECT_TRUE(bad.IsEmpty());
}

// The buffer is sized from the length the formatting reports, so a long result costs one
// more formatting pass, not one per hundred bytes: the capacity is that length rounded up once.
TEST(CText, FormatOfAMegabyteSizesItsBufferOnce) {
    const std::string large(1u << 20, 'q');
    Probe t;
    const auto start = std::chrono::steady_clock::now();
    t.Format("<%s|%d>", large.c_str(), 42);
    EXPECT_EQ(bytes(t), "<" + large + "|42>");
    EXPECT_EQ(t.capacity(), ((large.size() + 5 + 65) / 64) * 64);
    // A hang guard only: one pass takes milliseconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(CText, ChangingInPlaceKeepsFormsEqual) {
    Probe w(L"  \u00e9cole Zo\u00e9 \t");
    w.TrimLeft();
    w.TrimRight();
    EXPECT_STREQ(w.AsChar(), "\xC3\xA9" "cole Zo\xC3\xA9");
    w.MakeUpper();
    EXPECT_EQ(w.GetWChar()[1], L'C');
    w.MakeLower();
    EXPECT_STREQ(w.AsChar(), "\xC3\xA9" "cole zo\xC3\xA9");
    w.MakeReverse();
    EXPECT_STREQ(w.AsChar(), "\xC3\xA9oz eloc\xC3\xA9");
    expectFormsEqual(w);

    Probe n(" \tHello \n");
    n.TrimLeft();
    n.TrimRight();
    EXPECT_STREQ(n.AsChar(), "Hello");
    n.MakeUpper();
    EXPECT_STREQ(n.AsChar(), "HELLO");
    n.MakeLower();
    EXPECT_STREQ(n.AsChar(), "hello");

    // Reversing narrow-only text keeps its UTF-8 sequences whole; a stray byte
    // stays a single unit.
    Probe u("a\xC3\xA9\xE2\x82\xAC" "b\x80");
    u.MakeReverse();
    EXPECT_STREQ(u.AsChar(), "\x80" "b\xE2\x82\xAC\xC3\xA9" "a");
    EXPECT_EQ(u.GetWChar(), nullptr);

    Probe e;
    e.MakeReverse();
    e.TrimLeft();
    e.TrimRight();
    e.TrimLeft(3);
    e.TrimRight(3);
    e.MakeUpper();
    e.Empty();
    EXPECT_EQ(e.capacity(), 0u);
    EXPECT_TRUE(e.IsEmpty());
}

// Sync rebuilds the narrow form from the wide one (a derived class may have written the
// narrow buffer alone); Sync to narrow drops the wide form and keeps the narrow text.
TEST(CText, SyncMakesTheNarrowFormFollowTheWideForm) {
    Probe both(kEte.c_str());
    both.overwriteNarrow("stale");
    both.Sync(CText::CHAR_TYPE_WIDE);
    EXPECT_EQ(std::wstring(both.GetWChar()), kEte);
    EXPECT_EQ(bytes(both), utf8Of(kEte));

    Probe narrow("a\xFF" "b");  // not UTF-8: the wide form gets U+FFFD, the narrow form follows it
    narrow.Sync(CText::CHAR_TYPE_WIDE);
    EXPECT_EQ(std::wstring(narrow.GetWChar()), (std::wstring{L'a', 0xFFFD, L'b'}));
    expectFormsEqual(narrow);

    both.Sync(CText::CHAR_TYPE_NARROW);
    EXPECT_EQ(both.GetWChar(), nullptr);
    EXPECT_EQ(bytes(both), utf8Of(kEte));
}

// AllocString prepares empty buffers for n characters, except where the buffers already fit.
TEST(CText, AllocStringPreparesBuffersByTheCapacityRule) {
    struct Case {
        const char* name;
        Probe text;
        CText::CHAR_TYPE_T type;
        size_t n;
        size_t capacity;
        const char* narrow;  // what the narrow form holds afterwards
        bool wide;
    };
    const std::string long100(100, 'x');
    const Case cases[] = {
        {"narrow 0 on the shared empty text", Probe(), CText::CHAR_TYPE_NARROW, 0, 0, "", false},
        {"fits and forms match: unchanged", Probe("keep"), CText::CHAR_TYPE_NARROW, 10, 64, "keep", false},
        {"wide fits and forms match: unchanged", Probe(L"wide"), CText::CHAR_TYPE_WIDE, 10, 64, "wide", true},
        {"narrow asked of a wide string: fresh buffers", Probe(L"wide"), CText::CHAR_TYPE_NARROW, 10, 64, "", false},
        {"wide asked of a narrow string: fresh buffers", Probe("keep"), CText::CHAR_TYPE_WIDE, 10, 64, "", true},
        {"too small: fresh buffers of the rule", Probe("keep"), CText::CHAR_TYPE_NARROW, 100, 128, "", false},
        {"n at the capacity: fresh buffers", Probe(long100.c_str()), CText::CHAR_TYPE_NARROW, 128, 192, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Probe t(c.text);
        t.AllocString(c.type, c.n);
        EXPECT_EQ(t.capacity(), c.capacity);
        EXPECT_STREQ(t.AsChar(), c.narrow);
        EXPECT_EQ(t.GetWChar() != nullptr, c.wide);
        if (c.wide) {
            EXPECT_EQ(std::wstring(t.GetWChar()), std::wstring(c.narrow, c.narrow + std::strlen(c.narrow)));
        }
    }
}

// A size whose buffers cannot be counted (four narrow bytes and one wide character for each
// character) is refused before anything is allocated: the buffers never claim a capacity they
// do not have, and the string goes on working.
TEST(CText, SizesTooLargeForTheBuffersAreRefused) {
    struct Case {
        const char* name;
        Probe text;
        void (*grow)(Probe&);
    };
    const Case cases[] = {
        {"copy with room for a quarter of the address space", Probe("xy"),
         [](Probe& t) { CText("ab").TextCopy(t, 2, 0, SIZE_MAX / 4); }},
        {"copy into a wide string with room for almost everything", Probe(L"xy"),
         [](Probe& t) { CText(L"ab").TextCopy(t, 2, 0, SIZE_MAX - 8); }},
        {"narrow buffers for SIZE_MAX characters", Probe("xy"),
         [](Probe& t) { t.AllocString(CText::CHAR_TYPE_NARROW, SIZE_MAX); }},
        {"wide buffers for a quarter of the address space", Probe("xy"),
         [](Probe& t) { t.AllocString(CText::CHAR_TYPE_WIDE, SIZE_MAX / 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe t(c.text);
        EXPECT_THROW(c.grow(t), std::length_error);
        EXPECT_EQ(t.capacity(), 64u);
        if (t.capacity() != 64u) {
            continue;  // appending would write past the buffers
        }
        t += std::string(300, 'z').c_str();
        EXPECT_EQ(t.GetLength(), std::strlen(t.AsChar()));
        EXPECT_EQ(std::string(t.AsChar()).substr(t.GetLength() - 300), std::string(300, 'z'));
        expectFormsEqual(t);
    }
}

TEST(CText, TrimByCountSetsCapacityForTheRest) {
    Probe n(std::string(100, 'x').c_str());
    EXPECT_EQ(n.capacity(), 128u);
    n.TrimLeft(90);
    EXPECT_EQ(n.GetLength(), 10u);
    EXPECT_EQ(n.capacity(), 64u);
    n.TrimLeft(20);
    EXPECT_TRUE(n.IsEmpty());
    n += std::string(70, 'y').c_str();  // grows correctly from the reduced capacity
    EXPECT_EQ(n.GetLength(), 70u);
    expectFormsEqual(n);

    // A narrow-only text made from four-byte characters is longer in bytes than
    // its capacity: trimming must not claim more capacity than its buffer has.
    Probe big(static_cast<wchar_t>(0x1F600), 62);
    big.SetType(CText::CHAR_TYPE_NARROW);
    EXPECT_EQ(big.GetLength(), 248u);
    big.TrimLeft(1);
    EXPECT_EQ(big.GetLength(), 247u);
    big += std::string(300, 'q').c_str();
    EXPECT_EQ(big.GetLength(), 547u);
    big.AsWChar();
    expectFormsEqual(big);
}

TEST(CText, CharacterAccess) {
    Probe n("abc");
    EXPECT_EQ(n.GetAt(1), 'b');
    EXPECT_EQ(n[3], '\0');
    EXPECT_EQ(n.GetAtW(2), L'c');
    EXPECT_EQ(n.GetAtW(3), L'\0');
    n.SetAt(0, 'X');
    n.SetAt(9, 'Y');
    EXPECT_STREQ(n.AsChar(), "Xbc");
    n.SetAtW(1, L'Q');
    EXPECT_STREQ(n.AsChar(), "XQc");
    EXPECT_EQ(n.GetWChar(), nullptr);
    n.SetAtW(2, static_cast<wchar_t>(0xE9));  // needs the wide form to stay whole
    EXPECT_STREQ(n.AsChar(), "XQ\xC3\xA9");
    expectFormsEqual(n);

    Probe w(kEte.c_str());
    EXPECT_EQ(w.GetAtW(0), static_cast<wchar_t>(0xE9));
    w.SetAt(1, 'T');
    w.SetAtW(2, L'!');
    w.SetAtW(7, L'?');
    EXPECT_STREQ(w.AsChar(), "\xC3\xA9T!");
    expectFormsEqual(w);

    // A byte that the locale cannot read as a character would leave the two forms unequal.
    Probe u(L"abc");
    u.SetAt(1, '\xFF');
    EXPECT_STREQ(u.AsChar(), "abc");
    expectFormsEqual(u);
}

TEST(CText, ConcatenationAndTextCopy) {
    const CText a("ab");
    const CText sum = a + CText("cd");
    EXPECT_STREQ(sum.AsChar(), "abcd");
    EXPECT_EQ(sum.GetWChar(), nullptr);
    EXPECT_STREQ(("<" + a + ">").AsChar(), "<ab>");
    const CText mixed = a + L"\u00e9";
    ASSERT_NE(mixed.GetWChar(), nullptr);
    EXPECT_STREQ(mixed.AsChar(), "ab\xC3\xA9");
    const CText mixed2 = L"\u00e9" + a;
    EXPECT_EQ(std::wstring(mixed2.GetWChar()), (std::wstring{0xE9, L'a', L'b'}));

    Probe t;
    t.ConcatCopy("x", static_cast<const char*>(nullptr));
    EXPECT_STREQ(t.AsChar(), "x");
    t.ConcatCopy("\xC3\xA9", L"z");
    EXPECT_EQ(std::wstring(t.GetWChar()), (std::wstring{0xE9, L'z'}));
    t.ConcatCopy(L"z", "\xC3\xA9");
    EXPECT_STREQ(t.AsChar(), "z\xC3\xA9");
    t.ConcatCopy(L"p", L"q");
    EXPECT_STREQ(t.AsChar(), "pq");
    expectFormsEqual(t);

    t.TextCopy(2, "abcdef");
    EXPECT_STREQ(t.AsChar(), "ab");
    EXPECT_EQ(t.GetWChar(), nullptr);
    t.TextCopy(10, "abc");  // the text ends first
    EXPECT_STREQ(t.AsChar(), "abc");
    t.TextCopy(2, kEte.c_str());
    EXPECT_EQ(std::wstring(t.GetWChar()), kEte.substr(0, 2));

    const CText src(L"\u00e9abc");
    Probe narrowDst("zz");
    src.TextCopy(narrowDst, 2, 1, 200);
    EXPECT_STREQ(narrowDst.AsChar(), "ab");
    EXPECT_EQ(narrowDst.GetWChar(), nullptr);
    EXPECT_GE(narrowDst.capacity(), 202u);
    Probe wideDst(L"zz");
    src.TextCopy(wideDst, 9, 0, 0);
    EXPECT_EQ(std::wstring(wideDst.GetWChar()), (std::wstring{0xE9, L'a', L'b', L'c'}));
    expectFormsEqual(wideDst);
    // A count past the text copies the rest and sizes the buffers by what was copied.
    src.TextCopy(wideDst, SIZE_MAX, 1, 0);
    EXPECT_STREQ(wideDst.AsChar(), "abc");
    EXPECT_EQ(wideDst.capacity(), 64u);
    Probe self("hello");
    self.TextCopy(self, 3, 1, 0);
    EXPECT_STREQ(self.AsChar(), "ell");
}

TEST(CText, RandomEditsKeepBothFormsEqual) {
    std::mt19937 rng(103);
    const std::vector<std::wstring> pieces = {L"a", L"\u00e9\u00e8", L"\u20ac", L" x ", L"\U0001F600", L"ZZ"};
    const std::vector<std::string> narrowPieces = {"b", "\xC3\xBC", "\xFF", "  "};
    for (int round = 0; round < 20; ++round) {
        Probe t(round % 2 == 0 ? CText("start") : CText(L"st\u00e4rt"));
        for (int step = 0; step < 60; ++step) {
            const size_t len = t.GetLength();
            switch (rng() % 12) {
                case 0: t += pieces[rng() % pieces.size()].c_str(); break;
                case 1: t += narrowPieces[rng() % narrowPieces.size()].c_str(); break;
                case 2: t += static_cast<wchar_t>(0xA0 + rng() % 0x300); break;
                case 3: t.TrimLeft(rng() % 3); break;
                case 4: t.TrimRight(rng() % 3); break;
                case 5: t.MakeUpper(); break;
                case 6: t.MakeReverse(); break;
                case 7: t.Replace(L'a', static_cast<wchar_t>(0x1F601)); break;
                case 8: t.SetAtW(len == 0 ? 0 : rng() % len, static_cast<wchar_t>(0x100 + rng() % 50)); break;
                case 9: t = t.Mid(rng() % (len + 1)); t.AsWChar(); break;
                case 10: t.SetType(rng() % 2 == 0 ? CText::CHAR_TYPE_NARROW : CText::CHAR_TYPE_WIDE); break;
                default: t += t; break;
            }
            expectFormsEqual(t);
            if (HasFailure()) {
                FAIL() << "round " << round << " step " << step;
            }
        }
    }
}

}  // namespace
