// The motion map of the deblurring filter: the antialiased cubic resampler, the contrast map,
// the block matching on a grid and the contrast-weighted affine fit. Arrays are column-major.

#include "core/filterchain/cpu/correction/CPUMotionDeblurringFilter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/filterchain/cpu/denoise/BlockMatchingKernels.h"

namespace quarn::filterChain {

namespace {

// Scales the squared value range of a frame pair into the block distance threshold. With a range
// of 2 the threshold is 4 × 0.52867985 ≈ 2.115, and multiplying both frames by s multiplies it by
// s².
constexpr float kMotionThresholdFactor = 0.52867985f;

double motionCubic(double t) {
    double const a = std::fabs(t);
    if (a <= 1.0) return 1.5 * a * a * a - 2.5 * a * a + 1.0;
    if (a <= 2.0) return -0.5 * a * a * a + 2.5 * a * a - 4.0 * a + 2.0;
    return 0.0;
}

// Factors the 3 × 3 matrix m in place by LU with partial pivoting (unit lower factor below the
// diagonal, upper factor on and above it); pivots[k] is the row swapped with row k at step k. A
// column below its pivot is scaled only when the pivot is non-zero.
void motionFactor3(float m[3][3], int pivots[3]) {
    for (int k = 0; k < 3; ++k) {
        int pivot = k;
        for (int r = k + 1; r < 3; ++r) {
            if (std::fabs(m[r][k]) > std::fabs(m[pivot][k])) pivot = r;
        }
        pivots[k] = pivot;
        // Whole rows are swapped, including the multipliers already stored left of the diagonal.
        // This is what lets motionSolve3 apply all the swaps to b before it starts eliminating.
        if (pivot != k) std::swap(m[pivot], m[k]);
        if (m[k][k] != 0.0f) {
            for (int r = k + 1; r < 3; ++r) m[r][k] /= m[k][k];
        }
        for (int r = k + 1; r < 3; ++r) {
            for (int c = k + 1; c < 3; ++c) m[r][c] -= m[r][k] * m[k][c];
        }
    }
}

// Solves lu·x = b in place for one right-hand side with the factors of motionFactor3. Both
// triangular solves act only where the running value is non-zero: a zero value is neither divided
// nor propagated, and a non-zero value that meets a zero pivot becomes infinite or not a number.
void motionSolve3(float const lu[3][3], int const pivots[3], float b[3]) {
    for (int k = 0; k < 3; ++k) {
        if (pivots[k] != k) std::swap(b[k], b[pivots[k]]);
    }
    for (int k = 0; k < 3; ++k) {
        if (b[k] == 0.0f) continue;
        for (int r = k + 1; r < 3; ++r) b[r] -= b[k] * lu[r][k];
    }
    // Back substitution by columns: once b[k] is final, its share is removed from the rows above,
    // so row k - 1 is ready for its own division.
    for (int k = 2; k >= 0; --k) {
        if (b[k] == 0.0f) continue;
        b[k] /= lu[k][k];
        for (int r = 0; r < k; ++r) b[r] -= b[k] * lu[r][k];
    }
}

}  // namespace

// Builds, for each output sample, a run of taps weights with matching 0-based input indices,
// stored one run after another. Only the two lengths and the scale matter, so one table serves all
// lines and planes of a pass. inLength must be at least 1, because the mirroring takes a remainder
// by twice that length, and scale must be positive.
CPUMotionDeblurringFilter::Contributions CPUMotionDeblurringFilter::b_contributions(int inLength, int outLength,
                                                                                    double scale) {
    Contributions result;
    bool const antialias = scale < 1.0;
    // When shrinking, the kernel is stretched by 1/scale so that it also acts as a low-pass
    // filter. Scale 0.5 gives a width of 8 and 10 taps; the two extra taps make sure the run
    // starting at the floored left edge still reaches past the right edge of the kernel.
    double const width = antialias ? 4.0 / scale : 4.0;
    result.taps = static_cast<int>(std::ceil(width)) + 2;
    result.weights.assign(static_cast<std::size_t>(outLength) * result.taps, 0.0);
    result.indices.assign(static_cast<std::size_t>(outLength) * result.taps, 0);
    int const period = 2 * inLength;
    for (int x = 1; x <= outLength; ++x) {
        // Maps the 1-based output centre to a 1-based input coordinate so that the outer edges of
        // both grids coincide. At scale 0.5, output 1 lands on 1.5, midway between inputs 1 and 2,
        // and its run starts at floor(1.5 - 4) = -3.
        double const u = x / scale + 0.5 * (1.0 - 1.0 / scale);
        int const left = static_cast<int>(std::floor(u - width / 2.0));
        double* weights = result.weights.data() + static_cast<std::size_t>(x - 1) * result.taps;
        int* indices = result.indices.data() + static_cast<std::size_t>(x - 1) * result.taps;
        double total = 0.0;
        for (int p = 0; p < result.taps; ++p) {
            int const k = left + p;
            double const t = u - k;
            weights[p] = antialias ? scale * motionCubic(scale * t) : motionCubic(t);
            total += weights[p];
            // Mirrors positions outside the input with the edge sample repeated: k = 0 reads index
            // 0 and k = -1 reads index 1. The remainder of a negative number is negative or zero
            // in C++, hence the added period. Working modulo the period also covers inputs shorter
            // than the kernel, where the run reflects several times.
            int m = (k - 1) % period;
            if (m < 0) m += period;
            indices[p] = m < inLength ? m : period - 1 - m;
        }
        // Dividing by the sum keeps a constant input constant, whatever the sampled kernel values
        // add up to.
        for (int p = 0; p < result.taps; ++p) weights[p] /= total;
    }
    return result;
}

// Resamples one dimension (0 for rows, otherwise columns) and treats each plane separately. rows
// and cols describe the input, and contributions must have been built for the input length along
// that dimension and for this outLength. out is reassigned before in is read, so in must not point
// into out.
void CPUMotionDeblurringFilter::resizeAlongDim(float const* in, int rows, int cols, int planes, int dimension,
                                               Contributions const& contributions, int outLength,
                                               std::vector<float>& out) {
    int const outRows = dimension == 0 ? outLength : rows;
    int const outCols = dimension == 0 ? cols : outLength;
    out.assign(static_cast<std::size_t>(outRows) * outCols * planes, 0.0f);
    for (int plane = 0; plane < planes; ++plane) {
        float const* source = in + static_cast<std::size_t>(rows) * cols * plane;
        float* target = out.data() + static_cast<std::size_t>(outRows) * outCols * plane;
        for (int c = 0; c < outCols; ++c) {
            for (int r = 0; r < outRows; ++r) {
                int const x = dimension == 0 ? r : c;
                double const* weights = contributions.weights.data() + static_cast<std::size_t>(x) * contributions.taps;
                int const* indices = contributions.indices.data() + static_cast<std::size_t>(x) * contributions.taps;
                double sum = 0.0;
                for (int p = 0; p < contributions.taps; ++p) {
                    // Taps outside the kernel support have weight 0. Skipping them saves work and
                    // keeps an infinite or not-a-number sample there from spoiling the sum.
                    if (weights[p] == 0.0) continue;
                    float const sample = dimension == 0 ? source[indices[p] + static_cast<std::size_t>(rows) * c]
                                                        : source[r + static_cast<std::size_t>(rows) * indices[p]];
                    sum += weights[p] * sample;
                }
                target[r + static_cast<std::size_t>(outRows) * c] = static_cast<float>(sum);
            }
        }
    }
}

// Halves a frame in two passes, rows first and then columns, rounding odd sizes up: 5 × 8 becomes
// 3 × 4. The kernel scale stays exactly 0.5 for odd sizes too, and the mirroring supplies the
// samples past the end.
void CPUMotionDeblurringFilter::imresize(emxArray_real32_T const* frame, emxArray_real32_T* half) {
    if (frame == nullptr || half == nullptr || frame->dimensionCount != 2 || half->dimensionCount != 2) {
        throw std::invalid_argument("imresize: frame and result must be two-dimensional arrays");
    }
    int const rows = frame->sizes[0];
    int const cols = frame->sizes[1];
    if (rows < 1 || cols < 1) throw std::invalid_argument("imresize: the frame has no elements");
    int const outRows = (rows + 1) / 2;
    int const outCols = (cols + 1) / 2;
    std::vector<float> along;
    std::vector<float> out;
    resizeAlongDim(frame->elements, rows, cols, 1, 0, b_contributions(rows, outRows, 0.5), outRows, along);
    resizeAlongDim(along.data(), outRows, cols, 1, 1, b_contributions(cols, outCols, 0.5), outCols, out);
    // Both passes have finished in local vectors by now, so the frame is no longer read when the
    // result's storage changes. The sizes are set first because the capacity call is not given
    // them as arguments.
    half->sizes[0] = outRows;
    half->sizes[1] = outCols;
    emxEnsureCapacity_real32_T(half, 0);  // the old elements are not needed
    std::copy(out.begin(), out.end(), half->elements);
}

// Gives each pixel the gradient energy summed over the 8 × 8 window that starts at it and extends
// down and right, divided by 64. GetMotionVectorMap uses these values as the weights of its fit,
// so flat areas count for little or nothing.
void CPUMotionDeblurringFilter::LocalContrast(emxArray_real32_T const* frame, emxArray_real_T* contrastMap) {
    if (frame == nullptr || contrastMap == nullptr || frame->dimensionCount != 2) {
        throw std::invalid_argument("LocalContrast takes a two-dimensional frame");
    }
    int const rows = frame->sizes[0];
    int const cols = frame->sizes[1];
    detail::resizeEmxND(contrastMap, {rows, cols}, emxEnsureCapacity_real_T);
    double* const contrast = contrastMap->elements;
    float const* const values = frame->elements;
    std::size_t const count = static_cast<std::size_t>(rows) * cols;
    std::vector<double> energy(count);
    auto const at = [&](int r, int c) { return values[r + static_cast<std::size_t>(rows) * c]; };
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            float gr = 0.0f;
            float gc = 0.0f;
            // Inner pixels use the difference across two steps without halving it, so the
            // one-sided border differences are doubled to match: a ramp of slope 1 gives 2
            // everywhere. A dimension of length 1 has no neighbour to read and keeps a gradient of
            // 0.
            if (rows > 1) {
                gr = r == 0          ? 2.0f * (at(1, c) - at(0, c))
                     : r == rows - 1 ? 2.0f * (at(r, c) - at(r - 1, c))
                                     : at(r + 1, c) - at(r - 1, c);
            }
            if (cols > 1) {
                gc = c == 0          ? 2.0f * (at(r, 1) - at(r, 0))
                     : c == cols - 1 ? 2.0f * (at(r, c) - at(r, c - 1))
                                     : at(r, c + 1) - at(r, c - 1);
            }
            double const dr = gr;
            double const dc = gc;
            energy[r + static_cast<std::size_t>(rows) * c] = dr * dr + dc * dc;
        }
    }
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            double sum = 0.0;
            // Windows are cut off at the bottom and right edges but still divided by 64, so
            // contrast fades there. On a ramp of slope 1 a full window gives 4, while the last
            // corner pixel gives 4/64 = 0.0625.
            for (int b = 0; b < 8 && c + b < cols; ++b) {
                for (int a = 0; a < 8 && r + a < rows; ++a)
                    sum += energy[(r + a) + static_cast<std::size_t>(rows) * (c + b)] / 64.0;
            }
            contrast[r + static_cast<std::size_t>(rows) * c] = sum;
        }
    }
}

// Lists 1-based start positions of blocks of 8, five apart, and then the last start that fits, so
// the far edge is covered. Length 20 gives 1, 6, 11, 13. The last position can appear twice, as
// with length 8 (1, 1); the caller assigns its results instead of adding them, so a repeat does
// not count double. Lengths under 8 would yield a start below 1.
std::vector<int> CPUMotionDeblurringFilter::gridPositions(int length) {
    std::vector<int> positions;
    for (int p = 1; p <= length - 7; p += 5) positions.push_back(p);
    positions.push_back(length - 7);
    return positions;
}

// Fits a plane in column and row to each displacement component by weighted least squares and
// evaluates it at every pixel, turning sparse grid samples into a dense field. It solves (QᵀWQ)·c
// = QᵀW·v, where Q is an orthonormal basis of the plane functions. At least 3 pixels are needed
// for the three columns of Q.
void CPUMotionDeblurringFilter::weightedAffineFit(float const* rowShift, float const* columnShift, float const* weights,
                                                  int rows, int cols, float* fittedRow, float* fittedColumn) {
    std::size_t const n = static_cast<std::size_t>(rows) * cols;
    // A = [1, column, row] per pixel, column-major order; thin Q by Householder reflections.
    std::vector<double> q(n * 3);
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            std::size_t const i = r + static_cast<std::size_t>(rows) * c;
            q[i] = 1.0;
            q[n + i] = c + 1;
            q[2 * n + i] = r + 1;
        }
    }
    std::vector<double> reflectors(n * 3, 0.0);
    for (int k = 0; k < 3; ++k) {
        double* a = q.data() + n * k;
        double norm = 0.0;
        for (std::size_t i = k; i < n; ++i) norm += a[i] * a[i];
        norm = std::sqrt(norm);
        double* v = reflectors.data() + n * k;
        // alpha takes the sign opposite to a[k], so the subtraction below adds magnitudes and
        // loses no digits to cancellation.
        double const alpha = a[k] > 0.0 ? -norm : norm;
        for (std::size_t i = k; i < n; ++i) v[i] = a[i];
        v[k] -= alpha;
        double vnorm = 0.0;
        for (std::size_t i = k; i < n; ++i) vnorm += v[i] * v[i];
        // A column that is already zero from row k on needs no reflection. Its stored reflector
        // stays zero, and the same test skips it when Q is formed.
        if (vnorm == 0.0) continue;
        for (int j = k; j < 3; ++j) {
            double* column = q.data() + n * j;
            double dot = 0.0;
            for (std::size_t i = k; i < n; ++i) dot += v[i] * column[i];
            double const factor = 2.0 * dot / vnorm;
            for (std::size_t i = k; i < n; ++i) column[i] -= factor * v[i];
        }
    }
    // Q = H0·H1·H2 applied to the first three columns of the identity.
    std::fill(q.begin(), q.end(), 0.0);
    for (int j = 0; j < 3; ++j) q[n * j + j] = 1.0;
    // The reflections run in reverse, because H2 acts first on the identity in the product
    // H0·H1·H2.
    for (int k = 2; k >= 0; --k) {
        double const* v = reflectors.data() + n * k;
        double vnorm = 0.0;
        for (std::size_t i = k; i < n; ++i) vnorm += v[i] * v[i];
        if (vnorm == 0.0) continue;
        for (int j = 0; j < 3; ++j) {
            double* column = q.data() + n * j;
            double dot = 0.0;
            for (std::size_t i = k; i < n; ++i) dot += v[i] * column[i];
            double const factor = 2.0 * dot / vnorm;
            for (std::size_t i = k; i < n; ++i) column[i] -= factor * v[i];
        }
    }
    // B = Qᵀ·W (column i: row i of Q times weight i) and M = B·Q, in single precision.
    float m[3][3] = {};
    for (std::size_t i = 0; i < n; ++i) {
        if (weights[i] == 0.0f) continue;
        for (int a = 0; a < 3; ++a) {
            float const b = static_cast<float>(q[n * a + i]) * weights[i];
            for (int c = 0; c < 3; ++c) m[a][c] += b * static_cast<float>(q[n * c + i]);
        }
    }
    // X = M⁻¹·B column by column, then the coefficients X·v. A column of B without weight is 0 and
    // so is its column of X, which adds nothing. A weighted column whose solve divides by a zero
    // pivot (a singular M) makes the coefficients, and with them the whole field, not a number,
    // even where that column's displacement is 0.
    int pivots[3];
    motionFactor3(m, pivots);
    // If all weights are zero, as for a flat current frame, no column is solved, these stay 0 and
    // the fitted field is 0.
    std::complex<float> coefficients[3] = {};
    for (std::size_t i = 0; i < n; ++i) {
        if (weights[i] == 0.0f) continue;
        float x[3];
        for (int a = 0; a < 3; ++a) x[a] = static_cast<float>(q[n * a + i]) * weights[i];
        motionSolve3(m, pivots, x);
        // The column shift is the real part and the row shift the imaginary part, so one pass with
        // real factors fits both components. The outputs below must unpack them in the same order.
        std::complex<float> const v(columnShift[i], rowShift[i]);
        for (int a = 0; a < 3; ++a) coefficients[a] += x[a] * v;
    }
    for (std::size_t i = 0; i < n; ++i) {
        std::complex<float> f(0.0f, 0.0f);
        for (int a = 0; a < 3; ++a) f += static_cast<float>(q[n * a + i]) * coefficients[a];
        fittedRow[i] = f.imag();
        fittedColumn[i] = f.real();
    }
}

// Frames smaller than one block leave no grid position and are refused.
void CPUMotionDeblurringFilter::GetMotionVectorMap(emxArray_real32_T const* currentFrame,
                                                   emxArray_real32_T const* previousFrame, float radius,
                                                   emxArray_real32_T* map) {
    // Matches blocks between the two frames on a coarse grid, then lets weightedAffineFit spread
    // the shifts over the frame. In the result, plane 0 holds row displacements and plane 1 column
    // displacements, in pixels of the given frames.
    if (!detail::sameTwoDimensionalSize(currentFrame, previousFrame) || map == nullptr) {
        throw std::invalid_argument("GetMotionVectorMap takes two two-dimensional frames of one size");
    }
    int const rows = currentFrame->sizes[0];
    int const cols = currentFrame->sizes[1];
    if (rows < 8 || cols < 8) throw std::invalid_argument("GetMotionVectorMap needs frames of at least 8 × 8");
    detail::resizeEmxND(map, {rows, cols, 2}, emxEnsureCapacity_real32_T);
    float const* const current = currentFrame->elements;
    float const* const previous = previousFrame->elements;
    std::size_t const n = static_cast<std::size_t>(rows) * cols;
    // The stack as the block matcher reads it: previous, then current, each row after row.
    std::vector<float> stack(2 * n);
    float lo = current[0];
    float hi = current[0];
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < rows; ++r) {
            std::size_t const from = r + static_cast<std::size_t>(rows) * c;
            // Turns column-major into row-major order: with 8 rows and 10 columns, the pixel at
            // row 1, column 2 moves from 17 to 12. This is why the matcher call passes cols before
            // rows.
            std::size_t const to = c + static_cast<std::size_t>(cols) * r;
            stack[to] = previous[from];
            stack[n + to] = current[from];
            lo = std::min({lo, previous[from], current[from]});
            hi = std::max({hi, previous[from], current[from]});
        }
    }
    // The range spans both frames. If they hold one common value, the range and the threshold are
    // 0.
    float const range = hi - lo;
    float const threshold = range * range * kMotionThresholdFactor;
    std::vector<int> const gridRows = gridPositions(rows);
    std::vector<int> const gridCols = gridPositions(cols);
    int const searchRadius = static_cast<int>(std::floor(radius));

    std::vector<float> rowShift(n, 0.0f);
    std::vector<float> columnShift(n, 0.0f);
    std::vector<float> weights(n, 0.0f);
    detail::EmxReal const contrastMap = detail::newEmxReal();
    LocalContrast(currentFrame, contrastMap.get());
    // The pointer is taken only after LocalContrast has resized the array, since resizing may move
    // its elements.
    double const* const contrast = contrastMap->elements;
    for (int y : gridRows) {
        for (int x : gridCols) {
            // Rows take the first two slots and columns the last two. Within each pair the grid
            // block comes first and its match second, all 1-based.
            float positions[4] = {static_cast<float>(y), 0.0f, static_cast<float>(x), 0.0f};
            float distances[2] = {threshold, threshold};
            BlockMatchingFull(stack.data(), cols, rows, positions, distances, 2, 2, 0, threshold, searchRadius);
            std::size_t const at = (y - 1) + static_cast<std::size_t>(rows) * (x - 1);
            // Positions start at 1, so a second slot still at 0 means no match was written, and
            // the shift stays 0.
            if (positions[1] > 0.0f) {
                rowShift[at] = static_cast<float>(static_cast<int>(positions[1]) - static_cast<int>(positions[0]));
                columnShift[at] = static_cast<float>(static_cast<int>(positions[3]) - static_cast<int>(positions[2]));
            }
            // The weight is set even without a match, so such a block pulls the fit towards zero
            // motion. A grid start is at most 7 short of the frame's end, so its contrast window
            // is never cut off.
            weights[at] = static_cast<float>(contrast[at]);
        }
    }
    std::fill(map->elements, map->elements + 2 * n, 0.0f);
    weightedAffineFit(rowShift.data(), columnShift.data(), weights.data(), rows, cols, map->elements,
                      map->elements + n);
}

// Brings a two-plane motion map from half size to rows × cols. The scales come from the actual
// sizes, so 3 rows growing to 5 use 5/3. The dimension with the smaller scale goes first, which
// keeps the intermediate array and the second pass's input small.
void CPUMotionDeblurringFilter::upsampleMotionMap(float const* half, int halfRows, int halfCols, int rows, int cols,
                                                  std::vector<float>& map) {
    double const rowScale = static_cast<double>(rows) / halfRows;
    double const colScale = static_cast<double>(cols) / halfCols;
    std::vector<float> along;
    if (rowScale <= colScale) {
        resizeAlongDim(half, halfRows, halfCols, 2, 0, b_contributions(halfRows, rows, rowScale), rows, along);
        resizeAlongDim(along.data(), rows, halfCols, 2, 1, b_contributions(halfCols, cols, colScale), cols, map);
    } else {
        resizeAlongDim(half, halfRows, halfCols, 2, 1, b_contributions(halfCols, cols, colScale), cols, along);
        resizeAlongDim(along.data(), halfRows, cols, 2, 0, b_contributions(halfRows, rows, rowScale), rows, map);
    }
    // Displacements were measured in half-size pixels, so a shift of 1.5 there is 3 pixels at full
    // size.
    for (float& value : map) value *= 2.0f;
}

}  // namespace quarn::filterChain
