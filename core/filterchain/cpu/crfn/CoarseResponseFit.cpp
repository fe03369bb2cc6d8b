/*
 * Fits five numbers, one shared gain root and four corner offsets, that bring a reduced source
 * image in line with its reduced reference. The images, weights and map are shrunk once, the map
 * is rescaled to small pixels, and the overlap derived from it supplies both the mask and the
 * spreads that set the regularisation weight. Each repetition then draws a basis, packs the cost
 * inputs into one record, runs the simplex search in that basis and turns the result back, so the
 * next repetition continues from it.
 */
#include "core/filterchain/cpu/crfn/CoarseResponseFit.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/filterchain/cpu/crfn/ArrayKernels.h"
#include "core/filterchain/cpu/crfn/DeformationMapUpdate.h"
#include "core/filterchain/cpu/crfn/ImageResize.h"
#include "core/filterchain/cpu/crfn/QrFactorisation.h"
#include "core/filterchain/cpu/crfn/RandomGenerator.h"
#include "core/filterchain/cpu/crfn/detail/ComplexParts.h"
#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"

namespace uas_crfn {

namespace {

using quarn::filterChain::detail::EmxBoolean;
using quarn::filterChain::detail::EmxComplex32;
using quarn::filterChain::detail::EmxReal32;
using quarn::filterChain::detail::newEmxBoolean;
using quarn::filterChain::detail::newEmxComplex32;
using quarn::filterChain::detail::newEmxReal32;

constexpr float coarseBasisPerturbation = 0.1f;
constexpr float coarseWeightNumerator = 0.0007631097f;

// The values of image at the true pixels of mask, in linear order, as a one-dimensional array.
EmxReal32 coarseMasked(emxArray_real32_T const* image, emxArray_boolean_T const* mask) {
    // The true pixels are counted first so that the array gets its exact length before it is
    // filled; an empty mask gives an array of length 0. The image must have at least as many
    // elements as the mask.
    EmxReal32 values = newEmxReal32(1);
    int const count = detail::numel(mask);
    int const selected = static_cast<int>(std::count(mask->elements, mask->elements + count, true));
    detail::setExtents(values.get(), {selected});
    int at = 0;
    for (int p = 0; p < count; ++p) {
        if (mask->elements[p]) values->elements[at++] = image->elements[p];
    }
    return values;
}

// A random orthogonal basis near the identity: the Q factor of I + 0.1·G, G 25 normal draws.
void coarseRandomBasis(RandomGenerator& generator, float basis[25]) {
    float draws[25];
    f_randn(generator, draws);
    float perturbed[25];
    // In a 5 × 5 array stored by columns the diagonal lies at 0, 6, 12, 18 and 24, the multiples
    // of 6. The small factor on the draws keeps the columns close to the axes before they are made
    // orthogonal.
    for (int k = 0; k < 25; ++k) {
        float const identity = k % 6 == 0 ? 1.0f : 0.0f;
        perturbed[k] = identity + coarseBasisPerturbation * draws[k];
    }
    float triangular[25];
    b_qr(perturbed, basis, triangular);
}

}  // namespace

// The array that holder points to must exist beforehand: its contents are replaced, while the
// pointer in the holder stays as it is.
void nested_function_nested_function(emxArray_boolean_T const* mask, cell_wrap_11* holder) {
    EmxBoolean copy = newEmxBoolean();
    detail::copyArray(mask, copy.get());
    detail::copyArray(static_cast<emxArray_boolean_T const*>(copy.get()), holder->array);
}

void b_nested_function_nested_functi(emxArray_creal32_T const* map, cell_wrap_12* holder) {
    EmxComplex32 copy = newEmxComplex32();
    detail::copyArray(map, copy.get());
    detail::copyArray(static_cast<emxArray_creal32_T const*>(copy.get()), holder->array);
}

void coarseResponseFit(RandomGenerator& generator, emxArray_real32_T const* A, emxArray_real32_T const* B,
                       emxArray_real32_T const* W, emxArray_creal32_T const* D, float response[8], int repetitions) {
    int const nr = A->sizes[0];
    int const nc = A->sizes[1];
    // Each axis is capped separately and a small image is not enlarged: 520 × 40 becomes 52 × 40.
    // The proportions may therefore change, which is why the two parts of the map get their own
    // factors below.
    int const rs = std::min(nr, coarseFitRows);
    int const cs = std::min(nc, coarseFitColumns);
    double const smallSize[2] = {static_cast<double>(rs), static_cast<double>(cs)};

    // The small copies and the map in small pixels.
    EmxReal32 As = newEmxReal32();
    EmxReal32 Bs = newEmxReal32();
    EmxReal32 Ws = newEmxReal32(3);
    imresize(A, smallSize, As.get());
    imresize(B, smallSize, Bs.get());
    d_imresize(W, smallSize, Ws.get());
    EmxReal32 re = newEmxReal32();
    EmxReal32 im = newEmxReal32();
    detail::splitParts(D, re.get(), im.get());
    EmxReal32 X = newEmxReal32();
    EmxReal32 Y = newEmxReal32();
    c_imresize(re.get(), smallSize, X.get());
    c_imresize(im.get(), smallSize, Y.get());
    EmxComplex32 Ds = newEmxComplex32();
    detail::setExtents(Ds.get(), {rs, cs});
    int const smallCount = rs * cs;
    for (int p = 0; p < smallCount; ++p) {
        // Displacements shrink with their axis, the real part with the columns and the imaginary
        // part with the rows: 10 pixels in a width of 640 become 10 · 64 / 640 = 1 small pixel.
        Ds->elements[p].re = (X->elements[p] * static_cast<float>(cs)) / static_cast<float>(nc);
        Ds->elements[p].im = (Y->elements[p] * static_cast<float>(rs)) / static_cast<float>(nr);
    }

    // The overlap of the small pair and the fixed inputs of the cost.
    EmxReal32 rowDelta = newEmxReal32();
    EmxReal32 colDelta = newEmxReal32();
    detail::negatedShifts(Ds.get(), rowDelta.get(), colDelta.get());
    EmxBoolean overlap = newEmxBoolean();
    GetIndicatorMapFromDeltaMap(rowDelta.get(), colDelta.get(), overlap.get());
    EmxBoolean maskArray = newEmxBoolean();
    EmxComplex32 mapArray = newEmxComplex32();
    // The holders only point to arrays owned by maskArray and mapArray, so these two must live
    // until the last fit is done.
    cell_wrap_11 maskHolder{maskArray.get()};
    cell_wrap_12 mapHolder{mapArray.get()};
    nested_function_nested_function(overlap.get(), &maskHolder);
    b_nested_function_nested_functi(Ds.get(), &mapHolder);
    EmxReal32 const a = coarseMasked(As.get(), overlap.get());
    EmxReal32 const b = coarseMasked(Bs.get(), overlap.get());
    // Both spreads are taken over the overlap alone, so pixels without a counterpart do not
    // influence the weight. The larger the summed spread, the smaller the regularisation: doubling
    // it halves regWeight.
    float const refStd = b_std(a.get());
    float const spreads = refStd + b_std(b.get());
    float const regWeight = coarseWeightNumerator / spreads;

    // The shared gain root comes first, then the four offsets from the even places. Only
    // response[1] is read for the gain root; places 3, 5 and 7 are taken to hold the same value.
    float y[5] = {response[1], response[0], response[2], response[4], response[6]};
    OwnedCostContext context;
    s8NW4TPwQCCBxlzjkubdmx& record = context.record();
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        float basis[25];
        coarseRandomBasis(generator, basis);
        c_nested_function_nested_functi(&refStd, maskHolder, As.get(), mapHolder, Bs.get(), basis, Ws.get(), regWeight,
                                        &record);
        double x0[5];
        // Expresses y in the coordinates of the basis, x0 = basis · y. The sums run in single
        // precision and are widened only when stored.
        for (int r = 0; r < 5; ++r) {
            float total = 0.0f;
            for (int k = 0; k < 5; ++k) total += record.basis[r + 5 * k] * y[k];
            x0[r] = total;
        }
        double xBest[5];
        double fval;
        double exitFlag;
        double iterations;
        double funcCount;
        // The number of fits depends on repetitions alone; the exit flag and the counts do not
        // steer the loop.
        NelderMead(&record.refStd, record.overlapMask, record.refImage, record.displacement, record.srcImage,
                   record.basis, record.cornerWeights, record.regWeight, x0, xBest, &fval, &exitFlag, &iterations,
                   &funcCount);
        // The basis is orthogonal, so its transpose undoes the product that gave x0. The indices k
        // and r are swapped here for that reason, and both products must use the same basis as the
        // search.
        for (int r = 0; r < 5; ++r) {
            float total = 0.0f;
            for (int k = 0; k < 5; ++k) total += record.basis[k + 5 * r] * static_cast<float>(xBest[k]);
            y[r] = total;
        }
    }
    // With no repetitions the offsets come back unchanged and the first gain root is copied to all
    // four corners.
    float const written[8] = {y[1], y[0], y[2], y[0], y[3], y[0], y[4], y[0]};
    std::copy(written, written + 8, response);
}

}  // namespace uas_crfn
