#include "core/filterchain/cpu/crfn/RobustStatistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/filterchain/cpu/crfn/CrfnTypes.h"
#include "core/filterchain/cpu/crfn/SelectionKernels.h"
#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"

namespace uas_crfn {

double const waveletDetailTaps[6] = {-0.332670552950083,   0.8068915093110915,  -0.4598775021184935,
                                     -0.1350110200102522, 0.08544127388202868, 0.03522629188570847};

namespace {

constexpr float crfnStandardisation = 0.6745f;
constexpr float crfnQuartileDivisor = 0.67448974f;
constexpr double crfnBoxTap = 0.16666666666666666;
constexpr double crfnCoverageThreshold = 0.99999988079071044921875;

// A one-dimensional array over a vector's values, for the median kernel.
float crfnMedianOfValues(std::vector<float>& values) {
    int size = static_cast<int>(values.size());
    emxArray_real32_T wrapped{values.data(), &size, size, 1, false};
    return median(&wrapped);
}

// Valid six-tap convolution along the rows (dimension 1) and then along the columns, each
// element summed from zero in tap order: out(r, c) = Σ taps(i)·in(r + 5 − i, c + …).
template <typename T>
std::vector<T> validSixBySix(std::vector<T> const& in, int rows, int cols, T const (&taps)[6]) {
    int const tRows = rows - 5;
    std::vector<T> t(static_cast<std::size_t>(tRows) * cols);
    for (int c = 0; c < cols; ++c) {
        for (int r = 0; r < tRows; ++r) {
            T sum = T(0);
            for (int i = 0; i < 6; ++i) sum += taps[i] * in[static_cast<std::size_t>(r + 5 - i) + static_cast<std::size_t>(rows) * c];
            t[static_cast<std::size_t>(r) + static_cast<std::size_t>(tRows) * c] = sum;
        }
    }
    int const dCols = cols - 5;
    std::vector<T> d(static_cast<std::size_t>(tRows) * dCols);
    for (int c = 0; c < dCols; ++c) {
        for (int r = 0; r < tRows; ++r) {
            T sum = T(0);
            for (int i = 0; i < 6; ++i) sum += taps[i] * t[static_cast<std::size_t>(r) + static_cast<std::size_t>(tRows) * (c + 5 - i)];
            d[static_cast<std::size_t>(r) + static_cast<std::size_t>(tRows) * c] = sum;
        }
    }
    return d;
}

}  // namespace

void norm01robust(emxArray_real32_T const* x, emxArray_boolean_T const* mask, emxArray_real32_T* y) {
    int const count = detail::numel(x);
    std::vector<float> values;
    for (int k = 0; k < count; ++k) {
        if (mask->elements[k]) values.push_back(x->elements[k]);
    }
    float const med = crfnMedianOfValues(values);
    for (float& v : values) v = std::fabs(v - med);
    float const mad = crfnMedianOfValues(values);
    // Read before y is resized: callers may pass the image itself as y.
    std::vector<float> const source(x->elements, x->elements + count);
    detail::setExtents(y, {x->sizes[0], x->sizes[1]});
    for (int k = 0; k < count; ++k) y->elements[k] = ((source[k] - med) / mad) * crfnStandardisation;
}

float function_stdEst(emxArray_real32_T* x, emxArray_boolean_T const* mask) {
    int const rows = x->sizes[0];
    int const cols = x->sizes[1];
    if (rows < 6 || cols < 6) {
        detail::setExtents(x, {std::max(rows - 5, 0), std::max(cols - 5, 0)});
        return rtNaNF;
    }
    std::size_t const count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    float taps[6];
    double boxTaps[6];
    for (int i = 0; i < 6; ++i) {
        taps[i] = static_cast<float>(waveletDetailTaps[i]);
        boxTaps[i] = crfnBoxTap;
    }
    std::vector<float> const image(x->elements, x->elements + count);
    std::vector<double> const covered(mask->elements, mask->elements + count);
    std::vector<float> const detailValues = validSixBySix(image, rows, cols, taps);
    std::vector<double> const coverage = validSixBySix(covered, rows, cols, boxTaps);

    detail::setExtents(x, {rows - 5, cols - 5});
    std::copy(detailValues.begin(), detailValues.end(), x->elements);
    std::vector<float> counted;
    for (std::size_t k = 0; k < detailValues.size(); ++k) {
        if (coverage[k] >= crfnCoverageThreshold) counted.push_back(std::fabs(detailValues[k]));
    }
    return crfnMedianOfValues(counted) / crfnQuartileDivisor;
}

}  // namespace uas_crfn
