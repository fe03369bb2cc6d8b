#pragma once

// The sharpening step of visual-aided super-resolution on column-major float planes of size
// {M, N} (element (i, j) at i + M × j; the filter hands packed row-major planes as {width,
// height}): every interior IR pixel becomes the 3 × 3 mean of the IR plane weighted by
// exp(−α × E), E the visual edge strength of each neighbour (the sum of the absolute responses
// of four 3 × 3 edge kernels, zero outside the plane). The outermost ring is copied from the
// IR plane. Sizes are at most 32767 per dimension.

namespace quarn::filterChain {

// visual and ir of one size; outSize receives it and out must hold that many floats.
void VisAidedTrilateralSharp(float const* visual, int const visualSize[2], float const* ir, int const irSize[2],
                             float* out, int outSize[2], float alpha);

// 'same'-size 2-D convolutions with the fixed edge kernels [−1 −2 −1; 0 0 0; 1 2 1],
// [−2 −1 0; −1 0 1; 0 1 2], [−1 0 1; −2 0 2; −1 0 1] and [0 1 2; −1 0 1; −2 −1 0] (kernel rows
// along the first dimension), zero outside the plane; outSize receives inSize.
void conv2(float const* in, int const inSize[2], float* out, int outSize[2]);
void b_conv2(float const* in, int const inSize[2], float* out, int outSize[2]);
void c_conv2(float const* in, int const inSize[2], float* out, int outSize[2]);
void d_conv2(float const* in, int const inSize[2], float* out, int outSize[2]);
// out = |in|; outSize receives size.
void c_abs(float const* in, int const size[2], float* out, int outSize[2]);
// data = expf(data), in place.
void b_exp(float* data, int const size[2]);
// values[0] + … + values[8], left to right in single precision.
float g_sum(float const values[9]);

}  // namespace quarn::filterChain
