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

// The six-tap wavelet filter along the rows of a rows × cols image, valid part only: out is
// (rows − 5) × cols, out(r, c) = Σ taps(i)·in(r + 5 − i, c), summed from zero in tap order.
void crfnFilterAlongRows(float const* in, int rows, int cols, float const (&taps)[6], float* out) {
    int const outRows = rows - 5;
    for (int c = 0; c < cols; ++c) {
        float const* column = in + static_cast<std::size_t>(rows) * c;
        float* target = out + static_cast<std::size_t>(outRows) * c;
        for (int r = 0; r < outRows; ++r) {
            float sum = 0.0f;
            for (int i = 0; i < 6; ++i) sum += taps[i] * column[r + 5 - i];
            target[r] = sum;
        }
    }
}

// The same filter along the columns of a rows × cols image: out is rows × (cols − 5),
// out(r, c) = Σ taps(i)·in(r, c + 5 − i).
void crfnFilterAlongColumns(float const* in, int rows, int cols, float const (&taps)[6], float* out) {
    std::size_t const stride = static_cast<std::size_t>(rows);
    for (int c = 0; c < cols - 5; ++c) {
        float const* first = in + stride * c;
        float* target = out + stride * c;
        for (int r = 0; r < rows; ++r) {
            float sum = 0.0f;
            for (int i = 0; i < 6; ++i) sum += taps[i] * first[stride * (5 - i) + r];
            target[r] = sum;
        }
    }
}

// How many of the six mask values mask(r … r + 5, c) are true, for the (rows − 5) × cols
// window tops of a rows × cols mask.
void crfnCoverageAlongRows(bool const* mask, int rows, int cols, unsigned char* out) {
    int const outRows = rows - 5;
    for (int c = 0; c < cols; ++c) {
        bool const* column = mask + static_cast<std::size_t>(rows) * c;
        unsigned char* target = out + static_cast<std::size_t>(outRows) * c;
        for (int r = 0; r < outRows; ++r) {
            int count = 0;
            for (int i = 0; i < 6; ++i) count += column[r + i] ? 1 : 0;
            target[r] = static_cast<unsigned char>(count);
        }
    }
}

}  // namespace

void norm01robust(emxArray_real32_T const* x, emxArray_boolean_T const* mask, emxArray_real32_T* y) {
    RobustStatisticsScratch scratch;
    norm01robust(x, mask, y, scratch);
}

void norm01robust(emxArray_real32_T const* x, emxArray_boolean_T const* mask, emxArray_real32_T* y,
                  RobustStatisticsScratch& scratch) {
    int const count = detail::numel(x);
    float* const values = detail::scratchOf(scratch.values, static_cast<std::size_t>(count));
    int masked = 0;
    for (int k = 0; k < count; ++k) {
        values[masked] = x->elements[k];
        masked += mask->elements[k] ? 1 : 0;
    }
    float const med = median(values, masked, scratch.selection);
    for (int k = 0; k < masked; ++k) values[k] = std::fabs(values[k] - med);
    float const mad = median(values, masked, scratch.selection);
    // When y is x, its extents stay and its storage with them; each element is read before it
    // is written.
    detail::setExtents(y, {x->sizes[0], x->sizes[1]});
    for (int k = 0; k < count; ++k) y->elements[k] = ((x->elements[k] - med) / mad) * crfnStandardisation;
}

float function_stdEst(emxArray_real32_T* x, emxArray_boolean_T const* mask) {
    RobustStatisticsScratch scratch;
    return function_stdEst(x, mask, scratch);
}

float function_stdEst(emxArray_real32_T* x, emxArray_boolean_T const* mask, RobustStatisticsScratch& scratch) {
    int const rows = x->sizes[0];
    int const cols = x->sizes[1];
    if (rows < 6 || cols < 6) {
        detail::setExtents(x, {std::max(rows - 5, 0), std::max(cols - 5, 0)});
        return rtNaNF;
    }
    float taps[6];
    for (int i = 0; i < 6; ++i) taps[i] = static_cast<float>(waveletDetailTaps[i]);
    int const detailRows = rows - 5;
    int const detailCols = cols - 5;
    std::size_t const filteredCount = static_cast<std::size_t>(detailRows) * static_cast<std::size_t>(cols);
    float* const filtered = detail::scratchOf(scratch.rowFiltered, filteredCount);
    unsigned char* const coverage = detail::scratchOf(scratch.rowCoverage, filteredCount);
    crfnFilterAlongRows(x->elements, rows, cols, taps, filtered);
    crfnCoverageAlongRows(mask->elements, rows, cols, coverage);

    // The detail array replaces the image in x's own storage, which only shrinks.
    detail::setExtents(x, {detailRows, detailCols});
    crfnFilterAlongColumns(filtered, detailRows, cols, taps, x->elements);

    // A window counts when all 36 of its mask values are true (a box average of the mask, in
    // double precision, of at least 0.99999988 means exactly that).
    std::size_t const detailCount = static_cast<std::size_t>(detailRows) * static_cast<std::size_t>(detailCols);
    float* const counted = detail::scratchOf(scratch.values, detailCount);
    int countedSize = 0;
    for (int c = 0; c < detailCols; ++c) {
        for (int r = 0; r < detailRows; ++r) {
            std::size_t const k = static_cast<std::size_t>(r) + static_cast<std::size_t>(detailRows) * c;
            int covered = 0;
            for (int j = 0; j < 6; ++j) covered += coverage[k + static_cast<std::size_t>(detailRows) * j];
            counted[countedSize] = std::fabs(x->elements[k]);
            countedSize += covered == 36 ? 1 : 0;
        }
    }
    return median(counted, countedSize, scratch.selection) / crfnQuartileDivisor;
}

}  // namespace uas_crfn
