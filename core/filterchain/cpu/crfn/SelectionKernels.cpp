#include "core/filterchain/cpu/crfn/SelectionKernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/filterchain/analysis/OrderStatistics.h"
#include "core/filterchain/cpu/crfn/CrfnTypes.h"
#include "core/filterchain/cpu/crfn/detail/CrfnArrays.h"

namespace uas_crfn {

namespace {

namespace orderStatistics = quarn::filterChain::orderStatistics;

template <typename T>
constexpr T crfnNaNOf() {
    if constexpr (std::is_same_v<T, float>) {
        return rtNaNF;
    } else {
        return rtNaN;
    }
}

template <typename T>
T mean2(T a, T b) {
    if (std::isinf(a) || std::isinf(b)) return (a + b) * static_cast<T>(0.5);
    return a + (b - a) * static_cast<T>(0.5);
}

// Positions of three values ordered into smallest, middle, largest.
struct OrderOfThree {
    int smallest;
    int middle;
    int largest;
};

template <typename T>
OrderOfThree orderOfThree(T const* w, int p, int q, int r) {
    T const a = w[p - 1];
    T const b = w[q - 1];
    T const c = w[r - 1];
    if (a < b) {
        if (b < c) return {p, q, r};
        if (a < c) return {p, r, q};
        return {r, p, q};
    }
    if (a < c) return {q, p, r};
    if (b < c) return {q, r, p};
    return {r, q, p};
}

template <typename T>
int thirdOfFiveOf(T const* w, int first, int last) {
    int const count = last - first + 1;
    if (count <= 2) return first;
    OrderOfThree const three = orderOfThree(w, first, first + 1, first + 2);
    if (count <= 4) return three.middle;
    int lowPos = first + 3;
    int highPos = first + 4;
    if (w[first + 4 - 1] < w[first + 3 - 1]) std::swap(lowPos, highPos);
    T const low = w[lowPos - 1];
    T const high = w[highPos - 1];
    if (high < w[three.smallest - 1]) return three.smallest;
    if (high < w[three.middle - 1]) return highPos;
    if (low < w[three.middle - 1]) return three.middle;
    if (low < w[three.largest - 1]) return lowPos;
    return three.largest;
}

template <typename T>
void quickselectOf(T* w, int rank, int count, T* value, int* firstRankOut, int* pivotIndexOut) {
    if (rank < 1) throw std::invalid_argument("quickselect: the rank must be at least 1");
    if (rank > count) {
        *value = crfnNaNOf<T>();
        *firstRankOut = 0;
        *pivotIndexOut = 0;
        return;
    }
    auto const at = [w](int position) -> T& { return w[position - 1]; };
    int firstRank = 1;
    int pivotIndex = count;
    int lo = 1;
    int hi = count;
    int p = rank;
    bool testTurn = false;
    bool useMedianOfMedians = false;
    int testedLength = count;
    while (lo < hi) {
        std::swap(at(p), at(hi));
        T const pivot = at(hi);
        int store = lo;
        int equal = 0;
        for (int j = lo; j < hi; ++j) {
            if (at(j) == pivot) {
                std::swap(at(j), at(store));
                ++store;
                ++equal;
            } else if (at(j) < pivot) {
                std::swap(at(j), at(store));
                ++store;
            }
        }
        std::swap(at(hi), at(store));
        pivotIndex = store;
        if (store < rank) {
            lo = store + 1;
        } else {
            firstRank = store - equal;
            if (firstRank <= rank) break;
            hi = store - 1;
        }
        int c = hi - lo + 1;
        if (testTurn) {
            useMedianOfMedians = c > testedLength / 2;
            testedLength = c;
        }
        testTurn = !testTurn;
        if (useMedianOfMedians) {
            while (c > 1) {
                int const groups = c / 5;
                int const rest = c % 5;
                for (int t = 0; t < groups; ++t) {
                    std::swap(at(lo + t), at(thirdOfFiveOf(w, lo + 5 * t, lo + 5 * t + 4)));
                }
                if (rest > 0) {
                    std::swap(at(lo + groups), at(thirdOfFiveOf(w, lo + 5 * groups, lo + 5 * groups + rest - 1)));
                    c = groups + 1;
                } else {
                    c = groups;
                }
            }
        } else if (c >= 3) {
            int const mid = lo + (c - 1) / 2;
            T const a = at(lo);
            T const b = at(mid);
            T const z = at(hi);
            if (a < b) {
                if (b < z) {
                    std::swap(at(lo), at(mid));
                } else if (a < z) {
                    std::swap(at(lo), at(hi));
                }
            } else if (!(a < z)) {
                if (b < z) {
                    std::swap(at(lo), at(hi));
                } else {
                    std::swap(at(lo), at(mid));
                }
            }
        }
        firstRank = lo;
        pivotIndex = hi;
        p = lo;
    }
    *value = at(pivotIndex);
    *firstRankOut = firstRank;
    *pivotIndexOut = pivotIndex;
}

float medianOf(float const* x, int n) {
    if (n == 0) return rtNaNF;
    for (int k = 0; k < n; ++k) {
        if (std::isnan(x[k])) return rtNaNF;
    }
    if (n == 1) return x[0];
    if (n == 2) return mean2(x[0], x[1]);
    if (n == 3) return x[orderOfThree(x, 1, 2, 3).middle - 1];
    if (n == 4) {
        OrderOfThree const three = orderOfThree(x, 1, 2, 3);
        float const s = x[three.smallest - 1];
        float const t = x[three.middle - 1];
        float const u = x[three.largest - 1];
        if (s < x[3]) return x[3] < u ? mean2(t, x[3]) : mean2(t, u);
        return mean2(s, t);
    }
    std::vector<float> copy(x, x + n);
    int const half = n / 2;
    float y = 0.0f;
    int firstRank = 0;
    int pivotIndex = 0;
    quickselectOf(copy.data(), half + 1, n, &y, &firstRank, &pivotIndex);
    if (n % 2 == 1 || half >= firstRank) return y;
    float z = 0.0f;
    quickselectOf(copy.data(), half, pivotIndex - 1, &z, &firstRank, &pivotIndex);
    return mean2(y, z);
}

// Ascending with NaN last.
template <typename T>
bool sortsBefore(T a, T b) {
    return a < b || (!std::isnan(a) && std::isnan(b));
}

// Stable insertion sort of count (value, position) pairs; small groups only.
template <typename T>
void insertionSortPairs(T* values, int* positions, int count) {
    for (int k = 1; k < count; ++k) {
        T const value = values[k];
        int const position = positions[k];
        int j = k;
        while (j > 0 && sortsBefore(value, values[j - 1])) {
            values[j] = values[j - 1];
            positions[j] = positions[j - 1];
            --j;
        }
        values[j] = value;
        positions[j] = position;
    }
}

void mergeBlockOf(int* idx, float* x, int offset, int n, int level, int* iwork, float* xwork) {
    int pairs = n >> level;
    int length = 1 << level;
    while (pairs > 1) {
        if ((pairs & 1) != 0) {
            --pairs;
            int const tailStart = length * pairs;
            int const rest = n - tailStart;
            if (rest > length) orderStatistics::merge(idx, x, offset + tailStart, length, rest - length, iwork, xwork);
        }
        for (int k = 0; k < pairs / 2; ++k) {
            orderStatistics::merge(idx, x, offset + 2 * k * length, length, length, iwork, xwork);
        }
        length <<= 1;
        pairs >>= 1;
    }
    if (n > length) orderStatistics::merge(idx, x, offset, length, n - length, iwork, xwork);
}

}  // namespace

float median(emxArray_real32_T const* x) { return medianOf(x->elements, detail::numel(x)); }

void b_median(emxArray_real32_T const* x, float out[2]) {
    int const m = x->sizes[0];
    out[0] = medianOf(x->elements, m);
    out[1] = medianOf(x->elements + m, m);
}

void quickselect(emxArray_real32_T* work, int rank, int count, float* value, int* firstRank, int* pivotIndex) {
    quickselectOf(work->elements, rank, count, value, firstRank, pivotIndex);
}

void b_quickselect(emxArray_real_T* work, int rank, int count, double* value, int* firstRank, int* pivotIndex) {
    quickselectOf(work->elements, rank, count, value, firstRank, pivotIndex);
}

int thirdOfFive(emxArray_real32_T const* work, int first, int last) {
    return thirdOfFiveOf(work->elements, first, last);
}

int b_thirdOfFive(emxArray_real_T const* work, int first, int last) {
    return thirdOfFiveOf(work->elements, first, last);
}

void sortIdx(float const x[4], int idx[4]) {
    float values[4] = {x[0], x[1], x[2], x[3]};
    for (int k = 0; k < 4; ++k) idx[k] = k + 1;
    insertionSortPairs(values, idx, 4);
}

void c_sort(double x[6], int idx[6]) {
    for (int k = 0; k < 6; ++k) idx[k] = k + 1;
    insertionSortPairs(x, idx, 6);
}

void merge_block(emxArray_int32_T* idx, emxArray_real32_T* x, int offset, int n, int level, emxArray_int32_T* iwork,
                 emxArray_real32_T* xwork) {
    mergeBlockOf(idx->elements, x->elements, offset, n, level, iwork->elements, xwork->elements);
}

void b_sort(emxArray_real32_T* x, emxArray_int32_T* idx) {
    int const n = detail::numel(x);
    detail::setExtents(idx, {n});
    float* values = x->elements;
    int* positions = idx->elements;
    // NaN values go to the end in input order; the others are gathered at the front.
    std::vector<float> nans;
    std::vector<int> nanPositions;
    int m = 0;
    for (int k = 0; k < n; ++k) {
        if (std::isnan(values[k])) {
            nans.push_back(values[k]);
            nanPositions.push_back(k + 1);
        } else {
            values[m] = values[k];
            positions[m++] = k + 1;
        }
    }
    std::copy(nans.begin(), nans.end(), values + m);
    std::copy(nanPositions.begin(), nanPositions.end(), positions + m);
    for (int group = 0; group < m; group += 4) {
        insertionSortPairs(values + group, positions + group, std::min(4, m - group));
    }
    std::vector<int> iwork(static_cast<std::size_t>(std::max(m, 1)));
    std::vector<float> xwork(static_cast<std::size_t>(std::max(m, 1)));
    constexpr int block = 256;
    if (n < block || m < block) {
        mergeBlockOf(positions, values, 0, m, 2, iwork.data(), xwork.data());
        return;
    }
    int const fullBlocks = m / block;
    for (int b = 0; b < fullBlocks; ++b) mergeBlockOf(positions, values, b * block, block, 2, iwork.data(), xwork.data());
    int const partial = m % block;
    if (partial != 0) mergeBlockOf(positions, values, m - partial, partial, 2, iwork.data(), xwork.data());
    mergeBlockOf(positions, values, 0, m, 8, iwork.data(), xwork.data());
}

}  // namespace uas_crfn
