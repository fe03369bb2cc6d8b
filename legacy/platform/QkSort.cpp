#include "legacy/platform/QkSort.h"

#include <utility>

namespace VREX {

namespace {

// Three-way partition of values[first..last] around the value in the middle.
// Afterwards values[first..*below - 1] are below the pivot, values[*below..*above]
// equal to it and values[*above + 1..last] above it.
void partition(unsigned short* values, int first, int last, int* below, int* above) {
    const unsigned short pivot = values[first + (last - first) / 2];
    int i = first;
    int k = first;
    int j = last;
    while (k <= j) {
        if (values[j] > pivot) {
            --j;
            continue;
        }
        std::swap(values[k], values[j]);
        if (values[k] < pivot) {
            std::swap(values[k], values[i]);
            ++i;
        }
        ++k;
    }
    *below = i;
    *above = j;
}

}  // namespace

void qksort(unsigned short* values, int first, int last) {
    while (first < last) {
        int below = 0;
        int above = 0;
        partition(values, first, last, &below, &above);
        // Recurse into the smaller side and loop on the larger one, so that the
        // depth of recursion stays logarithmic whatever the input.
        if (below - first < last - above) {
            qksort(values, first, below - 1);
            first = above + 1;
        } else {
            qksort(values, above + 1, last);
            last = below - 1;
        }
    }
}

}  // namespace VREX
