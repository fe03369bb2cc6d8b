#pragma once

// The Euclidean norm of a vector, scaled as it runs so that neither tiny nor huge elements
// underflow or overflow: each element either rescales the running sum (when it exceeds the
// scale) or adds its square relative to the scale. Every operation is in T.

#include <cmath>

namespace uas_crfn::detail {

// The norm of m ≥ 1 values, given by value(k); start is the initial scale.
template <typename T, typename Value>
T scaledNorm(int m, T start, Value value) {
    if (m == 1) return std::fabs(value(0));
    T scale = start;
    T ssq = T(0);
    for (int k = 0; k < m; ++k) {
        T const a = std::fabs(value(k));
        if (a > scale) {
            T const t = scale / a;
            ssq = t * (ssq * t) + T(1);
            scale = a;
        } else {
            T const t = a / scale;
            ssq = ssq + t * t;
        }
    }
    return scale * std::sqrt(ssq);
}

}  // namespace uas_crfn::detail
