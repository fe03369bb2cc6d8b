#pragma once

// The Householder building blocks of the generated numerical code, in double precision, on
// column-major storage with 1-based start indices (as the generated routines pass them). One
// implementation serves the PSD estimation's QR, the noise estimation's least squares and the
// registration search; each caller reaches it under its own routine names.
//
// Tolerances and scale constants are fixed: the norm starts from 3.3121686421112381e-170, the
// reflector rescales by 2^970 while |beta| < 2^-970. No routine reports an error; NaN and
// infinities propagate through the arithmetic.

namespace quarn::filterChain::householder {

// Euclidean norm of x(ix0 … ix0 + n − 1), scaled against overflow and underflow: 0 for n < 1,
// |x(ix0)| for n = 1.
double xnrm2(int n, const double* x, int ix0);

// √(a² + b²) without overflow.
double rt_hypotd_snf(double a, double b);

// x(ix0 … ix0 + n − 1) ← a · x.
void xscal(int n, double a, double* x, int ix0);

// One elementary reflector for (alpha, x(ix0 … ix0 + n − 2)): returns tau, replaces alpha by
// beta and x by the reflector's tail. tau = 0 (nothing changes) for n ≤ 1 or a zero tail.
double xzlarfg(int n, double& alpha, double* x, int ix0);

// The last column (1 … n) of the m × n block at C(ic0), leading dimension ldc, that holds a
// non-zero; 0 when every element is zero.
int ilazlc(int m, int n, const double* C, int ic0, int ldc);

// y(1 … n) = Aᵀ·x over the m × n block at A(ia0); y is cleared first; nothing for n = 0.
void xgemv(int m, int n, const double* A, int ia0, int lda, const double* x, int ix0, double* y);

// A ← A + alpha·x·yᵀ over the m × n block at A(ia0), x read from A itself at ix0; each column
// j adds x·(y(j)·alpha); columns with y(j) = 0 are skipped, and nothing changes for alpha = 0.
void xger(int m, int n, double alpha, int ix0, const double* y, double* A, int ia0, int lda);

// Applies I − tau·v·vᵀ from the left to the m × n block at C(ic0), v being m elements of C
// from iv0 (trailing zeros of v and all-zero trailing columns are skipped); nothing for tau = 0.
// work holds at least n doubles.
void xzlarf(int m, int n, int iv0, double tau, double* C, int ic0, int ldc, double* work);

// Step i (1-based) of the factorisation of the m × n matrix A (leading dimension lda): the
// reflector of column i below the diagonal into tau(i) (0 when i = m) and, when i < n, its
// application to columns i + 1 … n. work holds at least n doubles.
void reduceColumn(int m, int n, double* A, int lda, int i, double* tau, double* work);

// Unblocked Householder factorisation in place of the m × n matrix A (leading dimension lda):
// k = min(m, n) reflectors, tau(i) = 0 for a column with no rows below the diagonal. R lies on
// and above the diagonal, the reflector tails below it. work holds at least n doubles.
void xgeqrf(int m, int n, double* A, int lda, double* tau, double* work);

// Forms, in place, the first qColumns (≤ m, ≥ k) columns of Q from the k reflectors stored in
// A (m rows, leading dimension lda) by xgeqrf, the reflectors applied backwards. work holds at
// least qColumns doubles.
void formQ(int m, int qColumns, int k, double* A, int lda, const double* tau, double* work);

}  // namespace quarn::filterChain::householder
