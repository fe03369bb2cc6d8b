#pragma once

// The normalization of one batch of survey frames, the single entry of the core: it measures
// how much every pair of frames overlaps from the pairwise registration, chooses the
// consecutive pairs that overlap enough plus a share of further pairs drawn at random, builds
// the four corner weight planes, prepares and normalizes every chosen pair (demixing, lens
// undistortion, a turn by 180° for pairs flown in opposite directions, a first displacement
// field from the registration), reconciles the pair responses in the global fit, applies them,
// averages the corrected copies of each frame and rescales the result to the input's range.
//
// Axis convention: a registration cell's tx shifts along the columns (the width) and ty along
// the rows, in the overlap measure as in the displacement field.
//
// Every run owns its generator, so batches in different threads give the results they give
// alone. Pairs whose overlap does not yield the normalization's samples are dropped before the
// global fit; a frame left without a pair is not returned.

#include <vector>

#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/crfn/CrfnTypes.h"

namespace uas_crfn {

class RandomGenerator;

// One frame pair, 1-based frame numbers.
struct FramePair {
    int first;
    int second;
};

// O (N × N doubles) = the symmetric overlap of every pair of the N × N registration for frames
// of frameSize = {columns, rows}: the share of the grid points of one frame that the cell maps
// strictly inside the other, averaged over both directions; 1 on the diagonal, 0 for a cell of
// scale 0, NaN for an empty grid. A registration that is not square throws
// std::invalid_argument.
void overlapMatrix(emxArray_cell_wrap_0 const* registration, double const frameSize[2], emxArray_real_T* O);

// The share of the cell's grid points mapped inside: the overlap of one direction.
double cellOverlap(cell_wrap_0 const& cell, double const frameSize[2]);

// The chosen pairs: the consecutive pairs whose overlap is not below minOverlap (a NaN overlap
// keeps its pair), then up to a share nonSeqPercent more of farther pairs whose overlap
// exceeds a threshold falling from 0.95 by factors of 0.95 to minOverlap, visited in an order
// drawn from the generator.
std::vector<FramePair> choosePairs(emxArray_real_T const* O, float minOverlap, float nonSeqPercent,
                                   RandomGenerator& generator);

// planes (rows × cols × 4 singles): plane c highest at corner c (1 the first row and column, 2
// the first row and last column, 3 the last row and first column, 4 the last row and column),
// the four summing to 1 at every pixel.
void cornerWeightPlanes(int rows, int cols, emxArray_real32_T* planes);

// How a pair's second frame is presented for a registration angle: the angle folded into
// [−180, 180) and, beyond ±90°, turned by 180° with the angle that remains.
struct PairTurn {
    bool turned;
    double angle;
};
PairTurn pairTurn(double registrationAngle);

// D (rows × cols complex singles) = the displacement from every pixel to its place under the
// cell's translation and scale and the rotation angle (degrees): real part along the columns,
// imaginary part along the rows.
void firstDisplacementField(cell_wrap_0 const& cell, double angle, int rows, int cols, emxArray_creal32_T* D);

// Normalizes the batch. frames: H × W × N singles; registration: N × N cells, cell (i, j)
// relating frame j to frame i; lens: the lens record (its image size in either order);
// frameSize: {W, H}. outFrames (created with three dimensions) becomes H × W × U with the U
// returned frames in frame order, mask (created empty) N entries, true for each returned frame.
// Without a usable pair every mask entry is false and outFrames stays as it came. A result
// without range (its minimum equal to its maximum, or either not finite) is returned without
// the rescale. A frame size that disagrees with the frames, a registration that is not N × N,
// undistortion with a lens image size that matches the frames in neither order, or frames under
// 60 × 60 in a batch with a pair to normalize throw std::invalid_argument before anything is
// written.
void UAS_CRFN_Main(emxArray_real32_T const* frames, emxArray_cell_wrap_0 const* registration, struct0_T const* lens,
                   double const frameSize[2], unsigned char undistort, unsigned char doDemixing, float minOverlap,
                   float nonSeqPercent, emxArray_real32_T* outFrames, emxArray_boolean_T* mask);

// True when the lens record's image size equals {columns, rows} in either order.
bool lensMatchesFrames(struct0_T const& lens, int rows, int cols);

}  // namespace uas_crfn
