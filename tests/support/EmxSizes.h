#pragma once

// The sizes a dynamic array record holds, as a vector that tests compare in one assertion.

#include <vector>

namespace quarn::testing {

// Works for every element type of the array records (they share the sizes/dimensionCount layout).
template <typename EmxArray>
std::vector<int> sizesOf(EmxArray const* array) {
    return std::vector<int>(array->sizes, array->sizes + array->dimensionCount);
}

}  // namespace quarn::testing
