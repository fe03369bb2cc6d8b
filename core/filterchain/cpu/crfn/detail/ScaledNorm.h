#pragma once

// The Euclidean norm of a vector, scaled as it runs so that neither tiny nor huge elements
// underflow or overflow: each element either rescales the running sum (when it exceeds the
// scale) or adds its square relative to the scale. Every operation is in T.

#include <cmath>

namespace uas_crfn::detail {

// The running state of one such norm, for callers that take several norms side by side.
template <typename T>
class ScaledNormAccumulator {
public:
    explicit ScaledNormAccumulator(T start) : scale_(start) {}

    void add(T value) {
        T const a = std::fabs(value);
        if (a > scale_) {
            T const t = scale_ / a;
            ssq_ = t * (ssq_ * t) + T(1);
            scale_ = a;
        } else {
            T const t = a / scale_;
            ssq_ = ssq_ + t * t;
        }
    }

    T norm() const { return scale_ * std::sqrt(ssq_); }

private:
    T scale_;
    T ssq_ = T(0);
};

// The norm of m ≥ 1 values, given by value(k); start is the initial scale.
template <typename T, typename Value>
T scaledNorm(int m, T start, Value value) {
    if (m == 1) return std::fabs(value(0));
    ScaledNormAccumulator<T> accumulator(start);
    for (int k = 0; k < m; ++k) accumulator.add(value(k));
    return accumulator.norm();
}

}  // namespace uas_crfn::detail
