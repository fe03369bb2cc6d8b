#pragma once

// The two passes over a window of 16-bit signals that turn a frame's signals into
// temperatures: the least and the greatest signal, then one table entry per signal, from a
// table that holds the conversion of each value of that range once. Sixteen signals at a time
// with AVX2 where instructionSet() allows it, else the baseline loops; both give the same
// values.

#include <cstddef>
#include <cstdint>

namespace quarn::image::detail {

struct SignalExtremes {
    std::uint16_t low = 0xffff;  // an empty window leaves low above high
    std::uint16_t high = 0;
};

// `height` rows of `width` signals each; row r starts `stride` bytes after row r - 1. Rows
// need no alignment.
SignalExtremes signalExtremes(std::uint16_t const* first, std::ptrdiff_t stride, int width, int height) noexcept;

// target[c] = table[signals[c] - low] for the `width` signals of one row; every signal lies in
// low ... low + the table's size - 1.
void lookUpSignals(std::uint16_t const* signals, int width, std::uint16_t low, float const* table,
                   float* target) noexcept;

}  // namespace quarn::image::detail
