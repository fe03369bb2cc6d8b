// The small linear-algebra, sorting, reduction and random-number routines of the
// visual-to-infrared registration.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/filterchain/analysis/HouseholderKernels.h"
#include "core/filterchain/analysis/OrderStatistics.h"
#include "core/filterchain/cpu/registration/CPUVisualIRRegistrationFilter.h"

namespace quarn::filterChain {

namespace {

constexpr std::uint32_t kMtSeed = 5489u;
constexpr int kMtWords = 624;

void registrationCheckSize(int size, char const* what) {
    if (size < 0) throw std::invalid_argument(std::string(what) + " must not be negative");
}

void mtSeed(std::uint32_t* state) {
    std::memset(state, 0, sizeof(std::uint32_t) * (kMtWords + 1));
    state[0] = kMtSeed;
    for (int i = 1; i < kMtWords; ++i) {
        state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
    }
    state[kMtWords] = kMtWords;
}

void mtRegenerate(std::uint32_t* mt) {
    constexpr std::uint32_t upper = 0x80000000u;
    constexpr std::uint32_t lower = 0x7fffffffu;
    constexpr std::uint32_t matrix = 0x9908b0dfu;
    auto const twist = [&](int k, int next, int far) {
        std::uint32_t const y = (mt[k] & upper) | (mt[next] & lower);
        mt[k] = mt[far] ^ (y >> 1) ^ ((y & 1u) != 0u ? matrix : 0u);
    };
    for (int k = 0; k < kMtWords - 397; ++k) twist(k, k + 1, k + 397);
    for (int k = kMtWords - 397; k < kMtWords - 1; ++k) twist(k, k + 1, k + 397 - kMtWords);
    twist(kMtWords - 1, 0, 396);
}

std::uint32_t mtNext(std::uint32_t* state) {
    if (state[kMtWords] >= static_cast<std::uint32_t>(kMtWords)) {
        mtRegenerate(state);
        state[kMtWords] = 0;
    }
    std::uint32_t y = state[state[kMtWords]++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

// The edges of the 256-layer ziggurat for exp(−x²/2), from the standard construction: x_0 = 0
// at the peak, x_1 … x_255 = r the widths of the 255 rectangles from the top down, x_256 =
// v / f(r) the width of the base strip whose overhang is the tail; y_i = exp(−x_i²/2). The
// two outer edges are the given ones, every layer has the base strip's area v = x_256·f(r),
// and the inner edges follow from it. Layer i samples u·x_(i+1) and accepts it under x_i, so
// layer 255 is the base strip: its draws between r and x_256 go to the tail. With r itself as
// the top layer's outer edge no deviate could fall between x_255 and r (that layer would
// accept only under x_255 and hand everything else to the tail, which starts at r).
struct ZigguratTables {
    double x[257];
    double y[257];
    ZigguratTables() {
        constexpr double r = 3.65415288536101;
        constexpr double baseWidth = 3.91075795952492;
        auto const density = [](double at) { return std::exp(-0.5 * at * at); };
        double const area = baseWidth * density(r);
        x[256] = baseWidth;
        x[255] = r;
        for (int i = 254; i >= 1; --i) x[i] = std::sqrt(-2.0 * std::log(area / x[i + 1] + density(x[i + 1])));
        x[0] = 0.0;
        for (int i = 0; i <= 256; ++i) y[i] = density(x[i]);
    }
};

ZigguratTables const& zigguratTables() {
    static ZigguratTables const tables;
    return tables;
}

}  // namespace

// --- Linear algebra ---------------------------------------------------------------------------

double CPUVisualIRRegistrationFilter::xnrm2(int n, double const* x, int ix0) { return householder::xnrm2(n, x, ix0); }

void CPUVisualIRRegistrationFilter::xgemv(int m, int n, double const* A, int ia0, int lda, double const* x, int ix0,
                                          double* y) {
    householder::xgemv(m, n, A, ia0, lda, x, ix0, y);
}

void CPUVisualIRRegistrationFilter::xger(int m, int n, double alpha, int ix0, double const* y, double* A, int ia0,
                                         int lda) {
    householder::xger(m, n, alpha, ix0, y, A, ia0, lda);
}

void CPUVisualIRRegistrationFilter::xgeqrf(double* A, int const* ASize, double* tau, int* tauLength) {
    registrationCheckSize(ASize[0], "The row count");
    registrationCheckSize(ASize[1], "The column count");
    std::vector<double> work(static_cast<std::size_t>(std::max(ASize[1], 1)));
    householder::xgeqrf(ASize[0], ASize[1], A, ASize[0] > 0 ? ASize[0] : 1, tau, work.data());
    *tauLength = ASize[0] < ASize[1] ? ASize[0] : ASize[1];
}

void CPUVisualIRRegistrationFilter::qr(double const* A, int const* ASize, double* Q, int* QSize, double* R,
                                       int* RSize) {
    int const m = ASize[0];
    int const n = ASize[1];
    registrationCheckSize(m, "The row count");
    registrationCheckSize(n, "The column count");
    std::vector<double> factored(A, A + static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
    std::vector<double> tau(static_cast<std::size_t>(std::max(std::min(m, n), 1)));
    int k = 0;
    int const size[2] = {m, n};
    xgeqrf(factored.data(), size, tau.data(), &k);
    RSize[0] = m;
    RSize[1] = n;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < m; ++i) R[i + j * m] = i <= j ? factored[i + j * m] : 0.0;
    }
    // Q from the reflectors: an m × m matrix whose first min(m, n) columns hold them.
    QSize[0] = m;
    QSize[1] = m;
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < m; ++i) Q[i + j * m] = j < n ? factored[i + j * m] : 0.0;
    }
    std::vector<double> work(static_cast<std::size_t>(std::max(m, 1)));
    if (m > 0) householder::formQ(m, m, k, Q, m, tau.data(), work.data());
}

// --- Sorting and reductions -------------------------------------------------------------------

void CPUVisualIRRegistrationFilter::sortIdx(float* x, int const* xSize, int* idx, int* idxSize) {
    int const n = xSize[0] * xSize[1];
    std::vector<float> values(x, x + n);
    std::vector<int> iwork(static_cast<std::size_t>(n));
    std::vector<float> xwork(static_cast<std::size_t>(n));
    orderStatistics::sortWithPositions(values.data(), idx, n, iwork.data(), xwork.data());
    idxSize[0] = xSize[0];
    idxSize[1] = xSize[1];
}

void CPUVisualIRRegistrationFilter::sort(float* x, int const* xSize, int* idx, int* idxSize) {
    // Along the first dimension longer than 1: a vector whole, a matrix column by column
    // (each column's permutation 1-based within it).
    idxSize[0] = xSize[0];
    idxSize[1] = xSize[1];
    if (xSize[0] <= 0 || xSize[1] <= 0) return;
    int const length = xSize[0] > 1 ? xSize[0] : xSize[1];
    int const runs = xSize[0] > 1 ? xSize[1] : 1;
    int const runSize[2] = {length, 1};
    int runIdxSize[2];
    std::vector<float> copy(static_cast<std::size_t>(length));
    for (int run = 0; run < runs; ++run) {
        float* values = x + static_cast<std::ptrdiff_t>(run) * length;
        int* order = idx + static_cast<std::ptrdiff_t>(run) * length;
        std::copy(values, values + length, copy.begin());
        sortIdx(copy.data(), runSize, order, runIdxSize);
        for (int i = 0; i < length; ++i) values[i] = copy[static_cast<std::size_t>(order[i] - 1)];
    }
}

void CPUVisualIRRegistrationFilter::b_abs(float const* x, int const* xLength, float* y, int* yLength) {
    for (int i = 0; i < *xLength; ++i) y[i] = std::fabs(x[i]);
    *yLength = *xLength;
}

void CPUVisualIRRegistrationFilter::sum(float const* x, int const* xSize, float* y, int* ySize) {
    int const rows = xSize[0];
    int const columns = xSize[1];
    ySize[0] = 1;
    ySize[1] = columns;
    for (int j = 0; j < columns; ++j) {
        // From the first row down, starting with that row itself (not with +0, which would
        // turn a column of −0 into +0).
        float total = rows > 0 ? x[j * rows] : 0.0f;
        for (int i = 1; i < rows; ++i) total += x[i + j * rows];
        y[j] = total;
    }
}

// --- Random numbers ---------------------------------------------------------------------------

void CPUVisualIRRegistrationFilter::c_eml_rand_mt19937ar_stateful_i() { mtSeed(generatorState_.data()); }

void CPUVisualIRRegistrationFilter::genrand_uint32_vector(std::uint32_t* state, std::uint32_t* out) {
    out[0] = mtNext(state);
    out[1] = mtNext(state);
}

double CPUVisualIRRegistrationFilter::genrandu(std::uint32_t* state) {
    for (;;) {
        std::uint32_t words[2];
        genrand_uint32_vector(state, words);
        double const u = (static_cast<double>(words[0] >> 5) * 67108864.0 + static_cast<double>(words[1] >> 6)) *
                         1.1102230246251565e-16;
        if (u != 0.0) return u;
    }
}

double CPUVisualIRRegistrationFilter::eml_rand_mt19937ar(std::uint32_t* state) {
    ZigguratTables const& t = zigguratTables();
    constexpr double tailEdge = 3.65415288536101;
    for (int attempt = 0;; ++attempt) {
        std::uint32_t words[2];
        genrand_uint32_vector(state, words);
        int const layer = static_cast<int>(words[1] >> 24);
        double const u =
            (static_cast<double>(words[0] >> 3) * 16777216.0 + static_cast<double>(words[1] & 0xFFFFFFu)) *
                2.2204460492503131e-16 -
            1.0;
        double const r = u * t.x[layer + 1];
        if (std::fabs(r) <= t.x[layer]) return r;
        if (layer + 1 < 256 && attempt < 2000) {
            double const g = genrandu(state);
            if (t.y[layer + 1] + g * (t.y[layer] - t.y[layer + 1]) < std::exp(-0.5 * r * r)) return r;
            continue;
        }
        double tail = 0.0;
        for (;;) {
            tail = std::log(genrandu(state)) * 0.273661237329758;
            double const s = std::log(genrandu(state));
            if (-2.0 * s > tail * tail) break;
        }
        return r < 0.0 ? tail - tailEdge : tailEdge - tail;
    }
}

void CPUVisualIRRegistrationFilter::randn(double n, double* out, int* outSize) {
    if (!(n >= 0.0) || n > std::numeric_limits<int>::max()) {
        throw std::invalid_argument("The matrix size must be a count of rows");
    }
    int const size = static_cast<int>(n);
    outSize[0] = size;
    outSize[1] = size;
    std::size_t const count = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    for (std::size_t i = 0; i < count; ++i) out[i] = eml_rand_mt19937ar(generatorState_.data());
}

double CPUVisualIRRegistrationFilter::restartDeviate(int n) {
    GeneratorState state{};
    mtSeed(state.data());
    for (;;) {
        std::uint32_t o[4];
        for (auto& word : o) word = mtNext(state.data());
        double const u1 = (static_cast<double>(o[1]) * 4294967296.0 + static_cast<double>(o[0])) * 5.421010862427522e-20;
        double const u2 = (static_cast<double>(o[3]) * 4294967296.0 + static_cast<double>(o[2])) * 5.421010862427522e-20;
        double const w1 = 2.0 * u1 - 1.0;
        double const w2 = 2.0 * u2 - 1.0;
        double const v = w1 * w1 + w2 * w2;
        if (v > 1.0 || v == 0.0) continue;
        return std::sqrt(-2.0 * std::log(v) / v) * w1 * n;
    }
}

}  // namespace quarn::filterChain
