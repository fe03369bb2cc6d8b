/*
 * Checks which limits a CResourceValue accepts, how they steer later changes, and how content,
 * type and limits turn into text. The first group of tests sets, reads, copies and removes number
 * ranges, allowed lists and maximum text lengths, then calls Set to see what still gets through.
 * The second group compares GetAsAscii, TypeAsAscii and GetLimitsAsAscii with literal strings,
 * largely through tables of cases. Those three calls hand out arrays made with new[], which the
 * caller must free; the helpers at the top do that and return a std::string.
 */
#include "legacy/resourcetree/CResourceValue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>

#include "legacy/platform/ErrList.h"

namespace VREX {
namespace {

using V = CResourceValue;

// Takes over a text handed out with new[]; "(null)" for a null pointer.
std::string Take(char* text) {
    // Ownership is taken before the text is read, so the array is freed with delete[] even if
    // building the string throws. The returned string is complete before the array goes.
    std::unique_ptr<char[]> owned(text);
    return text != nullptr ? std::string(text) : std::string("(null)");
}

// The pointer starts at a non-null dummy address, so "(null)" can only come from a call that
// really stored a null pointer.
std::string AsAscii(const V& value, bool useHint) {
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(value.GetAsAscii(&text, useHint), ERR_OK);
    return Take(text);
}

// Use this only on a value that has some limit set. Without one, GetLimitsAsAscii reports
// ERR_UNSUPPORTED and leaves the pointer alone, and Take would then read and delete the dummy
// address 1.
std::string LimitsAsAscii(const V& value, bool useHint) {
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(value.GetLimitsAsAscii(&text, useHint), ERR_OK);
    return Take(text);
}

// ---------------------------------------------------------------------------------------------
// Setting, reading and removing limits

TEST(CResourceValueLimits, LimitOperationsOnWrongTypesChangeNothing) {
    V boolean(true, V::VALUE_HINT_NONE);
    V real(1.0, V::VALUE_HINT_NONE);
    V text("a", V::VALUE_HINT_NONE);
    V wide(L"a", V::VALUE_HINT_NONE);
    V transparent(V::VALUE_TYPE_TRANSPARENT);
    // Lists carry no count; the closing null pointer marks their end.
    const char* list[] = {"a", nullptr};
    const wchar_t* wideList[] = {L"a", nullptr};
    // The types of these variables choose the overload: low and high reach the double range,
    // minimum and maximum the int32 range, length the text length.
    double low = 0;
    double high = 1;
    int minimum = 0;
    int maximum = 0;
    unsigned int length = 0;
    char** asciiOut = nullptr;
    wchar_t** wideOut = nullptr;
    bool flag = false;

    // The overload follows the arguments, not the value: two int literals ask for an int32 range,
    // and a double value refuses it instead of converting the bounds.
    EXPECT_EQ(real.SetLimits(0, 1), ERR_RES_WRONG_TYPE);
    EXPECT_EQ(text.SetLimits(low, high), ERR_RES_WRONG_TYPE);
    EXPECT_EQ(boolean.SetLimits(3u), ERR_RES_WRONG_TYPE);
    EXPECT_EQ(wide.SetLimits(list, true), ERR_RES_WRONG_TYPE);
    EXPECT_EQ(text.SetLimits(wideList, true), ERR_RES_WRONG_TYPE);
    // The source has no limits at all, yet the call is refused, because a transparent value does
    // not accept limits copied from a text.
    EXPECT_EQ(transparent.SetLimits(text), ERR_RES_WRONG_TYPE);
    EXPECT_EQ(real.GetLimits(minimum, maximum), ERR_RES_WRONG_TYPE);
    EXPECT_EQ(text.GetLimits(low, high), ERR_RES_WRONG_TYPE);
    EXPECT_EQ(wide.GetLimits(&asciiOut, flag), ERR_RES_WRONG_TYPE);
    EXPECT_EQ(text.GetLimits(&wideOut, flag), ERR_RES_WRONG_TYPE);
    EXPECT_EQ(real.GetLimits(length), ERR_RES_WRONG_TYPE);
    EXPECT_EQ(boolean.GetAllowedIndex(length), ERR_RES_WRONG_TYPE);
    // None of the refused SetLimits calls above may have left a limit behind.
    for (const V* value : {&boolean, &real, &text, &wide, &transparent}) {
        EXPECT_EQ(value->LimitType(), V::LIMIT_TYPE_NONE);
    }
}

TEST(CResourceValueLimits, ReadingLimitsThatAreNotThereIsUnsupported) {
    const V integer(1, V::VALUE_HINT_NONE);
    const V real(1.0, V::VALUE_HINT_NONE);
    const V text("a", V::VALUE_HINT_NONE);
    int minimum = 0;
    int maximum = 0;
    double low = 0;
    double high = 0;
    unsigned int number = 0;
    char** list = nullptr;
    bool flag = false;
    // Here the type fits the call and only the limit is absent, which gives ERR_UNSUPPORTED rather
    // than ERR_RES_WRONG_TYPE.
    EXPECT_EQ(integer.GetLimits(minimum, maximum), ERR_UNSUPPORTED);
    EXPECT_EQ(real.GetLimits(low, high), ERR_UNSUPPORTED);
    EXPECT_EQ(text.GetLimits(&list, flag), ERR_UNSUPPORTED);
    EXPECT_EQ(text.GetLimits(number), ERR_UNSUPPORTED);
    EXPECT_EQ(text.GetAllowedIndex(number), ERR_UNSUPPORTED);

    // A text limited by length has no list, and a listed one no length.
    const V cut("a", 4u, V::VALUE_HINT_NONE);
    EXPECT_EQ(cut.GetLimits(&list, flag), ERR_UNSUPPORTED);
    ASSERT_EQ(cut.GetLimits(number), ERR_OK);
    EXPECT_EQ(number, 4u);
    const char* entries[] = {"a", nullptr};
    const V listed("a", entries, V::VALUE_HINT_NONE, false);
    EXPECT_EQ(listed.GetLimits(number), ERR_UNSUPPORTED);
    // The cast picks the narrow overload, since a bare nullptr would fit the wide one too. The
    // value does have a list, so the error can only come from the null output.
    EXPECT_EQ(listed.GetLimits(static_cast<char***>(nullptr), flag), ERR_BAD_DATA);
}

TEST(CResourceValueLimits, RangesAreStoredUncheckedAndApplyToLaterChanges) {
    V integer(7, V::VALUE_HINT_NONE);
    ASSERT_EQ(integer.SetLimits(5, 1), ERR_OK);  // reversed bounds are accepted
    EXPECT_EQ(integer.GetInt(), 7);
    // With minimum 5 and maximum 1 no number passes: 0, 1 and 3 lie below 5, while 5 and 7 lie
    // above 1. Even 7, which the value already holds, is refused.
    for (int number : {0, 1, 3, 5, 7}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(integer.Set(number), ERR_OUT_OF_RANGE);
    }
    int minimum = 0;
    int maximum = 0;
    ASSERT_EQ(integer.GetLimits(minimum, maximum), ERR_OK);
    EXPECT_EQ(minimum, 5);
    EXPECT_EQ(maximum, 1);
    EXPECT_EQ(integer.LimitType(), V::LIMIT_TYPE_INT32);

    V real(9.0, V::VALUE_HINT_NONE);
    double low = -1.5;
    double high = 1.5;
    ASSERT_EQ(real.SetLimits(low, high), ERR_OK);
    // 9.0 lies outside -1.5 to 1.5 but stays, because setting a range does not touch the present
    // content.
    EXPECT_EQ(real.GetDouble(), 9.0);
    EXPECT_EQ(real.LimitType(), V::LIMIT_TYPE_DOUBLE);
    double readLow = 0;
    double readHigh = 0;
    real.GetLimits(readLow, readHigh);
    EXPECT_EQ(readLow, -1.5);
    EXPECT_EQ(readHigh, 1.5);

    EXPECT_EQ(integer.RemoveLimits(), ERR_OK);
    // 3 was refused while the reversed range was in force, so accepting it shows that the range is
    // really gone.
    EXPECT_EQ(integer.Set(3), ERR_OK);
    EXPECT_EQ(integer.LimitType(), V::LIMIT_TYPE_NONE);
}

TEST(CResourceValueLimits, ListIndexIsTheLastExactMatchOrNone) {
    V text("b", V::VALUE_HINT_NONE);
    // "b" stands at positions 0 and 2, and the index reported below is 2, the later one.
    const char* twice[] = {"b", "a", "b", nullptr};
    ASSERT_EQ(text.SetLimits(twice, false), ERR_OK);
    unsigned int index = 0;
    ASSERT_EQ(text.GetAllowedIndex(index), ERR_OK);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(text.LimitType(), V::LIMIT_TYPE_ASCII_LIST);

    // Exact comparison whatever the case flag; the text itself stays.
    const char* upper[] = {"B", nullptr};
    ASSERT_EQ(text.SetLimits(upper, false), ERR_OK);
    // Setting a list without the current text succeeds; the mismatch shows only here, as
    // ERR_NOT_FOUND. "b" does not count as "B" although the list ignores case.
    EXPECT_EQ(text.GetAllowedIndex(index), ERR_NOT_FOUND);
    EXPECT_STREQ(text.GetAscii(), "b");

    // The list is copied: the caller's array may go.
    {
        // The string dies at the end of this block, so a list that kept the caller's pointers
        // would be left dangling when it is read below.
        std::string entry = "dyn";
        const char* temporary[] = {entry.c_str(), nullptr};
        text.SetLimits(temporary, true);
    }
    // A list from GetLimits remains the property of the value. It is not deleted here, unlike the
    // texts that go through Take.
    char** list = nullptr;
    bool caseSensitive = false;
    ASSERT_EQ(text.GetLimits(&list, caseSensitive), ERR_OK);
    EXPECT_STREQ(list[0], "dyn");
    EXPECT_EQ(list[1], nullptr);
    EXPECT_TRUE(caseSensitive);

    // The value's own list given back to it.
    ASSERT_EQ(text.SetLimits(const_cast<const char**>(list), false), ERR_OK);
    // The list is fetched again because the earlier pointer referred to the one that was just
    // replaced.
    ASSERT_EQ(text.GetLimits(&list, caseSensitive), ERR_OK);
    EXPECT_STREQ(list[0], "dyn");
    EXPECT_FALSE(caseSensitive);

    EXPECT_EQ(text.SetLimits(static_cast<const char**>(nullptr), false), ERR_BAD_DATA);

    V wide(L"x", V::VALUE_HINT_NONE);
    const wchar_t* wideList[] = {L"x", L"y", L"x", nullptr};
    ASSERT_EQ(wide.SetLimits(wideList, true), ERR_OK);
    // L"x" stands at 0 and 2, so wide lists also report the last match.
    wide.GetAllowedIndex(index);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(wide.LimitType(), V::LIMIT_TYPE_UNICODE_LIST);
    wchar_t** wideOut = nullptr;
    ASSERT_EQ(wide.GetLimits(&wideOut, caseSensitive), ERR_OK);
    EXPECT_STREQ(wideOut[1], L"y");
}

TEST(CResourceValueLimits, ZeroLengthLimitMarksTheTextWithoutChecking) {
    // A length of 0 is a special case: LimitType answers with a list type although no list is
    // stored. Code that sees a list type must therefore still check the result of GetLimits before
    // using the list.
    V text("anything", V::VALUE_HINT_NONE);
    ASSERT_EQ(text.SetLimits(0u), ERR_OK);
    EXPECT_EQ(text.LimitType(), V::LIMIT_TYPE_ASCII_LIST);
    unsigned int length = 0;
    char** list = nullptr;
    bool flag = false;
    EXPECT_EQ(text.GetLimits(length), ERR_UNSUPPORTED);
    EXPECT_EQ(text.GetLimits(&list, flag), ERR_UNSUPPORTED);
    // The helper expects ERR_OK, so this limit counts as present, but its text is a null pointer.
    EXPECT_EQ(LimitsAsAscii(text, true), "(null)");
    // All 30 characters are kept: 0 neither cuts the text nor refuses it.
    EXPECT_EQ(text.Set("a much longer text than before"), ERR_OK);
    EXPECT_STREQ(text.GetAscii(), "a much longer text than before");

    V wide(L"w", V::VALUE_HINT_NONE);
    wide.SetLimits(0u);
    EXPECT_EQ(wide.LimitType(), V::LIMIT_TYPE_UNICODE_LIST);
    // A real length replaces the mark, and the type changes from list to length.
    wide.SetLimits(2u);
    EXPECT_EQ(wide.LimitType(), V::LIMIT_TYPE_UNICODE_LENGTH);
}

TEST(CResourceValueLimits, SetLimitsFromAValueCopiesItsKindAndComputesOwnIndex) {
    const char* levels[] = {"Low", "High", nullptr};
    const V listed("High", levels, V::VALUE_HINT_NONE, true);
    // The text starts with a length limit of 3, which the copied list must replace and not merely
    // join.
    V text("Low", 3u, V::VALUE_HINT_NONE);
    ASSERT_EQ(text.SetLimits(listed), ERR_OK);
    EXPECT_EQ(text.LimitType(), V::LIMIT_TYPE_ASCII_LIST);
    // 9 is no valid position in a list of two, so a call that fails to write the index would be
    // noticed.
    unsigned int index = 9;
    ASSERT_EQ(text.GetAllowedIndex(index), ERR_OK);
    EXPECT_EQ(index, 0u);  // this value's "Low", not the source's "High"

    const V lengthLimited("", 6u, V::VALUE_HINT_NONE);
    ASSERT_EQ(text.SetLimits(lengthLimited), ERR_OK);
    unsigned int length = 0;
    ASSERT_EQ(text.GetLimits(length), ERR_OK);
    EXPECT_EQ(length, 6u);

    // Built in a lambda so that the source can be const. The mark left by length 0 has to survive
    // both the return and the copying of limits.
    const V flagged = [] {
        V v("f", V::VALUE_HINT_NONE);
        v.SetLimits(0u);
        return v;
    }();
    ASSERT_EQ(text.SetLimits(flagged), ERR_OK);
    EXPECT_EQ(text.LimitType(), V::LIMIT_TYPE_ASCII_LIST);

    // A source without limits leaves none.
    ASSERT_EQ(text.SetLimits(V("plain", V::VALUE_HINT_NONE)), ERR_OK);
    EXPECT_EQ(text.LimitType(), V::LIMIT_TYPE_NONE);

    V integer(0, V::VALUE_HINT_NONE);
    ASSERT_EQ(integer.SetLimits(V(0, -2, 2, V::VALUE_HINT_NONE)), ERR_OK);
    // The copied range is -2 to 2, so 3 is just outside.
    EXPECT_EQ(integer.Set(3), ERR_OUT_OF_RANGE);
    ASSERT_EQ(integer.SetLimits(integer), ERR_OK);  // itself: unchanged
    EXPECT_EQ(integer.LimitType(), V::LIMIT_TYPE_INT32);
    // A refused copy must leave the existing range in place, as the next check confirms.
    EXPECT_EQ(integer.SetLimits(listed), ERR_RES_WRONG_TYPE);
    EXPECT_EQ(integer.LimitType(), V::LIMIT_TYPE_INT32);
}

TEST(CResourceValueLimits, SetLimitsFromItselfKeepsEveryKindOfLimit) {
    // Removing the old limits first must not lose (or free) what is then read back from the
    // same value.
    const char* levels[] = {"Low", "High", nullptr};
    const wchar_t* wideLevels[] = {L"Low", L"High", nullptr};
    // One row for each kind of limit, with the type and the text it must still show after the
    // value was given its own limits.
    struct Case {
        const char* name;
        V value;
        V::LIMIT_TYPE_T limitType;
        const char* asText;
    };
    const Case cases[] = {
        {"int32 range", V(0, -2, 2, V::VALUE_HINT_NONE), V::LIMIT_TYPE_INT32, "[-2, 2]"},
        {"double range", V(0.0, -1.5, 2.5, V::VALUE_HINT_NONE), V::LIMIT_TYPE_DOUBLE, "[-1.5, 2.5]"},
        {"narrow list", V("High", levels, V::VALUE_HINT_NONE, true), V::LIMIT_TYPE_ASCII_LIST, "[\"Low\" \"High\"]"},
        {"wide list", V(L"High", wideLevels, V::VALUE_HINT_NONE, false), V::LIMIT_TYPE_UNICODE_LIST,
         "[\"Low\" \"High\"]"},
        {"narrow length", V("ab", 4u, V::VALUE_HINT_NONE), V::LIMIT_TYPE_ASCII_LENGTH, "[4]"},
        {"wide length", V(L"ab", 4u, V::VALUE_HINT_NONE), V::LIMIT_TYPE_UNICODE_LENGTH, "[4]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is const, so each round works on a copy, which must itself carry the limits
        // over.
        V value = c.value;
        ASSERT_EQ(value.SetLimits(value), ERR_OK);
        EXPECT_EQ(value.LimitType(), c.limitType);
        // If the limit got lost, the line above has already failed. Asking for its text would then
        // make the helper read its dummy address and crash the whole run.
        if (value.LimitType() == c.limitType) {
            EXPECT_EQ(LimitsAsAscii(value, false), c.asText);
        }
    }

    // The lists keep their index and case flag, and still decide later changes.
    V narrow("High", levels, V::VALUE_HINT_NONE, true);
    ASSERT_EQ(narrow.SetLimits(narrow), ERR_OK);
    unsigned int index = 9;
    ASSERT_EQ(narrow.GetAllowedIndex(index), ERR_OK);
    EXPECT_EQ(index, 1u);
    // The list is case-sensitive, so "low" does not match "Low".
    EXPECT_EQ(narrow.Set("low"), ERR_OUT_OF_RANGE);
    EXPECT_EQ(narrow.Set("Low"), ERR_OK);
    V wide(L"High", wideLevels, V::VALUE_HINT_NONE, false);
    ASSERT_EQ(wide.SetLimits(wide), ERR_OK);
    EXPECT_EQ(wide.Set(L"LOW"), ERR_OK);
    // A list that ignores case accepts L"LOW" but stores its own spelling, L"Low".
    EXPECT_STREQ(wide.GetUnicode(), L"Low");
    EXPECT_EQ(wide.Set(L"Mid"), ERR_OUT_OF_RANGE);
    V cut("ab", 3u, V::VALUE_HINT_NONE);
    ASSERT_EQ(cut.SetLimits(cut), ERR_OK);
    // A length limit cuts instead of refusing: six characters go in, ERR_OK comes back and the
    // first three remain.
    EXPECT_EQ(cut.Set("abcdef"), ERR_OK);
    EXPECT_STREQ(cut.GetAscii(), "abc");
}

// ---------------------------------------------------------------------------------------------
// Text forms

TEST(CResourceValueText, ContentAsTextWithAndWithoutHints) {
    // hinted is the text when the value's hint is used, plain the text when the caller asks to
    // ignore it.
    struct Case {
        const char* name;
        V value;
        const char* hinted;
        const char* plain;
    };
    // Hints change only the values they suit. Hex and binary show the 32-bit pattern, so -1
    // becomes 0xffffffff. Kelvin is shown in Celsius with three decimals: 300 - 273.15 gives
    // 26.850C. A time of zero or below stays a plain number, and a text ignores the hex hint.
    // Doubles are cut to eight significant digits. In wide text a backslash is doubled and U+00E9
    // becomes a backslash with four hex digits.
    const Case cases[] = {
        {"true", V(true, V::VALUE_HINT_NONE), "true", "true"},
        {"on", V(true, V::VALUE_HINT_ONOFF), "on", "true"},
        {"off", V(false, V::VALUE_HINT_ONOFF), "off", "false"},
        {"int", V(-42, V::VALUE_HINT_NONE), "-42", "-42"},
        {"hex", V(255, V::VALUE_HINT_HEX), "0xff", "255"},
        {"negative hex", V(-1, V::VALUE_HINT_HEX), "0xffffffff", "-1"},
        {"binary", V(5, V::VALUE_HINT_BINARY), "0b00000000 00000000 00000000 00000101", "5"},
        {"binary negative", V(static_cast<int>(0x80000001u), V::VALUE_HINT_BINARY),
         "0b10000000 00000000 00000000 00000001", "-2147483647"},
        {"time zero", V(0, V::VALUE_HINT_TIME), "0", "0"},
        {"time negative", V(-5, V::VALUE_HINT_TIME), "-5", "-5"},
        {"double", V(0.1, V::VALUE_HINT_NONE), "0.1", "0.1"},
        {"double big", V(-1.7976931348623157e308, V::VALUE_HINT_NONE), "-1.7976931e+308",
         "-1.7976931e+308"},
        {"kelvin", V(300.0, V::VALUE_HINT_KELVIN), "26.850C", "300"},
        {"nan", V(std::numeric_limits<double>::quiet_NaN(), V::VALUE_HINT_NONE), "nan", "nan"},
        {"text", V("t\u00e9xt", V::VALUE_HINT_HEX), "t\u00e9xt", "t\u00e9xt"},
        {"wide", V(L"a\\\u00e9", V::VALUE_HINT_NONE), "a\\\\\\00e9", "a\\\\\\00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AsAscii(c.value, true), c.hinted);
        EXPECT_EQ(AsAscii(c.value, false), c.plain);
    }
}

TEST(CResourceValueText, TimeHintGivesLocalCalendarTime) {
    const int seconds = 1700000000;
    const std::time_t t = seconds;
    // The expected text is built from local time as well, so the test passes in whatever time zone
    // it runs.
    std::tm local{};
    ASSERT_NE(localtime_r(&t, &local), nullptr);
    char expected[40];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &local);
    EXPECT_EQ(AsAscii(V(seconds, V::VALUE_HINT_TIME), true), expected);
}

TEST(CResourceValueText, KelvinTextOfHugeTemperaturesIsWholeAndInBounds) {
    // Values can come from a network peer: the text grows with the number, never past its buffer.
    for (double kelvin : {1e13, -1e13, 1e300, -std::numeric_limits<double>::max()}) {
        // Written out in full, the largest double has 309 digits before the decimal point, so a
        // small fixed buffer would not do.
        SCOPED_TRACE(kelvin);
        const std::string text = AsAscii(V(kelvin, V::VALUE_HINT_KELVIN), true);
        ASSERT_GT(text.size(), 4u);
        EXPECT_EQ(text.back(), 'C');
        // strtod stops at the closing C. Exact equality requires that no needed digit was dropped;
        // near 1e13 neighbouring doubles are about 0.002 apart, so three decimals are just enough.
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), kelvin - 273.15);
    }
}

TEST(CResourceValueText, TransparentShowsAtMostFourBytesOfTheFirstFragment) {
    // 171 does not fit a signed char. It must appear as 0xab, that is as an unsigned byte without
    // sign extension.
    char two[2] = {1, static_cast<char>(171)};
    char ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    char ab[2] = {'a', 'b'};
    char cde[3] = {'c', 'd', 'e'};
    // Five bytes in two fragments. Only the first two are shown, and the dots tell that more
    // follow even though fewer than four were printed.
    V split(ab, 2, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 0);
    split.AddFragment(cde, 3, V::COPY_TYPE_REFERENCE);
    struct Case {
        const char* name;
        const V& value;
        const char* expected;
    };
    const V twoBytes(two, 2, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 0);
    const V tenBytes(ten, 10, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 0);
    const V fourBytes(ten, 4, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 0);
    const V empty(V::VALUE_TYPE_TRANSPARENT);
    // A null source with a length of 4 yields four zero bytes, not an empty value.
    const V maxBytes(nullptr, 4, V::COPY_TYPE_COPY, V::VALUE_HINT_NONE, 0);
    const Case cases[] = {
        {"two bytes", twoBytes, "<0x1 0xab>"},
        {"ten bytes", tenBytes, "<0x0 0x1 0x2 0x3...>"},
        {"four bytes", fourBytes, "<0x0 0x1 0x2 0x3>"},
        {"two fragments", split, "<0x61 0x62...>"},
        {"no fragment", empty, "<>"},
        {"zeros", maxBytes, "<0x0 0x0 0x0 0x0>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AsAscii(c.value, true), c.expected);
    }
}

TEST(CResourceValueText, NoTypeGivesNoText) {
    // 5 matches none of the named types. The call still returns ERR_OK but stores null, so callers
    // must check the pointer as well as the result.
    const V none(static_cast<V::VALUE_TYPE_T>(5));
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(none.GetAsAscii(&text, true), ERR_OK);
    EXPECT_EQ(text, nullptr);
}

TEST(CResourceValueText, NullOutputsAndListsAreRefused) {
    const char* levels[] = {"Low", nullptr};
    V listed("Low", V::VALUE_HINT_NONE);
    ASSERT_EQ(listed.SetLimits(levels, false), ERR_OK);
    V wide(L"w", V::VALUE_HINT_NONE);
    EXPECT_EQ(wide.SetLimits(static_cast<const wchar_t**>(nullptr), false), ERR_BAD_DATA);
    // The refused null list leaves no limit, which the last check of this test relies on.
    EXPECT_EQ(wide.LimitType(), V::LIMIT_TYPE_NONE);
    EXPECT_EQ(listed.GetAsAscii(nullptr, true), ERR_BAD_DATA);
    EXPECT_EQ(listed.TypeAsAscii(V::TYPE_CONVERSION_LONG, nullptr), ERR_BAD_DATA);
    // This value has a list, so the call gets as far as the null output and reports ERR_BAD_DATA.
    EXPECT_EQ(listed.GetLimitsAsAscii(nullptr, true), ERR_BAD_DATA);
    // Without limits the answer stays "unsupported", whatever the output.
    EXPECT_EQ(wide.GetLimitsAsAscii(nullptr, true), ERR_UNSUPPORTED);
}

TEST(CResourceValueText, TypeWords) {
    struct Case {
        V::VALUE_TYPE_T type;
        const char* longWord;
        const char* shortWord;
    };
    // The last two rows are numbers outside the named types; both word forms answer "?" for them.
    const Case cases[] = {
        {V::VALUE_TYPE_BOOL, "bool", "b"},         {V::VALUE_TYPE_INT32, "int32", "i"},
        {V::VALUE_TYPE_DOUBLE, "double", "d"},     {V::VALUE_TYPE_ASCII, "ascii", "a"},
        {V::VALUE_TYPE_UNICODE, "unicode", "u"},   {V::VALUE_TYPE_TRANSPARENT, "transp", "t"},
        {static_cast<V::VALUE_TYPE_T>(5), "?", "?"}, {static_cast<V::VALUE_TYPE_T>(0), "?", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.longWord);
        const V value(c.type);
        char* text = nullptr;
        ASSERT_EQ(value.TypeAsAscii(V::TYPE_CONVERSION_LONG, &text), ERR_OK);
        EXPECT_EQ(Take(text), c.longWord);
        // A conversion number that is not known falls back to the long word.
        ASSERT_EQ(value.TypeAsAscii(static_cast<V::TYPE_CONVERSION_T>(7), &text), ERR_OK);
        EXPECT_EQ(Take(text), c.longWord);
        ASSERT_EQ(value.TypeAsAscii(V::TYPE_CONVERSION_SHORT, &text), ERR_OK);
        EXPECT_EQ(Take(text), c.shortWord);
    }
}

TEST(CResourceValueText, LimitsAsText) {
    const char* levels[] = {"Low", "High", nullptr};
    // A list with nothing but its end mark is valid and prints as empty brackets.
    const char* none[] = {nullptr};
    // U+1F600 lies above 0xFFFF and is written as a surrogate pair: 0x1F600 - 0x10000 is 0xF600,
    // which gives d800 + 3d = d83d and dc00 + 200 = de00.
    const wchar_t* wideLevels[] = {L"\u00e9t\u00e9", L"\U0001F600", nullptr};
    // Bounds are printed with two significant digits, so 0.125 becomes 0.12 and 1000 becomes
    // 1e+03. The text is for reading and cannot restore the exact limits.
    double low = 0.125;
    double high = 1000.0;
    V real(1.0, V::VALUE_HINT_NONE);
    real.SetLimits(low, high);
    struct Case {
        const char* name;
        V value;
        const char* hinted;
        const char* plain;
    };
    // With the hex hint -5 is shown as 2^32 - 5, or 0xfffffffb. The length 4294967295 would come
    // out as -1 if it were printed as a signed number.
    const Case cases[] = {
        {"int", V(0, -5, 5, V::VALUE_HINT_NONE), "[-5, 5]", "[-5, 5]"},
        {"hex", V(0, -5, 5, V::VALUE_HINT_HEX), "[0xfffffffb, 0x5]", "[-5, 5]"},
        {"extremes", V(0, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), V::VALUE_HINT_NONE),
         "[-2147483648, 2147483647]", "[-2147483648, 2147483647]"},
        {"double", real, "[0.12, 1e+03]", "[0.12, 1e+03]"},
        {"list", V("Low", levels, V::VALUE_HINT_NONE, false), "[\"Low\" \"High\"]", "[\"Low\" \"High\"]"},
        {"empty list", V("x", none, V::VALUE_HINT_NONE, false), "[]", "[]"},
        {"wide list", V(L"x", wideLevels, V::VALUE_HINT_NONE, false),
         "[\"\\00e9t\\00e9\" \"\\d83d\\de00\"]", "[\"\\00e9t\\00e9\" \"\\d83d\\de00\"]"},
        {"length", V("x", 4294967295u, V::VALUE_HINT_NONE), "[4294967295]", "[4294967295]"},
        {"wide length", V(L"x", 12u, V::VALUE_HINT_NONE), "[12]", "[12]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LimitsAsAscii(c.value, true), c.hinted);
        EXPECT_EQ(LimitsAsAscii(c.value, false), c.plain);
    }

    // Without limits: unsupported, and the pointer is left alone.
    char sentinel = 0;
    // The address of a local serves as the mark here. It must not reach Take, which would try to
    // delete it.
    char* text = &sentinel;
    EXPECT_EQ(V(1, V::VALUE_HINT_NONE).GetLimitsAsAscii(&text, true), ERR_UNSUPPORTED);
    EXPECT_EQ(text, &sentinel);
}

}  // namespace
}  // namespace VREX
