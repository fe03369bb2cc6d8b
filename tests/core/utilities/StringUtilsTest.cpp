#include "core/utilities/StringUtils.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <utf8.h>

using quarn::optional;
using Version = std::tuple<int, int, int>;

TEST(StringCase, ChangesAsciiLettersOnly) {
    std::string const mixed = "Iron-\xC3\xA9\xFF z9";
    EXPECT_EQ(quarn::toUpper(mixed), "IRON-\xC3\xA9\xFF Z9");
    EXPECT_EQ(quarn::toLower(mixed), "iron-\xC3\xA9\xFF z9");

    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    Case const cases[] = {{"Iron", "IRON", true}, {"Iron", "Irons", false}, {"", "", true},
                          {"a\xE9", "A\xC9", false}, {"x1", "X1", true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(quarn::equalCaseInsensitive(c.a, c.b), c.equal);
    }
}

TEST(StringTests, PrefixSuffixAndContainment) {
    EXPECT_TRUE(quarn::startsWith("abc", ""));
    EXPECT_TRUE(quarn::startsWith("abc", "ab"));
    EXPECT_FALSE(quarn::startsWith("abc", "abcd"));
    EXPECT_FALSE(quarn::startsWith("abc", "B"));
    EXPECT_TRUE(quarn::endsWith("abc", ""));
    EXPECT_TRUE(quarn::endsWith("abc", "bc"));
    EXPECT_FALSE(quarn::endsWith("abc", "xabc"));
    EXPECT_TRUE(quarn::contains("abc", ""));
    EXPECT_TRUE(quarn::contains("abc", "b"));
    EXPECT_FALSE(quarn::contains("abc", "ac"));
}

TEST(StringEditing, ReplaceAllNeverRescansReplacements) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    };
    Case const cases[] = {
        {"aaa", "a", "aa", "aaaaaa"}, {"a.b.c", ".", "", "abc"}, {"abab", "ab", "b", "bb"},
        {"abc", "", "x", "abc"},  // an empty search text changes nothing
        {"", "a", "b", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.from + "->" + c.to);
        EXPECT_EQ(quarn::replaceAll(c.text, std::string(c.from), std::string(c.to)), c.expected);
        EXPECT_EQ(quarn::replaceAll(c.text, c.from, c.to), c.expected);
    }
    EXPECT_THROW(quarn::replaceAll("abc", nullptr, "x"), std::invalid_argument);
}

TEST(StringEditing, RemoveAllWhitespacesClosesUpBytes) {
    EXPECT_EQ(quarn::removeAllWhitespaces(" a b\tc\r\nd \xA0"), "abcd");
    // Works on bytes: the 0xA0 inside the UTF-8 encoding of U+00E0 goes too.
    EXPECT_EQ(quarn::removeAllWhitespaces("\xC3\xA0"), "\xC3");
    EXPECT_EQ(quarn::removeAllWhitespaces("\v\f"), "\v\f");
}

TEST(StringEditing, SplitKeepsEmptyPieces) {
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(quarn::splitString("1.2.3", "."), (Pieces{"1", "2", "3"}));
    EXPECT_EQ(quarn::splitString("a,b,", ","), (Pieces{"a", "b", ""}));
    EXPECT_EQ(quarn::splitString(",", ","), (Pieces{"", ""}));
    EXPECT_EQ(quarn::splitString("a::b", "::"), (Pieces{"a", "b"}));
    EXPECT_EQ(quarn::splitString("abc", ";"), (Pieces{"abc"}));
    EXPECT_EQ(quarn::splitString("", "."), (Pieces{""}));
    EXPECT_EQ(quarn::splitString("abc", ""), (Pieces{"abc"}));  // empty delimiter: no split
}

TEST(StringParsing, ToLongLongReadsLeadingNumber) {
    struct Case {
        const char* text;
        long long expected;
    };
    Case const cases[] = {{"  42abc", 42},
                          {"-17", -17},
                          {"abc", 0},
                          {"", 0},
                          {"99999999999999999999", std::numeric_limits<long long>::max()},
                          {"-99999999999999999999", std::numeric_limits<long long>::min()}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(quarn::to_longlong(c.text), c.expected);
    }
}

TEST(StringParsing, ParseVersionString) {
    struct Case {
        const char* text;
        optional<Version> expected;
    };
    Case const cases[] = {
        {"2.5", Version{2, 5, 0}},   {"1.2.3.4", Version{1, 2, 3}}, {"7", {}},
        {"x.1", {}},                 {" 3.4rc1", Version{3, 4, 0}}, {"1.2.", {}},
        {"1.99999999999", {}},       {"", {}},                      {"10.0.7", Version{10, 0, 7}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(quarn::parseVersionString(c.text), c.expected);
    }
}

TEST(Unicode, ConvertsBetweenEncodings) {
    std::string const euro = "\xE2\x82\xAC";
    EXPECT_EQ(quarn::utf8ToWstring(euro), std::wstring(1, wchar_t(0x20AC)));
    std::string const mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, e-acute, euro, U+1F600
    std::wstring const wide = {L'a', wchar_t(0xE9), wchar_t(0x20AC), wchar_t(0x1F600)};
    std::u16string const utf16 = {u'a', char16_t(0xE9), char16_t(0x20AC), char16_t(0xD83D), char16_t(0xDE00)};
    EXPECT_EQ(quarn::utf8ToWstring(mixed), wide);
    EXPECT_EQ(quarn::wstringToUtf8(wide), mixed);
    EXPECT_EQ(quarn::utf8ToUtf16(mixed), utf16);
    EXPECT_EQ(quarn::utf16ToUtf8(utf16), mixed);
    EXPECT_EQ(quarn::utf8ToWstring(mixed.data(), 3), (std::wstring{L'a', wchar_t(0xE9)}));
    EXPECT_EQ(quarn::utf16ToUtf8(utf16.data(), 0), "");
    EXPECT_EQ(quarn::utf8ToWstring(nullptr, 0), L"");
}

TEST(Unicode, InvalidInputRaisesUtfcppExceptions) {
    std::u16string const loneHigh = {u'a', char16_t(0xD800)};
    std::u16string const loneLow = {char16_t(0xDC00), u'b'};
    EXPECT_THROW(quarn::utf16ToUtf8(loneHigh), utf8::invalid_utf16);
    EXPECT_THROW(quarn::utf16ToUtf8(loneLow), utf8::invalid_utf16);
    EXPECT_THROW(quarn::utf8ToWstring("\xE2\x82"), utf8::not_enough_room);  // truncated sequence
    EXPECT_THROW(quarn::utf8ToWstring("a\xFF"), utf8::invalid_utf8);
    EXPECT_THROW(quarn::utf8ToWstring("\xC0\x80"), utf8::invalid_utf8);  // overlong
    EXPECT_THROW(quarn::utf8ToUtf16("\xED\xA0\x80"), utf8::invalid_code_point);  // encoded surrogate
    EXPECT_THROW(quarn::wstringToUtf8(std::wstring(1, wchar_t(0xD800))), utf8::invalid_code_point);
    EXPECT_THROW(quarn::wstringToUtf8(std::wstring(1, wchar_t(0x110000))), utf8::invalid_code_point);
    EXPECT_THROW(quarn::wstringToUtf8(std::wstring(1, wchar_t(-1))), utf8::invalid_code_point);
}
