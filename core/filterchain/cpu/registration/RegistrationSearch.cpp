// The registration search: the zoom-translation-rotation warp, the 3 × 3 structure cost with
// its bound penalty, the bounded Nelder-Mead simplex and the driver that restarts it in
// rotated, scaled coordinates.

#include <math.h>  // sincosf

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/filterchain/cpu/detail/BilinearSampling.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/filterchain/cpu/registration/CPUVisualIRRegistrationFilter.h"

namespace quarn::filterChain {

namespace {

// Upper limit for the number of search variables. It sizes the fixed stack arrays below (points,
// the simplex, Q and R), so the search itself needs no heap for them. Each length that reaches
// those arrays has to pass searchLengthOf first.
constexpr int kSearchMaxSize = 9;

// Multiplies the two extents, so a 1 × 4 row and a 4 × 1 column both give 4. Throws for an empty
// vector or one above kSearchMaxSize; callers rely on this before they copy into arrays of that
// fixed length.
int searchLengthOf(int const* size, char const* what) {
    int const n = size[0] * size[1];
    if (n < 1 || n > kSearchMaxSize) throw std::invalid_argument(std::string(what) + " must hold 1 … 9 values");
    return n;
}

// p_i = (Σ_k y_k · float(Q(k, i))) · s_i.
void searchParametersOf(float const* y, double const* Q, int n, float const* s, float* p) {
    // Q is stored by columns, so Q[k + i * n] walks down column i and the sum is entry i of Qᵀy.
    // Register_VisIR_pair builds y as Q · (p / s); because Q is orthogonal, this undoes that step,
    // and the factor s[i] brings the entry back to parameter units. The two formulas must change
    // together.
    for (int i = 0; i < n; ++i) {
        float q = 0.0f;
        for (int k = 0; k < n; ++k) q += y[k] * static_cast<float>(Q[k + i * n]);
        p[i] = q * s[i];
    }
}

// The simplex of the search: n + 1 vertices of n entries (vertex j in column j) and values.
struct SearchSimplex {
    int n = 0;
    float v[(kSearchMaxSize + 1) * kSearchMaxSize] = {};
    float f[kSearchMaxSize + 1] = {};
    float* vertex(int j) { return v + j * n; }
};

}  // namespace

void CPUVisualIRRegistrationFilter::interp2_local(emxArray_real32_T const* V, emxArray_real32_T const* Xq,
                                                  emxArray_real32_T const* Yq, emxArray_real32_T* out) {
    detail::interp2Local(V, Xq, Yq, out);
}

void CPUVisualIRRegistrationFilter::deformFast(emxArray_real32_T const* I, float const* p, emxArray_real32_T* out,
                                               emxArray_boolean_T* mask) {
    int const height = I->sizes[0];
    int const width = I->sizes[1];
    float const tx = p[0];
    float const ty = p[1];
    float const zoom = p[2];
    float const rot = p[3];
    float theta = 0.0f;
    if (rot != 0.0f) {
        // Degrees become radians in two halves: 90 / 360 · π is π / 4, and doubling it gives π /
        // 2. Rewriting this as a single product could change the last bit of theta and with it the
        // search path.
        float const half = rot / 360.0f * 3.1415927f;
        theta = half + half;
    }
    float cosine = 1.0f;
    float sine = 0.0f;
    if (theta != 0.0f) ::sincosf(theta, &sine, &cosine);
    // A zoom of exactly 0 would divide by zero; the tiny addend makes z huge but finite. For other
    // zooms it is 0 and leaves the value untouched.
    float const e = zoom == 0.0f ? static_cast<float>(2.220446049250313e-16) : 0.0f;
    float const z = 1.0f / (zoom + e);
    float const a = cosine * z;
    float const b = sine * z;
    double const cx = width * 0.5;
    double const cy = height * 0.5;
    float const ox = ((tx + 0.0f) + ty * 0.0f) + static_cast<float>(cx);
    float const oy = ((0.0f - tx * 0.0f) - ty) + static_cast<float>(cy);

    detail::EmxReal32 const xs = detail::newEmxReal32();
    detail::EmxReal32 const ys = detail::newEmxReal32();
    detail::resizeEmx(xs.get(), height, width, emxEnsureCapacity_real32_T);
    detail::resizeEmx(ys.get(), height, width, emxEnsureCapacity_real32_T);
    detail::resizeEmx(mask, height, width, emxEnsureCapacity_boolean_T);
    float const right = static_cast<float>(width);
    float const bottom = static_cast<float>(height);
    for (int c = 1; c <= width; ++c) {
        float const hx = static_cast<float>(c - cx);
        for (int r = 1; r <= height; ++r) {
            float const hy = static_cast<float>(r - cy);
            float x = ox + (a * hx - b * hy);
            float y = oy + (b * hx + a * hy);
            std::ptrdiff_t const at = (r - 1) + static_cast<std::ptrdiff_t>(c - 1) * height;
            // The mask is taken from the position before clamping and both limits are strict. Even
            // with no motion the outermost pixels are therefore false: column 1 maps to x = 1 and
            // column width to x = width.
            mask->elements[at] = static_cast<double>(x) < width && static_cast<double>(y) < height && x > 1.0f &&
                                 y > 1.0f;
            // Clamps the position into 1 … width so the sampler reads edge pixels instead of
            // leaving the image. The comparison is written so that a NaN fails it and becomes
            // right, which keeps NaN out of the sampling coordinates.
            x = x < right ? x : right;
            y = y < bottom ? y : bottom;
            xs->elements[at] = std::max(x, 1.0f);
            ys->elements[at] = std::max(y, 1.0f);
        }
    }
    detail::interp2Local(I, xs.get(), ys.get(), out);
}

// The objective that the simplex minimises: turns the search point y into parameters, warps B with
// them, and adds up how far the local structure of the warped B differs from that of A, plus alpha
// times the bound violation. A's height is the stride for both planes, so B must have the size of
// A.
float CPUVisualIRRegistrationFilter::anon_fcn(emxArray_real32_T const* A, emxArray_real32_T const* B,
                                              double const* Q, int const* QSize, float const* s, int const* sSize,
                                              float const* lb, int const* lbSize, float const* ub, float alpha,
                                              float const* y, int const* ySize) {
    int const n = searchLengthOf(ySize, "The point");
    if (QSize[0] != n || QSize[1] != n || searchLengthOf(sSize, "The magnitudes") != n ||
        searchLengthOf(lbSize, "The bounds") != n) {
        throw std::invalid_argument("The point, the rotation, the magnitudes and the bounds must agree in size");
    }
    float p[kSearchMaxSize] = {};
    searchParametersOf(y, Q, n, s, p);
    // The warp takes four parameters. Shorter points are filled up with neutral values: no shift,
    // zoom 1, no rotation. Entries after the fourth do not reach the warp and act only through the
    // bound penalty.
    float warpParameters[4] = {p[0], n > 1 ? p[1] : 0.0f, n > 2 ? p[2] : 1.0f, n > 3 ? p[3] : 0.0f};
    detail::EmxReal32 const warped = detail::newEmxReal32();
    detail::EmxBoolean const mask = detail::newEmxBoolean();
    deformFast(B, warpParameters, warped.get(), mask.get());

    int const height = A->sizes[0];
    int const width = A->sizes[1];
    float cost = 0.0f;
    // The 3 × 3 neighbourhood needs a one-pixel margin. A plane with a side below 3 has no such
    // pixel, so its cost is the penalty alone.
    if (height >= 3 && width >= 3) {
        float const* a = A->elements;
        float const* d = warped->elements;
        for (int c = 1; c < width - 1; ++c) {
            for (int r = 1; r < height - 1; ++r) {
                std::ptrdiff_t const centre = r + static_cast<std::ptrdiff_t>(c) * height;
                float const a0 = a[centre];
                float const d0 = d[centre];
                float pixel = 0.0f;
                for (int dc = -1; dc <= 1; ++dc) {
                    for (int dr = -1; dr <= 1; ++dr) {
                        std::ptrdiff_t const at = centre + dr + static_cast<std::ptrdiff_t>(dc) * height;
                        // Compares the size of the step from centre to neighbour, not its sign, so
                        // an edge that is bright in one image and dark in the other still matches.
                        // With 10 → 14 in A and 9 → 5 in the warped B, both steps are 4 and t is
                        // 0. A constant brightness offset drops out too, and the centre itself
                        // adds 0.
                        float const t = std::fabs(a[at] - a0) - std::fabs(d[at] - d0);
                        pixel += t * t;
                    }
                }
                // Adding a subtotal per pixel, not each t directly, fixes the order of the float
                // additions; another order can round differently and steer the simplex elsewhere.
                cost += pixel;
            }
        }
    }
    float penalty = 0.0f;
    // Bounds are soft and apply to the real parameters p, not to the rotated y. Each parameter
    // adds its distance outside the range, or 0 inside it. For a range of −5 … 5, p = 7 adds 2 and
    // p = −6 adds 1.
    for (int i = 0; i < n; ++i) {
        float const above = p[i] - ub[i];
        float const over = above > 0.0f ? above : 0.0f;
        float const below = lb[i] - p[i];
        penalty += below > over ? below : over;
    }
    return cost + penalty * alpha;
}

// Evaluates the cost for several points at once, one per row of Y. Y is stored by columns, so a
// point's entries lie rows apart and are gathered into a contiguous buffer first. f must have room
// for one value per row; with no rows nothing is evaluated and the length is 0.
void CPUVisualIRRegistrationFilter::evalF(emxArray_real32_T const* A, emxArray_real32_T const* B, double const* Q,
                                          int const* QSize, float const* s, int const* sSize, float const* lb,
                                          int const* lbSize, float const* ub, float alpha, float const* Y,
                                          int const* YSize, float* f, int* fLength) {
    int const rows = YSize[0];
    int const n = YSize[1];
    int const pointSize[2] = {1, n};
    float point[kSearchMaxSize] = {};
    // Called only for its check: it must come before the copy below, which would overrun point if
    // n exceeded kSearchMaxSize.
    searchLengthOf(pointSize, "The point");
    for (int i = 0; i < rows; ++i) {
        for (int k = 0; k < n; ++k) point[k] = Y[i + k * rows];
        f[i] = anon_fcn(A, B, Q, QSize, s, sSize, lb, lbSize, ub, alpha, point, pointSize);
    }
    *fLength = rows;
}

// Minimises anon_fcn from x0 by moving the worst vertex of a simplex, and writes the best vertex
// to x as a 1 × n row. The start point is itself a vertex, and the best vertex is replaced only by
// a lower value, so the result is no worse than the start.
void CPUVisualIRRegistrationFilter::NelderMeadSingle(emxArray_real32_T const* A, emxArray_real32_T const* B,
                                                     double const* Q, int const* QSize, float const* s,
                                                     int const* sSize, float const* lb, int const* lbSize,
                                                     float const* ub, float alpha, float const* x0,
                                                     int const* x0Size, double iterationLimit,
                                                     double evaluationLimit, float* x, int* xSize) {
    int const n = searchLengthOf(x0Size, "The start");
    int const pointSize[2] = {1, n};
    auto const cost = [&](float const* point) {
        return anon_fcn(A, B, Q, QSize, s, sSize, lb, lbSize, ub, alpha, point, pointSize);
    };
    SearchSimplex simplex;
    simplex.n = n;
    for (int j = 0; j <= n; ++j) {
        std::copy(x0, x0 + n, simplex.vertex(j));
        // Each further vertex changes one coordinate by 5 %, or sets it to 0.00025 when it is 0,
        // since scaling a zero would leave the simplex flat. A start of (2, 0) gives (2, 0), (2.1,
        // 0) and (2, 0.00025).
        if (j > 0) simplex.vertex(j)[j - 1] = x0[j - 1] == 0.0f ? 0.00025f : 1.05f * x0[j - 1];
    }
    for (int j = 0; j <= n; ++j) simplex.f[j] = cost(simplex.vertex(j));

    auto const sortSimplex = [&] {
        int const valueSize[2] = {1, n + 1};
        int order[kSearchMaxSize + 1];
        int orderSize[2];
        sort(simplex.f, valueSize, order, orderSize);
        float sorted[(kSearchMaxSize + 1) * kSearchMaxSize];
        // The order entries are 1-based, hence the − 1. The vertices go through a second array
        // because permuting them in place would overwrite columns still to be read.
        for (int j = 0; j <= n; ++j) std::copy(simplex.vertex(order[j] - 1), simplex.vertex(order[j] - 1) + n, sorted + j * n);
        std::copy(sorted, sorted + (n + 1) * n, simplex.v);
    };
    float centroid[kSearchMaxSize];
    auto const computeCentroid = [&] {
        for (int i = 0; i < n; ++i) {
            float total = 0.0f;
            // Covers vertices 0 … n − 1 and leaves out the worst one at n, as the steps below move
            // the worst vertex through the centre of the others.
            for (int j = 0; j < n; ++j) total += simplex.vertex(j)[i];
            centroid[i] = total / static_cast<float>(n);
        }
    };
    sortSimplex();
    computeCentroid();

    float* const worst = simplex.vertex(n);
    // Puts a point in place of the worst vertex and moves it forward by its value.
    auto const accept = [&](float const* point, float value) {
        std::copy(point, point + n, worst);
        simplex.f[n] = value;
        int j = n;
        while (j > 0 && simplex.f[j] < simplex.f[j - 1]) {
            std::swap(simplex.f[j], simplex.f[j - 1]);
            std::swap_ranges(simplex.vertex(j), simplex.vertex(j) + n, simplex.vertex(j - 1));
            --j;
        }
        // With j < n the new point has joined the best n, and the vertex it pushed out now lies in
        // the worst slot. The mean is corrected by adding the one and removing the other, without
        // a full sum. With j == n the best n are unchanged, and so is their centroid.
        if (j < n) {
            for (int i = 0; i < n; ++i) {
                centroid[i] = (centroid[i] + simplex.vertex(j)[i] / static_cast<float>(n)) -
                              worst[i] / static_cast<float>(n);
            }
        }
    };
    double evaluations = n + 1;
    // Halves the distance of each vertex to the best one, which stays in place and keeps its
    // value; that costs n evaluations. As every other vertex moves, the order and the centroid are
    // rebuilt from scratch.
    auto const shrink = [&] {
        for (int j = 1; j <= n; ++j) {
            for (int i = 0; i < n; ++i) {
                simplex.vertex(j)[i] = simplex.vertex(0)[i] + (simplex.vertex(j)[i] - simplex.vertex(0)[i]) * 0.5f;
            }
            simplex.f[j] = cost(simplex.vertex(j));
        }
        evaluations += n;
        sortSimplex();
        computeCentroid();
    };

    float trial[kSearchMaxSize];
    float second[kSearchMaxSize];
    // Both limits are tested only between steps. With a limit of 50 at most 49 steps run, and one
    // that starts just below the evaluation limit can pass it by a reflection, a contraction and a
    // shrink.
    for (double iterations = 1; evaluations < evaluationLimit && iterations < iterationLimit; ++iterations) {
        float valueSpread = 0.0f;
        float vertexSpread = 0.0f;
        for (int j = 1; j <= n; ++j) {
            valueSpread = std::max(valueSpread, std::fabs(simplex.f[0] - simplex.f[j]));
            for (int i = 0; i < n; ++i) {
                vertexSpread = std::max(vertexSpread, std::fabs(simplex.vertex(j)[i] - simplex.vertex(0)[i]));
            }
        }
        // Stops only when both the values and the vertices have drawn together. Equal values alone
        // can occur on either side of a minimum.
        if (valueSpread <= 1e-4f && vertexSpread <= 1e-7f) break;

        // Reflects the worst vertex through the centroid. In one dimension with centroid 4 and
        // worst 2 the trial is 6, the expansion below 8, the outer contraction 5 and the inner
        // contraction 3.
        for (int i = 0; i < n; ++i) trial[i] = (centroid[i] + centroid[i]) - worst[i];
        float const reflected = cost(trial);
        evaluations += 1;
        if (reflected < simplex.f[0]) {
            for (int i = 0; i < n; ++i) second[i] = centroid[i] * 3.0f - (worst[i] + worst[i]);
            float const expanded = cost(second);
            evaluations += 1;
            if (expanded < reflected) {
                accept(second, expanded);
            } else {
                accept(trial, reflected);
            }
        } else if (reflected < simplex.f[n - 1]) {
            accept(trial, reflected);
        } else if (reflected < simplex.f[n]) {
            for (int i = 0; i < n; ++i) second[i] = centroid[i] * 1.5f - worst[i] * 0.5f;
            float const contracted = cost(second);
            evaluations += 1;
            if (contracted <= reflected) {
                accept(second, contracted);
            } else {
                shrink();
            }
        } else {
            for (int i = 0; i < n; ++i) second[i] = centroid[i] * 0.5f + worst[i] * 0.5f;
            float const contracted = cost(second);
            evaluations += 1;
            if (contracted < simplex.f[n]) {
                accept(second, contracted);
            } else {
                shrink();
            }
        }
    }
    std::copy(simplex.vertex(0), simplex.vertex(0) + n, x);
    xSize[0] = 1;
    xSize[1] = n;
}

// Refines p in place through five searches, each started from the previous result with a fresh
// simplex, so one that has collapsed gets new 5 % steps. The searches run in coordinates divided
// by s and turned by Q, so each magnitude in s must be nonzero.
void CPUVisualIRRegistrationFilter::Register_VisIR_pair(emxArray_real32_T const* A, emxArray_real32_T const* B,
                                                        float* p, int* pSize, float const* s, int const* sSize,
                                                        float const* lb, int const* lbSize, float const* ub,
                                                        int const* ubSize, float alpha) {
    int const n = searchLengthOf(pSize, "The parameters");
    if (searchLengthOf(ubSize, "The bounds") != n) throw std::invalid_argument("The bounds must hold n values");
    // For n = 4 this is 25, which gives each restart limits of 50 iterations and 200 evaluations.
    double const limit = (n + 1.0) * (n + 1.0);
    // Every restart seeds the generator afresh, so each draws the same deviate and the same Q.
    double const deviate = 0.01 * restartDeviate(n);
    double M[kSearchMaxSize * kSearchMaxSize];
    for (int j = 0; j < n; ++j) {
        // The identity plus one small constant in every entry; the orthogonal factor of its QR
        // decomposition serves as the rotation, so the search axes are tilted slightly against the
        // parameter axes.
        for (int i = 0; i < n; ++i) M[i + j * n] = (i == j ? 1.0 : 0.0) + deviate;
    }
    int const MSize[2] = {n, n};
    double Q[kSearchMaxSize * kSearchMaxSize];
    double R[kSearchMaxSize * kSearchMaxSize];
    int QSize[2];
    int RSize[2];
    qr(M, MSize, Q, QSize, R, RSize);
    for (int restart = 0; restart < 5; ++restart) {
        float y[kSearchMaxSize];
        for (int i = 0; i < n; ++i) {
            float total = 0.0f;
            // Computes y = Q · (p / s), the inverse of searchParametersOf. Here the sum runs along
            // row i of Q, there down a column.
            for (int k = 0; k < n; ++k) total += p[k] / s[k] * static_cast<float>(Q[i + k * n]);
            y[i] = total;
        }
        int const ySize[2] = {1, n};
        float x[kSearchMaxSize];
        int xSize[2];
        NelderMeadSingle(A, B, Q, QSize, s, sSize, lb, lbSize, ub, alpha, y, ySize, 2.0 * limit, 8.0 * limit, x,
                         xSize);
        searchParametersOf(x, Q, n, s, p);
    }
    pSize[0] = 1;
    pSize[1] = n;
}

}  // namespace quarn::filterChain
