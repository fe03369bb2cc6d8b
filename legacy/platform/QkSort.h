#pragma once
// In-place sort of 16-bit values, used to find medians of pixel samples.

namespace VREX {

// Sorts values[first] to values[last] (both inclusive) into ascending order. Nothing
// happens when first >= last. Callers pass 0 and count - 1.
void qksort(unsigned short* values, int first, int last);

}  // namespace VREX
