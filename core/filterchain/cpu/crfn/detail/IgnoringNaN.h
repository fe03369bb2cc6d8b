#pragma once

// The core's minimum and maximum that ignore NaN: they start from the first value that is not
// NaN and replace it only by a strictly smaller (greater) one; NaN when every value is NaN.

#include <cmath>
#include <limits>

namespace uas_crfn::detail {

// The largest (smallest) of value(0) … value(count − 1), ignoring NaN.
template <typename T, typename Value>
T maxIgnoringNaN(int count, Value value) {
    T best = std::numeric_limits<T>::quiet_NaN();
    for (int k = 0; k < count; ++k) {
        T const v = value(k);
        if (!std::isnan(v) && (std::isnan(best) || v > best)) best = v;
    }
    return best;
}

template <typename T, typename Value>
T minIgnoringNaN(int count, Value value) {
    T best = std::numeric_limits<T>::quiet_NaN();
    for (int k = 0; k < count; ++k) {
        T const v = value(k);
        if (!std::isnan(v) && (std::isnan(best) || v < best)) best = v;
    }
    return best;
}

}  // namespace uas_crfn::detail
