#pragma once

// How a typed setting becomes a Parameter (set) and is read back from one (get). Arithmetic
// settings are stored as their own PARAMETER_TYPE and read with their own accessor,
// enumerations as TYPE_ENUM, texts as TYPE_STRING and float arrays as blobs. Because reading
// converts, a setting can be given any numeric alternative.

#include "core/filterchain/Parameter.h"
#include "quarn/tools/Span.h"

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace quarn::filterChain {

// The PARAMETER_TYPE that stores an arithmetic type.
template <typename T>
struct ParameterTypeOf;

#define QUARN_PARAMETER_TYPE_OF(T, TYPE) \
    template <>                          \
    struct ParameterTypeOf<T> : std::integral_constant<Parameter::PARAMETER_TYPE, Parameter::TYPE> {}
QUARN_PARAMETER_TYPE_OF(char, TYPE_CHAR);
QUARN_PARAMETER_TYPE_OF(unsigned char, TYPE_UNSIGNED_CHAR);
QUARN_PARAMETER_TYPE_OF(short, TYPE_SHORT);
QUARN_PARAMETER_TYPE_OF(unsigned short, TYPE_UNSIGNED_SHORT);
QUARN_PARAMETER_TYPE_OF(int, TYPE_INTEGER);
QUARN_PARAMETER_TYPE_OF(unsigned int, TYPE_UNSIGNED_INTEGER);
QUARN_PARAMETER_TYPE_OF(long, TYPE_LONG_INTEGER);
QUARN_PARAMETER_TYPE_OF(unsigned long, TYPE_UNSIGNED_LONG_INTEGER);
QUARN_PARAMETER_TYPE_OF(bool, TYPE_BOOLEAN);
QUARN_PARAMETER_TYPE_OF(float, TYPE_FLOAT);
QUARN_PARAMETER_TYPE_OF(double, TYPE_DOUBLE);
#undef QUARN_PARAMETER_TYPE_OF

// A parameter of the given name holding the value as the alternative Type.
template <typename T, Parameter::PARAMETER_TYPE Type>
struct ParameterTraitsSetArithmetic {
    static_assert(ParameterTypeOf<T>::value == Type, "T is stored as its own PARAMETER_TYPE");
    static Parameter set(char const* name, T value) { return Parameter(std::string(name), value); }
};

template <typename T, typename Enable = void>
struct ParameterTraits;

template <typename T>
struct ParameterTraits<T, std::enable_if_t<std::is_arithmetic_v<T>>>
    : ParameterTraitsSetArithmetic<T, ParameterTypeOf<T>::value> {
    static T get(Parameter const& parameter) { return getAs<T>(parameter.getAsVariant()); }
};

template <typename E>
struct ParameterTraits<E, std::enable_if_t<std::is_enum_v<E>>> {
    static Parameter set(char const* name, E value) { return Parameter::fromEnum(std::string(name), value); }
    static E get(Parameter const& parameter) {
        auto const raw = static_cast<std::int32_t>(parameter.getAsEnum());
        return static_cast<E>(static_cast<std::underlying_type_t<E>>(raw));
    }
};

template <>
struct ParameterTraits<std::string> {
    static Parameter set(char const* name, std::string value) { return Parameter(std::string(name), std::move(value)); }
    // A new text from the parameter's C string, so it ends at the first zero byte;
    // std::invalid_argument naming the parameter when it holds no text.
    static std::string get(Parameter const& parameter) {
        char const* text = parameter.getAsString();
        if (text == nullptr) {
            throw std::invalid_argument(std::string("Parameter does not hold a string: ") + parameter.getName());
        }
        return std::string(text);
    }
};

template <>
struct ParameterTraits<quarn::span<float const>> {
    // The floats' bytes, 4 per element, in memory order.
    static Parameter set(char const* name, quarn::span<float const> values) {
        return Parameter::fromBlob(std::string(name), values.data(), values.size() * sizeof(float));
    }
    // A span over the parameter's bytes, valid while the parameter lives.
    static quarn::span<float const> get(Parameter const& parameter) { return parameter.getAsSpan<float>(); }
};

}  // namespace quarn::filterChain
