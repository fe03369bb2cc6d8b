#pragma once

// Text forms of flag sets and small arrays: "[" members separated by ", " "]".

#include "quarn/tools/EnumFlags.h"

#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>

namespace quarn {

// Writes the members of the set from the lowest bit upward, each with E's operator<<.
template <typename E>
std::ostream& formatRange(std::ostream& os, EnumFlags<E> const& flags) {
    auto const bits = static_cast<unsigned int>(flags.value());
    os << '[';
    bool first = true;
    for (unsigned int bit = 0; bit < 32; ++bit) {
        unsigned int const mask = 1u << bit;
        if ((bits & mask) == 0) continue;
        if (!first) os << ", ";
        os << static_cast<E>(static_cast<int>(mask));
        first = false;
    }
    return os << ']';
}

// The elements of any range, in order, each written with its operator<<; an empty range writes "[]".
template <typename Range>
std::ostream& formatRange(std::ostream& os, Range const& range) {
    os << '[';
    bool first = true;
    for (auto const& element : range) {
        if (!first) os << ", ";
        os << element;
        first = false;
    }
    return os << ']';
}

// The N elements, each written with its operator<<.
template <typename T, std::size_t N>
std::string formatRange(T const (&array)[N]) {
    std::ostringstream os;
    os << '[';
    for (std::size_t i = 0; i < N; ++i) {
        if (i != 0) os << ", ";
        os << array[i];
    }
    os << ']';
    return os.str();
}

}  // namespace quarn
