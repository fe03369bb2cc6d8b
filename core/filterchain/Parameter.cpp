/*
 * Holds a named value as a variant and converts it on request. Numeric reads go through getAs to
 * convert, which visits the held alternative and takes the integer or the floating path, so member
 * getters and free functions give the same results. Raw memory enters through setParameter, which
 * checks pointer, type and size before readValue builds the variant. Pointers from getAsPointer
 * and getAsString point into the stored value, so they must not be used after the value is
 * replaced or the parameter destroyed.
 */
#include "core/filterchain/Parameter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/filterchain/detail/ErrorLog.h"

namespace quarn::filterChain {

namespace {

// Handed to logAndThrow as plain text, so a change to setParameter's declaration does not reach it
// by itself.
constexpr char setParameterSignature[] =
    "void quarn::filterChain::Parameter::setParameter(std::string, quarn::filterChain::Parameter::PARAMETER_TYPE, "
    "int, const void *)";
constexpr char setParameterSpanSignature[] =
    "void quarn::filterChain::Parameter::setParameter(std::string, quarn::span<const unsigned char>)";

// The alternatives without a numeric value, for which convert returns T{}. monostate is among them
// although it has no size(), so getSize must single it out first.
template <typename T>
constexpr bool isBlobLike = std::is_same_v<T, quarn::monostate> || std::is_same_v<T, std::string> ||
                            std::is_same_v<T, std::vector<char>>;

// An integer of type I from a floating value: rounded toward zero, saturated at the ends of
// I's range, 0 for NaN. No conversion out of range is ever executed.
template <typename I>
I saturatingCast(double x) {
    // NaN fails every comparison below and would reach the final cast, which is undefined for it.
    if (std::isnan(x)) return 0;
    // digits leaves out the sign bit: 31 for int gives 2147483648.0. The bound is this power of
    // two because the maximum of a 64-bit type has no exact double and would round up to it
    // anyway.
    double const beyondMax = std::ldexp(1.0, std::numeric_limits<I>::digits);  // max + 1, exact
    if (x >= beyondMax) return std::numeric_limits<I>::max();
    if constexpr (std::is_signed_v<I>) {
        // For int the bound is -2147483649.0, so -2147483648.5 still goes to the cast and
        // truncates to the minimum. For a 64-bit type the subtracted 1 is lost in rounding and
        // -2^63 itself returns here, with the same result.
        if (x <= -beyondMax - 1.0) return std::numeric_limits<I>::min();
    } else {
        // Values between -1 and 0 truncate to 0 and may be cast; from -1 downward the cast to an
        // unsigned type would be undefined.
        if (x <= -1.0) return 0;
    }
    return static_cast<I>(x);
}

// double to float rounding to nearest; beyond the largest float, infinity as IEEE rounding
// gives it.
float toFloat(double x) {
    // The comparisons below include the bound itself, because a tie rounds to the even neighbour,
    // which here is infinity.
    constexpr double roundsToInfinity = 0x1.ffffffp127;  // half-way between FLT_MAX and 2^128
    if (x >= roundsToInfinity) return std::numeric_limits<float>::infinity();
    if (x <= -roundsToInfinity) return -std::numeric_limits<float>::infinity();
    // From FLT_MAX up to the half-way point the nearest float is FLT_MAX. It is returned directly,
    // as the value lies outside float's finite range. NaN fails all four tests and stays NaN
    // through the cast.
    if (x > FLT_MAX) return FLT_MAX;
    if (x < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(x);
}

// Chooses the conversion by target type. For narrow integers the int step decides the result:
// 70000.0 as short is 70000 and then its low 16 bits, 4464, while 1e10 saturates to 2147483647,
// whose low 16 bits read as -1.
template <typename T>
T fromFloating(double x) {
    if constexpr (std::is_same_v<T, bool>) {
        // Compared with zero directly, so 0.5 gives true; a detour through an integer would
        // truncate it to false.
        return x != 0.0;
    } else if constexpr (std::is_same_v<T, float>) {
        return toFloat(x);
    } else if constexpr (std::is_same_v<T, double>) {
        return x;
    } else if constexpr (sizeof(T) < sizeof(std::int32_t)) {
        // Narrow targets go through a signed 32-bit integer, then keep the low bits.
        return static_cast<T>(saturatingCast<std::int32_t>(x));
    } else {
        return saturatingCast<T>(x);
    }
}

// The source's signedness decides how it widens: a short of -1 becomes the largest unsigned long,
// while an unsigned short of 65535 stays 65535 as int.
template <typename T, typename S>
T fromInteger(S value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value != 0;
    } else {
        return static_cast<T>(value);  // integers wrap or extend; integers to floating round to nearest
    }
}

// The branches are chosen at compile time for each alternative, so a string or vector never meets
// a numeric cast that would not compile. A held float is widened to double first, which is exact,
// so both floating types share one path.
template <typename T>
T convert(ParameterValue const& value) {
    return quarn::visit(value, [](auto const& held) -> T {
        using S = std::decay_t<decltype(held)>;
        if constexpr (isBlobLike<S>) {
            return T{};
        } else if constexpr (std::is_same_v<S, Parameter::Enum>) {
            // A scoped enumeration does not compare with 0 or count as arithmetic, so it is
            // unwrapped to its number before the integer path.
            return fromInteger<T>(static_cast<std::int32_t>(held));
        } else if constexpr (std::is_floating_point_v<S>) {
            return fromFloating<T>(static_cast<double>(held));
        } else {
            return fromInteger<T>(held);
        }
    });
}

// The fewest bytes setParameter accepts for a type; 0 for strings and blobs, whose length is free.
// readValue copies sizeof the C++ type, so a width below that would let it read past the caller's
// buffer.
int widthOf(Parameter::PARAMETER_TYPE type) {
    switch (type) {
        case Parameter::TYPE_CHAR:
        case Parameter::TYPE_UNSIGNED_CHAR:
        case Parameter::TYPE_BOOLEAN: return 1;
        case Parameter::TYPE_SHORT:
        case Parameter::TYPE_UNSIGNED_SHORT: return 2;
        case Parameter::TYPE_INTEGER:
        case Parameter::TYPE_UNSIGNED_INTEGER:
        case Parameter::TYPE_FLOAT:
        case Parameter::TYPE_ENUM: return 4;
        case Parameter::TYPE_LONG_INTEGER:
        case Parameter::TYPE_UNSIGNED_LONG_INTEGER:
        case Parameter::TYPE_DOUBLE: return 8;
        default: return 0;
    }
}

// Copying with memcpy lets data have any alignment. T must be exactly the alternative's type,
// since that selects the variant index and with it the reported PARAMETER_TYPE.
template <typename T>
ParameterValue readNumber(void const* data) {
    T number;
    std::memcpy(&number, data, sizeof number);
    return ParameterValue(number);
}

// Relies on setParameter having checked pointer, type and size; nothing is tested again here. Only
// strings and blobs use size, the other types read their own width.
ParameterValue readValue(Parameter::PARAMETER_TYPE type, int size, void const* data) {
    auto const* bytes = static_cast<char const*>(data);
    switch (type) {
        case Parameter::TYPE_CHAR: return readNumber<char>(data);
        case Parameter::TYPE_UNSIGNED_CHAR: return readNumber<unsigned char>(data);
        case Parameter::TYPE_SHORT: return readNumber<short>(data);
        case Parameter::TYPE_UNSIGNED_SHORT: return readNumber<unsigned short>(data);
        case Parameter::TYPE_INTEGER: return readNumber<int>(data);
        case Parameter::TYPE_UNSIGNED_INTEGER: return readNumber<unsigned int>(data);
        case Parameter::TYPE_LONG_INTEGER: return readNumber<long>(data);
        case Parameter::TYPE_UNSIGNED_LONG_INTEGER: return readNumber<unsigned long>(data);
        // Tests the byte instead of copying it into a bool: a byte of 2 counts as true, whereas a
        // bool with that representation would be undefined to read.
        case Parameter::TYPE_BOOLEAN: return ParameterValue(*static_cast<unsigned char const*>(data) != 0);
        case Parameter::TYPE_FLOAT: return readNumber<float>(data);
        case Parameter::TYPE_DOUBLE: return readNumber<double>(data);
        // Takes exactly size bytes: zeros inside are kept and no terminator is looked for.
        case Parameter::TYPE_STRING: return ParameterValue(std::string(bytes, static_cast<std::size_t>(size)));
        case Parameter::TYPE_ENUM: {
            std::int32_t raw;
            std::memcpy(&raw, data, sizeof raw);
            return ParameterValue(static_cast<Parameter::Enum>(raw));
        }
        case Parameter::TYPE_BLOB: return ParameterValue(std::vector<char>(bytes, bytes + size));
        // setParameter refuses the types that would end here, TYPE_NONE among them.
        default: return ParameterValue();
    }
}

}  // namespace

// In the typed overloads that follow, the argument's type alone picks the alternative: 1 is stored
// as TYPE_INTEGER, 1.0f as TYPE_FLOAT and 1L as TYPE_LONG_INTEGER.
Parameter::Parameter(std::string&& name, ParameterValue&& value) : name_(std::move(name)), value_(std::move(value)) {}
Parameter::Parameter(std::string name, char value) : name_(std::move(name)), value_(value) {}
Parameter::Parameter(std::string name, unsigned char value) : name_(std::move(name)), value_(value) {}
Parameter::Parameter(std::string name, short value) : name_(std::move(name)), value_(value) {}
Parameter::Parameter(std::string name, unsigned short value) : name_(std::move(name)), value_(value) {}
Parameter::Parameter(std::string name, int value) : name_(std::move(name)), value_(value) {}
Parameter::Parameter(std::string name, unsigned int value) : name_(std::move(name)), value_(value) {}
Parameter::Parameter(std::string name, long value) : name_(std::move(name)), value_(value) {}
Parameter::Parameter(std::string name, unsigned long value) : name_(std::move(name)), value_(value) {}
Parameter::Parameter(std::string name, bool value) : name_(std::move(name)), value_(value) {}
Parameter::Parameter(std::string name, float value) : name_(std::move(name)), value_(value) {}
Parameter::Parameter(std::string name, double value) : name_(std::move(name)), value_(value) {}
Parameter::Parameter(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
Parameter::Parameter(std::string name, std::vector<char> value) : name_(std::move(name)), value_(std::move(value)) {}
// Without this overload a string literal would select bool, because pointer to bool is a standard
// conversion and beats the user-defined one to std::string.
Parameter::Parameter(std::string name, char const* text) : name_(std::move(name)), value_(std::string(text)) {}

Parameter Parameter::fromBlob(std::string name, void const* data, unsigned long size) {
    // Comes before the null test, so a null pointer with size 0, as an empty span may carry, gives
    // an empty blob instead of an exception.
    if (size == 0) return Parameter(std::move(name), std::vector<char>());
    if (data == nullptr) throw std::invalid_argument("pData is nullptr");
    // Checked before the end pointer is formed: data + size must not wrap.
    if (size > std::vector<char>().max_size()) {
        throw std::length_error("cannot create std::vector larger than max_size()");
    }
    auto const* bytes = static_cast<char const*>(data);
    return Parameter(std::move(name), std::vector<char>(bytes, bytes + size));
}

Parameter Parameter::fromBlob(std::string name, quarn::span<unsigned char const> bytes) {
    return fromBlob(std::move(name), bytes.data(), bytes.size());
}

Parameter Parameter::fromVariant(std::string name, ParameterValue value) {
    return Parameter(std::move(name), std::move(value));
}

Parameter::PARAMETER_TYPE Parameter::getType() const {
    // A variant can lose its value when an assignment throws midway; its index is then npos, which
    // must not be cast to a type number.
    if (value_.index() == ParameterValue::npos) throw std::logic_error("Bad variant access");
    return static_cast<PARAMETER_TYPE>(value_.index());
}

int Parameter::getSize() const {
    return quarn::visit(value_, [](auto const& held) -> int {
        using S = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<S, quarn::monostate>) {
            return 0;
        } else if constexpr (isBlobLike<S>) {
            constexpr std::size_t largest = std::numeric_limits<int>::max();
            // Clamped before the cast: a blob of 3000000000 bytes reports 2147483647, where a
            // plain cast to int would give a negative size.
            return static_cast<int>(std::min(held.size(), largest));
        } else {
            return static_cast<int>(sizeof held);
        }
    });
}

// The namespace qualification is needed here and in the getters below: inside the class the
// member's name hides the free function.
void const* Parameter::getAsPointer() const { return filterChain::getAsPointer(value_); }

char const* Parameter::getAsString() const { return filterChain::getAsString(value_); }

char Parameter::getAsChar() const { return filterChain::getAsChar(value_); }
unsigned char Parameter::getAsUnsignedChar() const { return filterChain::getAsUnsignedChar(value_); }
short Parameter::getAsShort() const { return filterChain::getAsShort(value_); }
unsigned short Parameter::getAsUnsignedShort() const { return filterChain::getAsUnsignedShort(value_); }
int Parameter::getAsInteger() const { return filterChain::getAsInteger(value_); }
unsigned int Parameter::getAsUnsignedInteger() const { return filterChain::getAsUnsignedInteger(value_); }
long Parameter::getAsLongInteger() const { return filterChain::getAsLongInteger(value_); }
unsigned long Parameter::getAsUnsignedLongInteger() const { return filterChain::getAsUnsignedLongInteger(value_); }
bool Parameter::getAsBoolean() const { return filterChain::getAsBoolean(value_); }
float Parameter::getAsFloat() const { return filterChain::getAsFloat(value_); }
double Parameter::getAsDouble() const { return filterChain::getAsDouble(value_); }
Parameter::Enum Parameter::getAsEnum() const { return filterChain::getAsEnum(value_); }

void Parameter::setParameter(std::string name, PARAMETER_TYPE type, int size, void const* data) {
    // Applies for size 0 as well, so even an empty string or blob needs a non-null pointer.
    if (data == nullptr) detail::logAndThrow<std::invalid_argument>(setParameterSignature, "pData is nullptr");
    // The enumeration has a fixed 32-bit underlying type, so any such number can arrive through a
    // cast.
    if (type < TYPE_CHAR || type > TYPE_BLOB) {
        detail::logAndThrow<std::invalid_argument>(setParameterSignature,
                                                   fmt::format("Invalid type: {}", static_cast<std::uint32_t>(type)));
    }
    // A size above the width is accepted and the surplus ignored: TYPE_SHORT with size 4 reads the
    // first 2 bytes.
    if (size < 0 || size < widthOf(type)) {
        detail::logAndThrow<std::invalid_argument>(
            setParameterSignature,
            fmt::format("Invalid size: {} for type {}", size, static_cast<std::uint32_t>(type)));
    }
    // readValue finishes its copy before the old value is replaced, so an exception while copying
    // changes nothing, and data may even point into the current value. The name follows last, by a
    // move that does not throw.
    value_ = readValue(type, size, data);
    name_ = std::move(name);
}

void Parameter::setParameter(std::string name, quarn::span<unsigned char const> bytes) {
    // Must precede the narrowing to int below, where 2^31 bytes would turn into a negative size.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        detail::logAndThrow<std::invalid_argument>(setParameterSpanSignature,
                                                   fmt::format("Span is too large: {} bytes", bytes.size()));
    }
    setParameter(std::move(name), TYPE_BLOB, static_cast<int>(bytes.size()), bytes.data());
}

// Enum is read as its signed 32-bit number and wrapped afterwards, because convert only produces
// arithmetic types. A held 2.9 therefore gives the enumeration value 2.
template <typename T>
T getAs(ParameterValue const& value) {
    if constexpr (std::is_same_v<T, Parameter::Enum>) {
        return static_cast<Parameter::Enum>(convert<std::int32_t>(value));
    } else {
        return convert<T>(value);
    }
}

// The template's body is visible only in this file, so callers elsewhere link against these
// instantiations. A new target type needs a line here, or its use compiles but does not link.
template char getAs<char>(ParameterValue const&);
template unsigned char getAs<unsigned char>(ParameterValue const&);
template short getAs<short>(ParameterValue const&);
template unsigned short getAs<unsigned short>(ParameterValue const&);
template int getAs<int>(ParameterValue const&);
template unsigned int getAs<unsigned int>(ParameterValue const&);
template long getAs<long>(ParameterValue const&);
template unsigned long getAs<unsigned long>(ParameterValue const&);
template bool getAs<bool>(ParameterValue const&);
template float getAs<float>(ParameterValue const&);
template double getAs<double>(ParameterValue const&);
template Parameter::Enum getAs<Parameter::Enum>(ParameterValue const&);

char getAsChar(ParameterValue const& value) { return getAs<char>(value); }
unsigned char getAsUnsignedChar(ParameterValue const& value) { return getAs<unsigned char>(value); }
short getAsShort(ParameterValue const& value) { return getAs<short>(value); }
unsigned short getAsUnsignedShort(ParameterValue const& value) { return getAs<unsigned short>(value); }
int getAsInteger(ParameterValue const& value) { return getAs<int>(value); }
unsigned int getAsUnsignedInteger(ParameterValue const& value) { return getAs<unsigned int>(value); }
long getAsLongInteger(ParameterValue const& value) { return getAs<long>(value); }
unsigned long getAsUnsignedLongInteger(ParameterValue const& value) { return getAs<unsigned long>(value); }
bool getAsBoolean(ParameterValue const& value) { return getAs<bool>(value); }
float getAsFloat(ParameterValue const& value) { return getAs<float>(value); }
double getAsDouble(ParameterValue const& value) { return getAs<double>(value); }
Parameter::Enum getAsEnum(ParameterValue const& value) { return getAs<Parameter::Enum>(value); }

char const* getAsString(ParameterValue const& value) {
    // A number is not formatted as text, and get must only be asked for the alternative that is
    // held.
    if (!quarn::holds_alternative<std::string>(value)) return nullptr;
    return quarn::get<std::string>(value).c_str();
}

// The lambda has to take held by reference: with a copy, the returned addresses would point to a
// local that is gone on return.
void const* getAsPointer(ParameterValue const& value) {
    return quarn::visit(value, [](auto const& held) -> void const* {
        using S = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<S, quarn::monostate>) {
            return nullptr;
        } else if constexpr (std::is_same_v<S, std::string>) {
            return held.c_str();
        } else if constexpr (std::is_same_v<S, std::vector<char>>) {
            // An empty vector's data() may be null or not, so null is returned explicitly. An
            // empty string differs: it gives a pointer to its terminator.
            return held.empty() ? nullptr : held.data();
        } else {
            return &held;
        }
    });
}

}  // namespace quarn::filterChain
