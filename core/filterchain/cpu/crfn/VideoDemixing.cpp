/*
 * Estimates an additive pattern in a frame and subtracts it. Demix shrinks the frame to a 60 × 80
 * thumbnail, runs 200 cycles of VideoDemixing_eml on a pattern that starts at zero, then enlarges
 * the pattern and takes it off the full-size frame. A cycle picks one of four kinds of change at
 * random, tunes its parameters with DemixSimplex, and keeps the change only when the cost falls
 * strictly below that of the present pattern. The pattern and the random generator carry over from
 * cycle to cycle, so the result depends on the exact order and number of draws.
 */
#include "core/filterchain/cpu/crfn/VideoDemixing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "core/filterchain/cpu/crfn/DemixingCost.h"
#include "core/filterchain/cpu/crfn/ImageResize.h"
#include "core/filterchain/cpu/crfn/QrFactorisation.h"
#include "core/filterchain/cpu/crfn/RandomGenerator.h"
#include "core/filterchain/cpu/crfn/SelectionKernels.h"
#include "core/filterchain/cpu/crfn/detail/BlockedSum.h"
#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"
#include "core/filterchain/cpu/crfn/detail/DemixBumps.h"
#include "core/filterchain/cpu/crfn/detail/DemixingSteps.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"

namespace uas_crfn {

namespace {

constexpr int demixThumbRows = 60;
constexpr int demixThumbCols = 80;
constexpr int demixCycles = 200;

// The distance from |v| to the next larger single (the smallest subnormal near 0), NaN for NaN
// or an infinity.
float demixSingleSpacing(float v) {
    // Callers test for this NaN and fall back to their fixed tolerance.
    if (!std::isfinite(v)) return std::nanf("");
    float const a = std::fabs(v);
    // At and below the smallest normal single the spacing no longer shrinks with the value, so the
    // exponent formula below would give too small a result.
    if (a <= 1.17549435e-38f) return 1.40129846e-45f;
    int e = 0;
    std::frexp(a, &e);
    // frexp writes a as m · 2^e with m in [0.5, 1), and a single has 24 significant bits. For a =
    // 1, e is 1 and the spacing is 2^-23.
    return std::ldexp(1.0f, e - 24);
}

// The double-precision counterpart, with 53 significant bits: for v = 1, e is 1 and the spacing is
// 2^-52.
double demixDoubleSpacing(double v) {
    if (!std::isfinite(v)) return std::nan("");
    double const a = std::fabs(v);
    if (a <= 2.2250738585072014e-308) return 4.9406564584124654e-324;
    int e = 0;
    std::frexp(a, &e);
    return std::ldexp(1.0, e - 53);
}

// The downhill simplex of one demixing search in n = 1, 2 or 3 dimensions: the vertices stay in
// place, a rank order lists them from the lowest cost (stable, NaN last).
template <int n>
class DemixSimplex {
public:
    struct Result {
        double point[n];
        float cost;
    };

    // Minimises cost from start. Both limits are tested only after a whole iteration: one
    // iteration runs even when the first n + 1 evaluations already reach the limit, and a shrink
    // can overshoot it. As iterations counts from 1, at most maxIterations − 1 iterations run.
    template <typename Cost>
    static Result search(double const start[n], Cost&& cost, int maxEvaluations, int maxIterations) {
        DemixSimplex simplex;
        for (int i = 0; i < n; ++i) simplex.v_[0][i] = start[i];
        for (int j = 1; j <= n; ++j) {
            for (int i = 0; i < n; ++i) simplex.v_[j][i] = start[i];
            // Vertex j differs from the start in coordinate j − 1 alone, by 5 %, or by a fixed
            // step where 5 % of zero would flatten the simplex. A start of (0, 0.4, 0.2) gives
            // (0.00025, 0.4, 0.2), (0, 0.42, 0.2) and (0, 0.4, 0.21).
            simplex.v_[j][j - 1] = start[j - 1] == 0.0 ? 0.00025 : 1.05 * start[j - 1];
        }
        for (int j = 0; j <= n; ++j) simplex.f_[j] = cost(simplex.v_[j]);
        for (int j = 0; j <= n; ++j) simplex.order_[j] = j;
        simplex.rank();
        int evaluations = n + 1;
        int iterations = 1;
        do {
            if (simplex.converged()) break;
            evaluations += simplex.iterate(cost);
            ++iterations;
        } while (evaluations < maxEvaluations && iterations < maxIterations);
        Result result{};
        int const b = simplex.order_[0];
        for (int i = 0; i < n; ++i) result.point[i] = simplex.v_[b][i];
        result.cost = simplex.f_[b];
        return result;
    }

private:
    // Strict, so equal costs never trade places; a NaN cost ranks after any number.
    static bool before(float a, float b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

    // Stable ranking of the costs in the current rank order.
    void rank() {
        if constexpr (n == 3) {
            float costs[4];
            int previous[4];
            for (int j = 0; j < 4; ++j) {
                previous[j] = order_[j];
                costs[j] = f_[order_[j]];
            }
            int idx[4];
            sortIdx(costs, idx);
            // sortIdx answers with 1-based positions in the costs it was given, which were listed
            // in the old rank order, so they are mapped back through previous to vertex numbers.
            for (int j = 0; j < 4; ++j) order_[j] = previous[idx[j] - 1];
        } else {
            for (int j = 1; j <= n; ++j)
                for (int m = j; m > 0 && before(f_[order_[m]], f_[order_[m - 1]]); --m)
                    std::swap(order_[m], order_[m - 1]);
        }
    }

    // Stops the search only when both the costs and the vertices have drawn together around the
    // best vertex. Every comparison is with order_[0], so the ranking must be current.
    bool converged() const {
        int const b = order_[0];
        float const spacing = demixSingleSpacing(10.0f * demixSingleSpacing(f_[b]));
        float const tolf = std::isnan(spacing) ? 1e-5f : std::max(1e-5f, 10.0f * spacing);
        float df = 0.0f;
        for (int j = 1; j <= n; ++j) {
            float const d = std::fabs(f_[b] - f_[order_[j]]);
            if (d > df) df = d;
        }
        if (!(df <= tolf)) return false;
        double largest = v_[b][0];
        for (int i = 1; i < n; ++i)
            if (v_[b][i] > largest) largest = v_[b][i];
        double const xSpacing = 10.0 * demixDoubleSpacing(largest);
        // The spacing term matters only for huge coordinates: it first exceeds 1e-7 at 2^26, where
        // neighbouring doubles lie about 1.5e-8 apart. Without it, a tolerance finer than the
        // number grid might never be met.
        double const tolx = std::isnan(xSpacing) ? 1e-7 : std::max(1e-7, xSpacing);
        double dx = 0.0;
        for (int j = 1; j <= n; ++j)
            for (int i = 0; i < n; ++i) {
                double const d = std::fabs(v_[order_[j]][i] - v_[b][i]);
                if (d > dx) dx = d;
            }
        return dx <= tolx;
    }

    // One pass of reflection, expansion, contraction or shrink; returns the evaluations made.
    template <typename Cost>
    int iterate(Cost& cost) {
        int const b = order_[0];
        int const w = order_[n];
        // In one dimension the second worst is the best vertex itself, so the single-evaluation
        // return below cannot happen there.
        int const s = order_[n - 1];
        double xbar[n];
        for (int i = 0; i < n; ++i) {
            // The centroid leaves out the worst vertex, the one that is to be moved.
            double sum = v_[order_[0]][i];
            for (int j = 1; j < n; ++j) sum += v_[order_[j]][i];
            xbar[i] = sum / n;
        }
        // The two factors add up to 1 in each use, so the point lies on the line through the worst
        // vertex and the centroid. With the worst at 0 and the centroid at 1, reflection gives 2,
        // expansion 3, outside contraction 1.5 and inside contraction 0.5.
        auto along = [&](double a, double c, double* point) {
            for (int i = 0; i < n; ++i) point[i] = a * xbar[i] + c * v_[w][i];
        };
        double xr[n];
        along(2.0, -1.0, xr);
        float const fr = cost(xr);
        if (fr < f_[b]) {
            double xe[n];
            along(3.0, -2.0, xe);
            float const fe = cost(xe);
            // The expanded point has to beat the reflected one, not merely the old best; otherwise
            // the reflection, already a new best, is taken.
            if (fe < fr)
                replaceWorst(xe, fe);
            else
                replaceWorst(xr, fr);
            return 2;
        }
        if (fr < f_[s]) {
            replaceWorst(xr, fr);
            return 1;
        }
        double xc[n];
        bool shrinking = false;
        if (fr < f_[w]) {
            along(1.5, -0.5, xc);
            float const fc = cost(xc);
            // The two forms differ only for a NaN fc: one dimension then shrinks, while two and
            // three dimensions take the point.
            shrinking = n == 1 ? !(fc <= fr) : fc > fr;
            if (!shrinking) replaceWorst(xc, fc);
        } else {
            along(0.5, 0.5, xc);
            float const fcc = cost(xc);
            // Written as a negation so that a NaN cost also leads to a shrink.
            shrinking = !(fcc < f_[w]);
            if (!shrinking) replaceWorst(xc, fcc);
        }
        if (!shrinking) return 2;
        // Starts at rank 1, so the best vertex stays and the others move halfway towards it.
        // order_ must not change inside the loop; the new costs are ranked afterwards.
        for (int j = 1; j <= n; ++j) {
            int const k = order_[j];
            for (int i = 0; i < n; ++i) v_[k][i] = v_[b][i] + 0.5 * (v_[k][i] - v_[b][i]);
            f_[k] = cost(v_[k]);
        }
        rank();
        // One reflection, one contraction and n moved vertices.
        return 2 + n;
    }

    // The worst vertex takes the new point and moves down past every strictly greater cost.
    void replaceWorst(double const* point, float value) {
        // The point reuses the worst vertex's slot and only order_ shifts. With ranked costs 1, 2,
        // 5, 9 and a new value 3, the 9 is dropped and the order becomes 1, 2, 3, 5; on a tie the
        // newcomer ranks after the older vertex.
        int const w = order_[n];
        for (int i = 0; i < n; ++i) v_[w][i] = point[i];
        f_[w] = value;
        for (int m = n; m > 0 && f_[order_[m - 1]] > value; --m) std::swap(order_[m], order_[m - 1]);
    }

    // v_[j] and f_[j] are the coordinates and cost of vertex j and must change together; order_[0]
    // is the number of the best vertex and order_[n] that of the worst.
    double v_[n + 1][n] = {};
    float f_[n + 1] = {};
    int order_[n + 1] = {};
};

// Removes the mean of the pattern (a blocked single-precision sum over all elements).
void demixRecentre(emxArray_real32_T* P) {
    int const count = detail::numel(P);
    // An empty pattern would divide zero by zero.
    if (count == 0) return;
    float const mean = detail::blockedSum(count, [P](int k) { return P->elements[k]; }) / static_cast<float>(count);
    for (int k = 0; k < count; ++k) P->elements[k] = P->elements[k] - mean;
}

// a modulo 2 in double: a − 2·floor(a / 2) in [0, 2), 0 for 0, NaN for NaN or an infinity.
double demixMod2(double a) {
    if (!std::isfinite(a)) return std::nan("");
    if (a == 0.0) return 0.0;
    double const r = std::fmod(a, 2.0);
    // fmod gives −0 for an argument such as −4; this turns it into +0.
    if (r == 0.0) return 0.0;
    // fmod keeps the sign of its argument, so −0.5 yields −0.5 and is lifted to 1.5.
    return a < 0.0 ? r + 2.0 : r;
}

// A random 3 × 3 rotation: the orthogonal factor of I + 0.3·N, N nine normal draws.
void demixRandomRotation(RandomGenerator& generator, double Q[9]) {
    double A[9];
    randn(generator, A);
    // Indices 0, 4 and 8 are the diagonal. Keeping the matrix near the identity before factorising
    // ties the random axes loosely to the parameter axes.
    for (int k = 0; k < 9; ++k) A[k] = (k % 4 == 0 ? 1.0 : 0.0) + 0.3 * A[k];
    double R[9];
    qr(A, Q, R);
}

// The parameters x = Qᵀ·y of a rotated search point.
template <int n>
void demixSearchUnrotate(double const Q[n * n], double const y[n], double x[n]) {
    // Q is stored by columns, so Q[j + n·i] walks down column i, which applies the transpose. As Q
    // is orthogonal, this undoes demixSearchRotate up to rounding.
    for (int i = 0; i < n; ++i) {
        double sum = Q[n * i] * y[0];
        for (int j = 1; j < n; ++j) sum += Q[j + n * i] * y[j];
        x[i] = sum;
    }
}

// y = Q·x.
template <int n>
void demixSearchRotate(double const Q[n * n], double const x[n], double y[n]) {
    for (int i = 0; i < n; ++i) {
        double sum = Q[i] * x[0];
        for (int j = 1; j < n; ++j) sum += Q[i + n * j] * x[j];
        y[i] = sum;
    }
}

// The state one cycle works on.
struct DemixCycle {
    RandomGenerator& generator;
    emxArray_real32_T const* I;
    emxArray_real32_T* P;
    double k;
    float r;
    int rows;
    int cols;

    // Yields both coordinate vectors: the row coordinates are returned and the column coordinates
    // replace whatever xs held.
    std::vector<float> gridRows(float L, std::vector<float>& xs) const {
        std::vector<float> ys(static_cast<std::size_t>(rows));
        xs.resize(static_cast<std::size_t>(cols));
        demixingGridRows(rows, cols, L, ys.data(), xs.data());
        return ys;
    }
};

// Tries one bump at a random place. The simplex works in randomly rotated coordinates, so its
// first steps mix the three parameters instead of changing them one at a time. The draws are used
// up even when the bump is refused.
void demixLocalBumpStep(DemixCycle& cycle) {
    float const cost0 = DemixingCostFunctional(cycle.I, cycle.P);
    double const u1 = cycle.generator.randUniform();
    double const p = u1 * cycle.generator.randUniform();
    double const root = std::sqrt(cycle.k);
    // p is a product of two uniform draws, so small values are favoured and sigma leans to its
    // second bound. The bounds are 35 and 34 at k = 1, but about 25.7 and 10.4 at k = 200: late
    // cycles can place much narrower bumps.
    float const sigma =
        static_cast<float>((p * (1.0 / root + 2.5) + (1.0 - p) * (2.0 / cycle.k + 0.4 / root + 1.0)) * 10.0);
    double const aspect = static_cast<double>(cycle.cols) / cycle.rows;
    double const u3 = cycle.generator.randUniform();
    double const u4 = cycle.generator.randUniform();
    double const x0[3] = {0.0, u3, u4 * aspect};
    double Q[9];
    demixRandomRotation(cycle.generator, Q);
    double y0[3];
    demixSearchRotate<3>(Q, x0, y0);
    // The limit of 32 evaluations decides here: four go into the first simplex and an iteration
    // costs at least one, so 80 iterations are never reached.
    auto const best = DemixSimplex<3>::search(
        y0, [&](double const* y) { return PerturbationLocalBump(y, Q, cycle.P, cycle.I, sigma, cycle.r); }, 32, 80);
    // The negated test also refuses a NaN cost, leaving the pattern untouched.
    if (!(best.cost < cost0)) return;
    double x[3];
    demixSearchUnrotate<3>(Q, best.point, x);
    float const Ls = static_cast<float>(aspect);
    std::vector<float> xs;
    std::vector<float> const ys = cycle.gridRows(Ls, xs);
    float const cx =
        Ls * std::fabs(static_cast<float>((demixMod2(x[1] * (static_cast<double>(cycle.rows) / cycle.cols)) + 1.0) - 1.0));
    float const cy = std::fabs(static_cast<float>((demixMod2(x[2]) + 1.0) - 1.0));
    // The pattern is both input and output, so the bump is added in place.
    detail::addLocalBump(cycle.P->elements, cycle.rows, cycle.cols, xs.data(), ys.data(), cx, cy, sigma,
                         static_cast<float>(x[0]), cycle.r, cycle.P->elements);
    demixRecentre(cycle.P);
}

// Tries a bump centred beyond one of the four corners, with the same rotated search and acceptance
// rule as the local bump.
void demixCornerBumpStep(DemixCycle& cycle) {
    float const cost0 = DemixingCostFunctional(cycle.I, cycle.P);
    float const corner = static_cast<float>(std::floor(4.0 * cycle.generator.randUniform()));
    double const u2 = cycle.generator.randUniform();
    double const p = u2 * cycle.generator.randUniform();
    double const root = std::sqrt(cycle.k);
    // The bounds at p = 1 and p = 0 are 30 and 17 for k = 1, and about 25.4 and 5.2 for k = 200.
    double const sigma = (p * (0.5 / root + 2.5) + (1.0 - p) * ((2.0 / cycle.k + 0.4 / root + 1.0) * 0.5)) * 10.0;
    double const g1 = cycle.generator.randNormal();
    double const g2 = cycle.generator.randNormal();
    double const x0[3] = {0.0, sigma * std::fabs(g1) / 10.0, sigma * std::fabs(g2) / 10.0};
    double Q[9];
    demixRandomRotation(cycle.generator, Q);
    double y0[3];
    demixSearchRotate<3>(Q, x0, y0);
    float const sigmaF = static_cast<float>(sigma);
    auto const best = DemixSimplex<3>::search(
        y0,
        [&](double const* y) { return PerturbationCornerBump(y, Q, cycle.P, cycle.I, sigmaF, corner, cycle.r); }, 160,
        80);
    if (!(best.cost < cost0)) return;
    double x[3];
    demixSearchUnrotate<3>(Q, best.point, x);
    float const Lc = static_cast<float>(cycle.cols) / static_cast<float>(cycle.rows);
    std::vector<float> dx;
    // Only the column coordinates are wanted; the row distances are built below in double
    // precision.
    cycle.gridRows(Lc, dx);
    float const ratio = static_cast<float>(cycle.rows) / static_cast<float>(cycle.cols);
    float const cx = std::fabs((mod2(ratio * static_cast<float>(x[1])) + 1.0f) - 1.0f) * Lc / 3.0f;
    float const cy = std::fabs((mod2(static_cast<float>(x[2])) + 1.0f) - 1.0f) / 3.0f;
    float const sx = corner > 1.0f ? 1.0f : 0.0f;
    float const sy = mod2(corner);
    // Turns coordinates into distances from the bump's centre: v + cx puts the centre at −cx,
    // while sx = 1 gives v − Lc − cx and puts it at Lc + cx.
    for (float& v : dx) v = (v + cx) - sx * (Lc + 2.0f * cx);
    double const rowStep = 1.0 / (static_cast<double>(cycle.rows) - 1.0);
    float const farRow = static_cast<float>(2.0 * static_cast<double>(cy) + 1.0);
    std::vector<float> dy(static_cast<std::size_t>(cycle.rows));
    for (int i = 0; i < cycle.rows; ++i) {
        // The last row is set to exactly 1, which the rounded product need not reach. With a
        // single row, rowStep is infinite, but row 0 takes the first branch and never uses it.
        double const y = i == 0 ? 0.0 : (i == cycle.rows - 1 ? 1.0 : static_cast<double>(i) * rowStep);
        // With cy = 0.2 the distances run from 0.2 to 1.2 for sy = 0, and from −1.2 to −0.2 for sy
        // = 1.
        dy[i] = static_cast<float>(y + static_cast<double>(cy)) - sy * farRow;
    }
    detail::addRadialBump(cycle.P->elements, cycle.rows, cycle.cols, dx.data(), dy.data(), sigmaF,
                          static_cast<float>(sigma * 2.5066282746310002), static_cast<float>(x[0]) * cycle.r,
                          cycle.P->elements);
    demixRecentre(cycle.P);
}

// The pattern smoothed by a separable 3-tap box with replicated borders.
std::vector<float> demixSmoothed(emxArray_real32_T const* P, int rows, int cols) {
    constexpr float w = 0.33333334f;
    auto at = [rows](std::vector<float> const& a, int i, int j) { return a[static_cast<std::size_t>(j) * rows + i]; };
    std::vector<float> const source(P->elements, P->elements + static_cast<std::ptrdiff_t>(rows) * cols);
    std::vector<float> vertical(source.size());
    // Clamping the index counts the border value twice: a column 3, 0, 0 gives 2 in its first row.
    // Each pass writes to its own array, so no sum reads an already smoothed neighbour.
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i)
            vertical[static_cast<std::size_t>(j) * rows + i] =
                (w * at(source, std::min(i + 1, rows - 1), j) + w * at(source, i, j)) +
                w * at(source, std::max(i - 1, 0), j);
    std::vector<float> smoothed(source.size());
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i)
            smoothed[static_cast<std::size_t>(j) * rows + i] =
                (w * at(vertical, i, std::min(j + 1, cols - 1)) + w * at(vertical, i, j)) +
                w * at(vertical, i, std::max(j - 1, 0));
    return smoothed;
}

// Tries to blend the pattern with its smoothed copy, in a proportion found by a one-dimensional
// search.
void demixGlobalDiffusionStep(DemixCycle& cycle) {
    float const cost0 = DemixingCostFunctional(cycle.I, cycle.P);
    std::vector<float> S = demixSmoothed(cycle.P, cycle.rows, cycle.cols);
    int sizes[2] = {cycle.rows, cycle.cols};
    // The wrapper points into S instead of copying it, so S must outlive it and must not be
    // resized meanwhile.
    quarn::filterChain::detail::EmxReal32 const smoothed(emxCreateWrapperND_real32_T(S.data(), 2, sizes));
    (void)cycle.generator.randNormal();  // drawn and discarded: it keeps the later draws in step
    double const x0[1] = {0.5};
    auto const best = DemixSimplex<1>::search(
        x0, [&](double const* t) { return PerturbationGlobalDiffusion(t[0], cycle.P, cycle.I, smoothed.get()); }, 40,
        20);
    if (!(best.cost < cost0)) return;
    // The arctangent maps any search value to a weight between 0 and 1, so the search needs no
    // bounds: 0 gives 0.5, 1 gives 0.75, and large values keep the pattern nearly as it is.
    double const omega = std::atan(best.point[0]) / 3.141592653589793 + 0.5;
    float const keep = static_cast<float>(omega);
    float const blend = static_cast<float>(1.0 - omega);
    for (std::size_t e = 0; e < S.size(); ++e) cycle.P->elements[e] = keep * cycle.P->elements[e] + blend * S[e];
    demixRecentre(cycle.P);
}

// Tries to remap the pattern's values p to a·p² + b·p. Five searches follow one another, each
// starting from the previous result along freshly drawn axes, and only the last cost is held
// against the present pattern's.
void demixGlobalResponseStep(DemixCycle& cycle) {
    float const cost0 = DemixingCostFunctional(cycle.I, cycle.P);
    // a = 0 and b = 1 leave the pattern as it is, so the search starts from no change.
    double ab[2] = {0.0, 1.0};
    float lastCost = 0.0f;
    for (int restart = 0; restart < 5; ++restart) {
        double A[4];
        for (double& g : A) g = 0.2 * cycle.generator.randNormal();
        A[0] += 1.0;
        A[3] += 1.0;
        double Q[4];
        double R[4];
        qr2x2(A, Q, R);
        double y0[2];
        demixSearchRotate<2>(Q, ab, y0);
        double const start[2] = {ab[0], ab[1]};
        auto const best = DemixSimplex<2>::search(
            y0,
            [&](double const* y) {
                // Built anew for each evaluation, so every trial gets the same starting
                // coefficients whatever the call does with the array.
                double coef[3] = {start[0], start[1], 0.0};
                return PerturbationGlobalResponse(y, Q, cycle.P, coef, cycle.I);
            },
            90, 45);
        demixSearchUnrotate<2>(Q, best.point, ab);
        lastCost = best.cost;
    }
    if (!(lastCost < cost0)) return;
    float const a = static_cast<float>(ab[0]);
    float const b = static_cast<float>(ab[1]);
    int const count = cycle.rows * cycle.cols;
    for (int e = 0; e < count; ++e) {
        float const p = cycle.P->elements[e];
        float t = a;
        t = p * t + b;
        // Evaluated by Horner's rule with a zero constant term: a = 0.1, b = 1 and p = 2 give t =
        // 1.2 and 2.4. Adding 0 turns a −0 into +0; the recentring below settles the offset.
        cycle.P->elements[e] = p * t + 0.0f;
    }
    demixRecentre(cycle.P);
}

// The largest and smallest element, NaN skipped (NaN when all are NaN).
float demixRange(emxArray_real32_T const* frame) {
    int const count = detail::numel(frame);
    // A lone element gives 0, or NaN if it is not finite. The frame must not be empty, which Demix
    // checks beforehand.
    if (count < 2) return frame->elements[0] - frame->elements[0];
    float const* v = frame->elements;
    int first = 0;
    while (first < count && std::isnan(v[first])) ++first;
    if (first == count) return std::nanf("");
    // The seed must be a number: later NaN values fail both comparisons and drop out, but a NaN
    // seed would make every comparison fail.
    float high = v[first];
    float low = v[first];
    for (int k = first + 1; k < count; ++k) {
        if (v[k] > high) high = v[k];
        if (v[k] < low) low = v[k];
    }
    return high - low;
}

}  // namespace

// For a uniform u the shares are 80, 10, 3 and 7 percent; a boundary value such as 0.8 belongs to
// the earlier step.
detail::DemixingStep detail::demixingStepFor(double u) {
    if (u <= 0.8) return DemixingStep::localBump;
    if (u <= 0.9) return DemixingStep::cornerBump;
    if (u <= 0.93) return DemixingStep::globalDiffusion;
    return DemixingStep::globalResponse;
}

void VideoDemixing_eml(RandomGenerator& generator, emxArray_real32_T const* I, emxArray_real32_T* P, double k,
                       float r) {
    int const rows = detail::extent(I, 0);
    int const cols = detail::extent(I, 1);
    if (detail::extent(P, 0) != rows || detail::extent(P, 1) != cols)
        throw std::invalid_argument("demixing: the pattern must have the size of the image");
    // Cycles 1 to 4 always take the local bump and draw nothing for the choice, so the first
    // selecting draw comes at k = 5.
    double const u = k < 5.0 ? 0.0 : generator.randUniform();
    DemixCycle cycle{generator, I, P, k, r, rows, cols};
    using detail::DemixingStep;
    switch (detail::demixingStepFor(u)) {
    case DemixingStep::localBump:
        demixLocalBumpStep(cycle);
        break;
    case DemixingStep::cornerBump:
        demixCornerBumpStep(cycle);
        break;
    case DemixingStep::globalDiffusion:
        demixGlobalDiffusionStep(cycle);
        break;
    case DemixingStep::globalResponse:
        demixGlobalResponseStep(cycle);
        break;
    }
}

void Demix(RandomGenerator& generator, emxArray_real32_T* in, emxArray_real32_T* out) {
    if (detail::numel(in) == 0) throw std::invalid_argument("demixing needs a frame with at least one element");
    // Refused: in ends as the 60 × 80 thumbnail and out as the demixed frame, so one array for
    // both would lose the frame, and the subtraction would run past a thumbnail smaller than it.
    if (in == out) throw std::invalid_argument("demixing needs an output apart from its scratch frame");
    // Must come before in is overwritten by the thumbnail, so that the range is that of the full
    // frame.
    float const range = demixRange(in);
    detail::copyArray(in, out);
    int const frameRows = detail::extent(out, 0);
    int const frameCols = detail::extent(out, 1);

    auto thumbnail = quarn::filterChain::detail::newEmxReal32();
    double const thumbSize[2] = {static_cast<double>(demixThumbRows), static_cast<double>(demixThumbCols)};
    imresize(out, thumbSize, thumbnail.get());
    // From here on in is the image the cycles fit; the frame survives only in out.
    detail::copyArray(thumbnail.get(), in);

    auto pattern = quarn::filterChain::detail::newEmxReal32();
    detail::setExtents(pattern.get(), {demixThumbRows, demixThumbCols});
    // The cycles refine what they find in the pattern, so it needs a defined start, and zero means
    // no correction.
    std::fill(pattern->elements, pattern->elements + demixThumbRows * demixThumbCols, 0.0f);
    for (int k = 1; k <= demixCycles; ++k) VideoDemixing_eml(generator, in, pattern.get(), k, range);

    auto enlarged = quarn::filterChain::detail::newEmxReal32();
    double const frameSize[2] = {static_cast<double>(frameRows), static_cast<double>(frameCols)};
    imresize(pattern.get(), frameSize, enlarged.get());
    int const count = frameRows * frameCols;
    // The pattern was fitted in the frame's own units, so it is subtracted without scaling.
    for (int e = 0; e < count; ++e) out->elements[e] = out->elements[e] - enlarged->elements[e];
}

}  // namespace uas_crfn
