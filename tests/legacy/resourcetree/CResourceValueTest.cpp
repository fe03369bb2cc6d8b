/*
 * Pins down the observable behaviour of CResourceValue, a value tagged with a type code that holds
 * a bool, a 32-bit integer, a double, a narrow or wide text, or raw bytes kept as a linked list of
 * fragments. The tests move from construction through setters, limits and type changes to raw data
 * in and out, copying and comparison. Raw data takes the most room, because the copy type decides
 * whether bytes are copied, shared or handed over. Several ownership checks have no assertion of
 * their own: they happen when a value is destroyed at the end of its scope, so they show only
 * under AddressSanitizer or LeakSanitizer. Tests share no values, but the steps inside one build
 * on the state left by earlier ones.
 */
#include "legacy/resourcetree/CResourceValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/platform/SysLog.h"
#include "tests/support/SysLogCapture.h"

namespace VREX {
namespace {

using V = CResourceValue;

// A type code converts to an empty value of that type; a number, a text or a pointer given with
// the default hint does not (it would take any pointer as a bool, and make a number or a text
// given where a path or a value is taken ambiguous).
static_assert(std::is_convertible_v<V::VALUE_TYPE_T, V>);
// is_convertible_v looks at implicit conversion only, so the direct forms used further down, such
// as V(2.5) and V(""), still compile.
static_assert(!std::is_convertible_v<bool, V> && !std::is_convertible_v<int, V> &&
              !std::is_convertible_v<unsigned int, V> && !std::is_convertible_v<double, V> &&
              !std::is_convertible_v<const char*, V> && !std::is_convertible_v<const wchar_t*, V> &&
              !std::is_convertible_v<const unsigned short*, V>);

using LogCapture = quarn::testing::SysLogCapture;

// Gives a pointer as the C library's %p prints it. The expected log lines embed this text, so they
// match only while the log prints the object's address in the same form.
std::string Address(const void* p) {
    // In the usual form, 0x and sixteen digits, a 64-bit address takes 18 characters, so 32 leave
    // room for the terminator; snprintf would cut a longer one rather than overrun.
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// Joins the fragments of a transparent value into one vector, so tests can compare content without
// caring how it is cut. It also checks on every use that the reported size equals the sum of the
// fragment lengths. The bytes are copied out, so the result stays usable after the value changes.
std::vector<unsigned char> EncodedBytes(const V& value) {
    V::TRANSPARENT_FRAGMENT_T* fragment = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    EXPECT_EQ(value.GetTransparent(&fragment, size, revision), ERR_OK);
    std::vector<unsigned char> bytes;
    // A fragment of length 0 adds an empty range, so it leaves no trace in the result;
    // FragmentCount is the helper that would show it.
    for (; fragment != nullptr; fragment = fragment->next) {
        bytes.insert(bytes.end(), fragment->data, fragment->data + fragment->length);
    }
    EXPECT_EQ(bytes.size(), size);
    return bytes;
}

// Counts list nodes whatever their length, so an empty fragment counts as one. The status is
// ignored because the pointer starts as null, which makes a value without fragments count as 0.
unsigned int FragmentCount(const V& value) {
    V::TRANSPARENT_FRAGMENT_T* fragment = nullptr;
    unsigned int size = 0;
    unsigned int revision = 0;
    value.GetTransparent(&fragment, size, revision);
    unsigned int count = 0;
    for (; fragment != nullptr; fragment = fragment->next) {
        ++count;
    }
    return count;
}

// A referencing transparent value of two fragments, "abc" and "de", revision 7.
struct TwoFragments {
    // The arrays must stay declared before the value: members are initialised in declaration
    // order, and the value takes the arrays' addresses. It keeps pointing into this very object,
    // so a copy of the struct would hold a value that refers to the arrays of the original.
    char first[3] = {'a', 'b', 'c'};
    char second[2] = {'d', 'e'};
    V value{first, 3, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 7};
    // EXPECT is used because the ASSERT macros return from the enclosing function, which does not
    // compile in a constructor.
    TwoFragments() { EXPECT_EQ(value.AddFragment(second, 2, V::COPY_TYPE_REFERENCE), ERR_OK); }
};

// ---------------------------------------------------------------------------------------------
// Construction

TEST(CResourceValue, ConstructorsGiveTypeSizeAndEmptyContent) {
    // One row for each way to make an empty value, with the type code and byte size it must
    // report.
    struct Case {
        const char* name;
        V value;
        V::VALUE_TYPE_T type;
        unsigned int size;
    };
    // Sizes are in bytes and count a text's terminator: an empty narrow text takes 1, an empty
    // wide one takes 4 with a 4-byte wchar_t. Raw data without fragments takes 0, and so does a
    // code that is no type.
    const Case cases[] = {
        {"default", V(), V::VALUE_TYPE_INT32, 4},
        {"bool", V(V::VALUE_TYPE_BOOL), V::VALUE_TYPE_BOOL, 1},
        {"int32", V(V::VALUE_TYPE_INT32), V::VALUE_TYPE_INT32, 4},
        {"double", V(V::VALUE_TYPE_DOUBLE), V::VALUE_TYPE_DOUBLE, 8},
        {"ascii", V(V::VALUE_TYPE_ASCII), V::VALUE_TYPE_ASCII, 1},
        {"unicode", V(V::VALUE_TYPE_UNICODE), V::VALUE_TYPE_UNICODE, 4},
        {"transparent", V(V::VALUE_TYPE_TRANSPARENT), V::VALUE_TYPE_TRANSPARENT, 0},
        {"no type 5", V(static_cast<V::VALUE_TYPE_T>(5)), static_cast<V::VALUE_TYPE_T>(5), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.Type(), c.type);
        EXPECT_EQ(c.value.GetSize(), c.size);
        EXPECT_EQ(c.value.Hint(), V::VALUE_HINT_NONE);
        EXPECT_EQ(c.value.CopyType(), V::COPY_TYPE_REFERENCE);
        EXPECT_EQ(c.value.GetRevision(), 0u);
        EXPECT_EQ(c.value.LimitType(), V::LIMIT_TYPE_NONE);
        // Every getter is called on every type, not just the matching one. A mismatch must give
        // false, zero or an empty text; a null pointer would fail here, since EXPECT_STREQ tells
        // null from "".
        EXPECT_FALSE(c.value.GetBool());
        EXPECT_EQ(c.value.GetInt(), 0);
        EXPECT_EQ(c.value.GetDouble(), 0.0);
        EXPECT_STREQ(c.value.GetAscii(), "");
        EXPECT_STREQ(c.value.GetUnicode(), L"");
        EXPECT_EQ(c.value.GetLength(), 0u);
    }
}

// Constructors take their content unchecked where the setters refuse it: the unsigned constructor
// turns 0xFFFFFFFF into -1, while the unsigned setter, tested further down, refuses everything
// from 0x80000000 up.
TEST(CResourceValue, ScalarAndTextConstructorsStoreTheirContent) {
    const V on(true, V::VALUE_HINT_ONOFF);
    EXPECT_TRUE(on.GetBool());
    EXPECT_EQ(on.Hint(), V::VALUE_HINT_ONOFF);

    // The unsigned constructor keeps the 32 bits unchecked.
    EXPECT_EQ(V(0xFFFFFFFFu, V::VALUE_HINT_HEX).GetInt(), -1);

    // A limited constructor does not check its own value.
    const V outside(50, 0, 10, V::VALUE_HINT_NONE);
    EXPECT_EQ(outside.GetInt(), 50);
    EXPECT_EQ(outside.LimitType(), V::LIMIT_TYPE_INT32);

    // GetSize counts bytes with the terminator and GetLength counts characters without it, so
    // "abc" gives 4 and 3. A null text becomes an empty one here, whereas Set refuses null.
    const V text("abc", V::VALUE_HINT_NONE);
    EXPECT_STREQ(text.GetAscii(), "abc");
    EXPECT_EQ(text.GetSize(), 4u);
    EXPECT_EQ(text.GetLength(), 3u);
    EXPECT_STREQ(V(static_cast<const char*>(nullptr), V::VALUE_HINT_NONE).GetAscii(), "");

    // Two characters and the terminator at 4 bytes each make 12, which ties this expectation to a
    // 4-byte wchar_t.
    const V wide(L"\u00e9t", V::VALUE_HINT_NONE);
    EXPECT_STREQ(wide.GetUnicode(), L"\u00e9t");
    EXPECT_EQ(wide.GetSize(), 12u);
    EXPECT_EQ(wide.GetLength(), 2u);

    // UTF-16 with a surrogate pair becomes one code point.
    const unsigned short utf16[] = {0xD83D, 0xDE00, 'A', 0};
    // The pair decodes as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; with the letter after it the
    // text has two characters, not three.
    const V fromUtf16(utf16, V::VALUE_HINT_NONE);
    EXPECT_STREQ(fromUtf16.GetUnicode(), L"\U0001F600A");
    EXPECT_EQ(fromUtf16.GetLength(), 2u);
}

// A locally made value has address and port 0 and the id of the thread that constructed it, cut to
// 32 bits. The copy constructor carries all three fields over, while assignment moves the content
// only.
TEST(CResourceValue, OriginatorIsTheConstructingThreadAndCopiesCarryIt) {
    V value(1, V::VALUE_HINT_NONE);
    V::ORIGINATOR_T originator{};
    ASSERT_EQ(value.GetOriginator(originator), ERR_OK);
    EXPECT_EQ(originator.address, 0u);
    EXPECT_EQ(originator.port, 0u);
    EXPECT_EQ(originator.threadId, GetCurrentThreadId() & 0xFFFFFFFFu);

    // Address and port differ from the zeros of a fresh value, so a copy that recorded its own
    // origin instead of carrying this one would be noticed.
    const V::ORIGINATOR_T remote{0x0100007Fu, 22136, 42};
    value.SetOriginator(remote);
    const V copy(value);
    copy.GetOriginator(originator);
    EXPECT_EQ(originator.address, remote.address);
    EXPECT_EQ(originator.port, remote.port);
    EXPECT_EQ(originator.threadId, remote.threadId);

    // Assignment keeps the target's own originator.
    V target(V::VALUE_TYPE_INT32);
    // The target was built on this thread, so its address must still read 0 although the content 1
    // arrives from a value marked with another address.
    target = value;
    target.GetOriginator(originator);
    EXPECT_EQ(originator.address, 0u);
    EXPECT_EQ(target.GetInt(), 1);
}

// ---------------------------------------------------------------------------------------------
// Numbers and their limits

TEST(CResourceValue, IntSetterChecksTypeAndLimitsAndLogs) {
    // The capture has to exist before the first refused call, because the number of collected
    // messages is checked later.
    LogCapture log;
    V value(3, 0, 10, V::VALUE_HINT_NONE);
    // Both limits belong to the allowed range: 10 is taken, 11 and -1 are refused. A refused
    // number leaves the last good one in place and adds one log message.
    EXPECT_EQ(value.Set(10), ERR_OK);
    EXPECT_EQ(value.GetInt(), 10);
    EXPECT_EQ(value.Set(11), ERR_OUT_OF_RANGE);
    EXPECT_EQ(value.Set(-1), ERR_OUT_OF_RANGE);
    EXPECT_EQ(value.GetInt(), 10);
    ASSERT_EQ(log.texts().size(), 2u);
    // The whole line is compared, so the method signature, the object's address, the refused
    // number and the limits are all part of the fixed text.
    EXPECT_EQ(log.texts()[0], "2:ULONG VREX::CResourceValue::Set(int)[" + Address(&value) +
                                  "](11): ERR_OUT_OF_RANGE <= limits={0, 10}");

    // The integer setter does not widen: a double value refuses 5 and stays at 0. The logged
    // type=3 is the code of the double type, just as type=2 further down is that of the 32-bit
    // integer.
    V real(V::VALUE_TYPE_DOUBLE);
    EXPECT_EQ(real.Set(5), ERR_BAD_DATA);
    EXPECT_EQ(log.texts().back(),
              "2:ULONG VREX::CResourceValue::Set(int)[" + Address(&real) + "](5): ERR_BAD_DATA <= type=3");
    EXPECT_EQ(real.GetDouble(), 0.0);
}

TEST(CResourceValue, UnsignedSetterRefusesHighNumbersAndComparesLimitsUnsigned) {
    LogCapture log;
    V value(V::VALUE_TYPE_INT32);
    // 0x7FFFFFFF is the largest number that fits a signed 32-bit integer. One more is refused as
    // bad data rather than as out of range, even with no limits set, and the log shows it as the
    // signed number with the same bits.
    EXPECT_EQ(value.Set(0x7FFFFFFFu), ERR_OK);
    EXPECT_EQ(value.GetInt(), 0x7FFFFFFF);
    EXPECT_EQ(value.Set(0x80000000u), ERR_BAD_DATA);
    EXPECT_EQ(value.GetInt(), 0x7FFFFFFF);
    EXPECT_EQ(log.texts().back(), "2:ULONG VREX::CResourceValue::Set(ULONG)[" + Address(&value) +
                                      "](-2147483648): ERR_BAD_DATA <= type=2");

    // A negative minimum, read as unsigned, refuses every number.
    value.SetLimits(-5, 5);
    // As an unsigned number -5 is 4294967291. So 0, 1 and 5 lie below the minimum although they
    // are inside -5 to 5 as signed numbers, and 6 is refused as well.
    for (unsigned int number : {0u, 1u, 5u, 6u}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(value.Set(number), ERR_OUT_OF_RANGE);
    }
    // With limits that are not negative, the unsigned comparison agrees with the signed one, and
    // the maximum itself is allowed.
    value.SetLimits(2, 8);
    EXPECT_EQ(value.Set(8u), ERR_OK);
    EXPECT_EQ(value.Set(9u), ERR_OUT_OF_RANGE);
    EXPECT_EQ(value.GetInt(), 8);

    V text(V::VALUE_TYPE_ASCII);
    EXPECT_EQ(text.Set(1u), ERR_BAD_DATA);
}

// NaN compares false with both limits, so a check for below the minimum or above the maximum lets
// it through. The test fixes that outcome: NaN is stored, the status is ERR_OK and no message is
// logged, which is why only the 1.5 and the -0.5 are counted.
TEST(CResourceValue, DoubleSetterChecksLimitsAndStoresNaNAsNeitherBelowNorAbove) {
    LogCapture log;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    V value(0.5, 0.0, 1.0, V::VALUE_HINT_NONE);
    EXPECT_EQ(value.Set(1.0), ERR_OK);
    EXPECT_EQ(value.Set(1.5), ERR_OUT_OF_RANGE);
    EXPECT_EQ(value.Set(-0.5), ERR_OUT_OF_RANGE);
    EXPECT_EQ(value.GetDouble(), 1.0);
    EXPECT_EQ(value.Set(nan), ERR_OK);
    EXPECT_TRUE(std::isnan(value.GetDouble()));
    ASSERT_EQ(log.texts().size(), 2u);
    EXPECT_EQ(log.texts()[0], "2:ULONG VREX::CResourceValue::Set(double)[" + Address(&value) +
                                  "](1.5): ERR_OUT_OF_RANGE <= limits={0, 1}");

    V free(V::VALUE_TYPE_DOUBLE);
    EXPECT_EQ(free.Set(nan), ERR_OK);
    EXPECT_TRUE(std::isnan(free.GetDouble()));

    // An integer value refuses a double outright instead of cutting 2.5 to 2.
    V integer(V::VALUE_TYPE_INT32);
    EXPECT_EQ(integer.Set(2.5), ERR_BAD_DATA);
    EXPECT_EQ(log.texts().back(), "2:ULONG VREX::CResourceValue::Set(double)[" + Address(&integer) +
                                      "](2.5): ERR_BAD_DATA <= type=2");
}

// In contrast to the number setters, these refusals stay silent. The capture therefore spans the
// whole test and must still be empty at its end.
TEST(CResourceValue, BoolAndTextSettersRefuseWrongTypesWithoutLogging) {
    LogCapture log;
    V integer(7, V::VALUE_HINT_NONE);
    EXPECT_EQ(integer.Set(true), ERR_BAD_DATA);
    EXPECT_EQ(integer.Set("x"), ERR_BAD_DATA);
    EXPECT_EQ(integer.Set(L"x"), ERR_BAD_DATA);
    EXPECT_EQ(integer.GetInt(), 7);

    V text("keep", V::VALUE_HINT_NONE);
    // The casts pick the overload, as a bare nullptr would be ambiguous between the text types.
    // Null is an error here and the old text stays, whereas the constructor and assignment turn
    // null into an empty text.
    EXPECT_EQ(text.Set(static_cast<const char*>(nullptr)), ERR_BAD_DATA);
    EXPECT_STREQ(text.GetAscii(), "keep");
    V wide(L"keep", V::VALUE_HINT_NONE);
    EXPECT_EQ(wide.Set(static_cast<const wchar_t*>(nullptr)), ERR_BAD_DATA);
    EXPECT_EQ(wide.Set(static_cast<const unsigned short*>(nullptr)), ERR_BAD_DATA);
    EXPECT_STREQ(wide.GetUnicode(), L"keep");
    EXPECT_TRUE(log.texts().empty());
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(CResourceValue, MaximumLengthCutsLaterTextsSilently) {
    // The maximum counts characters without the terminator, so "uvwxyz" becomes "uvw" with a size
    // of 3 + 1 = 4 bytes. The setter still returns ERR_OK, so a caller cannot tell from the status
    // that text was lost.
    V text("abcdef", 3, V::VALUE_HINT_NONE);
    EXPECT_STREQ(text.GetAscii(), "abcdef");  // the constructor stores its text whole
    EXPECT_EQ(text.Set("uvwxyz"), ERR_OK);
    EXPECT_STREQ(text.GetAscii(), "uvw");
    EXPECT_EQ(text.GetSize(), 4u);

    // The wide maximum counts characters, not bytes: four letters are cut to three, and with the
    // terminator that makes 4 * 4 = 16 bytes.
    V wide(L"abcdef", 3, V::VALUE_HINT_NONE);
    EXPECT_EQ(wide.Set(L"\u00e9\u00e8\u00ea\u00eb"), ERR_OK);
    EXPECT_STREQ(wide.GetUnicode(), L"\u00e9\u00e8\u00ea");
    EXPECT_EQ(wide.GetSize(), 16u);
}

TEST(CResourceValue, TextsReuseTheirBufferAndMayComeFromIt) {
    // Source and destination overlap in the first call: the text from index 2 moves to the front
    // of the same buffer. That needs a copy that allows overlap, and the buffer must not be
    // released before it is read.
    V text("abcdef", V::VALUE_HINT_NONE);
    const char* buffer = text.GetAscii();
    // A shorter text taken from the value's own buffer.
    EXPECT_EQ(text.Set(text.GetAscii() + 2), ERR_OK);
    EXPECT_STREQ(text.GetAscii(), "cdef");
    EXPECT_EQ(text.GetAscii(), buffer);
    // The longer text may need a new buffer, so the remembered pointer is not used after this
    // call.
    EXPECT_EQ(text.Set("0123456789"), ERR_OK);
    EXPECT_STREQ(text.GetAscii(), "0123456789");

    V wide(L"abcdef", V::VALUE_HINT_NONE);
    EXPECT_EQ(wide.Set(wide.GetUnicode() + 1), ERR_OK);
    EXPECT_STREQ(wide.GetUnicode(), L"bcdef");

    // Assignment from the value's own text survives the change of type.
    text = text.GetAscii() + 4;
    EXPECT_STREQ(text.GetAscii(), "456789");
    // Assignment changes the type and drops the old content, so the text has to be secured before
    // that happens. Here "bcdef" from index 3 leaves "ef".
    wide = wide.GetUnicode() + 3;
    EXPECT_STREQ(wide.GetUnicode(), L"ef");
}

TEST(CResourceValue, AllowedListStoresTheListSpellingAndIndex) {
    // The lists carry no count; the closing null entry marks their end.
    const char* levels[] = {"Low", "High", nullptr};
    V text("Low", levels, V::VALUE_HINT_NONE, false);
    // Starts at a number that is no valid index, so the 0 below must have been written by the
    // call.
    unsigned int index = 99;
    ASSERT_EQ(text.GetAllowedIndex(index), ERR_OK);
    EXPECT_EQ(index, 0u);

    // Without case sensitivity "HIGH" matches the second entry, and the value stores the entry's
    // spelling, "High", with index 1. A text that matches nothing leaves the stored one alone.
    EXPECT_EQ(text.Set("HIGH"), ERR_OK);
    EXPECT_STREQ(text.GetAscii(), "High");
    text.GetAllowedIndex(index);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(text.Set("Mid"), ERR_OUT_OF_RANGE);
    EXPECT_STREQ(text.GetAscii(), "High");

    // The last argument turns case sensitivity on: the same "HIGH" no longer matches, only the
    // exact spelling does.
    V strict("Low", levels, V::VALUE_HINT_NONE, true);
    EXPECT_EQ(strict.Set("HIGH"), ERR_OUT_OF_RANGE);
    EXPECT_EQ(strict.Set("High"), ERR_OK);

    // An empty list allows nothing, not even the empty text or the text that the constructor has
    // just taken without checking.
    const char* none[] = {nullptr};
    V empty("x", none, V::VALUE_HINT_NONE, false);
    EXPECT_EQ(empty.Set("x"), ERR_OUT_OF_RANGE);
    EXPECT_EQ(empty.Set(""), ERR_OUT_OF_RANGE);

    const wchar_t* wideLevels[] = {L"\u00c9t\u00e9", L"Hiver", nullptr};
    V wide(L"Hiver", wideLevels, V::VALUE_HINT_NONE, false);
    // The letters whose case differs are plain ASCII. The entry with accents is set only in its
    // exact spelling, so the test does not depend on how accented letters are folded.
    EXPECT_EQ(wide.Set(L"hIVER"), ERR_OK);
    EXPECT_STREQ(wide.GetUnicode(), L"Hiver");
    EXPECT_EQ(wide.Set(L"Automne"), ERR_OUT_OF_RANGE);
    EXPECT_EQ(wide.Set(L"\u00c9t\u00e9"), ERR_OK);
    wide.GetAllowedIndex(index);
    EXPECT_EQ(index, 0u);
}

TEST(CResourceValue, Utf16SetterConvertsAndStoresTheEmptyText) {
    V wide(L"old", V::VALUE_HINT_NONE);
    // Nothing but the terminator: the setter must store an empty text and not treat it as missing.
    // The size is then one wide terminator, 4 bytes.
    const unsigned short empty[] = {0};
    EXPECT_EQ(wide.Set(empty), ERR_OK);
    EXPECT_STREQ(wide.GetUnicode(), L"");
    EXPECT_EQ(wide.GetSize(), 4u);
    const unsigned short text[] = {'h', 0x00E9, 0xD83D, 0xDE00, 0};
    EXPECT_EQ(wide.Set(text), ERR_OK);
    EXPECT_STREQ(wide.GetUnicode(), L"h\u00e9\U0001F600");
}

TEST(CResourceValue, GetUtf16WritesTerminatedUtf16AndReportsATextThatDoesNotFit) {
    const V wide(L"a\U0001F600b", V::VALUE_HINT_NONE);
    // The text has three characters but needs four UTF-16 units, as the middle one becomes a
    // surrogate pair. The count passed leaves out the terminator, so a count of 4 needs an array
    // of 5.
    unsigned short buffer[5];
    ASSERT_EQ(wide.GetUTF16(buffer, 4), ERR_OK);
    const unsigned short expected[] = {'a', 0xD83D, 0xDE00, 'b', 0};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);

    // Room for 3 units and the terminator: the text is cut, terminated and reported.
    std::vector<unsigned short> small(4, 0xFFFF);
    EXPECT_EQ(wide.GetUTF16(small.data(), 3), ERR_BAD_DATA);
    // The array started filled with 0xFFFF, so the 0 in its last place shows that the terminator
    // was written even though the text did not fit.
    EXPECT_EQ(small[0], 'a');
    EXPECT_EQ(small[3], 0);

    // A narrow text is not converted; asking for UTF-16 from a value of another type is reported
    // as an illegal mode.
    EXPECT_EQ(V("a", V::VALUE_HINT_NONE).GetUTF16(buffer, 4), ERR_ILLEGAL_MODE);
}

// ---------------------------------------------------------------------------------------------
// Type changes and assignment

TEST(CResourceValue, SetTypeEmptiesContentButKeepsHintCopyTypeAndRevision) {
    // The value is already transparent, so this also shows that setting the same type again is no
    // empty step: the fragments go, while hint, copy type and revision stay.
    char bytes[4] = {1, 2, 3, 4};
    V value(bytes, 4, V::COPY_TYPE_COPY, V::VALUE_HINT_HEX, 9);
    EXPECT_EQ(value.SetType(V::VALUE_TYPE_TRANSPARENT), ERR_OK);
    EXPECT_EQ(value.GetSize(), 0u);
    EXPECT_EQ(FragmentCount(value), 0u);
    EXPECT_EQ(value.Hint(), V::VALUE_HINT_HEX);
    EXPECT_EQ(value.CopyType(), V::COPY_TYPE_COPY);
    EXPECT_EQ(value.GetRevision(), 9u);

    // The maximum length goes with the text type, so no limit is left once the value is a double.
    V text("abc", 2u, V::VALUE_HINT_NONE);
    text.SetType(V::VALUE_TYPE_DOUBLE);
    EXPECT_EQ(text.GetSize(), 8u);
    EXPECT_EQ(text.LimitType(), V::LIMIT_TYPE_NONE);
    // A code that is no type keeps the size.
    text.SetType(static_cast<V::VALUE_TYPE_T>(6));
    // The 8 is left over from the double. A value constructed with an unknown code reports 0
    // instead, so the size of such a value depends on its past.
    EXPECT_EQ(text.GetSize(), 8u);
    EXPECT_EQ(text.Type(), static_cast<V::VALUE_TYPE_T>(6));
}

TEST(CResourceValue, ScalarAssignmentsChangeTypeAndDropLimits) {
    LogCapture log;
    V value(5, 0, 10, V::VALUE_HINT_HEX);
    // 1000 lies outside the old limits of 0 to 10, but assignment drops the limits before it
    // stores, so the number is accepted. The hint survives.
    value = 1000;
    EXPECT_EQ(value.GetInt(), 1000);
    EXPECT_EQ(value.LimitType(), V::LIMIT_TYPE_NONE);
    EXPECT_EQ(value.Hint(), V::VALUE_HINT_HEX);

    // The type change comes first and resets the content to 0; only then does the unsigned setter
    // refuse the number. The earlier 1000 is therefore lost, unlike after a refused Set.
    value = 0x80000000u;  // logged and left at 0
    EXPECT_EQ(value.Type(), V::VALUE_TYPE_INT32);
    EXPECT_EQ(value.GetInt(), 0);
    EXPECT_EQ(log.texts().size(), 1u);

    value = 2.5;
    EXPECT_EQ(value.Type(), V::VALUE_TYPE_DOUBLE);
    EXPECT_EQ(value.GetDouble(), 2.5);
    value = true;
    EXPECT_TRUE(value.GetBool());
    // Assigning a null text gives an empty text value, where Set with null would report an error.
    value = static_cast<const char*>(nullptr);
    EXPECT_EQ(value.Type(), V::VALUE_TYPE_ASCII);
    EXPECT_STREQ(value.GetAscii(), "");
    value = L"w";
    EXPECT_STREQ(value.GetUnicode(), L"w");
}

TEST(CResourceValue, ValueAssignmentTakesContentHintAndLimitsButKeepsCopyType) {
    const char* levels[] = {"a", "b", nullptr};
    const V source("b", levels, V::VALUE_HINT_ONOFF, true);
    // Starts as an empty raw value that owns its data, so the test can tell the copy type that
    // must stay from the type, hint and limits that must be replaced.
    V target(static_cast<char*>(nullptr), 0, V::COPY_TYPE_COPY, V::VALUE_HINT_NONE, 0);
    target = source;
    EXPECT_STREQ(target.GetAscii(), "b");
    EXPECT_EQ(target.Hint(), V::VALUE_HINT_ONOFF);
    EXPECT_EQ(target.CopyType(), V::COPY_TYPE_COPY);
    char** list = nullptr;
    bool caseSensitive = false;
    ASSERT_EQ(target.GetLimits(&list, caseSensitive), ERR_OK);
    EXPECT_NE(list, nullptr);
    EXPECT_TRUE(caseSensitive);
    // The target must find "b" at index 1 in the list it took over; the 0 set here would show a
    // call that wrote nothing.
    unsigned int index = 0;
    target.GetAllowedIndex(index);
    EXPECT_EQ(index, 1u);

    // Assignment empties its target before filling it, so without care for this case the value
    // would lose the text it is about to read.
    target = target;  // self-assignment changes nothing
    EXPECT_STREQ(target.GetAscii(), "b");
    EXPECT_EQ(target.LimitType(), V::LIMIT_TYPE_ASCII_LIST);
}

// ---------------------------------------------------------------------------------------------
// Transparent data: construction, ownership, in-place writes

TEST(CResourceValue, TransparentConstructorFollowsTheCopyType) {
    // The array lives on the stack, so a value that tried to free it would be caught at the end of
    // the block concerned.
    char caller[4] = {1, 2, 3, 4};
    {
        // Length 0 with copy: no fragment, and the caller's (stack) buffer is never freed.
        const V empty(caller, 0, V::COPY_TYPE_COPY, V::VALUE_HINT_NONE, 3);
        EXPECT_EQ(FragmentCount(empty), 0u);
        EXPECT_EQ(empty.GetSize(), 0u);
        EXPECT_EQ(empty.GetRevision(), 3u);
    }
    {
        // Length 0 by reference: one empty fragment pointing at the caller's data.
        const V empty(caller, 0, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 0);
        // The two numbers start at 1 so that zeros can only come from the call.
        V::TRANSPARENT_FRAGMENT_T* head = nullptr;
        unsigned int size = 1;
        unsigned int revision = 1;
        ASSERT_EQ(empty.GetTransparent(&head, size, revision), ERR_OK);
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->data, caller);
        EXPECT_EQ(head->length, 0u);
        EXPECT_EQ(head->next, nullptr);
        // A copy asked for is the caller's to free: never a pointer into the value.
        char* data = caller;
        unsigned int length = 1;
        ASSERT_EQ(empty.GetTransparent(&data, length, revision, V::COPY_TYPE_COPY), ERR_OK);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 0u);
        // The pointer is set back to the array so that the second null has to come from
        // GetAsTransparent, which must follow the same rule as GetTransparent.
        data = caller;
        ASSERT_EQ(empty.GetAsTransparent(&data, length, V::COPY_TYPE_COPY), ERR_OK);
        EXPECT_EQ(data, nullptr);
    }
    {
        const V copy(caller, 4, V::COPY_TYPE_COPY, V::VALUE_HINT_NONE, 0);
        // Changing the array after construction separates the modes: the copy still reads 1, while
        // the reference made below reads 9. The array is put back each time so the next value
        // starts from 1, 2, 3, 4.
        caller[0] = 9;
        EXPECT_EQ(EncodedBytes(copy), (std::vector<unsigned char>{1, 2, 3, 4}));
        caller[0] = 1;
        const V reference(caller, 4, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 0);
        caller[0] = 9;
        EXPECT_EQ(EncodedBytes(reference)[0], 9);
        caller[0] = 1;
    }
    {
        // Null data with copy: a zero-filled buffer to write into later.
        V blank(nullptr, 6, V::COPY_TYPE_COPY, V::VALUE_HINT_NONE, 0);
        EXPECT_EQ(EncodedBytes(blank), std::vector<unsigned char>(6, 0));
        // Three bytes go into a buffer of six, so the size stays 6 and the last three bytes keep
        // their zeros.
        EXPECT_EQ(blank.Set("xyz", 3, V::COPY_TYPE_IN_PLACE, 2), ERR_OK);
        EXPECT_EQ(EncodedBytes(blank), (std::vector<unsigned char>{'x', 'y', 'z', 0, 0, 0}));
        // The copy type alone does not tell who frees the buffer. This value reports in place and
        // owns its bytes, while the one built in place over the stack array below reports the same
        // and must not free them.
        EXPECT_EQ(blank.CopyType(), V::COPY_TYPE_IN_PLACE);
        // The value still frees its buffer (LeakSanitizer checks).
    }
    {
        // Adopted: recorded as copy, freed by the value.
        const V adopted(new char[5](), 5, V::COPY_TYPE_ADOPT, V::VALUE_HINT_NONE, 0);
        // Adopting only describes the handover; once the buffer belongs to the value, it reads
        // back as an ordinary owned copy.
        EXPECT_EQ(adopted.CopyType(), V::COPY_TYPE_COPY);
        EXPECT_EQ(adopted.GetSize(), 5u);
        const V inPlace(caller, 4, V::COPY_TYPE_IN_PLACE, V::VALUE_HINT_NONE, 0);
        EXPECT_EQ(inPlace.CopyType(), V::COPY_TYPE_IN_PLACE);
        EXPECT_EQ(EncodedBytes(inPlace).size(), 4u);
        // Null data without copy: nothing.
        EXPECT_EQ(V(nullptr, 4, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 0).GetSize(), 0u);
    }
}

TEST(CResourceValue, TransparentSetStoresReplacesAndRefuses) {
    char first[4] = {1, 2, 3, 4};
    V value(V::VALUE_TYPE_TRANSPARENT);

    ASSERT_EQ(value.Set(first, 4, V::COPY_TYPE_COPY, 5), ERR_OK);
    EXPECT_EQ(value.CopyType(), V::COPY_TYPE_COPY);
    EXPECT_EQ(value.GetRevision(), 5u);
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    value.GetTransparent(&data, length, revision, V::COPY_TYPE_REFERENCE);
    // A pointer other than the caller's array proves that the bytes were copied; the reference set
    // below must give back the array itself.
    EXPECT_NE(data, first);

    // Replacing an owned buffer by a reference frees the old one; the new one is not copied.
    ASSERT_EQ(value.Set(first, 4, V::COPY_TYPE_REFERENCE, 6), ERR_OK);
    value.GetTransparent(&data, length, revision, V::COPY_TYPE_REFERENCE);
    EXPECT_EQ(data, first);
    EXPECT_EQ(value.CopyType(), V::COPY_TYPE_REFERENCE);

    ASSERT_EQ(value.Set(new char[3](), 3, V::COPY_TYPE_ADOPT, 0), ERR_OK);
    EXPECT_EQ(value.CopyType(), V::COPY_TYPE_COPY);

    // An adopted buffer of length 0 is freed at once (LeakSanitizer checks).
    ASSERT_EQ(value.Set(new char[1], 0, V::COPY_TYPE_ADOPT, 0), ERR_OK);
    EXPECT_EQ(value.GetSize(), 0u);

    // Set refuses null data with a length, although the constructor answers the same arguments
    // with a zero-filled buffer. A code that is no copy type is refused too, and raw bytes cannot
    // go into an integer value.
    EXPECT_EQ(value.Set(nullptr, 4, V::COPY_TYPE_COPY, 0), ERR_BAD_DATA);
    EXPECT_EQ(value.Set(first, 4, static_cast<V::COPY_TYPE_T>(7), 0), ERR_BAD_DATA);
    V integer(V::VALUE_TYPE_INT32);
    EXPECT_EQ(integer.Set(first, 4, V::COPY_TYPE_COPY, 0), ERR_BAD_DATA);
}

TEST(CResourceValue, InPlaceSetWritesIntoExistingFragmentsOnly) {
    char target[8] = {};
    V value(target, 8, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 1);
    // Ten bytes do not fit into eight. The call must fail before it touches anything, so revision
    // and copy type stay as they were.
    EXPECT_EQ(value.Set("0123456789", 10, V::COPY_TYPE_IN_PLACE, 2), ERR_BAD_DATA);
    EXPECT_EQ(value.GetRevision(), 1u);
    EXPECT_EQ(value.CopyType(), V::COPY_TYPE_REFERENCE);

    EXPECT_EQ(value.Set("abcdef", 6, V::COPY_TYPE_IN_PLACE, 2), ERR_OK);
    // The two zeros at the end also show that the refused call wrote nothing, since it would have
    // left '6' and '7' there. The explicit length keeps std::string from stopping at the first
    // zero.
    EXPECT_EQ(std::string(target, 8), std::string("abcdef\0\0", 8));
    // The size remains the room available, not the six bytes written, so it does not tell a reader
    // how much is new.
    EXPECT_EQ(value.GetSize(), 8u);
    EXPECT_EQ(value.GetRevision(), 2u);
    EXPECT_EQ(value.CopyType(), V::COPY_TYPE_IN_PLACE);

    // Over two fragments, each taking at most its own length.
    TwoFragments two;
    // The source is spread in list order: three bytes fill the first fragment and the remaining
    // two go into the second.
    EXPECT_EQ(two.value.Set("VWXYZ", 5, V::COPY_TYPE_IN_PLACE, 8), ERR_OK);
    EXPECT_EQ(std::string(two.first, 3), "VWX");
    EXPECT_EQ(std::string(two.second, 2), "YZ");
}

TEST(CResourceValue, AddFragmentMustMatchTheValuesOwnMode) {
    char a[2] = {'a', 'b'};
    char b[2] = {'c', 'd'};
    // Pairs the mode a value was built with and the mode of the fragment offered to it, with the
    // status expected for a fragment that is not empty.
    struct Case {
        const char* name;
        V::COPY_TYPE_T valueMode;
        V::COPY_TYPE_T fragmentMode;
        unsigned int expected;
    };
    // The accepted pairs keep a list uniform: a referencing value takes references, an owning one
    // takes copies or adopted buffers. In place never adds, not even to an in-place value, as it
    // stands for writing into existing room.
    const Case cases[] = {
        {"reference into reference", V::COPY_TYPE_REFERENCE, V::COPY_TYPE_REFERENCE, ERR_OK},
        {"copy into copy", V::COPY_TYPE_COPY, V::COPY_TYPE_COPY, ERR_OK},
        {"adopt into copy", V::COPY_TYPE_COPY, V::COPY_TYPE_ADOPT, ERR_OK},
        {"copy into reference", V::COPY_TYPE_REFERENCE, V::COPY_TYPE_COPY, ERR_UNSUPPORTED},
        {"adopt into reference", V::COPY_TYPE_REFERENCE, V::COPY_TYPE_ADOPT, ERR_UNSUPPORTED},
        {"reference into copy", V::COPY_TYPE_COPY, V::COPY_TYPE_REFERENCE, ERR_UNSUPPORTED},
        {"in place into copy", V::COPY_TYPE_COPY, V::COPY_TYPE_IN_PLACE, ERR_UNSUPPORTED},
        {"in place into in place", V::COPY_TYPE_IN_PLACE, V::COPY_TYPE_IN_PLACE, ERR_UNSUPPORTED},
    };
    // An empty fragment is taken before the modes are compared: it adds nothing whatever its
    // mode, and an adopted empty buffer is freed by the value rather than left behind.
    for (const unsigned int length : {2u, 0u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", length " + std::to_string(length));
            V value(a, 2, c.valueMode, V::VALUE_HINT_NONE, 4);
            // Only the adopt rows get a heap buffer, because the value will free it if it accepts.
            // It is made afresh in each round, since an accepted one is gone afterwards.
            char* adopted = c.fragmentMode == V::COPY_TYPE_ADOPT ? new char[2]{'c', 'd'} : nullptr;
            const unsigned int status = value.AddFragment(adopted != nullptr ? adopted : b, length, c.fragmentMode);
            EXPECT_EQ(status, length == 0 ? ERR_OK : c.expected);
            if (status == ERR_OK) {
                EXPECT_EQ(EncodedBytes(value), length == 0 ? (std::vector<unsigned char>{'a', 'b'})
                                                    : (std::vector<unsigned char>{'a', 'b', 'c', 'd'}));
                EXPECT_EQ(value.GetSize(), 2u + length);
                EXPECT_EQ(FragmentCount(value), length == 0 ? 1u : 2u);
                EXPECT_EQ(value.GetRevision(), 4u);
            } else {
                // A refused buffer still belongs to the caller and has to be freed here. For the
                // rows that adopt nothing the pointer is null, and deleting null does nothing.
                delete[] adopted;
                EXPECT_EQ(value.GetSize(), 2u);
                EXPECT_EQ(FragmentCount(value), 1u);
            }
        }
    }

    // An empty value is set as a whole (revision 0).
    V empty(V::VALUE_TYPE_TRANSPARENT);
    // A new raw value starts in reference mode, yet it takes a copied fragment: while it is empty
    // there is no mode to match, and the first fragment decides it.
    EXPECT_EQ(empty.AddFragment(a, 2, V::COPY_TYPE_COPY), ERR_OK);
    EXPECT_EQ(empty.CopyType(), V::COPY_TYPE_COPY);
    EXPECT_EQ(FragmentCount(empty), 1u);
    V text(V::VALUE_TYPE_ASCII);
    EXPECT_EQ(text.AddFragment(a, 2, V::COPY_TYPE_COPY), ERR_BAD_DATA);
}

TEST(CResourceValue, SetCopyTypeEmptiesButReinterpretCopyTypeOnlyHandsOverOwnership) {
    char bytes[3] = {1, 2, 3};
    V value(bytes, 3, V::COPY_TYPE_COPY, V::VALUE_HINT_NONE, 0);
    // Changing the copy type throws the content away, and adopt is again recorded as copy.
    value.SetCopyType(V::COPY_TYPE_ADOPT);
    EXPECT_EQ(value.GetSize(), 0u);
    EXPECT_EQ(value.CopyType(), V::COPY_TYPE_COPY);

    // The caller takes the buffer over and frees it itself: the value must not free it again.
    char* owned = new char[3]{4, 5, 6};
    V handed(V::VALUE_TYPE_TRANSPARENT);
    handed.Set(owned, 3, V::COPY_TYPE_ADOPT, 0);
    EXPECT_EQ(handed.ReinterpretCopyType(V::COPY_TYPE_REFERENCE), ERR_OK);
    EXPECT_EQ(handed.CopyType(), V::COPY_TYPE_REFERENCE);
    EXPECT_EQ(EncodedBytes(handed), (std::vector<unsigned char>{4, 5, 6}));
    // The value still points at the freed buffer, so nothing may read its bytes from here on. The
    // type change that follows makes it drop the fragment; if it still counted itself as owner,
    // the buffer would be freed twice.
    delete[] owned;
    handed.SetType(V::VALUE_TYPE_INT32);

    // And the reverse: buffers handed to a referencing value are freed by it from then on.
    V taking(new char[2](), 2, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 0);
    // Nothing else frees the two bytes, so they would leak if the handover did not take effect.
    // The buffer must come from new[], as any buffer handed over this way will be deleted by the
    // value.
    taking.ReinterpretCopyType(V::COPY_TYPE_COPY);
}

// ---------------------------------------------------------------------------------------------
// Transparent data out

TEST(CResourceValue, GetTransparentByModeWithTwoFragments) {
    TwoFragments two;
    // Deliberately not null, and never followed: together with the 99 below it shows that the call
    // overwrites both results.
    char* data = reinterpret_cast<char*>(1);
    unsigned int length = 99;
    unsigned int revision = 0;
    ASSERT_EQ(two.value.GetTransparent(&data, length, revision, V::COPY_TYPE_REFERENCE), ERR_OK);
    // One pointer cannot cover two separate fragments, so this mode gives null and length 0 while
    // still returning ERR_OK. A caller has to look at the pointer, or walk the list through the
    // other overload.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(revision, 7u);

    // Copy mode joins the fragments, 3 + 2 = 5 bytes, into a new buffer that the caller must
    // release with delete[].
    ASSERT_EQ(two.value.GetTransparent(&data, length, revision, V::COPY_TYPE_COPY), ERR_OK);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::string(data, 5), "abcde");
    delete[] data;

    // For in place the length is both input and output: it says how much room there is and returns
    // how much was used. Four bytes are too few for five, and exactly five are enough.
    char small[4];
    data = small;
    length = sizeof small;
    EXPECT_EQ(two.value.GetTransparent(&data, length, revision, V::COPY_TYPE_IN_PLACE), ERR_BAD_DATA);
    char exact[5];
    data = exact;
    length = sizeof exact;
    ASSERT_EQ(two.value.GetTransparent(&data, length, revision, V::COPY_TYPE_IN_PLACE), ERR_OK);
    EXPECT_EQ(std::string(exact, 5), "abcde");
    EXPECT_EQ(length, 5u);

    // One fragment: mode 0 and adopt give a pointer into the value.
    V one(two.first, 3, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 1);
    ASSERT_EQ(one.GetTransparent(&data, length, revision, V::COPY_TYPE_ADOPT), ERR_OK);
    // The pointer leads to the bytes the value itself refers to, so it must not be deleted by
    // whoever asked, even though the mode passed was adopt.
    EXPECT_EQ(data, two.first);
    EXPECT_EQ(length, 3u);

    // GetTransparent serves raw values only; GetAsTransparent, tested next, is the way to the
    // bytes of the other types.
    const V text("x", V::VALUE_HINT_NONE);
    EXPECT_EQ(text.GetTransparent(&data, length, revision, V::COPY_TYPE_REFERENCE), ERR_ILLEGAL_MODE);
    V::TRANSPARENT_FRAGMENT_T* head = nullptr;
    EXPECT_EQ(text.GetTransparent(&head, length, revision), ERR_ILLEGAL_MODE);
}

TEST(CResourceValue, GetAsTransparentGivesTheBytesOfEveryType) {
    const V integer(0x01020304, V::VALUE_HINT_NONE);
    char* data = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(integer.GetAsTransparent(&data, length, V::COPY_TYPE_REFERENCE), ERR_OK);
    // Reading the bytes back through memcpy needs no alignment and gives the same number on either
    // byte order.
    int readBack = 0;
    ASSERT_EQ(length, 4u);
    std::memcpy(&readBack, data, 4);
    EXPECT_EQ(readBack, 0x01020304);

    const V real(1.25, V::VALUE_HINT_NONE);
    ASSERT_EQ(real.GetAsTransparent(&data, length, V::COPY_TYPE_COPY), ERR_OK);
    double readDouble = 0;
    ASSERT_EQ(length, 8u);
    std::memcpy(&readDouble, data, 8);
    delete[] data;
    EXPECT_EQ(readDouble, 1.25);

    const V text("hey", V::VALUE_HINT_NONE);
    // The terminator belongs to the bytes, so "hey" needs 4 and a room of 3 is refused. The filler
    // shows that the terminator was really written.
    char buffer[4] = {'#', '#', '#', '#'};
    data = buffer;
    length = 3;
    EXPECT_EQ(text.GetAsTransparent(&data, length, V::COPY_TYPE_IN_PLACE), ERR_BAD_DATA);
    length = 4;
    ASSERT_EQ(text.GetAsTransparent(&data, length, V::COPY_TYPE_IN_PLACE), ERR_OK);
    EXPECT_EQ(std::memcmp(buffer, "hey", 4), 0);

    // Adopt asks for nothing.
    data = nullptr;
    length = 0;
    EXPECT_EQ(text.GetAsTransparent(&data, length, V::COPY_TYPE_ADOPT), ERR_OK);
    EXPECT_EQ(data, nullptr);

    const V wide(L"w", V::VALUE_HINT_NONE);
    ASSERT_EQ(wide.GetAsTransparent(&data, length, V::COPY_TYPE_REFERENCE), ERR_OK);
    // One character and its terminator at 4 bytes each. The pointer is the value's own text
    // buffer, so it holds only as long as that text does.
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(data, reinterpret_cast<const char*>(wide.GetUnicode()));

    const V bad(static_cast<V::VALUE_TYPE_T>(5));
    EXPECT_EQ(bad.GetAsTransparent(&data, length, V::COPY_TYPE_COPY), ERR_BAD_DATA);
}

// ---------------------------------------------------------------------------------------------
// Setting from another value and copying

TEST(CResourceValue, SetFromValueOfSeveralFragmentsCopiesOrFails) {
    TwoFragments two;

    // The value is still empty, so setting its copy type loses nothing and only makes it an owner.
    V owning(V::VALUE_TYPE_TRANSPARENT);
    owning.SetCopyType(V::COPY_TYPE_COPY);
    // An owning target joins the source's two fragments into a single one of its own and takes
    // over the source's revision.
    ASSERT_EQ(owning.Set(two.value, false), ERR_OK);
    EXPECT_EQ(FragmentCount(owning), 1u);
    EXPECT_EQ(EncodedBytes(owning), (std::vector<unsigned char>{'a', 'b', 'c', 'd', 'e'}));
    EXPECT_EQ(owning.GetRevision(), 7u);
    two.first[0] = 'X';
    EXPECT_EQ(EncodedBytes(owning)[0], 'a');
    two.first[0] = 'a';

    // A referencing value refers to the same bytes, fragment by fragment.
    V referencing(V::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(referencing.Set(two.value, false), ERR_OK);
    EXPECT_EQ(referencing.GetSize(), 5u);
    EXPECT_EQ(referencing.Compare(two.value), 0u);
    // This change is not undone, which is why the in-place check below expects a capital E.
    two.second[1] = 'E';
    EXPECT_EQ(EncodedBytes(referencing).back(), 'E');

    // An in-place value receives the bytes when they fit, else refuses and keeps its own.
    char room[6] = {'-', '-', '-', '-', '-', '-'};
    // Five bytes fit into six; the last dash stays as it was.
    V inPlace(room, 6, V::COPY_TYPE_IN_PLACE, V::VALUE_HINT_NONE, 1);
    ASSERT_EQ(inPlace.Set(two.value, false), ERR_OK);
    EXPECT_EQ(std::string(room, 6), "abcdE-");
    EXPECT_EQ(inPlace.GetRevision(), 7u);
    // Four bytes cannot hold five. The refusal must come before the first byte is written, so the
    // dashes and the old revision are both checked.
    char tiny[4] = {'-', '-', '-', '-'};
    V tooSmall(tiny, 4, V::COPY_TYPE_IN_PLACE, V::VALUE_HINT_NONE, 1);
    EXPECT_EQ(tooSmall.Set(two.value, false), ERR_BAD_DATA);
    EXPECT_EQ(std::string(tiny, 4), "----");
    EXPECT_EQ(tooSmall.GetRevision(), 1u);
}

// A referencing value set from a value that owns its bytes must not point into them: the
// source may change or go first. It copies them and owns the copy.
TEST(CResourceValue, ReferencingTargetCopiesBytesThatTheSourceOwns) {
    char ab[2] = {'a', 'b'};
    char cde[3] = {'c', 'd', 'e'};
    // Crosses one or two fragments with the two ways of setting, as Set and assignment must treat
    // ownership alike.
    struct Case {
        const char* name;
        bool severalFragments;
        bool byAssignment;
    };
    const Case cases[] = {
        {"one fragment, Set", false, false},
        {"one fragment, assignment", false, true},
        {"two fragments, Set", true, false},
        {"two fragments, assignment", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        V target(V::VALUE_TYPE_TRANSPARENT);
        {
            // The source lives only in this inner block and is destroyed before the target is
            // read, so a target still pointing into it would read freed memory.
            V owning(ab, 2, V::COPY_TYPE_COPY, V::VALUE_HINT_NONE, 6);
            if (c.severalFragments) {
                ASSERT_EQ(owning.AddFragment(cde, 3, V::COPY_TYPE_COPY), ERR_OK);
            }
            if (c.byAssignment) {
                target = owning;
            } else {
                ASSERT_EQ(target.Set(owning, false), ERR_OK);
            }
            // Overwrites the first two source bytes where they are; the target must go on reading
            // a and b.
            owning.Set("zz", 2, V::COPY_TYPE_IN_PLACE, 6);  // changing the source leaves the target
        }
        const std::vector<unsigned char> expected =
            c.severalFragments ? std::vector<unsigned char>{'a', 'b', 'c', 'd', 'e'}
                               : std::vector<unsigned char>{'a', 'b'};
        EXPECT_EQ(EncodedBytes(target), expected);
        EXPECT_EQ(target.GetRevision(), 6u);
        EXPECT_EQ(target.CopyType(), V::COPY_TYPE_COPY);
        // Owning now, it takes owned fragments and refuses references.
        EXPECT_EQ(target.AddFragment(cde, 1, V::COPY_TYPE_REFERENCE), ERR_UNSUPPORTED);
        EXPECT_EQ(target.AddFragment(cde, 1, V::COPY_TYPE_COPY), ERR_OK);
    }

    // An in-place value has no buffers left once assignment changes its type: it takes the
    // content as a referencing value does and stays in place.
    {
        char room[2] = {'-', '-'};
        V inPlace(room, 2, V::COPY_TYPE_IN_PLACE, V::VALUE_HINT_NONE, 0);
        {
            // Three bytes would not fit into the room of two, and Set would refuse them.
            // Assignment drops the old fragment first, so the value gets bytes of its own and the
            // room keeps its dashes.
            const V owning(cde, 3, V::COPY_TYPE_COPY, V::VALUE_HINT_NONE, 2);
            inPlace = owning;
        }
        EXPECT_EQ(EncodedBytes(inPlace), (std::vector<unsigned char>{'c', 'd', 'e'}));
        EXPECT_EQ(inPlace.CopyType(), V::COPY_TYPE_IN_PLACE);
        EXPECT_EQ(std::string(room, 2), "--");
    }

    // Bytes that the source only refers to are shared, as the source shares them.
    const V referencing(ab, 2, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 1);
    V target(V::VALUE_TYPE_TRANSPARENT);
    ASSERT_EQ(target.Set(referencing, false), ERR_OK);
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;
    target.GetTransparent(&data, length, revision, V::COPY_TYPE_REFERENCE);
    // The same address proves sharing: the source does not own these bytes, so the target may
    // refer to them too and no copy is made.
    EXPECT_EQ(data, ab);
    EXPECT_EQ(target.CopyType(), V::COPY_TYPE_REFERENCE);
}

TEST(CResourceValue, SetFromEmptyTransparentValueEmptiesTheTarget) {
    char bytes[3] = {1, 2, 3};
    // The target owns three bytes that it has to free when the source turns out to have none. It
    // also takes revision 2, without which the final comparison could not be equal.
    V target(bytes, 3, V::COPY_TYPE_COPY, V::VALUE_HINT_NONE, 1);
    const V empty(nullptr, 0, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 2);
    ASSERT_EQ(target.Set(empty, false), ERR_OK);
    EXPECT_EQ(target.GetSize(), 0u);
    EXPECT_EQ(target.GetRevision(), 2u);
    EXPECT_EQ(target.Compare(empty), 0u);
}

TEST(CResourceValue, SetFromValueChecksTypeAndThisValuesLimits) {
    LogCapture log;
    V limited(5, 0, 10, V::VALUE_HINT_NONE);
    const V big(50, V::VALUE_HINT_HEX);
    // The second argument asks for hint and limits as well. The content check comes first, so the
    // refused 50 leaves number, hint and limits all as they were.
    EXPECT_EQ(limited.Set(big, true), ERR_OUT_OF_RANGE);
    EXPECT_EQ(limited.GetInt(), 5);
    EXPECT_EQ(limited.Hint(), V::VALUE_HINT_NONE);  // nothing else changed
    EXPECT_EQ(limited.LimitType(), V::LIMIT_TYPE_INT32);

    // Content is checked against the limits as they were; then the source's limits replace them.
    const V wide(7, 0, 100, V::VALUE_HINT_HEX);
    // 7 passes the old limits of 0 to 10, and after that the source's maximum of 100 takes their
    // place.
    ASSERT_EQ(limited.Set(wide, true), ERR_OK);
    int minimum = 0;
    int maximum = 0;
    limited.GetLimits(minimum, maximum);
    EXPECT_EQ(maximum, 100);
    EXPECT_EQ(limited.Hint(), V::VALUE_HINT_HEX);

    // Without limits the hint and limits stay.
    V plain(1, V::VALUE_HINT_NONE);
    ASSERT_EQ(plain.Set(wide, false), ERR_OK);
    EXPECT_EQ(plain.GetInt(), 7);
    EXPECT_EQ(plain.Hint(), V::VALUE_HINT_NONE);
    EXPECT_EQ(plain.LimitType(), V::LIMIT_TYPE_NONE);

    V boolean(V::VALUE_TYPE_BOOL);
    // Types must match exactly: there is no conversion between integer and bool in either
    // direction, and a source whose code is no type is refused too. Setting a value from itself
    // succeeds.
    EXPECT_EQ(boolean.Set(big, false), ERR_BAD_DATA);  // int into bool
    EXPECT_EQ(plain.Set(V(true, V::VALUE_HINT_NONE), false), ERR_BAD_DATA);
    EXPECT_EQ(plain.Set(V(static_cast<V::VALUE_TYPE_T>(5)), false), ERR_BAD_DATA);
    EXPECT_EQ(plain.Set(plain, true), ERR_OK);
}

TEST(CResourceValue, CopyConstructorFollowsTheSourcesOwnership) {
    char bytes[4] = {1, 2, 3, 4};
    char* data = nullptr;
    unsigned int length = 0;
    unsigned int revision = 0;

    // Owning: an independent copy, rounded up internally, freed by the copy.
    const V owning(bytes, 4, V::COPY_TYPE_COPY, V::VALUE_HINT_HEX, 11);
    const V ownCopy(owning);
    EXPECT_EQ(ownCopy.CopyType(), V::COPY_TYPE_COPY);
    EXPECT_EQ(ownCopy.GetRevision(), 11u);
    EXPECT_EQ(ownCopy.Hint(), V::VALUE_HINT_HEX);
    EXPECT_EQ(ownCopy.Compare(owning), 0u);
    // Equal content alone would not show independence, so the addresses are compared too: two
    // owners of one buffer would both free it.
    char* original = nullptr;
    owning.GetTransparent(&original, length, revision, V::COPY_TYPE_REFERENCE);
    ownCopy.GetTransparent(&data, length, revision, V::COPY_TYPE_REFERENCE);
    EXPECT_NE(data, original);

    // Referencing: the copy refers to the same bytes.
    const V referencing(bytes, 4, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 2);
    const V refCopy(referencing);
    refCopy.GetTransparent(&data, length, revision, V::COPY_TYPE_REFERENCE);
    EXPECT_EQ(data, bytes);
    EXPECT_EQ(refCopy.CopyType(), V::COPY_TYPE_REFERENCE);

    // In place over the caller's buffer: the copy refers to that buffer and is recorded as in
    // place.
    char callers[4] = {5, 6, 7, 8};
    V inPlaceOverCaller(callers, 4, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 0);
    // Writes through the reference into the array named callers, so the value is now in place
    // without owning anything.
    inPlaceOverCaller.Set(bytes, 4, V::COPY_TYPE_IN_PLACE, 3);
    const V callerCopy(inPlaceOverCaller);
    EXPECT_EQ(callerCopy.CopyType(), V::COPY_TYPE_IN_PLACE);
    callerCopy.GetTransparent(&data, length, revision, V::COPY_TYPE_REFERENCE);
    EXPECT_EQ(data, callers);
    EXPECT_EQ(revision, 3u);

    // In place over buffers the source owns: the copy gets bytes of its own, still recorded as
    // in place, and outlives the source (AddressSanitizer checks the reads and the frees).
    auto inPlace = std::make_unique<V>(nullptr, 4, V::COPY_TYPE_COPY, V::VALUE_HINT_NONE, 0);
    // Reports the same copy type as the value above, but this one owns its buffer. The copy
    // constructor therefore has to decide by ownership and not by the copy type.
    inPlace->Set(bytes, 4, V::COPY_TYPE_IN_PLACE, 3);
    char* sourceBuffer = nullptr;
    inPlace->GetTransparent(&sourceBuffer, length, revision, V::COPY_TYPE_REFERENCE);
    const V inPlaceCopy(*inPlace);
    EXPECT_EQ(inPlaceCopy.CopyType(), V::COPY_TYPE_IN_PLACE);
    inPlaceCopy.GetTransparent(&data, length, revision, V::COPY_TYPE_REFERENCE);
    EXPECT_NE(data, sourceBuffer);
    // Destroys the source before the copy is read, which a shared buffer would not survive.
    inPlace.reset();
    EXPECT_EQ(EncodedBytes(inPlaceCopy), (std::vector<unsigned char>{1, 2, 3, 4}));
    EXPECT_EQ(inPlaceCopy.GetRevision(), 3u);

    // Several fragments by reference: the copy holds the same bytes.
    TwoFragments two;
    const V twoCopy(two.value);
    EXPECT_EQ(twoCopy.Compare(two.value), 0u);
    EXPECT_EQ(twoCopy.GetSize(), 5u);
}

TEST(CResourceValue, CopyConstructorCopiesEveryTypeWithItsLimits) {
    const wchar_t* seasons[] = {L"Winter", L"Summer", nullptr};
    // One value for each type, with the limit forms spread among them, ending with a code that is
    // no type.
    const V sources[] = {
        V(true, V::VALUE_HINT_ONOFF),
        V(-3, -10, 10, V::VALUE_HINT_NONE),
        V(2.5, 0.0, 3.0, V::VALUE_HINT_KELVIN),
        V("text", 8u, V::VALUE_HINT_NONE),
        V(L"Summer", seasons, V::VALUE_HINT_NONE, true),
        V(static_cast<V::VALUE_TYPE_T>(5)),
    };
    for (const V& source : sources) {
        SCOPED_TRACE(source.Type());
        const V copy(source);
        EXPECT_EQ(copy.Type(), source.Type());
        EXPECT_EQ(copy.Hint(), source.Hint());
        EXPECT_EQ(copy.LimitType(), source.LimitType());
        EXPECT_EQ(copy.GetSize(), source.GetSize());
        // A value without a valid type compares as unequal even to its own copy, so the last row
        // expects 1.
        EXPECT_EQ(copy.Compare(source), source.Type() == 5 ? 1u : 0u);
    }
    // The copied list must still be usable: "Summer" is the second entry, so the index is 1.
    const V wideCopy(sources[4]);
    unsigned int index = 9;
    ASSERT_EQ(wideCopy.GetAllowedIndex(index), ERR_OK);
    EXPECT_EQ(index, 1u);
}

TEST(CResourceValue, TakingTheTextGivesWhatACopyGives) {
    const wchar_t* seasons[] = {L"Winter", L"Summer", nullptr};
    char bytes[] = {1, 2, 3};
    // Two alike sources each: one is copied, the other taken from.
    const auto make = [&](int row) -> V {
        // Rows 3 to 5 are texts without limits, rows 6 and 7 are texts with a maximum length and
        // an allowed list, and the default row is raw bytes that the value owns.
        switch (row) {
        case 0: return V(true, V::VALUE_HINT_ONOFF);
        case 1: return V(-3, -10, 10, V::VALUE_HINT_NONE);
        case 2: return V(2.5);
        case 3: return V("text", V::VALUE_HINT_NONE);
        case 4: return V("");
        case 5: return V(L"gr\u00fcn");
        case 6: return V("cut", 8u, V::VALUE_HINT_NONE);
        case 7: return V(L"Summer", seasons, V::VALUE_HINT_NONE, true);
        default: return V(bytes, 3, V::COPY_TYPE_COPY, V::VALUE_HINT_NONE, 7);
        }
    };
    for (int row = 0; row < 9; ++row) {
        SCOPED_TRACE(row);
        const V source = make(row);
        V takenFrom = make(row);
        // Set before the copy is made, so both values carry a hint unlike the source's. This shows
        // that the hint is carried over; the comparison with the source still holds, as hints do
        // not count there.
        takenFrom.SetHint(V::VALUE_HINT_KELVIN);
        V copiedFrom(takenFrom);
        // Known numbers take the place of the thread id, so the 3 expected below can only have
        // been carried over, not recorded anew.
        copiedFrom.SetOriginator({1, 2, 3});
        takenFrom.SetOriginator({1, 2, 3});
        const V copy(copiedFrom);
        // The tag selects the constructor that takes the text buffer out of its source; the plain
        // copy above is the yardstick for everything it must give.
        const V taken(takenFrom, V::TakeText{});
        EXPECT_EQ(taken.Type(), copy.Type());
        EXPECT_EQ(taken.Hint(), copy.Hint());
        EXPECT_EQ(taken.CopyType(), copy.CopyType());
        EXPECT_EQ(taken.GetSize(), copy.GetSize());
        EXPECT_EQ(taken.GetRevision(), copy.GetRevision());
        EXPECT_EQ(taken.LimitType(), copy.LimitType());
        EXPECT_EQ(taken.Compare(copy), 0u);
        EXPECT_EQ(taken.Compare(source), 0u);
        V::ORIGINATOR_T originator{};
        taken.GetOriginator(originator);
        EXPECT_EQ(originator.threadId, 3u);
        // A taken text leaves the source empty; everything else leaves it whole.
        const bool textTaken = (row >= 3 && row <= 5);
        EXPECT_EQ(takenFrom.Type(), source.Type());
        // The source keeps its type and stays a usable empty text; both text getters must give ""
        // and not null.
        if (textTaken) {
            EXPECT_EQ(takenFrom.GetLength(), 0u);
            EXPECT_STREQ(takenFrom.GetAscii(), "");
            EXPECT_STREQ(takenFrom.GetUnicode(), L"");
        } else {
            EXPECT_EQ(takenFrom.Compare(source), 0u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Comparison

TEST(CResourceValue, CompareByType) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        V a;
        V b;
        int expected;  // 0 equal, 1 unequal, -1 negative, 2 positive
    };
    // Numbers and bools only tell equal from unequal, so 1 against 2 gives 1, while texts give a
    // sign that orders them. Hints and limits play no part.
    const Case cases[] = {
        {"bools equal", V(true, V::VALUE_HINT_NONE), V(true, V::VALUE_HINT_ONOFF), 0},
        {"bools differ", V(true, V::VALUE_HINT_NONE), V(false, V::VALUE_HINT_NONE), 1},
        {"ints differ", V(1, V::VALUE_HINT_NONE), V(2, V::VALUE_HINT_NONE), 1},
        {"ints equal, limits ignored", V(2, 0, 5, V::VALUE_HINT_NONE), V(2, V::VALUE_HINT_NONE), 0},
        {"NaN unequal to itself", V(nan, V::VALUE_HINT_NONE), V(nan, V::VALUE_HINT_NONE), 1},
        {"texts order below", V("abc", V::VALUE_HINT_NONE), V("abd", V::VALUE_HINT_NONE), -1},
        {"texts order above", V("b", V::VALUE_HINT_NONE), V("a", V::VALUE_HINT_NONE), 2},
        {"wide texts equal", V(L"\u00e9", V::VALUE_HINT_NONE), V(L"\u00e9", V::VALUE_HINT_NONE), 0},
        {"wide texts differ", V(L"a", V::VALUE_HINT_NONE), V(L"b", V::VALUE_HINT_NONE), -1},
        {"no types", V(static_cast<V::VALUE_TYPE_T>(6)), V(static_cast<V::VALUE_TYPE_T>(6)), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compare returns an unsigned number; the cast brings back the sign of a result that means
        // below.
        const int result = static_cast<int>(c.a.Compare(c.b));
        switch (c.expected) {
        case -1:
            EXPECT_LT(result, 0);
            break;
        case 2:
            EXPECT_GT(result, 0);
            break;
        default:
            EXPECT_EQ(result, c.expected);
        }
    }
    // There is no comparison by number across types: integer 1 and double 1.0 give an error code,
    // not 0. Any test for inequality alone would miss that difference.
    EXPECT_EQ(V(1, V::VALUE_HINT_NONE).Compare(V(1.0, V::VALUE_HINT_NONE)), ERR_RES_WRONG_TYPE);
}

TEST(CResourceValue, CompareTransparentBySizeRevisionAndBytesAcrossFragments) {
    TwoFragments two;
    // The same bytes and revision as the two fragments, so that only the cut differs: 5 against 3
    // + 2.
    char joined[5] = {'a', 'b', 'c', 'd', 'e'};
    const V one(joined, 5, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 7);
    EXPECT_EQ(two.value.Compare(one), 0u);
    EXPECT_EQ(one.Compare(two.value), 0u);

    // The value refers to this array, so the write changes its content directly. With e before f
    // the result is negative. The letter is put back because later values use the same array.
    joined[4] = 'f';
    EXPECT_LT(static_cast<int>(two.value.Compare(one)), 0);
    joined[4] = 'e';

    const V otherRevision(joined, 5, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 8);
    // The bytes are the same and only the revision differs, 7 against 8, which is enough for
    // unequal. A differing size likewise gives a plain 1 without an order.
    EXPECT_EQ(one.Compare(otherRevision), 1u);
    const V shorter(joined, 4, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 7);
    EXPECT_EQ(one.Compare(shorter), 1u);
    // Differently cut fragments of the same bytes are equal.
    V split(joined, 1, V::COPY_TYPE_REFERENCE, V::VALUE_HINT_NONE, 7);
    // Cuts of 1 + 4 and 3 + 2 share no inner boundary, so the comparison has to advance through
    // each list on its own and not fragment against fragment.
    split.AddFragment(joined + 1, 4, V::COPY_TYPE_REFERENCE);
    EXPECT_EQ(split.Compare(two.value), 0u);
}

}  // namespace
}  // namespace VREX
