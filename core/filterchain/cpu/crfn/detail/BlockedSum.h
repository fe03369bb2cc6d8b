#pragma once

// The core's sum of single-precision vectors: the first 1024 terms left to right into the total,
// every later block of up to 1024 terms left to right on its own and then added. No terms sum
// to 0.

#include <algorithm>
#include <array>

namespace uas_crfn::detail {

// The blocked sum of value(0) … value(n − 1).
template <typename Value>
float blockedSum(int n, Value value) {
    constexpr int block = 1024;
    if (n <= 0) return 0.0f;
    float total = value(0);
    for (int k = 1; k < std::min(n, block); ++k) total += value(k);
    for (int first = block; first < n; first += block) {
        float partial = value(first);
        for (int k = first + 1; k < std::min(n, first + block); ++k) partial += value(k);
        total += partial;
    }
    return total;
}

// Several blocked sums side by side, each in the order above: values(k, terms) writes the k-th
// term of every sum into terms. The sums' additions overlap instead of waiting on each other.
template <int Count, typename Values>
std::array<float, Count> blockedSums(int n, Values values) {
    constexpr int block = 1024;
    std::array<float, Count> total{};
    if (n <= 0) return total;
    float terms[Count];
    values(0, terms);
    for (int s = 0; s < Count; ++s) total[s] = terms[s];
    for (int k = 1; k < std::min(n, block); ++k) {
        values(k, terms);
        for (int s = 0; s < Count; ++s) total[s] += terms[s];
    }
    for (int first = block; first < n; first += block) {
        float partial[Count];
        values(first, partial);
        for (int k = first + 1; k < std::min(n, first + block); ++k) {
            values(k, terms);
            for (int s = 0; s < Count; ++s) partial[s] += terms[s];
        }
        for (int s = 0; s < Count; ++s) total[s] += partial[s];
    }
    return total;
}

}  // namespace uas_crfn::detail
