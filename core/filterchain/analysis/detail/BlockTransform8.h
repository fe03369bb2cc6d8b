#pragma once

// A separable 8 × 8 block transform C = M·X·Mᵀ in single precision, in two steps that keep
// their summation order: each column's transform Y(:, j) = Σ_n M(:, n)·X(n, j), then each output
// column C(:, q) = Σ_j Y(:, j)·M(q, j), every sum started from 0 and taken in index order. The
// column step can be shared by the blocks that contain the same column.

#include "core/filterchain/analysis/detail/FloatLanes.h"

namespace quarn::filterChain::detail {

class BlockTransform8 {
public:
    // rows[k][n] = M(k, n).
    explicit BlockTransform8(float const (&rows)[8][8]) {
        for (int n = 0; n < 8; ++n) {
            float lanes[8];
            for (int k = 0; k < 8; ++k) lanes[k] = rows[k][n];
            column_[n] = analysisLanes::load8(lanes);
        }
        for (int q = 0; q < 8; ++q) {
            for (int j = 0; j < 8; ++j) entry_[q][j] = analysisLanes::splat8(rows[q][j]);
        }
    }

    // M·x for the eight samples x[0], x[stride], …: lane k holds output k.
    analysisLanes::Lanes8 columnTransform(float const* x, int stride) const {
        analysisLanes::Lanes8 y = analysisLanes::splat8(0.0f);
        for (int n = 0; n < 8; ++n) y += column_[n] * analysisLanes::splat8(x[n * stride]);
        return y;
    }

    // Output column q from the eight column transforms y[0 … 7]: lane p holds C(p, q).
    analysisLanes::Lanes8 outputColumn(analysisLanes::Lanes8 const* y, int q) const {
        analysisLanes::Lanes8 c = analysisLanes::splat8(0.0f);
        for (int j = 0; j < 8; ++j) c += y[j] * entry_[q][j];
        return c;
    }

private:
    analysisLanes::Lanes8 column_[8];    // column_[n] = (M(0, n), …, M(7, n))
    analysisLanes::Lanes8 entry_[8][8];  // entry_[q][j] = M(q, j) in every lane
};

}  // namespace quarn::filterChain::detail
