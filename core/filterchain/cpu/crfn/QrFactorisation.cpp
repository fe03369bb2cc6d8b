/*
 * Factorises small square matrices with Householder reflections. householderQr copies A into a
 * working matrix, generates a reflector column by column and applies it to the columns on its
 * right, so the upper triangle becomes R while the reflector vectors stay below the diagonal. The
 * same storage is then turned into Q, from the last column back to the first, so R must be taken
 * out in between.
 */
#include "core/filterchain/cpu/crfn/QrFactorisation.h"

#include <cmath>

#include "core/filterchain/cpu/crfn/detail/ScaledNorm.h"

namespace uas_crfn {

namespace {

template <typename T>
struct QrConstants;

template <>
struct QrConstants<double> {
    static constexpr double normStart = 3.312168642111238e-170;  // 2^-563
    static constexpr double safeMinimum = 1.0020841800044864e-292;  // 2^-970
    static constexpr double big = 9.9792015476736e+291;  // 2^970
    static constexpr double sqrtTwo = 1.4142135623730951;
};

template <>
struct QrConstants<float> {
    static constexpr float normStart = 1.29246971e-26f;  // 2^-86
    static constexpr float safeMinimum = 9.86076132e-32f;  // 2^-103
    static constexpr float big = 1.01412048e+31f;  // 2^103
    static constexpr float sqrtTwo = 1.41421354f;
};

// The scaled Euclidean norm of m elements (0 for none).
template <typename T>
T scaledNorm(T const* x, int m) {
    if (m < 1) return T(0);
    return detail::scaledNorm(m, QrConstants<T>::normStart, [x](int k) { return x[k]; });
}

template <typename T>
T crfnHypot(T p, T q) {
    // Dividing the smaller by the larger keeps the squares from overflowing: 3 and 4 give 4 ·
    // sqrt(0.75² + 1) = 5. Equal inputs skip the division, which would be NaN for two zeros or two
    // infinities.
    T const a = std::fabs(p);
    T const b = std::fabs(q);
    if (a < b) {
        T const r = a / b;
        return b * std::sqrt(r * r + T(1));
    }
    if (a > b) {
        T const r = b / a;
        return a * std::sqrt(r * r + T(1));
    }
    if (std::isnan(b)) return b;
    return a * QrConstants<T>::sqrtTwo;
}

// Generates the reflector of column i (0-based) of the n × n working matrix W: returns tau,
// scales the subcolumn into v(2 …) and gives beta.
template <typename T, int N>
T generateReflector(T* W, int i, T& beta) {
    T* x = W + i + 1 + N * i;
    int const m = N - i - 1;
    T alpha = W[i + N * i];
    T xnorm = scaledNorm(x, m);
    if (xnorm == T(0)) {
        beta = alpha;
        return T(0);
    }
    T h = crfnHypot(alpha, xnorm);
    // beta takes the sign opposite to alpha, so alpha − beta adds magnitudes and cancels nothing.
    // For alpha = 3 above a single 4, beta = −5, tau = 8/5 = 1.6 and the 4 is scaled by 1/8 to
    // 0.5.
    beta = alpha < T(0) ? h : -h;
    if (std::fabs(beta) >= QrConstants<T>::safeMinimum) {
        T const tau = (beta - alpha) / beta;
        T const s = T(1) / (alpha - beta);
        for (int k = 0; k < m; ++k) x[k] = x[k] * s;
        return tau;
    }
    int knt = 0;
    // tau and v do not depend on the column's scale, so a tiny column is enlarged until beta is
    // large enough, and only beta is scaled back, knt times. A NaN beta leaves after one pass.
    do {
        ++knt;
        for (int k = 0; k < m; ++k) x[k] = x[k] * QrConstants<T>::big;
        beta = beta * QrConstants<T>::big;
        alpha = alpha * QrConstants<T>::big;
    } while (std::fabs(beta) < QrConstants<T>::safeMinimum);
    xnorm = scaledNorm(x, m);
    h = crfnHypot(alpha, xnorm);
    beta = alpha < T(0) ? h : -h;
    T const tau = (beta - alpha) / beta;
    T const s = T(1) / (alpha - beta);
    for (int k = 0; k < m; ++k) x[k] = x[k] * s;
    for (int k = 0; k < knt; ++k) beta = beta * QrConstants<T>::safeMinimum;
    return tau;
}

// Applies H = I − tau·v·v' (v(1) = W(i, i) = 1 by then, v(2 …) the subcolumn of column i) from
// the left to rows i … n − 1 of columns i + 1 … n − 1.
template <typename T, int N>
void applyReflector(T* W, int i, T tau) {
    if (tau == T(0)) return;
    T const* v = W + i + N * i;
    // Trailing zeros of v and zero columns at the right contribute nothing and are left out; v(1)
    // = 1 keeps lastv at 1 or more.
    int lastv = N - i;
    while (lastv > 1 && v[lastv - 1] == T(0)) --lastv;
    int lastc = N - 1;
    for (; lastc > i; --lastc) {
        T const* column = W + i + N * lastc;
        bool nonzero = false;
        for (int r = 0; r < lastv && !nonzero; ++r) nonzero = column[r] != T(0);
        if (nonzero) break;
    }
    if (lastc <= i) return;
    T work[N] = {};
    for (int c = i + 1; c <= lastc; ++c) {
        T sum = T(0);
        T const* column = W + i + N * c;
        for (int r = 0; r < lastv; ++r) sum += column[r] * v[r];
        work[c] = sum;
    }
    for (int c = i + 1; c <= lastc; ++c) {
        if (work[c] == T(0)) continue;
        T const t = tau * work[c];
        T* column = W + i + N * c;
        for (int r = 0; r < lastv; ++r) column[r] = column[r] - t * v[r];
    }
}

template <typename T, int N>
void householderQr(T const* A, T* Q, T* R) {
    T W[N * N];
    for (int k = 0; k < N * N; ++k) W[k] = A[k];
    T tau[N] = {};
    for (int i = 0; i < N - 1; ++i) {
        T beta = T(0);
        tau[i] = generateReflector<T, N>(W, i, beta);
        // The diagonal lends its place to v(1) while the reflector is applied, then takes beta as
        // the diagonal of R. The last column has nothing below it, so its tau stays 0.
        W[i + N * i] = T(1);
        applyReflector<T, N>(W, i, tau[i]);
        W[i + N * i] = beta;
    }
    for (int j = 0; j < N; ++j) {
        for (int i = 0; i < N; ++i) R[i + N * j] = i <= j ? W[i + N * j] : T(0);
    }
    // Column i of Q starts as the reflected unit vector: 1 − tau on the diagonal, −tau·v below,
    // zeros above. With tau = 1.6 and v = (1, 0.5) a 2 × 2 matrix gets the first column (−0.6,
    // −0.8), and times R's −5 this returns (3, 4).
    for (int i = N - 1; i >= 0; --i) {
        if (i < N - 1) {
            W[i + N * i] = T(1);
            applyReflector<T, N>(W, i, tau[i]);
            for (int r = i + 1; r < N; ++r) W[r + N * i] = W[r + N * i] * -tau[i];
        }
        W[i + N * i] = T(1) - tau[i];
        for (int r = 0; r < i; ++r) W[r + N * i] = T(0);
    }
    for (int k = 0; k < N * N; ++k) Q[k] = W[k];
}

}  // namespace

void qr(double const A[9], double Q[9], double R[9]) { householderQr<double, 3>(A, Q, R); }

void qr2x2(double const A[4], double Q[4], double R[4]) { householderQr<double, 2>(A, Q, R); }

void b_qr(float const A[25], float Q[25], float R[25]) { householderQr<float, 5>(A, Q, R); }

}  // namespace uas_crfn
