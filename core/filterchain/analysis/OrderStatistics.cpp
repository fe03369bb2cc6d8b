#include "core/filterchain/analysis/OrderStatistics.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace quarn::filterChain::orderStatistics {

namespace {

// Position of the median of v(i), v(j), v(k) (1-based), strict comparisons.
int medianOfThreePosition(const float* v, int i, int j, int k) {
    const float a = v[i - 1];
    const float b = v[j - 1];
    const float c = v[k - 1];
    if (a < b) {
        if (b < c) return j;
        return a < c ? k : i;
    }
    if (a < c) return i;
    return b < c ? k : j;
}

void swapElements(float* v, int i, int j) { std::swap(v[i - 1], v[j - 1]); }

float averageOfMiddle(float a, float b, MedianRule rule) {
    const bool infinite = std::isinf(a) || std::isinf(b);
    if (rule == MedianRule::generated) return infinite ? (a + b) / 2.0f : a + (b - a) / 2.0f;
    if (infinite || (a < 0.0f && b >= 0.0f)) return (a + b) * 0.5f;
    return a + (b - a) * 0.5f;
}

// Order-preserving unsigned keys of floats that are not NaN (−0 sorts just below +0).
std::uint32_t orderKeyOf(float x) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
}

float floatOfOrderKey(std::uint32_t key) {
    const std::uint32_t bits = (key & 0x80000000u) != 0 ? (key & 0x7FFFFFFFu) : ~key;
    float x = 0.0f;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The k-th smallest (1-based) of the keys, by radix selection on 11, 11 and 10 bits: each pass
// counts the candidates' digits, keeps the candidates of the digit that holds the k-th one and
// narrows k. The keys are reordered.
std::uint32_t selectOrderKey(std::uint32_t* keys, int n, int k) {
    constexpr int kShifts[3] = {21, 10, 0};
    constexpr std::uint32_t kMasks[3] = {0x7FFu, 0x7FFu, 0x3FFu};
    int candidates = n;
    std::uint32_t result = 0;
    for (int pass = 0; pass < 3; ++pass) {
        int counts[2048] = {};
        const int shift = kShifts[pass];
        const std::uint32_t mask = kMasks[pass];
        for (int i = 0; i < candidates; ++i) ++counts[(keys[i] >> shift) & mask];
        std::uint32_t digit = 0;
        while (k > counts[digit]) k -= counts[digit++];
        result |= digit << shift;
        int kept = 0;
        for (int i = 0; i < candidates; ++i) {
            if (((keys[i] >> shift) & mask) == digit) keys[kept++] = keys[i];
        }
        candidates = kept;
    }
    return result;
}

}  // namespace

float signedNaN() { return -std::numeric_limits<float>::quiet_NaN(); }

int thirdOfFive(const float* v, int ia, int ib) {
    const int count = ib - ia + 1;
    if (count <= 2) return ia;
    if (count <= 4) return medianOfThreePosition(v, ia, ia + 1, ia + 2);
    // Five: order the positions by value (insertion, strict comparisons), take the third.
    int order[5] = {ia, ia + 1, ia + 2, ia + 3, ia + 4};
    for (int i = 1; i < 5; ++i) {
        const int position = order[i];
        int j = i;
        while (j > 0 && v[position - 1] < v[order[j - 1] - 1]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = position;
    }
    return order[2];
}

int pivot(float* v, int& ip, int ia, int ib) {
    const float reference = v[ip - 1];
    v[ip - 1] = v[ib - 1];
    v[ib - 1] = reference;
    ip = ia;
    int repeats = 0;
    for (int k = ia; k < ib; ++k) {
        const float value = v[k - 1];
        if (value == reference) {
            ++repeats;
        } else if (!(value < reference)) {
            continue;
        }
        v[k - 1] = v[ip - 1];
        v[ip - 1] = value;
        ++ip;
    }
    v[ib - 1] = v[ip - 1];
    v[ip - 1] = reference;
    return repeats;
}

void med3(float* v, int n, int ia, int ib) {
    if (n <= 2) return;
    const int middle = ia + (n - 1) / 2;
    swapElements(v, ia, medianOfThreePosition(v, ia, middle, ib));
}

void medmed(float* v, int n, int ia) {
    while (n > 1) {
        const int groups = n / 5;
        const int rest = n - groups * 5;
        for (int g = 0; g < groups; ++g) {
            const int first = ia + 5 * g;
            swapElements(v, ia + g, thirdOfFive(v, first, first + 4));
        }
        int medians = groups;
        if (rest > 0) {
            const int first = ia + 5 * groups;
            swapElements(v, ia + groups, thirdOfFive(v, first, first + rest - 1));
            ++medians;
        }
        n = medians;
    }
}

void quickselect(float* v, int k, int n, float& value, int& first, int& last) {
    if (k < 1 || k > n) {
        value = signedNaN();
        first = 0;
        last = 0;
        return;
    }
    int ia = 1;
    int ib = n;
    int ip = k;
    int steps = 0;
    int recordedLength = n;
    bool slow = false;
    first = ia;
    last = ib;
    while (ia < ib) {
        const int repeats = pivot(v, ip, ia, ib);
        if (k <= ip) {
            const int firstEqual = ip - repeats;
            if (k >= firstEqual) {
                // The k-th smallest lies in the block of values equal to the pivot.
                first = firstEqual;
                last = ip;
                value = v[last - 1];
                return;
            }
            ib = ip - 1;
        } else {
            ia = ip + 1;
        }
        const int length = ib - ia + 1;
        if (++steps % 2 == 0) {
            slow = length > recordedLength / 2;
            recordedLength = length;
        }
        if (slow) {
            medmed(v, length, ia);
        } else {
            med3(v, length, ia, ib);
        }
        ip = ia;
    }
    // A range of one element: the k-th smallest itself.
    first = ia;
    last = ia;
    value = v[last - 1];
}

namespace {

// The k-th smallest of v(1 … n) by the selection by comparisons, on a copy.
float selectByComparisons(const float* v, int n, int k) {
    std::vector<float> copy(v, v + n);
    float value = 0.0f;
    int first = 0;
    int last = 0;
    quickselect(copy.data(), k, n, value, first, last);
    return value;
}

}  // namespace

float median(float* v, int n, MedianRule rule) {
    if (n < 1) return signedNaN();
    for (int i = 0; i < n; ++i) {
        if (std::isnan(v[i])) return rule == MedianRule::generated ? signedNaN() : v[i];
    }
    switch (n) {
        case 1:
            return v[0];
        case 2:
            return averageOfMiddle(v[0], v[1], rule);
        case 3:
            return v[medianOfThreePosition(v, 1, 2, 3) - 1];
        case 4: {
            float s[4] = {v[0], v[1], v[2], v[3]};
            for (int i = 1; i < 4; ++i) {
                for (int j = i; j > 0 && s[j] < s[j - 1]; --j) std::swap(s[j], s[j - 1]);
            }
            return averageOfMiddle(s[1], s[2], rule);
        }
        default:
            break;
    }
    // Beyond four values the selection runs over order keys by radix, which finds the value that
    // selection by comparisons finds, in time linear in n. Odd n: the middle value. Even n: the
    // (n/2 + 1)-th smallest, which is the median itself when the (n/2)-th smallest equals it,
    // else averaged with that one.
    std::vector<std::uint32_t> keys(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) keys[i] = orderKeyOf(v[i]);
    const int half = n / 2;
    const int k = half + 1;  // (n + 1)/2 for odd n
    const std::uint32_t selectedKey = selectOrderKey(keys.data(), n, k);
    const float selected = floatOfOrderKey(selectedKey);
    // The values below the selected one, and the largest of them; comparisons hold −0 and +0
    // equal, so below a zero means below −0.
    const std::uint32_t negativeZeroKey = orderKeyOf(-0.0f);
    const std::uint32_t positiveZeroKey = orderKeyOf(0.0f);
    const std::uint32_t lowKey = selected == 0.0f ? negativeZeroKey : selectedKey;
    int below = 0;
    std::uint32_t largestBelowKey = 0;
    bool negativeZero = false;
    bool positiveZero = false;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t key = orderKeyOf(v[i]);
        if (key < lowKey) {
            ++below;
            if (key > largestBelowKey) largestBelowKey = key;
        }
        negativeZero |= key == negativeZeroKey;
        positiveZero |= key == positiveZeroKey;
    }
    if (n % 2 == 0 && below >= half) return averageOfMiddle(floatOfOrderKey(largestBelowKey), selected, rule);
    // With both zero signs among the values equal to a zero result, the zero is the one the
    // selection by comparisons stops on.
    if (selected == 0.0f && negativeZero && positiveZero) return selectByComparisons(v, n, k);
    return selected;
}

void sort3(float x1, float x2, float x3, int& j1, int& j2) {
    int order[3];
    sort3Positions(1, x1, 2, x2, 3, x3, order[0], order[1], order[2]);
    j1 = order[0];
    j2 = order[1];
}

void sort3Positions(int i1, float x1, int i2, float x2, int i3, float x3, int& j1, int& j2, int& j3) {
    int positions[3] = {i1, i2, i3};
    float values[3] = {x1, x2, x3};
    for (int i = 1; i < 3; ++i) {
        for (int j = i; j > 0 && values[j] < values[j - 1]; --j) {
            std::swap(values[j], values[j - 1]);
            std::swap(positions[j], positions[j - 1]);
        }
    }
    j1 = positions[0];
    j2 = positions[1];
    j3 = positions[2];
}

void merge(int* idx, float* x, int offset, int np, int nq, int* iwork, float* xwork) {
    const int total = np + nq;
    for (int i = 0; i < total; ++i) {
        iwork[i] = idx[offset + i];
        xwork[i] = x[offset + i];
    }
    int p = 0;
    int q = np;
    int out = offset;
    while (p < np && q < total) {
        if (xwork[p] <= xwork[q]) {
            idx[out] = iwork[p];
            x[out++] = xwork[p++];
        } else {
            idx[out] = iwork[q];
            x[out++] = xwork[q++];
        }
    }
    for (; p < np; ++p, ++out) {
        idx[out] = iwork[p];
        x[out] = xwork[p];
    }
    for (; q < total; ++q, ++out) {
        idx[out] = iwork[q];
        x[out] = xwork[q];
    }
}

void sortWithPositions(float* x, int* idx, int n, int* iwork, float* xwork) {
    // Values first, NaN after them, each in the order they came.
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (!std::isnan(x[i])) {
            xwork[count] = x[i];
            iwork[count++] = i + 1;
        }
    }
    const int values = count;
    for (int i = 0; i < n; ++i) {
        if (std::isnan(x[i])) {
            xwork[count] = x[i];
            iwork[count++] = i + 1;
        }
    }
    for (int i = 0; i < n; ++i) {
        x[i] = xwork[i];
        idx[i] = iwork[i];
    }
    // Groups of four ordered stably, then runs merged pairwise.
    for (int start = 0; start < values; start += 4) {
        const int end = start + 4 < values ? start + 4 : values;
        for (int i = start + 1; i < end; ++i) {
            for (int j = i; j > start && x[j - 1] > x[j]; --j) {
                std::swap(x[j], x[j - 1]);
                std::swap(idx[j], idx[j - 1]);
            }
        }
    }
    for (int width = 4; width < values; width *= 2) {
        for (int offset = 0; offset + width < values; offset += 2 * width) {
            const int right = values - offset - width < width ? values - offset - width : width;
            merge(idx, x, offset, width, right, iwork, xwork);
        }
    }
}

}  // namespace quarn::filterChain::orderStatistics
