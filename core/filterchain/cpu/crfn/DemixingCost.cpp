#include "core/filterchain/cpu/crfn/DemixingCost.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"
#include "core/filterchain/cpu/crfn/detail/DemixBumps.h"

namespace uas_crfn {

namespace {

// The difference gradient of v(0), v(stride), … v((n − 1)·stride) at k: full central
// differences inside, doubled one-sided differences at both ends (n ≥ 2).
inline double demixDifference(float const* v, int n, int k, std::ptrdiff_t stride) {
    // Doubling matches the two-sample span of the central difference: for 0, 1, 2 all three
    // positions give 2. The arithmetic is single precision and only the result is widened.
    if (k == 0) {
        float const d = v[stride] - v[0];
        return static_cast<double>(d + d);
    }
    if (k == n - 1) {
        float const d = v[k * stride] - v[(k - 1) * stride];
        return static_cast<double>(d + d);
    }
    return static_cast<double>(v[(k + 1) * stride] - v[(k - 1) * stride]);
}

// The gradient of a rows × cols array at (r, c): along the rows, then along the columns.
struct DemixGradient {
    double alongRows;
    double alongCols;
};

inline DemixGradient demixGradientAt(float const* d, int rows, int cols, int r, int c) {
    return {demixDifference(d + static_cast<std::ptrdiff_t>(c) * rows, rows, r, 1),
            demixDifference(d + r, cols, c, rows)};
}

// For B only the element count is compared, yet B is later indexed with A's row count, so the
// caller must supply the same shape.
void demixRequireShape(emxArray_real32_T const* A, emxArray_real32_T const* B) {
    int const rows = detail::extent(A, 0);
    int const cols = detail::extent(A, 1);
    if (rows < 2 || cols < 2) throw std::invalid_argument("demixing cost: the image needs at least 2 x 2 samples");
    if (detail::numel(B) < rows * cols)
        throw std::invalid_argument("demixing cost: the pattern is smaller than the image");
}

// x = Qᵀ·y for n = 2 or 3 parameters, each sum from +0 in the order of y.
template <int n>
void demixCandidateParameters(double const* y, double const* Q, double* x) {
    for (int k = 0; k < n; ++k) {
        // Element k is the dot product of y with column k of Q; adding 0.0 turns a product of −0
        // into +0.
        double sum = y[0] * Q[n * k] + 0.0;
        for (int i = 1; i < n; ++i) sum += y[i] * Q[i + n * k];
        x[k] = sum;
    }
}

// The single-precision wrap of v into [0, 2) rounded to the spacing between 1 and 3.
inline float demixWrapped(float v) { return std::fabs((mod2(v) + 1.0f) - 1.0f); }

// A pattern-sized scratch candidate, scored against I.
class DemixCandidate {
public:
    explicit DemixCandidate(emxArray_real32_T const* P)
        : rows_(detail::extent(P, 0)), cols_(detail::extent(P, 1)),
          values_(static_cast<std::size_t>(rows_) * static_cast<std::size_t>(cols_)) {}

    int rows() const { return rows_; }
    int cols() const { return cols_; }
    float& at(int r, int c) { return values_[static_cast<std::size_t>(c) * rows_ + r]; }
    float* data() { return values_.data(); }

    float cost(emxArray_real32_T const* I) {
        int sizes[2] = {rows_, cols_};
        emxArray_real32_T* view = emxCreateWrapperND_real32_T(values_.data(), 2, sizes);
        float const result = DemixingCostFunctional(I, view);
        emxDestroyArray_real32_T(view);
        return result;
    }

private:
    int rows_;
    int cols_;
    std::vector<float> values_;
};

inline float demixElement(emxArray_real32_T const* P, int rows, int r, int c) {
    return P->elements[static_cast<std::ptrdiff_t>(c) * rows + r];
}

// The parameters of a bump candidate: x = Qᵀ·y, the amplitude x(1), the image's extents and
// aspect L, and the wrapped positions of x(2) across and x(3) down.
struct DemixBumpPlacement {
    DemixBumpPlacement(double const y[3], double const Q[9], emxArray_real32_T const* P, emxArray_real32_T const* I)
        : rows(detail::extent(P, 0)), cols(detail::extent(P, 1)) {
        demixRequireShape(P, I);
        demixCandidateParameters<3>(y, Q, x);
        amplitude = static_cast<float>(x[0]);
        L = static_cast<float>(cols) / static_cast<float>(rows);
    }

    // Dividing x(2) by L before the wrap at 2 gives it a period of 2L. For 100 × 200, L = 2 and
    // x(2) = 5 give 2.5, wrapped to 0.5; the caller's factor L makes that 1.
    float wrappedAcross() const {
        return demixWrapped((static_cast<float>(rows) / static_cast<float>(cols)) * static_cast<float>(x[1]));
    }
    // demixWrapped adds and then subtracts 1 to drop the finest bits, so those sums must not be
    // reassociated. Negative values wrap upward: −0.5 becomes 1.5.
    float wrappedDown() const { return demixWrapped(static_cast<float>(x[2])); }

    int rows;
    int cols;
    double x[3] = {};
    float amplitude = 0.0f;
    float L = 0.0f;
};

}  // namespace

// Only differences enter, so a constant added to B changes nothing but rounding. For a 2 × 2 image
// A with rows 0 and 1, B = 0 costs 5·2² = 20, while B = A costs 2² = 4.
float DemixingCostFunctional(emxArray_real32_T const* A, emxArray_real32_T const* B) {
    demixRequireShape(A, B);
    int const rows = A->sizes[0];
    int const cols = A->sizes[1];
    std::size_t const count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    std::vector<float> difference(count);
    for (std::size_t k = 0; k < count; ++k) difference[k] = A->elements[k] - B->elements[k];

    double corrected = 0.0;
    double pattern = 0.0;
    for (int c = 0; c < cols; ++c) {
        double correctedColumn = 0.0;
        double patternColumn = 0.0;
        for (int r = 0; r < rows; ++r) {
            DemixGradient const g1 = demixGradientAt(difference.data(), rows, cols, r, c);
            // The remainder adds plain magnitudes, squared only after averaging, while the pattern
            // adds squares at once. Averaging by column first fixes the rounding order.
            correctedColumn += std::sqrt(g1.alongCols * g1.alongCols + g1.alongRows * g1.alongRows);
            DemixGradient const g2 = demixGradientAt(B->elements, rows, cols, r, c);
            patternColumn += g2.alongRows * g2.alongRows + g2.alongCols * g2.alongCols;
        }
        corrected += correctedColumn / rows;
        pattern += patternColumn / rows;
    }
    double const m1 = corrected / cols;
    double const m2 = pattern / cols;
    return static_cast<float>(m1 * m1) * 5.0f + static_cast<float>(m2);
}

float mod2(float v) {
    if (std::isnan(v) || std::isinf(v)) return std::nanf("");
    if (v == 0.0f) return 0.0f;
    float const r = std::fmod(v, 2.0f);
    // fmod keeps the sign of v, so −4 gives −0; returning here yields +0 and keeps the last line
    // from making it 2.
    if (r == 0.0f) return 0.0f;
    return v < 0.0f ? r + 2.0f : r;
}

void demixingGridRows(int rows, int cols, float L, float* ys, float* xs) {
    // A single sample takes the upper end, not 0. Five rows give 0, 0.25, 0.5, 0.75, 1; the last
    // is stored directly because step times index may round away from it.
    if (rows == 1) {
        ys[0] = 1.0f;
    } else if (rows > 1) {
        float const e = 1.0f / static_cast<float>(static_cast<double>(rows) - 1.0);
        ys[0] = 0.0f;
        for (int k = 1; k < rows - 1; ++k) ys[k] = e * static_cast<float>(k);
        ys[rows - 1] = 1.0f;
    }
    if (cols == 1) {
        xs[0] = L;
    } else if (cols > 1) {
        float const e = L / static_cast<float>(static_cast<double>(cols) - 1.0);
        xs[0] = 0.0f;
        for (int k = 1; k < cols - 1; ++k) xs[k] = e * static_cast<float>(k);
        xs[cols - 1] = L;
    }
}

float PerturbationLocalBump(double const y[3], double const Q[9], emxArray_real32_T const* P,
                            emxArray_real32_T const* I, float sigma, float range) {
    DemixBumpPlacement const bump(y, Q, P, I);
    int const rows = bump.rows;
    int const cols = bump.cols;
    // The grid spans 0 to L and 0 to 1, but the centre ranges twice as far, so it can lie outside
    // the image.
    float const cx = bump.L * bump.wrappedAcross();
    float const cy = bump.wrappedDown();
    std::vector<float> ys(static_cast<std::size_t>(rows));
    std::vector<float> xs(static_cast<std::size_t>(cols));
    demixingGridRows(rows, cols, bump.L, ys.data(), xs.data());
    DemixCandidate candidate(P);
    detail::addLocalBump(P->elements, rows, cols, xs.data(), ys.data(), cx, cy, sigma, bump.amplitude, range,
                         candidate.data());
    return candidate.cost(I);
}

float PerturbationCornerBump(double const y[3], double const Q[9], emxArray_real32_T const* P,
                             emxArray_real32_T const* I, float sigma, float corner, float range) {
    DemixBumpPlacement const bump(y, Q, P, I);
    int const rows = bump.rows;
    int const cols = bump.cols;
    float const L = bump.L;
    float const x1 = bump.amplitude;
    float const ox = (bump.wrappedAcross() * L) / 3.0f;
    float const oy = bump.wrappedDown() / 3.0f;
    DemixCandidate candidate(P);
    // Splits the corner number into two flags: sx is 1 for corners 2 and 3 (last column), sy is 1
    // for 1 and 3 (last row).
    float const sx = corner > 1.0f ? 1.0f : 0.0f;
    float const sy = mod2(corner);
    // Moves the centre from −ox to L + ox when sx is 1: with L = 2 and ox = 0.3, kx is 2.6 and dx
    // runs from −2.3 to −0.3. ky does the same over a height of 1.
    float const kx = (L + (ox + ox)) * sx;
    float const ky = ((oy + oy) + 1.0f) * sy;
    std::vector<float> ys(static_cast<std::size_t>(rows));
    std::vector<float> dx(static_cast<std::size_t>(cols));
    demixingGridRows(rows, cols, L, ys.data(), dx.data());
    for (float& v : dx) v = (ox + v) - kx;
    double const rowStep = 1.0 / (static_cast<double>(rows) - 1.0);
    std::vector<float> dy(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        // The row step stays in double here; demixingGridRows rounds its step to single first, so
        // its values can differ in the last bit.
        double const ysd = r == 0 ? 0.0 : (r == rows - 1 ? 1.0 : static_cast<double>(r) * rowStep);
        dy[r] = (oy + static_cast<float>(ysd)) - ky;
    }
    detail::addRadialBump(P->elements, rows, cols, dx.data(), dy.data(), sigma, sigma * detail::demixSqrtTwoPi,
                          x1 * range, candidate.data());
    return candidate.cost(I);
}

float PerturbationGlobalDiffusion(double t, emxArray_real32_T const* P, emxArray_real32_T const* I,
                                  emxArray_real32_T const* S) {
    demixRequireShape(P, I);
    demixRequireShape(P, S);
    // Maps an unbounded t to a weight between 0 and 1: t = 0 blends evenly, t = 1 gives 0.75, and
    // large positive values approach P alone.
    float const w = std::atan(static_cast<float>(t)) / 3.1415927f + 0.5f;
    DemixCandidate candidate(P);
    int const rows = candidate.rows();
    for (int c = 0; c < candidate.cols(); ++c)
        for (int r = 0; r < rows; ++r)
            candidate.at(r, c) = w * demixElement(P, rows, r, c) + (1.0f - w) * demixElement(S, rows, r, c);
    return candidate.cost(I);
}

float PerturbationGlobalResponse(double const y[2], double const M[4], emxArray_real32_T const* P, double coef[3],
                                 emxArray_real32_T const* I) {
    demixRequireShape(P, I);
    // Overwrites coef[0] and coef[1] only; coef[2] must already hold the caller's constant term.
    demixCandidateParameters<2>(y, M, coef);
    float const a = static_cast<float>(coef[0]);
    float const b = static_cast<float>(coef[1]);
    float const c0 = static_cast<float>(coef[2]);
    DemixCandidate candidate(P);
    int const rows = candidate.rows();
    for (int c = 0; c < candidate.cols(); ++c)
        for (int r = 0; r < rows; ++r) {
            float const p = demixElement(P, rows, r, c);
            // Horner's form of the quadratic: a = 2, b = 3, c0 = 1 and p = 2 give 7, then 15.
            // Expanding it would change the rounding.
            float t = a;
            t = p * t + b;
            t = p * t + c0;
            candidate.at(r, c) = t;
        }
    return candidate.cost(I);
}

}  // namespace uas_crfn
