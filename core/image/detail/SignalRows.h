#pragma once

// The lookup that turns a row of 16-bit signals into temperatures: one table entry per signal,
// from a table that holds the conversion of each value of the window's signal range once.
// Sixteen signals at a time with AVX2 where instructionSet() allows it, else the baseline loop;
// both give the same values.

#include <cstddef>
#include <cstdint>

namespace quarn::image::detail {

// target[c] = table[signals[c] - low] for the `width` signals of one row; every signal lies in
// low ... low + the table's size - 1.
void lookUpSignals(std::uint16_t const* signals, int width, std::uint16_t low, float const* table,
                   float* target) noexcept;

}  // namespace quarn::image::detail
