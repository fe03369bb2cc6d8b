/*
 * Checks that a parameter of one type, read through the accessor of another, gives the value the
 * conversion rules demand, and that raw bytes, blobs, spans and copies keep their type, size and
 * content. The conversion test crosses the sources from allSources with twelve accessors. Each
 * source carries its mathematical value beside the ParameterValue; oracle works out the wanted
 * result from the former alone, and expectConversion compares it with what the accessor returns.
 * Hand-written examples tie the same rules to literal numbers. The raw-setting tests also capture
 * the log and check that a refused call leaves the parameter as it was.
 */
#include "core/filterchain/Parameter.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/core/filterchain/LogCapture.h"

namespace quarn::filterChain {
namespace {

using ::testing::ElementsAre;
using test::linesLoggedBy;

// ---- An independent oracle of the conversion rules, in long double and 128-bit integers ----

using Wide = __int128;

// Selects which number of a Source the oracle reads. Empty parameters, strings and blobs are
// "nothing": they convert to zero whatever they contain.
enum class Kind { integer, floating, nothing };

// A source value: what it holds mathematically, and as a parameter.
struct Source {
    std::string label;
    Kind kind;
    // Read only when kind is integer. 128 bits hold both the lowest long and the highest unsigned
    // long, so no source needs a signedness flag.
    Wide integer = 0;
    // Read only when kind is floating. It must equal the number in value exactly, after any
    // rounding to float or double.
    long double floating = 0;
    ParameterValue value;
};

// The integer v reduced to the n bits of T (two's complement).
template <typename T>
T wrapTo(Wide v) {
    // At most 64 for the types used here, so the shift below stays within the 128-bit type.
    constexpr int bits = sizeof(T) * 8;
    auto const modulus = static_cast<unsigned __int128>(1) << bits;
    // A negative v becomes 2^128 + v in the cast. Since 2^128 is a multiple of the modulus, the
    // remainder is still the right one: -1 in 8 bits gives 255.
    auto u = static_cast<unsigned __int128>(v) % modulus;
    // The upper half of the range stands for negative numbers. For a signed char, 200 is at least
    // 128 and becomes 200 - 256 = -56, while 300 leaves 44 and falls through to the plain cast.
    if (std::is_signed_v<T> && u >= modulus / 2) return static_cast<T>(static_cast<Wide>(u) - static_cast<Wide>(modulus));
    return static_cast<T>(u);
}

// Drops the fraction first and then limits the result, so -2.7 gives -2 and an infinity gives the
// nearer limit. NaN has to be caught up front: both comparisons would be false for it and the
// final cast would be undefined.
Wide clampTruncated(long double x, long double low, long double high) {
    if (std::isnan(x)) return 0;
    long double const t = std::trunc(x);
    if (t < low) return static_cast<Wide>(low);
    if (t > high) return static_cast<Wide>(high);
    return static_cast<Wide>(t);
}

// Computes the expected conversion without calling Parameter. Integers wrap to the target's width;
// floating values are truncated and clamped before they reach an integer type; a bool asks only
// whether the value differs from zero.
template <typename T>
T oracle(Source const& s) {
    if (s.kind == Kind::nothing) return T{};
    // An enum follows the rules of its 32-bit integer, and is cast back to the enum type only at
    // the end.
    constexpr bool isEnum = std::is_same_v<T, Parameter::Enum>;
    using Number = std::conditional_t<isEnum, std::int32_t, T>;
    Number result{};
    if constexpr (std::is_same_v<Number, bool>) {
        // NaN compares unequal to zero and therefore counts as true, as does the smallest
        // denormal.
        result = s.kind == Kind::integer ? s.integer != 0 : s.floating != 0;
    } else if constexpr (std::is_floating_point_v<Number>) {
        long double const x = s.kind == Kind::integer ? static_cast<long double>(s.integer) : s.floating;
        // The constant lies halfway between FLT_MAX and 2^128, the next step a float would take.
        // Rounding to nearest sends the tie and everything above it to infinity. These ranges are
        // spelled out because casting a value beyond the float range is undefined in C++.
        if (std::is_same_v<Number, float> && !std::isnan(x) && std::fabs(x) >= 0x1.ffffffp127L) {
            result = std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(x > 0 ? 1 : -1));
        } else if (std::is_same_v<Number, float> && std::fabs(x) > FLT_MAX) {
            // Above FLT_MAX but below the halfway point, rounding to nearest falls back to FLT_MAX
            // with the sign kept.
            result = x > 0 ? FLT_MAX : -FLT_MAX;
        } else {
            result = static_cast<Number>(x);
        }
    } else if (s.kind == Kind::integer) {
        result = wrapTo<Number>(s.integer);
    } else {
        // two63 - 1 and two64 - 1 are exact only if long double has at least 64 bits of
        // significand, as on x86-64 Linux. With less they would round up to the power itself and
        // the clamp would let an unrepresentable value through.
        long double const two31 = 2147483648.0L;
        long double const two32 = 4294967296.0L;
        long double const two63 = 9223372036854775808.0L;
        long double const two64 = 18446744073709551616.0L;
        if constexpr (sizeof(Number) < 4 || std::is_same_v<Number, std::int32_t>) {
            // Narrow types take two steps: clamp to the 32-bit signed range, then wrap. 70000.7
            // becomes 70000 and, as a short, 70000 - 65536 = 4464; -1.5 becomes -1 and, as an
            // unsigned char, 255. For a 32-bit target the wrap changes nothing.
            result = wrapTo<Number>(clampTruncated(s.floating, -two31, two31 - 1));
        } else if constexpr (std::is_same_v<Number, unsigned int>) {
            // Unsigned int clamps straight to its own range, without the signed step, so 3e9
            // survives and negative values end at 0 instead of wrapping.
            result = static_cast<Number>(clampTruncated(s.floating, 0, two32 - 1));
        } else if constexpr (std::is_same_v<Number, long>) {
            result = static_cast<Number>(clampTruncated(s.floating, -two63, two63 - 1));
        } else {
            // Only unsigned long is left here; it clamps at 0 and 2^64 - 1.
            result = static_cast<Number>(clampTruncated(s.floating, 0, two64 - 1));
        }
    }
    if constexpr (isEnum) {
        return static_cast<Parameter::Enum>(result);
    } else {
        return result;
    }
}

template <typename S>
void addIntegers(std::vector<Source>& sources, char const* typeName) {
    // The list is the same for every S and gets wrapped into it, so narrow types meet values that
    // need not look like the list: as a char, 300 is held as 44 and 70000 as 112. Duplicates may
    // arise and do no harm.
    Wide const values[] = {std::numeric_limits<S>::min(), std::numeric_limits<S>::max(), -1, 0, 300, 70000,
                           3000000000LL};
    for (Wide v : values) {
        S const held = wrapTo<S>(v);
        // The label prints the held value as signed, so the largest unsigned long appears as
        // "-1u". Only the trace text depends on this.
        sources.push_back({std::string(typeName) + " " + std::to_string(static_cast<long long>(held)) +
                               (std::is_unsigned_v<S> ? "u" : ""),
                           Kind::integer, static_cast<Wide>(held), 0, ParameterValue(held)});
    }
}

template <typename F>
void addFloating(std::vector<Source>& sources, char const* typeName) {
    // Chosen around the edges where the rules change: signs and fractions near zero, both sides of
    // the 32-bit limits, 2^63, a value between 2^63 and 2^64, the infinities, NaN and the extremes
    // of F.
    long double const values[] = {std::numeric_limits<F>::lowest(),
                                  std::numeric_limits<F>::max(),
                                  -1,
                                  0,
                                  300,
                                  70000.7L,
                                  1.5,
                                  -1.5,
                                  -0.5,
                                  std::numeric_limits<F>::infinity(),
                                  -std::numeric_limits<F>::infinity(),
                                  std::numeric_limits<F>::quiet_NaN(),
                                  3e9,
                                  -3e9,
                                  2147483648.0L,
                                  -2147483649.0L,
                                  9223372036854775808.0L,
                                  1e19L,
                                  std::numeric_limits<F>::denorm_min()};
    for (long double v : values) {
        // Rounding to F comes first, and the source records the rounded number. As a float,
        // -2147483649 is held as -2147483648, and the oracle must start from that.
        F const held = static_cast<F>(v);
        sources.push_back({std::string(typeName) + " " + std::to_string(static_cast<double>(held)), Kind::floating, 0,
                           static_cast<long double>(held), ParameterValue(held)});
    }
}

std::vector<Source> allSources() {
    std::vector<Source> sources;
    addIntegers<char>(sources, "char");
    addIntegers<unsigned char>(sources, "unsigned char");
    addIntegers<short>(sources, "short");
    addIntegers<unsigned short>(sources, "unsigned short");
    addIntegers<int>(sources, "int");
    addIntegers<unsigned int>(sources, "unsigned int");
    addIntegers<long>(sources, "long");
    addIntegers<unsigned long>(sources, "unsigned long");
    for (std::int32_t v : {std::numeric_limits<std::int32_t>::min(), -1, 0, 300, std::numeric_limits<std::int32_t>::max()})
        sources.push_back({"enum " + std::to_string(v), Kind::integer, v, 0, ParameterValue(static_cast<Parameter::Enum>(v))});
    sources.push_back({"bool false", Kind::integer, 0, 0, ParameterValue(false)});
    sources.push_back({"bool true", Kind::integer, 1, 0, ParameterValue(true)});
    addFloating<float>(sources, "float");
    addFloating<double>(sources, "double");
    sources.push_back({"double 1e300", Kind::floating, 0, 1e300L, ParameterValue(1e300)});
    sources.push_back({"none", Kind::nothing, 0, 0, ParameterValue()});
    // Text that looks like a number still counts as nothing, and the four bytes of the blob below
    // are not read as an integer either.
    sources.push_back({"string 42", Kind::nothing, 0, 0, ParameterValue(std::string("42"))});
    sources.push_back({"blob", Kind::nothing, 0, 0, ParameterValue(std::vector<char>{1, 2, 3, 4})});
    return sources;
}

// T is deduced from the accessor's return type, which also selects the oracle's rules, so a target
// needs no entry apart from its call.
template <typename T>
void expectConversion(Parameter const& parameter, T (Parameter::*accessor)() const, Source const& source,
                      char const* target) {
    T const actual = (parameter.*accessor)();
    T const wanted = oracle<T>(source);
    if constexpr (std::is_floating_point_v<T>) {
        // NaN matches any NaN whatever its bits. Other values are compared byte by byte, which
        // would also tell -0.0 from 0.0 where == does not.
        bool const same = (std::isnan(actual) && std::isnan(wanted)) || std::memcmp(&actual, &wanted, sizeof(T)) == 0;
        EXPECT_TRUE(same) << target << ": " << actual << " instead of " << wanted;
    } else if constexpr (std::is_same_v<T, Parameter::Enum>) {
        EXPECT_EQ(static_cast<std::int32_t>(actual), static_cast<std::int32_t>(wanted)) << target;
    } else {
        // The unary plus promotes char and bool to int, so a failure prints numbers instead of
        // characters.
        EXPECT_EQ(+actual, +wanted) << target;
    }
}

TEST(ParameterConversions, EverySourceToEveryTargetFollowsTheRules) {
    for (auto const& source : allSources()) {
        SCOPED_TRACE(source.label);
        Parameter const p = Parameter::fromVariant("p", source.value);
        expectConversion(p, &Parameter::getAsChar, source, "char");
        expectConversion(p, &Parameter::getAsUnsignedChar, source, "unsigned char");
        expectConversion(p, &Parameter::getAsShort, source, "short");
        expectConversion(p, &Parameter::getAsUnsignedShort, source, "unsigned short");
        expectConversion(p, &Parameter::getAsInteger, source, "int");
        expectConversion(p, &Parameter::getAsUnsignedInteger, source, "unsigned int");
        expectConversion(p, &Parameter::getAsLongInteger, source, "long");
        expectConversion(p, &Parameter::getAsUnsignedLongInteger, source, "unsigned long");
        expectConversion(p, &Parameter::getAsBoolean, source, "bool");
        expectConversion(p, &Parameter::getAsFloat, source, "float");
        expectConversion(p, &Parameter::getAsDouble, source, "double");
        expectConversion(p, &Parameter::getAsEnum, source, "enum");
    }
}

// The expected values are literals rather than oracle results, so a mistake shared by the oracle
// and the conversions would still show here.
TEST(ParameterConversions, TheRulesWorkedExamples) {
    EXPECT_EQ(Parameter("p", 300).getAsUnsignedChar(), 44);
    EXPECT_EQ(Parameter("p", 300).getAsChar(), 44);
    EXPECT_EQ(Parameter("p", 200).getAsChar(), -56);
    EXPECT_EQ(Parameter("p", 4294967295u).getAsLongInteger(), 4294967295L);
    EXPECT_EQ(Parameter("p", -1).getAsLongInteger(), -1L);
    // The enum's -1 is sign-extended to 64 bits before it is taken as unsigned, which gives 2^64 -
    // 1 and not 2^32 - 1.
    EXPECT_EQ(Parameter::fromEnum("p", static_cast<Parameter::Enum>(-1)).getAsUnsignedLongInteger(),
              18446744073709551615UL);
    EXPECT_EQ(static_cast<int>(Parameter("p", -2.7).getAsEnum()), -2);
    // A float holds 3e9 exactly, so the two targets differ only by their clamps: int stops at its
    // maximum, unsigned int keeps the value.
    EXPECT_EQ(Parameter("p", 3e9f).getAsInteger(), 2147483647);
    EXPECT_EQ(Parameter("p", 3e9f).getAsUnsignedInteger(), 3000000000u);
    EXPECT_EQ(Parameter("p", 70000.7).getAsShort(), 4464);
    // The same -1.5 gives 255 here but 0 in the next two lines: the 8-bit target wraps a signed
    // -1, the wider unsigned ones clamp at 0.
    EXPECT_EQ(Parameter("p", -1.5).getAsUnsignedChar(), 255);
    EXPECT_EQ(Parameter("p", -1.5).getAsUnsignedInteger(), 0u);
    EXPECT_EQ(Parameter("p", -1.5).getAsUnsignedLongInteger(), 0u);
    EXPECT_EQ(Parameter("p", std::nan("")).getAsLongInteger(), 0);
    EXPECT_EQ(Parameter("p", true).getAsFloat(), 1.0f);
    EXPECT_FALSE(Parameter("p", 0.0f).getAsBoolean());
    EXPECT_TRUE(Parameter("p", static_cast<char>(-1)).getAsBoolean());
    EXPECT_EQ(Parameter("p", 1e300).getAsFloat(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Parameter("p", "42").getAsInteger(), 0);
}

TEST(Parameter, EmptyParametersHoldNothing) {
    Parameter const p;
    EXPECT_STREQ(p.getName(), "");
    EXPECT_EQ(p.getType(), Parameter::TYPE_NONE);
    EXPECT_EQ(p.getSize(), 0);
    EXPECT_EQ(p.getAsPointer(), nullptr);
    EXPECT_EQ(p.getAsString(), nullptr);
    EXPECT_EQ(p.getAsDouble(), 0.0);
    // With nothing stored, asking for a span yields an empty one instead of throwing.
    EXPECT_TRUE(p.getAsSpan<float>().empty());
}

TEST(Parameter, TypesSizesAndBytesOfEveryAlternative) {
    struct Case {
        Parameter parameter;
        Parameter::PARAMETER_TYPE type;
        int size;
    };
    // A string's size leaves out the terminating zero but counts zeros inside the text, so "42"
    // has 2 bytes and "x\0y" has 3.
    Case const cases[] = {
        {Parameter("a", static_cast<char>(-3)), Parameter::TYPE_CHAR, 1},
        {Parameter("a", static_cast<unsigned char>(3)), Parameter::TYPE_UNSIGNED_CHAR, 1},
        {Parameter("a", static_cast<short>(3)), Parameter::TYPE_SHORT, 2},
        {Parameter("a", static_cast<unsigned short>(3)), Parameter::TYPE_UNSIGNED_SHORT, 2},
        {Parameter("a", 3), Parameter::TYPE_INTEGER, 4},
        {Parameter("a", 3u), Parameter::TYPE_UNSIGNED_INTEGER, 4},
        {Parameter("a", 3L), Parameter::TYPE_LONG_INTEGER, 8},
        {Parameter("a", 3UL), Parameter::TYPE_UNSIGNED_LONG_INTEGER, 8},
        {Parameter("a", true), Parameter::TYPE_BOOLEAN, 1},
        {Parameter("a", 3.0f), Parameter::TYPE_FLOAT, 4},
        {Parameter("a", 3.0), Parameter::TYPE_DOUBLE, 8},
        {Parameter("a", "42"), Parameter::TYPE_STRING, 2},
        {Parameter("a", std::string("x\0y", 3)), Parameter::TYPE_STRING, 3},
        {Parameter::fromEnum("a", Parameter::TYPE_BLOB), Parameter::TYPE_ENUM, 4},
        {Parameter("a", std::vector<char>(5)), Parameter::TYPE_BLOB, 5},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.parameter.getType(), c.type);
        EXPECT_EQ(c.parameter.getSize(), c.size);
        EXPECT_NE(c.parameter.getAsPointer(), nullptr);
        EXPECT_STREQ(c.parameter.getName(), "a");
    }
    Parameter const text("t", "42");
    EXPECT_STREQ(text.getAsString(), "42");
    EXPECT_EQ(text.getAsPointer(), static_cast<void const*>(text.getAsString()));
    // The temporary parameter owns the bytes and lives until the end of this statement, so the
    // value is copied out before the pointer dangles.
    int const stored = *static_cast<int const*>(Parameter("n", 77).getAsPointer());
    EXPECT_EQ(stored, 77);
    EXPECT_EQ(static_cast<int>(Parameter::fromEnum("e", Parameter::TYPE_BLOB).getAsEnum()), 14);
}

TEST(Parameter, BlobsAndSpans) {
    // A null pointer is accepted with size 0 and gives an empty blob; with size 4, further down,
    // it is refused.
    Parameter const empty = Parameter::fromBlob("b", nullptr, 0);
    EXPECT_EQ(empty.getType(), Parameter::TYPE_BLOB);
    EXPECT_EQ(empty.getSize(), 0);
    EXPECT_EQ(empty.getAsPointer(), nullptr);

    float const floats[] = {1.5f, -2.0f};
    Parameter const pair = Parameter::fromBlob("b", floats, sizeof floats);
    auto const span = pair.getAsSpan<float>();
    ASSERT_EQ(span.size(), 2u);
    EXPECT_EQ(span[1], -2.0f);

    unsigned char const six[6] = {};
    // Six bytes do not divide into 4-byte floats, so the typed view must be refused rather than
    // cut to one element.
    Parameter const odd = Parameter::fromBlob("b", quarn::span<unsigned char const>(six));
    try {
        odd.getAsSpan<float>();
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "Parameter::getAsSpan: invalid template type");
    }

    // A span reinterprets the stored bytes and does not convert the number, unlike getAsFloat.
    int const bits = 0x3FC00000;  // 1.5f
    Parameter const integer("i", bits);
    auto const fromInt = integer.getAsSpan<float>();
    ASSERT_EQ(fromInt.size(), 1u);
    EXPECT_EQ(fromInt[0], 1.5f);
    EXPECT_THROW(Parameter::fromBlob("b", nullptr, 4), std::invalid_argument);

    // A size no vector can hold is refused before the bytes are even addressed.
    unsigned char const byte = 7;
    // Adding the larger size to the address of byte wraps round to one below it, so not even the
    // end of such a range could be formed.
    for (unsigned long const size : {std::vector<char>().max_size() + 1, std::numeric_limits<unsigned long>::max()}) {
        SCOPED_TRACE(size);
        EXPECT_THROW(Parameter::fromBlob("b", &byte, size), std::length_error);
    }
}

// Compared as exact text, including the parameter types, so a change to the signature in the
// message has to be repeated here.
constexpr char rawSignature[] =
    "[void quarn::filterChain::Parameter::setParameter(std::string, quarn::filterChain::Parameter::PARAMETER_TYPE, "
    "int, const void *)]: ";

TEST(ParameterRawSetting, ReadsTheTypesOwnWidthOrTheGivenSize) {
    Parameter p;
    char const text[] = "abcdef";
    // Only the first three characters are taken, and the stored string supplies its own
    // terminator.
    p.setParameter("s", Parameter::TYPE_STRING, 3, text);
    EXPECT_STREQ(p.getName(), "s");
    EXPECT_STREQ(p.getAsString(), "abc");
    char const withZero[] = {'a', '\0', 'b'};
    p.setParameter("s", Parameter::TYPE_STRING, 3, withZero);
    EXPECT_EQ(p.getSize(), 3);

    int const number = 0x01020304;
    p.setParameter("i", Parameter::TYPE_INTEGER, 8, &number);  // a larger size reads the type's width
    EXPECT_EQ(p.getAsInteger(), number);
    // Neither 0 nor 1, so it is no valid bool representation; the byte has to be tested against
    // zero, not copied into a bool.
    unsigned char const two = 2;
    p.setParameter("b", Parameter::TYPE_BOOLEAN, 1, &two);
    EXPECT_EQ(p.getType(), Parameter::TYPE_BOOLEAN);
    EXPECT_TRUE(p.getAsBoolean());
    std::int32_t const enumValue = -7;
    p.setParameter("e", Parameter::TYPE_ENUM, 4, &enumValue);
    EXPECT_EQ(static_cast<int>(p.getAsEnum()), -7);
    double const real = 2.5;
    p.setParameter("d", Parameter::TYPE_DOUBLE, 8, &real);
    EXPECT_EQ(p.getAsDouble(), 2.5);

    unsigned char const bytes[] = {9, 8, 7};
    p.setParameter("blob", quarn::span<unsigned char const>(bytes));
    EXPECT_EQ(p.getType(), Parameter::TYPE_BLOB);
    EXPECT_EQ(p.getSize(), 3);
    // A non-null pointer with size 0 is a valid, empty blob.
    p.setParameter("blob", Parameter::TYPE_BLOB, 0, bytes);
    EXPECT_EQ(p.getSize(), 0);
}

TEST(ParameterRawSetting, RefusalsKeepTheOldNameAndValue) {
    struct Case {
        char const* label;
        Parameter::PARAMETER_TYPE type;
        int size;
        bool nullData;
        std::string message;
    };
    // Each row breaks one rule and satisfies the others, so the message does not depend on the
    // order of the checks. Strings and blobs are refused only for a negative size, the fixed-width
    // types for one below their width.
    Case const cases[] = {
        {"null data", Parameter::TYPE_INTEGER, 4, true, "pData is nullptr"},
        {"type 0", Parameter::TYPE_NONE, 4, false, "Invalid type: 0"},
        {"type 15", static_cast<Parameter::PARAMETER_TYPE>(15), 4, false, "Invalid type: 15"},
        {"type 2^32 - 1", static_cast<Parameter::PARAMETER_TYPE>(0xFFFFFFFFu), 4, false, "Invalid type: 4294967295"},
        {"int of 1 byte", Parameter::TYPE_INTEGER, 1, false, "Invalid size: 1 for type 5"},
        {"enum of 3 bytes", Parameter::TYPE_ENUM, 3, false, "Invalid size: 3 for type 13"},
        {"double of 4 bytes", Parameter::TYPE_DOUBLE, 4, false, "Invalid size: 4 for type 11"},
        {"bool of 0 bytes", Parameter::TYPE_BOOLEAN, 0, false, "Invalid size: 0 for type 9"},
        {"negative string", Parameter::TYPE_STRING, -1, false, "Invalid size: -1 for type 12"},
        {"negative blob", Parameter::TYPE_BLOB, -5, false, "Invalid size: -5 for type 14"},
    };
    char const data[16] = {};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Parameter p("old", 5);
        std::string const expected = std::string(rawSignature) + c.message;
        // The exception is caught inside the callback, so linesLoggedBy returns normally and the
        // logged lines can be checked afterwards.
        auto const lines = linesLoggedBy([&] {
            try {
                p.setParameter("new", c.type, c.size, c.nullData ? nullptr : data);
                ADD_FAILURE() << "no exception";
            } catch (std::invalid_argument const& e) {
                EXPECT_EQ(e.what(), expected);
            }
        });
        // Exactly one line, with the same text as the exception.
        EXPECT_THAT(lines, ElementsAre(test::error(expected)));
        EXPECT_STREQ(p.getName(), "old");
        EXPECT_EQ(p.getAsInteger(), 5);
    }
    Parameter p("old", 5);
    // Refused although its size is 0, whereas fromBlob accepts null with 0.
    EXPECT_THROW(p.setParameter("new", quarn::span<unsigned char const>()), std::invalid_argument);  // null data
    auto const* huge = reinterpret_cast<unsigned char const*>(data);
    try {
        // The span claims 2^31 bytes, one more than an int can count, over a 16-byte array. The
        // size must be refused before a byte is read.
        p.setParameter("new", quarn::span<unsigned char const>(huge, std::size_t{1} << 31));
        ADD_FAILURE() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_EQ(std::string(e.what()),
                  "[void quarn::filterChain::Parameter::setParameter(std::string, quarn::span<const unsigned char>)]: "
                  "Span is too large: 2147483648 bytes");
    }
    EXPECT_EQ(p.getAsInteger(), 5);
}

TEST(Parameter, CopiesAndValueChanges) {
    Parameter original("n", std::string("text"));
    Parameter copy = original;
    copy.setName("m");
    copy.setValue(ParameterValue(2.5f));
    EXPECT_STREQ(original.getName(), "n");
    EXPECT_STREQ(original.getAsString(), "text");
    EXPECT_EQ(copy.getType(), Parameter::TYPE_FLOAT);
    EXPECT_EQ(getAsFloat(copy.getAsVariant()), 2.5f);
    // Equal addresses show that getAsVariant exposes the stored value itself; a copy would have an
    // address of its own.
    EXPECT_EQ(getAsPointer(copy.getAsVariant()), copy.getAsPointer());
}

}  // namespace
}  // namespace quarn::filterChain
