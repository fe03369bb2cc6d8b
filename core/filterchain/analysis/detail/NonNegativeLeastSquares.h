#pragma once

namespace quarn::filterChain::detail {

// min ‖C·x − d‖ subject to x ≥ 0 for the 6 × 2 column-major matrix C, by the active-set method
// of Lawson and Hanson in double precision: tolerance max column sum of |C| · 6 · 10 · ε; the
// variable of largest gradient enters (the lower index on a tie); at most six inner steps in
// all, after which the current passive solution is taken.
void nonNegativeLeastSquares(double const* C, double const* d, double* x);

}  // namespace quarn::filterChain::detail
