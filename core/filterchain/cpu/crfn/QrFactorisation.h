#pragma once

// Householder QR factorisations of fixed small matrices for the random rotation bases of the
// normalization core: qr (3 × 3, double) and b_qr (5 × 5, every operation in single
// precision). Column-major; A = Q·R with Q orthogonal and R upper triangular (zeros below the
// diagonal). A reflected diagonal element of R takes the sign opposite to its pivot; a column
// whose part below the diagonal is zero keeps its pivot. Tiny columns are rescaled before the
// reflector is formed. No allocation, no errors: NaN and infinities propagate.

namespace uas_crfn {

void qr(double const A[9], double Q[9], double R[9]);
// The same factorisation of a 2 × 2 double matrix.
void qr2x2(double const A[4], double Q[4], double R[4]);
void b_qr(float const A[25], float Q[25], float R[25]);

}  // namespace uas_crfn
