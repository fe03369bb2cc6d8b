#pragma once

// A named value of one of fourteen types through which every filter is configured. The type
// travels with the value as PARAMETER_TYPE, whose numbering JSON pipeline descriptions store.
// A value converts on request to any numeric type by the ordinary numeric conversion
// (floating values saturate, NaN gives 0); text is never parsed.

#include "quarn/tools/Span.h"
#include "quarn/tools/Variant.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace quarn::filterChain {

class Parameter {
public:
    enum PARAMETER_TYPE : std::uint32_t {
        TYPE_NONE = 0,
        TYPE_CHAR = 1,
        TYPE_UNSIGNED_CHAR = 2,
        TYPE_SHORT = 3,
        TYPE_UNSIGNED_SHORT = 4,
        TYPE_INTEGER = 5,
        TYPE_UNSIGNED_INTEGER = 6,
        TYPE_LONG_INTEGER = 7,
        TYPE_UNSIGNED_LONG_INTEGER = 8,
        TYPE_BOOLEAN = 9,
        TYPE_FLOAT = 10,
        TYPE_DOUBLE = 11,
        TYPE_STRING = 12,
        TYPE_ENUM = 13,
        TYPE_BLOB = 14,
    };

    // Any enumeration of the system, stored as its signed 32-bit value.
    enum class Enum : std::int32_t {};

    // The alternative's index is the PARAMETER_TYPE.
    using ParameterValue = quarn::variant<quarn::monostate, char, unsigned char, short, unsigned short, int,
                                          unsigned int, long, unsigned long, bool, float, double, std::string, Enum,
                                          std::vector<char>>;

    // An empty name and no value (TYPE_NONE).
    Parameter() = default;
    Parameter(std::string&& name, ParameterValue&& value);
    Parameter(std::string name, char value);
    Parameter(std::string name, unsigned char value);
    Parameter(std::string name, short value);
    Parameter(std::string name, unsigned short value);
    Parameter(std::string name, int value);
    Parameter(std::string name, unsigned int value);
    Parameter(std::string name, long value);
    Parameter(std::string name, unsigned long value);
    Parameter(std::string name, bool value);
    Parameter(std::string name, float value);
    Parameter(std::string name, double value);
    Parameter(std::string name, std::string value);
    Parameter(std::string name, std::vector<char> value);
    // A TYPE_STRING of the characters up to the terminating zero; text must not be null.
    Parameter(std::string name, char const* text);

    // A TYPE_BLOB holding a copy of size bytes (none read when size is 0).
    static Parameter fromBlob(std::string name, void const* data, unsigned long size);
    static Parameter fromBlob(std::string name, quarn::span<unsigned char const> bytes);
    static Parameter fromVariant(std::string name, ParameterValue value);
    // A TYPE_ENUM holding the enumeration's value as a signed 32-bit integer.
    template <typename E>
    static Parameter fromEnum(std::string name, E value) {
        static_assert(std::is_enum_v<E>, "fromEnum takes an enumeration");
        return Parameter(std::move(name), ParameterValue(static_cast<Enum>(static_cast<std::int32_t>(value))));
    }

    char const* getName() const { return name_.c_str(); }
    void setName(std::string name) { name_ = std::move(name); }
    void setValue(ParameterValue value) { value_ = std::move(value); }
    ParameterValue const& getAsVariant() const { return value_; }

    // The index of the held alternative; std::logic_error "Bad variant access" when none is held.
    PARAMETER_TYPE getType() const;
    // The width of a number, the length of a string (no terminator), the bytes of a blob.
    int getSize() const;
    // The value's bytes: null for TYPE_NONE (and an empty blob), the stored number, the
    // string's zero-terminated characters, the blob's first byte.
    void const* getAsPointer() const;
    // The characters of a TYPE_STRING, else null.
    char const* getAsString() const;

    // The value's bytes as getSize() / sizeof(T) elements; std::invalid_argument
    // "Parameter::getAsSpan: invalid template type" when the size is not a multiple.
    template <typename T>
    quarn::span<T const> getAsSpan() const {
        auto const size = static_cast<std::size_t>(getSize());
        if (size % sizeof(T) != 0) throw std::invalid_argument("Parameter::getAsSpan: invalid template type");
        return {static_cast<T const*>(getAsPointer()), size / sizeof(T)};
    }

    char getAsChar() const;
    unsigned char getAsUnsignedChar() const;
    short getAsShort() const;
    unsigned short getAsUnsignedShort() const;
    int getAsInteger() const;
    unsigned int getAsUnsignedInteger() const;
    long getAsLongInteger() const;
    unsigned long getAsUnsignedLongInteger() const;
    bool getAsBoolean() const;
    float getAsFloat() const;
    double getAsDouble() const;
    Enum getAsEnum() const;

    // Builds a value of the type from the bytes at data, stores it, then takes the name.
    // Types 1 to 11 and 13 read their own width, which size must cover; a string or blob
    // takes size bytes. std::invalid_argument (logged) for a null pointer ("pData is
    // nullptr"), a type outside 1 to 14 ("Invalid type: <n>") or a size that is negative or
    // below the type's width; the parameter then keeps its name and value.
    void setParameter(std::string name, PARAMETER_TYPE type, int size, void const* data);
    // TYPE_BLOB from the span; a span of more than 2^31 - 1 bytes is refused.
    void setParameter(std::string name, quarn::span<unsigned char const> bytes);

private:
    std::string name_;
    ParameterValue value_;
};

using ParameterValue = Parameter::ParameterValue;

// The held alternative converted to T: TYPE_NONE, strings and blobs give 0; integers wrap to
// narrower and extend by their own sign to wider types; floating values round toward zero and
// saturate (through int for the types narrower than 32 bits), NaN gives 0.
template <typename T>
T getAs(ParameterValue const& value);

char getAsChar(ParameterValue const& value);
unsigned char getAsUnsignedChar(ParameterValue const& value);
short getAsShort(ParameterValue const& value);
unsigned short getAsUnsignedShort(ParameterValue const& value);
int getAsInteger(ParameterValue const& value);
unsigned int getAsUnsignedInteger(ParameterValue const& value);
long getAsLongInteger(ParameterValue const& value);
unsigned long getAsUnsignedLongInteger(ParameterValue const& value);
bool getAsBoolean(ParameterValue const& value);
float getAsFloat(ParameterValue const& value);
double getAsDouble(ParameterValue const& value);
Parameter::Enum getAsEnum(ParameterValue const& value);
char const* getAsString(ParameterValue const& value);
void const* getAsPointer(ParameterValue const& value);

}  // namespace quarn::filterChain
