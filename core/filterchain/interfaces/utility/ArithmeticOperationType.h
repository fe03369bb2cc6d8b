#pragma once

#include <cstdint>

namespace quarn {

// The element-wise operation of the arithmetic filters: on an image and a constant, or on
// two images. Implementations perform nothing for undefined or another value.
enum class ArithmeticOperationType : std::int32_t {
    undefined = 0,
    add = 1,
    multiply = 2,
    divide = 3,
    subtract = 4,
};

}  // namespace quarn
