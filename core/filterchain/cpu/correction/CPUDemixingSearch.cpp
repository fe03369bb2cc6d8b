// The demixing filter's random numbers (MT19937 with its uniform and ziggurat normal
// transforms) and its Nelder-Mead searches.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "core/filterchain/cpu/correction/CPUDemixingFilter.h"

namespace quarn::filterChain {

namespace {

// state_ holds this many words plus one more slot, state_[kMtSize], for the index of the next word
// to hand out.
constexpr int kMtSize = 624;
constexpr int kMtShift = 397;

// A value rounded to 15 significant digits, as the ziggurat tables hold them.
double demixingRound15(long double value) {
    // One digit before the point and 14 after it make the 15 significant digits; strtod then
    // returns the double for that text.
    char text[64];
    std::snprintf(text, sizeof text, "%.14Le", value);
    return std::strtod(text, nullptr);
}

// x holds the layer edges in rising order from 0, and f the unnormalised density exp(−x²/2) at
// each edge. normalDraw relies on both arrays sharing one index.
struct DemixingZiggurat {
    double x[CPUDemixingFilter::zigguratLayers + 1];
    double f[CPUDemixingFilter::zigguratLayers + 1];

    // The recurrence runs in long double from the tail area given by erfc: in double, the
    // rounding errors grow over its 254 steps and X[1] drifts in its 14th digit, so the tables
    // would not hold the rule's values to 15 digits.
    DemixingZiggurat() {
        // r is where the tail begins, tail is the area under exp(−x²/2) beyond it, and v is the
        // area that the layers share: the rectangle up to r plus that tail.
        long double const r = 3.65415288536101L;
        long double const tail = std::sqrt(std::acos(-1.0L) / 2.0L) * std::erfc(r / std::sqrt(2.0L));
        long double const v = r * std::exp(-r * r / 2.0L) + tail;
        long double xs[CPUDemixingFilter::zigguratLayers + 1];
        xs[0] = 0.0L;
        xs[255] = r;
        // The base layer includes the tail and is no rectangle. This edge is the width a rectangle
        // of height f(r) would need for area v, so the part beyond r stands for the tail.
        xs[256] = v / std::exp(-r * r / 2.0L);
        for (int i = 255; i >= 2; --i) {
            // Solves f(x[i−1]) = f(x[i]) + v / x[i], which gives the next layer inward the same
            // area. The loop must run downwards because each edge follows from the one outside it.
            xs[i - 1] = std::sqrt(-2.0L * std::log(v / xs[i] + std::exp(-xs[i] * xs[i] / 2.0L)));
        }
        for (int i = 0; i <= CPUDemixingFilter::zigguratLayers; ++i) {
            x[i] = demixingRound15(xs[i]);
            f[i] = demixingRound15(std::exp(-xs[i] * xs[i] / 2.0L));
        }
    }
};

// The tables are built on the first call and are constant afterwards, so the pointers from
// zigguratX and zigguratF stay valid.
DemixingZiggurat const& demixingZiggurat() {
    static DemixingZiggurat const tables;
    return tables;
}

// The simplex vertices with their costs, kept sorted by cost.
struct DemixingVertex {
    float x[3];
    float f;
};

// Sorts a copy of the costs and then moves whole vertices by the resulting order, where order[i]
// is the old position of the vertex now at i. Costs 3, 1, 2, 1 give the order 1, 3, 2, 0, and the
// tie keeps its sequence.
void demixingStableSort(DemixingVertex (&v)[4]) {
    float costs[4] = {v[0].f, v[1].f, v[2].f, v[3].f};
    int order[4];
    CPUDemixingFilter::sort(costs, order);
    DemixingVertex const unsorted[4] = {v[0], v[1], v[2], v[3]};
    for (int i = 0; i < 4; ++i) v[i] = unsorted[order[i]];
}

// A stable insertion sort of n values carrying their positions along: a value smaller than the
// first goes to the front, any other moves back past the values it is smaller than.
template <int n>
void demixingInsertionSort(float* values, int* order) {
    for (int i = 0; i < n; ++i) order[i] = i;
    for (int i = 1; i < n; ++i) {
        float const value = values[i];
        int const position = order[i];
        int j = i;
        if (value < values[0]) {
            j = 0;
            for (int k = i; k > 0; --k) {
                values[k] = values[k - 1];
                order[k] = order[k - 1];
            }
        } else {
            // Needs no bounds check: this branch runs only if value is not smaller than values[0],
            // so the loop stops at j = 1 at the latest. The strict comparison keeps equal values
            // in their order.
            while (value < values[j - 1]) {
                values[j] = values[j - 1];
                order[j] = order[j - 1];
                --j;
            }
        }
        values[j] = value;
        order[j] = position;
    }
}

}  // namespace

double const* CPUDemixingFilter::zigguratX() { return demixingZiggurat().x; }
double const* CPUDemixingFilter::zigguratF() { return demixingZiggurat().f; }

// Fills the state from a fixed seed, so the draws that follow are repeatable. The index is set to
// the end, which makes the first draw regenerate the whole block; this must run before anything is
// drawn.
void CPUDemixingFilter::initRandomState() {
    std::uint32_t r = 5489u;
    state_[0] = r;
    for (int i = 1; i < kMtSize; ++i) {
        r = 1812433253u * (r ^ (r >> 30)) + static_cast<std::uint32_t>(i);
        state_[i] = r;
    }
    state_[kMtSize] = kMtSize;
}

void CPUDemixingFilter::genrand_uint32_vector(std::uint32_t out[2]) {
    for (int n = 0; n < 2; ++n) {
        std::uint32_t index = state_[kMtSize];
        if (index >= static_cast<std::uint32_t>(kMtSize)) {
            // Regenerates in place and in rising order: once k + kMtShift wraps around, the
            // recurrence reads words already renewed in this pass, so the order is part of the
            // algorithm.
            for (int k = 0; k < kMtSize; ++k) {
                std::uint32_t const y = (state_[k] & 0x80000000u) | (state_[(k + 1) % kMtSize] & 0x7fffffffu);
                std::uint32_t next = state_[(k + kMtShift) % kMtSize] ^ (y >> 1);
                if ((y & 1u) != 0) next ^= 0x9908b0dfu;
                state_[k] = next;
            }
            index = 0;
        }
        std::uint32_t y = state_[index];
        state_[kMtSize] = index + 1;
        // Tempering works on a copy; writing y back would alter the later sequence.
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
        out[n] = y;
    }
}

// Joins 27 bits of the first word and 26 of the second into a 53-bit integer and scales it by
// 2^-53, giving values below 1. Zero is drawn again because normalDraw takes logarithms of the
// result.
double CPUDemixingFilter::genrandu() {
    double u = 0.0;
    do {
        std::uint32_t words[2];
        genrand_uint32_vector(words);
        u = (static_cast<double>(words[0] >> 5) * 67108864.0 + static_cast<double>(words[1] >> 6)) *
            1.1102230246251565e-16;
    } while (u == 0.0);
    return u;
}

double CPUDemixingFilter::normalDraw() {
    double const* X = zigguratX();
    double const* F = zigguratF();
    for (;;) {
        std::uint32_t words[2];
        genrand_uint32_vector(words);
        // The top 8 bits choose the layer, and u below takes the low 24 bits of the same word, so
        // the layer and the position share no bits. u has 53 bits and lies in [-1, 1).
        int const i = static_cast<int>(words[1] >> 24);
        double const u = (static_cast<double>(words[0] >> 3) * 16777216.0 + static_cast<double>(words[1] & 0xffffffu)) *
                             2.220446049250313e-16 -
                         1.0;
        double const x = X[i + 1] * u;
        // Up to the inner edge X[i] the layer lies wholly under the curve, so no further test is
        // needed. Only a draw between X[i] and X[i + 1] goes on.
        if (std::fabs(x) <= X[i]) return x;
        if (i < 255) {
            double const y = genrandu();
            // Places a uniform height between the layer's two densities and accepts x if that
            // point is under the curve; otherwise a new layer is drawn.
            if (std::exp(-0.5 * x * x) > F[i + 1] + y * (F[i] - F[i + 1])) return x;
            continue;
        }
        for (;;) {
            // The tail beyond zigguratR: the factor is 1 / r, so e is a negative exponential step.
            // Subtracting it moves outwards from r, and the sign comes from x.
            double const e = std::log(genrandu()) * 0.273661237329758;
            double const u2 = genrandu();
            if (-2.0 * std::log(u2) > e * e) return x < 0.0 ? e - zigguratR : zigguratR - e;
        }
    }
}

void CPUDemixingFilter::c_rand(double values[drawCount]) {
    for (int k = 0; k < drawCount; ++k) values[k] = genrandu();
}

// Rejections make the number of generator words used here vary, so what is drawn afterwards
// depends on how these draws went.
void CPUDemixingFilter::randn(double values[drawCount]) {
    for (int k = 0; k < drawCount; ++k) values[k] = normalDraw();
}

// Minimises cost over three parameters by replacing the worst vertex of a four-point simplex. v
// stays sorted by cost, with v[0] the best, and c is the centroid of the three best; the steps
// below rely on both.
CPUDemixingFilter::SimplexResult CPUDemixingFilter::nelderMead3(float const x0[3],
                                                                std::function<float(float const*)> const& cost,
                                                                SimplexSettings const& settings) {
    DemixingVertex v[4];
    for (int i = 0; i < 4; ++i) std::copy(x0, x0 + 3, v[i].x);
    // Each further vertex shifts one coordinate by 5 percent, or by a fixed step if it is 0, which
    // scaling could not move. A start of {0, 0.4, 0.2} gives {0.00025, 0.4, 0.2}, {0, 0.42, 0.2}
    // and {0, 0.4, 0.21}.
    for (int j = 0; j < 3; ++j) v[j + 1].x[j] = x0[j] != 0.0f ? 1.05f * x0[j] : 0.00025f;
    for (auto& vertex : v) vertex.f = cost(vertex.x);
    double funcCount = 4.0;
    double iterations = 1.0;
    double exitflag = 0.0;
    demixingStableSort(v);

    float c[3];
    auto const centroid = [&] {
        for (int k = 0; k < 3; ++k) c[k] = (v[0].x[k] + v[1].x[k] + v[2].x[k]) / 3.0f;
    };
    centroid();
    for (;;) {
        float spreadF = 0.0f;
        float spreadX = 0.0f;
        for (int i = 1; i < 4; ++i) {
            spreadF = std::max(spreadF, std::fabs(v[0].f - v[i].f));
            for (int k = 0; k < 3; ++k) spreadX = std::max(spreadX, std::fabs(v[i].x[k] - v[0].x[k]));
        }
        // Both the costs and the positions must have closed in on v[0]. exitflag is 1 only for
        // this exit and stays 0 when a limit ends the search.
        if (spreadF <= settings.tolFun && spreadX <= settings.tolX) {
            exitflag = 1.0;
            break;
        }
        // A point on the line through the centroid and the worst vertex; a + b is 1 in each use.
        // In one coordinate with c = 1 and v[3] = 3, reflection gives -1, expansion -3, outside
        // contraction 0 and inside contraction 2.
        auto const point = [&](float a, float b, float out[3]) {
            for (int k = 0; k < 3; ++k) out[k] = a * c[k] + b * v[3].x[k];
        };
        DemixingVertex accepted{};
        bool accept = false;
        DemixingVertex r{};
        point(2.0f, -1.0f, r.x);
        r.f = cost(r.x);
        if (r.f < v[0].f) {
            DemixingVertex e{};
            point(3.0f, -2.0f, e.x);
            e.f = cost(e.x);
            accepted = e.f < r.f ? e : r;
            accept = true;
            funcCount += 2.0;
        } else if (r.f < v[2].f) {
            accepted = r;
            accept = true;
            funcCount += 1.0;
        } else {
            DemixingVertex k{};
            if (r.f < v[3].f) {
                point(1.5f, -0.5f, k.x);
                k.f = cost(k.x);
                accept = k.f <= r.f;
            } else {
                point(0.5f, 0.5f, k.x);
                k.f = cost(k.x);
                accept = k.f < v[3].f;
            }
            accepted = k;
            funcCount += 2.0;
        }
        if (accept) {
            int position = 3;
            // Shifts costlier vertices back, which drops the old worst one. The strict comparison
            // places the new vertex behind those of equal cost.
            while (position > 0 && v[position - 1].f > accepted.f) {
                v[position] = v[position - 1];
                --position;
            }
            v[position] = accepted;
            if (position < 3) {
                // After the shift v[3] is the vertex that just left the best three, so its third
                // is exchanged for the new one's. At position 3 the best three are unchanged, and
                // so is c.
                for (int k = 0; k < 3; ++k) c[k] = c[k] + accepted.x[k] / 3.0f - v[3].x[k] / 3.0f;
            }
        } else {
            // No trial point helped, so the other vertices move halfway towards v[0]. Their costs
            // change, hence the new sort, which must come before the centroid.
            for (int i = 1; i < 4; ++i) {
                for (int k = 0; k < 3; ++k) v[i].x[k] = v[0].x[k] + 0.5f * (v[i].x[k] - v[0].x[k]);
                v[i].f = cost(v[i].x);
            }
            funcCount += 3.0;
            demixingStableSort(v);
            centroid();
        }
        iterations += 1.0;
        // Checked only after a complete step, so funcCount can end slightly above its limit.
        if (iterations >= settings.maxIter || funcCount >= settings.maxFunEvals) break;
    }
    SimplexResult result{};
    std::copy(v[0].x, v[0].x + 3, result.x);
    result.fval = v[0].f;
    result.exitflag = exitflag;
    result.iterations = iterations;
    result.funcCount = funcCount;
    return result;
}

// The fit in the out-parameters of the Nelder-Mead members.
void CPUDemixingFilter::writeFit(SimplexResult const& fit, float xbest[3], float& fval, double& exitflag,
                                 double& iterations, double& funcCount) {
    std::copy(std::begin(fit.x), std::end(fit.x), xbest);
    fval = fit.fval;
    exitflag = fit.exitflag;
    iterations = fit.iterations;
    funcCount = fit.funcCount;
}

void CPUDemixingFilter::nelder_mead_localbump(float const x0[3], emxArray_real32_T const* E, float lambda1,
                                              float lambda2, float range, emxArray_real32_T const* X, float sigma,
                                              float xbest[3], float& fval, double& exitflag, double& iterations,
                                              double& funcCount) {
    SimplexResult const fit = nelderMead3(
        x0, [&](float const* p) { return perturbationLocalBump(p, E, lambda1, lambda2, range, X, sigma); },
        localBumpSettings);
    writeFit(fit, xbest, fval, exitflag, iterations, funcCount);
}

void CPUDemixingFilter::nelder_mead_cornerbump(float const x0[3], emxArray_real32_T const* E, float lambda1,
                                               float lambda2, float range, emxArray_real32_T const* X, float sigma,
                                               double corner, float xbest[3], float& fval, double& exitflag,
                                               double& iterations, double& funcCount) {
    SimplexResult const fit = nelderMead3(
        x0, [&](float const* p) { return perturbationCornerBump(p, E, lambda1, lambda2, range, X, sigma, corner); },
        cornerBumpSettings);
    writeFit(fit, xbest, fval, exitflag, iterations, funcCount);
}

void CPUDemixingFilter::sort(float values[4], int order[4]) {
    demixingInsertionSort<4>(values, order);
}

void CPUDemixingFilter::b_sort(float values[2], int order[2]) {
    demixingInsertionSort<2>(values, order);
}

CPUDemixingFilter::LineResult CPUDemixingFilter::nelderMead1(std::function<float(double)> const& cost) {
    double t0 = 0.5;
    double t1 = 0.525;
    float f0 = cost(t0);
    float f1 = cost(t1);
    double funcCount = 2.0;
    double iterations = 1.0;
    if (f1 < f0) {
        std::swap(t0, t1);
        std::swap(f0, f1);
    }
    for (;;) {
        if (std::fabs(f1 - f0) <= 1e-5f && std::fabs(t1 - t0) <= 1e-7) break;
        // With t0 = 0.5 and t1 = 0.525 the reflection is 0.475, the expansion 0.45, the outside
        // contraction 0.4875 and the inside contraction 0.5125.
        double const r = 2.0 * t0 - t1;
        float const fr = cost(r);
        double candidate = r;
        float fc = fr;
        bool accept = true;
        if (fr < f0) {
            double const e = 3.0 * t0 - 2.0 * t1;
            float const fe = cost(e);
            if (fe < fr) {
                candidate = e;
                fc = fe;
            }
        } else if (fr < f1) {
            candidate = 1.5 * t0 - 0.5 * t1;
            fc = cost(candidate);
            accept = fc <= fr;
        } else {
            candidate = 0.5 * t0 + 0.5 * t1;
            fc = cost(candidate);
            accept = fc < f1;
        }
        funcCount += 2.0;
        if (accept) {
            t1 = candidate;
            f1 = fc;
        } else {
            t1 = t0 + 0.5 * (t1 - t0);
            f1 = cost(t1);
            funcCount += 1.0;
        }
        // Restores f0 ≤ f1, on which the next reflection and the returned result depend.
        if (f1 < f0) {
            std::swap(t0, t1);
            std::swap(f0, f1);
        }
        iterations += 1.0;
        // The count starts at 1, so at most 19 steps are made.
        if (iterations >= 20.0 || funcCount >= 40.0) break;
    }
    return LineResult{t0, f0, iterations, funcCount};
}

}  // namespace quarn::filterChain
