#include "core/filterchain/cpu/crfn/SelectionKernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
    // Refused: a rank below 1 would swap work(0), an element before the array.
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

// Sorts w[lo … hi] by insertion; short ranges only.
void crfnInsertionSort(float* w, int lo, int hi) {
    for (int k = lo + 1; k <= hi; ++k) {
        float const value = w[k];
        int j = k;
        for (; j > lo && value < w[j - 1]; --j) w[j] = w[j - 1];
        w[j] = value;
    }
}

// Moves the values of w[lo … hi − 1] for which before(value) holds to the front of the range,
// without branches on the values; returns the position of the first other value.
template <typename Before>
int crfnPartitionFront(float* w, int lo, int hi, Before before) {
    int store = lo;
    for (int j = lo; j < hi; ++j) {
        float const value = w[j];
        w[j] = w[store];
        w[store] = value;
        store += before(value) ? 1 : 0;
    }
    return store;
}

// Moves the rank-th smallest (0-based) of w[0 … n − 1], which holds no NaN, to w[rank], with
// nothing larger before it and nothing smaller after it: partitions around the median of
// three. A pivot with nothing below it gathers its equals next, so runs of equal values end
// in one round. Returns false, with w reordered, once the partitions have visited more than
// eight times n elements (pivots that keep missing the middle); the caller then selects by
// the linear-time reference instead, so the whole stays linear.
bool crfnPartitionSelect(float* w, int n, int rank) {
    int lo = 0;
    int hi = n - 1;
    long long budget = 8LL * n;
    while (hi - lo >= 16) {
        budget -= hi - lo + 1;
        if (budget < 0) return false;
        int const mid = lo + (hi - lo) / 2;
        if (w[mid] < w[lo]) std::swap(w[mid], w[lo]);
        if (w[hi] < w[mid]) {
            std::swap(w[hi], w[mid]);
            if (w[mid] < w[lo]) std::swap(w[mid], w[lo]);
        }
        std::swap(w[mid], w[hi]);
        float const pivot = w[hi];
        int const below = crfnPartitionFront(w, lo, hi, [pivot](float v) { return v < pivot; });
        std::swap(w[below], w[hi]);
        // w[lo … below − 1] < pivot = w[below] <= w[below + 1 … hi].
        if (rank < below) {
            hi = below - 1;
            continue;
        }
        if (rank == below) return true;
        if (below > lo) {
            lo = below + 1;
            continue;
        }
        int const equal = crfnPartitionFront(w, below + 1, hi + 1, [pivot](float v) { return !(pivot < v); });
        // w[below … equal − 1] = pivot < w[equal … hi].
        if (rank < equal) return true;
        lo = equal;
    }
    crfnInsertionSort(w, lo, hi);
    return true;
}

// The largest of w[0 … n − 1] (n >= 1, no NaN), over eight independent running maxima.
float crfnLargestOf(float const* w, int n) {
    float lanes[8];
    std::fill(lanes, lanes + 8, w[0]);
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        for (int lane = 0; lane < 8; ++lane) lanes[lane] = std::max(lanes[lane], w[k + lane]);
    }
    for (; k < n; ++k) lanes[0] = std::max(lanes[0], w[k]);
    return *std::max_element(lanes, lanes + 8);
}

// The median by the reference selection: quickselect of the upper middle rank, then of the
// lower one among the values before it when the two may differ.
template <typename T>
T crfnReferenceMedian(T* w, int n) {
    int const half = n / 2;
    T y = 0;
    int firstRank = 0;
    int pivotIndex = 0;
    quickselectOf(w, half + 1, n, &y, &firstRank, &pivotIndex);
    if (n % 2 == 1 || half >= firstRank) return y;
    T z = 0;
    quickselectOf(w, half, pivotIndex - 1, &z, &firstRank, &pivotIndex);
    return mean2(y, z);
}

// The median of one to four values that hold no NaN, by fixed comparisons.
template <typename T>
T crfnSmallMedian(T const* x, int n) {
    if (n == 1) return x[0];
    if (n == 2) return mean2(x[0], x[1]);
    if (n == 3) return x[orderOfThree(x, 1, 2, 3).middle - 1];
    OrderOfThree const three = orderOfThree(x, 1, 2, 3);
    T const s = x[three.smallest - 1];
    T const t = x[three.middle - 1];
    T const u = x[three.largest - 1];
    if (s < x[3]) return x[3] < u ? mean2(t, x[3]) : mean2(t, u);
    return mean2(s, t);
}

float medianOf(float const* x, int n, std::vector<float>& copy) {
    if (n == 0) return rtNaNF;
    // One branch-free pass over the bit patterns: any NaN, and zeros of either sign.
    unsigned anyNaN = 0;
    unsigned positiveZero = 0;
    unsigned negativeZero = 0;
    for (int k = 0; k < n; ++k) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, x + k, sizeof bits);
        anyNaN |= (bits & 0x7FFFFFFFu) > 0x7F800000u;
        positiveZero |= bits == 0u;
        negativeZero |= bits == 0x80000000u;
    }
    if (anyNaN != 0) return rtNaNF;
    if (n <= 4) return crfnSmallMedian(x, n);
    copy.assign(x, x + n);
    // Without zeros of both signs, equal values are equal bits, so any selection of the middle
    // values gives the reference's result; the reference returns the upper middle value
    // itself when the lower one equals it.
    if (positiveZero == 0 || negativeZero == 0) {
        int const half = n / 2;
        if (crfnPartitionSelect(copy.data(), n, half)) {
            float const y = copy[static_cast<std::size_t>(half)];
            if (n % 2 == 1) return y;
            float const z = crfnLargestOf(copy.data(), half);
            return z == y ? y : mean2(y, z);
        }
        std::copy(x, x + n, copy.begin());
    }
    return crfnReferenceMedian(copy.data(), n);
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

// A non-NaN single and its 1-based position, keyed so that unsigned order is the values'
// order (both zeros have one key).
struct CrfnSortEntry {
    std::uint32_t key;
    int position;
};

std::uint32_t crfnSortKey(float value) {
    if (value == 0.0f) return 0x80000000u;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Stable least-significant-digit radix sort by key, a byte per pass; passes over a byte that
// all keys share are skipped.
void crfnStableRadixSort(std::vector<CrfnSortEntry>& entries) {
    std::size_t const n = entries.size();
    std::vector<std::size_t> counts(4 * 256, 0);
    for (CrfnSortEntry const& entry : entries) {
        for (int digit = 0; digit < 4; ++digit) ++counts[256 * digit + ((entry.key >> (8 * digit)) & 0xFFu)];
    }
    std::vector<CrfnSortEntry> other(n);
    for (int digit = 0; digit < 4; ++digit) {
        std::size_t* const count = counts.data() + 256 * digit;
        if (n == 0 || count[(entries[0].key >> (8 * digit)) & 0xFFu] == n) continue;
        std::size_t start = 0;
        for (int bucket = 0; bucket < 256; ++bucket) {
            std::size_t const inBucket = count[bucket];
            count[bucket] = start;
            start += inBucket;
        }
        for (CrfnSortEntry const& entry : entries) other[count[(entry.key >> (8 * digit)) & 0xFFu]++] = entry;
        entries.swap(other);
    }
}

}  // namespace

float median(emxArray_real32_T const* x) {
    std::vector<float> scratch;
    return medianOf(x->elements, detail::numel(x), scratch);
}

float median(float const* values, int n, std::vector<float>& scratch) { return medianOf(values, n, scratch); }

double medianOfDoubles(double const* values, int n) {
    if (n < 1) return rtNaN;
    for (int k = 0; k < n; ++k)
        if (std::isnan(values[k])) return rtNaN;
    if (n <= 4) return crfnSmallMedian(values, n);
    std::vector<double> copy(values, values + n);
    return crfnReferenceMedian(copy.data(), n);
}

void b_median(emxArray_real32_T const* x, float out[2]) {
    int const m = x->sizes[0];
    std::vector<float> scratch;
    out[0] = medianOf(x->elements, m, scratch);
    out[1] = medianOf(x->elements + m, m, scratch);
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
    std::vector<float> const original(values, values + n);
    // The order is the stable one: ascending values, equal values (either zero among them) in
    // input order, NaN values last in input order. A stable radix sort of order-preserving
    // keys gives exactly that order.
    std::vector<CrfnSortEntry> entries;
    entries.reserve(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        if (!std::isnan(original[k])) entries.push_back({crfnSortKey(original[k]), k + 1});
    }
    int m = static_cast<int>(entries.size());
    crfnStableRadixSort(entries);
    for (int k = 0; k < m; ++k) positions[k] = entries[k].position;
    for (int k = 0; k < n; ++k) {
        if (std::isnan(original[k])) positions[m++] = k + 1;
    }
    for (int k = 0; k < n; ++k) values[k] = original[positions[k] - 1];
}

}  // namespace uas_crfn
