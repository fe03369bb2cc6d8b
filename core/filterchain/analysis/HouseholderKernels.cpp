/*
 * Carries out Householder QR on column-major doubles in the caller's storage, without allocating
 * memory. xgeqrf goes down the diagonal with reduceColumn, which builds a reflector through
 * xzlarfg and applies it to the columns on its right through xzlarf; that in turn computes the
 * products with xgemv and subtracts them with xger. formQ replays the stored reflectors and turns
 * the same array into Q, so it needs the tails and tau exactly as xgeqrf left them, and R must be
 * copied out before it runs.
 */
#include "core/filterchain/analysis/HouseholderKernels.h"

#include <cmath>

namespace quarn::filterChain::householder {

namespace {

constexpr double kNormScaleStart = 3.3121686421112381e-170;
constexpr double kSmallBeta = 1.0020841800044864e-292;  // 2^-970
constexpr double kBetaRescale = 9.9792015476736e291;    // 2^970

// −hypot for a non-negative alpha (−0 included), +hypot otherwise.
double reflectorBeta(double alpha, double xnorm) {
    const double length = rt_hypotd_snf(alpha, xnorm);
    return alpha >= 0.0 ? -length : length;
}

}  // namespace

double xnrm2(int n, const double* x, int ix0) {
    if (n < 1) return 0.0;
    if (n == 1) return std::fabs(x[ix0 - 1]);
    double scale = kNormScaleStart;
    double ssq = 0.0;
    const int end = ix0 + n - 1;
    for (int k = ix0; k <= end; ++k) {
        const double a = std::fabs(x[k - 1]);
        // Keeps norm² = scale² · ssq with scale the largest magnitude so far, so no large value is
        // squared. For 3 and 4, scale is 3 and ssq 1 after the first; then t = 0.75, ssq = 1.5625,
        // and the result is 4 · 1.25 = 5.
        if (a > scale) {
            const double t = scale / a;
            ssq = 1.0 + ssq * (t * t);
            scale = a;
        } else {
            const double t = a / scale;
            ssq += t * t;
        }
    }
    return scale * std::sqrt(ssq);
}

double rt_hypotd_snf(double a, double b) {
    const double absA = std::fabs(a);
    const double absB = std::fabs(b);
    if (absA < absB) {
        const double r = absA / absB;
        return absB * std::sqrt(r * r + 1.0);
    }
    if (absA > absB) {
        const double r = absB / absA;
        return absA * std::sqrt(r * r + 1.0);
    }
    // Reached for equal magnitudes or a NaN, since both comparisons fail then. Two infinities also
    // end here, which avoids ∞/∞; a NaN in a passes through the product below.
    if (std::isnan(absB)) return absB;
    return absA * 1.4142135623730951;
}

void xscal(int n, double a, double* x, int ix0) {
    const int end = ix0 + n - 1;
    for (int k = ix0; k <= end; ++k) x[k - 1] *= a;
}

double xzlarfg(int n, double& alpha, double* x, int ix0) {
    if (n <= 1) return 0.0;
    double xnorm = xnrm2(n - 1, x, ix0);
    if (xnorm == 0.0) return 0.0;
    // beta takes the sign opposite to alpha, so alpha − beta adds magnitudes and loses no digits.
    // For alpha = 3 and a tail of 4, beta is −5, tau is 1.6 and the tail becomes 4/8 = 0.5.
    double beta = reflectorBeta(alpha, xnorm);
    int rescaled = 0;
    if (std::fabs(beta) < kSmallBeta) {
        do {
            ++rescaled;
            xscal(n - 1, kBetaRescale, x, ix0);
            beta *= kBetaRescale;
            alpha *= kBetaRescale;
        } while (std::fabs(beta) < kSmallBeta);
        xnorm = xnrm2(n - 1, x, ix0);
        beta = reflectorBeta(alpha, xnorm);
    }
    const double tau = (beta - alpha) / beta;
    xscal(n - 1, 1.0 / (alpha - beta), x, ix0);
    // Just beta has to be scaled back: tau and the tail are ratios, which a common factor leaves
    // unchanged.
    for (int k = 0; k < rescaled; ++k) beta *= kSmallBeta;
    alpha = beta;
    return tau;
}

int ilazlc(int m, int n, const double* C, int ic0, int ldc) {
    for (int j = n; j >= 1; --j) {
        const double* column = C + (ic0 - 1) + (j - 1) * ldc;
        for (int i = 0; i < m; ++i) {
            if (column[i] != 0.0) return j;
        }
    }
    return 0;
}

void xgemv(int m, int n, const double* A, int ia0, int lda, const double* x, int ix0, double* y) {
    for (int j = 0; j < n; ++j) {
        const double* column = A + (ia0 - 1) + j * lda;
        double c = 0.0;
        for (int i = 0; i < m; ++i) c += column[i] * x[ix0 - 1 + i];
        y[j] = c;
    }
}

void xger(int m, int n, double alpha, int ix0, const double* y, double* A, int ia0, int lda) {
    if (alpha == 0.0) return;
    const double* x = A + (ix0 - 1);
    for (int j = 0; j < n; ++j) {
        if (y[j] == 0.0) continue;
        const double temp = y[j] * alpha;
        double* column = A + (ia0 - 1) + j * lda;
        for (int i = 0; i < m; ++i) column[i] += x[i] * temp;
    }
}

void xzlarf(int m, int n, int iv0, double tau, double* C, int ic0, int ldc, double* work) {
    if (tau == 0.0) return;
    // Element lastv of v sits at the 0-based index iv0 + lastv − 2.
    int lastv = m;
    while (lastv > 0 && C[iv0 + lastv - 2] == 0.0) --lastv;
    const int lastc = lastv > 0 ? ilazlc(lastv, n, C, ic0, ldc) : 0;
    if (lastv == 0 || lastc == 0) return;
    xgemv(lastv, lastc, C, ic0, ldc, C, iv0, work);
    xger(lastv, lastc, -tau, iv0, work, C, ic0, ldc);
}

void reduceColumn(int m, int n, double* A, int lda, int i, double* tau, double* work) {
    const int ii = (i - 1) * lda + i;  // A(i, i), 1-based
    if (i < m) {
        double alpha = A[ii - 1];
        tau[i - 1] = xzlarfg(m - i + 1, alpha, A, ii + 1);
        A[ii - 1] = alpha;
    } else {
        tau[i - 1] = 0.0;
    }
    if (i < n) {
        // The leading 1 of v is not stored. It stands on the diagonal while xzlarf runs, and then
        // R's diagonal value goes back.
        const double diagonal = A[ii - 1];
        A[ii - 1] = 1.0;
        xzlarf(m - i + 1, n - i, ii, tau[i - 1], A, ii + lda, lda, work);
        A[ii - 1] = diagonal;
    }
}

void xgeqrf(int m, int n, double* A, int lda, double* tau, double* work) {
    const int k = m < n ? m : n;
    for (int i = 1; i <= k; ++i) reduceColumn(m, n, A, lda, i, tau, work);
}

void formQ(int m, int qColumns, int k, double* A, int lda, const double* tau, double* work) {
    for (int j = k + 1; j <= qColumns; ++j) {
        double* column = A + (j - 1) * lda;
        for (int i = 0; i < m; ++i) column[i] = 0.0;
        column[j - 1] = 1.0;
    }
    // Going backwards, the columns right of i already hold the product of the later reflectors
    // when reflector i is applied.
    for (int i = k; i >= 1; --i) {
        const int ii = (i - 1) * lda + i;
        if (i < qColumns) {
            A[ii - 1] = 1.0;
            xzlarf(m - i + 1, qColumns - i, ii, tau[i - 1], A, ii + lda, lda, work);
        }
        // Column i becomes the unit vector minus tau · v. With tau = 1.6 and a tail of 0.5 it
        // holds −0.6 and −0.8. This must follow xzlarf, which still needs the unscaled tail.
        if (i < m) xscal(m - i, -tau[i - 1], A, ii + 1);
        A[ii - 1] = 1.0 - tau[i - 1];
        double* column = A + (i - 1) * lda;
        for (int r = 0; r < i - 1; ++r) column[r] = 0.0;
    }
}

}  // namespace quarn::filterChain::householder
