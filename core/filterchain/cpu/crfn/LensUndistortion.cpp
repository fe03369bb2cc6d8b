#include "core/filterchain/cpu/crfn/LensUndistortion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "core/filterchain/cpu/crfn/ArrayKernels.h"
#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"

namespace uas_crfn {

namespace {

// Bilinear sampling of a rows × cols frame at 1-based (X, Y) inside [1, cols] × [1, rows],
// with the core's shortcuts for positions on a grid line and for equal neighbours.
class UndistortSampler {
public:
    explicit UndistortSampler(emxArray_real32_T const* frame)
        : values_(frame->elements), rows_(frame->sizes[0]), cols_(frame->sizes[1]) {}

    float at(double X, double Y) const {
        int const c = base(X, cols_);
        int const r = base(Y, rows_);
        float const top = along(r, c, X);
        if (Y == r) return top;
        float const bottom = along(r + 1, c, X);
        if (top == bottom) return top;
        if (Y == r + 1) return bottom;
        double const w = Y - r;
        return bottom * static_cast<float>(w) + top * static_cast<float>(1.0 - w);
    }

private:
    // The 1-based lower neighbour of a clamped position; 1 for a single sample.
    static int base(double position, int extent) {
        if (position <= 1.0 || extent < 2) return 1;
        if (position > extent - 1) return extent - 1;
        return static_cast<int>(std::floor(position));
    }

    float pixel(int r, int c) const {
        return values_[static_cast<std::ptrdiff_t>(c - 1) * rows_ + (r - 1)];
    }

    // The value along row r between columns c and c + 1 at X.
    float along(int r, int c, double X) const {
        if (X == c) return pixel(r, c);
        if (X == c + 1) return pixel(r, c + 1);
        float const left = pixel(r, c);
        float const right = pixel(r, c + 1);
        if (left == right) return left;
        double const t = X - c;
        return left * static_cast<float>(1.0 - t) + right * static_cast<float>(t);
    }

    float const* values_;
    int rows_;
    int cols_;
};

// The whole-numbered grid axis 1 … extent of floor(extent) points.
quarn::filterChain::detail::EmxReal undistortAxis(double extent) {
    auto axis = quarn::filterChain::detail::newEmxReal();
    b_linspace(extent, extent >= 1.0 ? std::floor(extent) : 0.0, axis.get());
    return axis;
}

}  // namespace

void Undistort(emxArray_real32_T const* frame, double f, double const s[2], double xpoff, double ypoff, double k1,
               double k2, double k3, double p1, double p2, emxArray_real32_T* out) {
    // Refused: the output is zeroed before the frame is sampled, so one array for both would
    // come back all zeros as if undistorted.
    if (frame == out) throw std::invalid_argument("undistortion needs an output apart from its frame");
    int const M = detail::extent(frame, 0);
    int const N = detail::extent(frame, 1);
    detail::setExtents(out, {M, N});
    std::fill(out->elements, out->elements + static_cast<std::ptrdiff_t>(M) * N, 0.0f);
    if (M < 1 || N < 1) return;

    auto const u = undistortAxis(s[0]);
    auto const v = undistortAxis(s[1]);
    int const columns = std::min(detail::numel(u.get()), N);
    int const rows = std::min(detail::numel(v.get()), M);

    double const cx = 0.5 * s[0] - xpoff;
    double const cy = 0.5 * s[1] - ypoff;
    double const f2 = f * f;
    double const f3 = f2 * f;
    double const f5 = f2 * f3;
    double const f7 = f2 * f5;
    double const a1 = f3 * k1;
    double const a2 = f5 * k2;
    double const a3 = f7 * k3;
    double const b1 = f2 * p1;
    double const b2 = f2 * p2;
    UndistortSampler const sampler(frame);

    for (int j = 0; j < columns; ++j) {
        double const x = (u->elements[j] - cx) / s[1];
        double const xx = x * x;
        for (int i = 0; i < rows; ++i) {
            double const y = (v->elements[i] - cy) / s[1];
            double const yy = y * y;
            double const r2 = xx + yy;
            double const r4 = r2 * r2;
            double const r6 = r4 * r2;
            double const radial = ((1.0 + a1 * r2) + a2 * r4) + a3 * r6;
            double const xd = (x * radial + b2 * (r2 + 2.0 * xx)) + ((2.0 * b1) * x) * y;
            double const yd = (y * radial + b1 * (r2 + 2.0 * yy)) + ((2.0 * b2) * x) * y;
            // fmin of NaN gives the bound, so a NaN position lands on the far border.
            double const X = std::fmax(std::fmin(cx + s[1] * xd, static_cast<double>(N)), 1.0);
            double const Y = std::fmax(std::fmin(cy + s[1] * yd, static_cast<double>(M)), 1.0);
            float const sample = sampler.at(X, Y);
            out->elements[static_cast<std::ptrdiff_t>(j) * M + i] = std::isnan(sample) ? 0.0f : sample;
        }
    }
}

}  // namespace uas_crfn
