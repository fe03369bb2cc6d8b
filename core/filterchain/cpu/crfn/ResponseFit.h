#pragma once

// The response fit of one frame pair: the cost of a five-parameter response (a gain root and
// four corner offsets, in a rotated basis), the five-dimensional downhill-simplex search that
// minimises it, and the context record that holds the cost's fixed inputs.
//
// The cost computes in single precision; the simplex in double precision on the parameters and
// on the cost values.

#include <cstdint>
#include <vector>

#include "core/filterchain/analysis/EmxArray.h"

namespace uas_crfn {

// Holders of one array each: the overlap mask and the displacement field of a fit.
struct cell_wrap_11 {
    emxArray_boolean_T* array;
};
struct cell_wrap_12 {
    emxArray_creal32_T* array;
};

// The fixed inputs of the response-fit cost. The record owns its five arrays.
struct s8NW4TPwQCCBxlzjkubdmx {
    float refStd;                    // standard deviation of the reference under the mask
    cell_wrap_11 overlapMask;        // R × C, true where the pixel is compared
    emxArray_real32_T* refImage;     // R × C reference
    cell_wrap_12 displacement;       // R × C: real part column shift, imaginary part row shift
    emxArray_real32_T* srcImage;     // R × C source
    float basis[25];                 // 5 × 5 basis B, column by column
    emxArray_real32_T* cornerWeights;  // R × C × 4
    float regWeight;                 // weight of the distribution terms
};

// A context record whose arrays are created empty on construction and freed on destruction.
class OwnedCostContext {
public:
    OwnedCostContext();
    ~OwnedCostContext();
    OwnedCostContext(OwnedCostContext const&) = delete;
    OwnedCostContext& operator=(OwnedCostContext const&) = delete;

    s8NW4TPwQCCBxlzjkubdmx& record() { return record_; }
    s8NW4TPwQCCBxlzjkubdmx const& record() const { return record_; }

private:
    s8NW4TPwQCCBxlzjkubdmx record_{};
};

// The response-fit cost over fixed inputs, for many evaluations: what depends only on the mask
// and the displacement (the compared pixels, their reference values, their warp neighbours) is
// found once, and the scratch vectors live as long as the evaluator. The inputs must outlive
// it.
class ResponseFitCost {
public:
    ResponseFitCost(float refStd, cell_wrap_11 const& overlapMask, emxArray_real32_T const* refImage,
                    cell_wrap_12 const& displacement, emxArray_real32_T const* srcImage, float const basis[25],
                    emxArray_real32_T const* cornerWeights, float regWeight);

    // The cost at x (see b___anon_fcn).
    float operator()(double const x[5]);

private:
    struct WarpTaps {
        int s00;
        int s10;
        int s01;
        int s11;
        float rowFraction;
        float columnFraction;
    };

    // Fills sorted_ with the warped values ascending, NaN last; returns how many are numbers.
    int sortWarped();

    float refStd_;
    emxArray_real32_T const* source_;
    emxArray_real32_T const* weights_;
    float regWeight_;
    float basis_[25];
    std::vector<WarpTaps> taps_;
    std::vector<float> reference_;
    std::vector<float> mapped_;
    std::vector<float> warped_;
    std::vector<float> sorted_;
    std::vector<std::uint32_t> sortKeys_;
    std::vector<std::uint32_t> sortScratch_;
    std::vector<float> levels_;
};

// The cost of the response coefficients c = Bᵀ·x: the mean absolute difference between the
// reference and the mapped, warped source over the mask relative to their spreads, plus
// regWeight times terms that favour an even spread of the mapped values. NaN for fewer than
// two masked pixels or equal mapped values. refStd points at the reference's spread, read only.
float b___anon_fcn(float const* refStd, cell_wrap_11 const& overlapMask, emxArray_real32_T const* refImage,
                   cell_wrap_12 const& displacement, emxArray_real32_T const* srcImage, float const basis[25],
                   emxArray_real32_T const* cornerWeights, float regWeight, double const x[5]);

// Minimises the cost from x0 by a downhill simplex (reflection 1, expansion 2, contraction and
// shrink 0.5; tolerances 1e−5 on values and positions; at most 125 iterations and, but for the
// last shrink, 500 evaluations). exitFlag is 1 when the tolerances were met, else 0.
void NelderMead(float const* refStd, cell_wrap_11 const& overlapMask, emxArray_real32_T const* refImage,
                cell_wrap_12 const& displacement, emxArray_real32_T const* srcImage, float const basis[25],
                emxArray_real32_T const* cornerWeights, float regWeight, double const x0[5], double xBest[5],
                double* fval, double* exitFlag, double* iterations, double* funcCount);

// The start simplex around x0: vertex 1 is x0, vertex k + 1 is x0 with element k scaled by
// 1.05 (or set to 0.00025 when it is 0).
void nelderMeadStart(double const x0[5], double vertices[6][5]);

// Copies the eight fixed inputs into the record (arrays resized and copied element by element).
void c_nested_function_nested_functi(float const* refStd, cell_wrap_11 const& overlapMask, emxArray_real32_T const* refImage,
                                     cell_wrap_12 const& displacement, emxArray_real32_T const* srcImage,
                                     float const basis[25], emxArray_real32_T const* cornerWeights, float regWeight,
                                     s8NW4TPwQCCBxlzjkubdmx* record);

}  // namespace uas_crfn
