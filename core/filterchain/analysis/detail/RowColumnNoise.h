#pragma once

// The row/column path of the PSD generator: temporal row and column filtering against the sum
// histories of the last eight frames, and the row, column, random and fixed-pattern noise
// spectra of a stack of frames. Frames are column-major: pixel (r, c) of an H × W frame at
// r + H·c, frame k of a stack at H·W·k further on.

#include <vector>

namespace quarn::filterChain::detail {

// The sums of every row (or column) in the last eight frames: slot t of line l at t + 8·l,
// t = 7 the newest. Made, zeroed, by the first pass with the size of that pass's frame.
class LineSumHistory {
public:
    bool exists() const { return exists_; }
    int lines() const { return lines_; }
    // A frame with this many lines may be filtered: no history yet, or one of that size.
    bool accepts(int lines) const { return !exists_ || lines == lines_; }
    // Drops the history; the next pass makes a new one.
    void clear();

    void create(int lines);
    float* slots() { return slots_.data(); }
    float const* slots() const { return slots_.data(); }

private:
    std::vector<float> slots_;
    int lines_ = 0;
    bool exists_ = false;
};

// The histories of one generator.
struct RowColumnHistories {
    LineSumHistory rows;
    LineSumHistory columns;
};

// Which lines a pass filters.
enum class LineKind { rows, columns };

// One pass of temporal line filtering on an H × W frame, in place: ages the history, stores
// the frame's line sums as the newest slot, hard-thresholds the 8 × 8 Haar blocks of eight
// neighbouring lines over the eight slots and shifts every line so that its sum becomes the
// filtered newest sum. thresholds[i + 8·t] belongs to spatial Haar index i and temporal index
// t. A frame with fewer than eight such lines is left alone (history included). The caller
// makes sure the history accepts the frame.
void filterLines(LineSumHistory& history, LineKind kind, float* frame, int rows, int columns,
                 float const* thresholds);

// The 8 × 8 Haar analysis of a column-major block along its second index (per first index i
// the eight values at i + 8·j become a3, d3, d2(0), d2(1), d1(0 … 3)).
void haarAlongSecondIndex(float* block);
// The same along the first index.
void haarAlongFirstIndex(float* block);

// The four noise spectra of N frames of H × W pixels (overwritten as the computation goes):
// psdFpn and psdRnd row-major (8·p + q, p the vertical and q the horizontal DCT frequency),
// psdRow and psdCol with the spatial Haar index fastest (u + 8·v). Below 8 rows or columns the
// random and fixed-pattern results are NaN. The caller has checked the pointers, the sizes (at
// least 1 × 1) and that the histories accept the frames.
void computeRowColumnNoise(RowColumnHistories& histories, float* frames, int rows, int columns, int frameCount,
                           float* psdFpn, float& sigmaFpn, float* psdRnd, float& sigmaRnd, float* psdRow,
                           float& sigmaRow, float* psdCol, float& sigmaCol);

// y(r, c) = (x(r, c, 0) + … + x(r, c, K − 1)) / n over an H × W × K stack, slices in order.
void meanOfSlices(float const* x, int rows, int columns, int slices, float n, float* y);

}  // namespace quarn::filterChain::detail
