/*
 * Counts the 16-bit pixels of an image rectangle into equally wide buckets and derives display
 * settings from them. The bucket count and span must be set first; then either CreateHistogram
 * fills the buckets, from the pixels themselves or from the per-value counts of CountSignals. The
 * rectangle is stored with the buckets, because the percent limits are measured against its area.
 * GetAutoSpanLimits and GetHighResHistInputs build on FindMinMaxBucket, while CreateColorDistr
 * reads the buckets directly and may blend its result with the history of earlier calls.
 */
#include "legacy/systemimage/CHistogram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/OsLayer.h"

namespace {

// The shift of a power of two; -1 for other values.
int PowerOfTwoShift(std::uint32_t value) {
    // Clearing the lowest set bit leaves zero only for a power of two: 64 passes and gives shift
    // 6, 48 leaves 32 and gives -1. Zero must be refused here, or the loop below would never end.
    if (value == 0 || (value & (value - 1)) != 0) {
        return -1;
    }
    int shift = 0;
    while ((value >> shift) != 1) {
        ++shift;
    }
    return shift;
}

// Counts the rows of a rectangle into `counts` (zeroed, `lanes` x numBuckets entries) through a
// bucket function. Consecutive pixels go to different lanes, so that runs of one value do not
// wait on their own increments.
template <typename BucketOf>
void CountRows(const std::uint16_t* pixels, std::size_t stride, const VREX::CVrexRect& rect, std::uint32_t* counts,
               std::uint32_t numBuckets, BucketOf bucketOf) {
    // Each lane is a full set of numBuckets counters, so the caller has to add the two lanes to
    // get the real counts.
    std::uint32_t* lane0 = counts;
    std::uint32_t* lane1 = counts + numBuckets;
    const int width = rect.Width();
    // The rectangle's bottom row is inclusive, and the stride counts pixels, not bytes.
    for (int y = rect.top; y <= rect.bottom; ++y) {
        const std::uint16_t* row = pixels + static_cast<std::size_t>(y) * stride + rect.left;
        int x = 0;
        for (; x + 1 < width; x += 2) {
            ++lane0[bucketOf(row[x])];
            ++lane1[bucketOf(row[x + 1])];
        }
        // An odd width leaves one pixel over, which goes to the first lane.
        if (x < width) {
            ++lane0[bucketOf(row[x])];
        }
    }
}

// Turns a part's pixel count into its weight. The square root is rounded by its fraction, the cube
// root and logarithms are truncated, and other modifiers, HIST_MOD_CAPPED included, keep the count
// itself, held to 32 bits.
std::uint32_t WeightOf(std::uint64_t count, CHistogram::HIST_MODIFIER_T modifier) {
    switch (modifier) {
        case CHistogram::HIST_MOD_SQRT: {
            unsigned short root = 0;
            unsigned short fraction = 0;
            usqrt(static_cast<unsigned>(std::min<std::uint64_t>(count, 0xFFFFFFFFu)), &root, &fraction);
            return root + (fraction >= 0x8000u ? 1u : 0u);
        }
        case CHistogram::HIST_MOD_CUBE_ROOT:
            // Truncation shows here: 1000 to the power 0.333 is about 9.98 and gives 9.
            return static_cast<std::uint32_t>(std::pow(static_cast<double>(count), 0.333));
        case CHistogram::HIST_MOD_LN:
            // Raising 0 to 1 avoids the logarithm of zero, which is minus infinity and has no
            // unsigned value. Counts of 0 and 1 thus both weigh 0.
            return static_cast<std::uint32_t>(std::log(static_cast<double>(std::max<std::uint64_t>(count, 1))));
        case CHistogram::HIST_MOD_LOG10:
            return static_cast<std::uint32_t>(std::log10(static_cast<double>(std::max<std::uint64_t>(count, 1))));
        default:
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFFFFFFu));
    }
}

std::uint64_t SumOf(const std::uint32_t (&weights)[32]) {
    // 64 bits, since 32 weights near the 32-bit limit would overflow a narrower sum.
    std::uint64_t sum = 0;
    for (std::uint32_t w : weights) {
        sum += w;
    }
    return sum;
}

}  // namespace

unsigned int CHistogram::SetNumBuckets(unsigned int count) {
    if (count > kMaxBuckets) {
        return ERR_BAD_PARAMETER;
    }
    // Storage only grows, and growing zeroes every count. After a smaller count the vector is
    // longer than mNumBuckets, so loops must stop at mNumBuckets and not at the vector's size.
    if (count > mBuckets.size()) {
        mBuckets.assign(count, 0);
    }
    mNumBuckets = count;
    return ERR_OK;
}

void CHistogram::SetSpan(unsigned int start, unsigned int width) {
    // The start is kept as signed, so a span may begin below 0: 0xFFFFFFF6 becomes -10. A width of
    // 0 is accepted here, but both CreateHistogram overloads refuse it.
    mSpanStart = static_cast<std::int32_t>(start);
    mBucketWidth = width;
}

unsigned int CHistogram::CreateHistogram(const GEOMETRIC_INFO_T* image, std::size_t size,
                                         const VREX::CVrexRect& rect) {
    if (mNumBuckets == 0 || mBucketWidth == 0) {
        return ERR_BAD_PARAMETER;
    }
    std::uint32_t imageWidth = 0;
    const std::uint16_t* pixels = CheckedPixels(image, size, rect, imageWidth);
    if (pixels == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    // Counting goes to a separate array, so the old buckets stay intact until the new counts are
    // complete.
    std::vector<std::uint32_t> counts(2u * mNumBuckets, 0);
    const std::int64_t start = mSpanStart;
    const std::int64_t last = mNumBuckets - 1;
    // A power-of-two width needs only a shift per pixel. With start 1000 and width 64, value 1200
    // gives 200 >> 6, bucket 3; values below the start come out negative and are clamped to bucket
    // 0, those past the span to the last.
    const int shift = PowerOfTwoShift(mBucketWidth);
    if (shift >= 0) {
        CountRows(pixels, imageWidth, rect, counts.data(), mNumBuckets, [=](std::uint16_t v) {
            return static_cast<std::size_t>(std::clamp<std::int64_t>((v - start) >> shift, 0, last));
        });
    } else {
        // Another width: every possible value's bucket once, then one lookup per pixel.
        std::vector<std::uint16_t> bucketOf(kSignalValues);
        for (std::size_t v = 0; v < kSignalValues; ++v) {
            bucketOf[v] = static_cast<std::uint16_t>(BucketOfSignal(static_cast<std::int64_t>(v)));
        }
        const std::uint16_t* table = bucketOf.data();
        CountRows(pixels, imageWidth, rect, counts.data(), mNumBuckets,
                  [table](std::uint16_t v) { return static_cast<std::size_t>(table[v]); });
    }
    for (std::uint32_t i = 0; i < mNumBuckets; ++i) {
        mBuckets[i] = counts[i] + counts[mNumBuckets + i];
    }
    mRect = rect;
    return ERR_OK;
}

// Lets one CountSignals result be sorted again under another span without reading the pixels. The
// rectangle is only checked for being non-empty and stored, so it must be the one the counts were
// taken over, or later percent limits use the wrong area.
unsigned int CHistogram::CreateHistogram(const std::vector<std::uint32_t>& signalCounts,
                                         const VREX::CVrexRect& rect) {
    if (mNumBuckets == 0 || mBucketWidth == 0 || signalCounts.size() != kSignalValues || rect.IsEmpty()) {
        return ERR_BAD_PARAMETER;
    }
    // The runs below add onto what a bucket already holds, so the buckets in use must start at
    // zero.
    std::fill(mBuckets.begin(), mBuckets.begin() + mNumBuckets, 0u);
    // Values below the span start fall into bucket 0; from there on, each run of bucket-width
    // values fills one bucket up to the last, which takes the rest.
    const auto signals = static_cast<std::int64_t>(kSignalValues);
    // A negative start gives 0, so no value lies below the span; a start past the last value gives
    // `signals`, and all counts land in bucket 0.
    const std::int64_t first = std::clamp<std::int64_t>(mSpanStart, 0, signals);
    // Summed in a local, not through the bucket (which the compiler must assume the counts
    // may alias), so the sum runs at vector speed; 32-bit sums wrap alike in any order.
    mBuckets[0] = std::accumulate(signalCounts.begin(), signalCounts.begin() + first, mBuckets[0]);
    if (first < signals) {
        // Each bucket's run of values is summed whole.
        const std::size_t last = mNumBuckets - 1;
        std::size_t bucket = BucketOfSignal(first);
        // Start -10 and width 64 make value 0 the eleventh of bucket 0, so filled is 10 and the
        // first run takes the 54 values 0 to 53. Later runs begin on a bucket edge, which is why
        // the loop resets filled to 0.
        std::int64_t filled = (first - mSpanStart) % mBucketWidth;  // values already in that bucket
        for (std::int64_t v = first; v < signals; filled = 0) {
            // The last bucket's run reaches to the end of the values, which also ends the loop.
            const std::int64_t runEnd =
                bucket < last ? std::min<std::int64_t>(signals, v + (mBucketWidth - filled)) : signals;
            mBuckets[bucket] = std::accumulate(signalCounts.begin() + v, signalCounts.begin() + runEnd, mBuckets[bucket]);
            v = runEnd;
            if (bucket < last) {
                ++bucket;
            }
        }
    }
    mRect = rect;
    return ERR_OK;
}

unsigned int CHistogram::CountSignals(const GEOMETRIC_INFO_T* image, std::size_t size, const VREX::CVrexRect& rect,
                                      std::vector<std::uint32_t>& counts) {
    // Cleared before the checks, so after a failure the vector is empty and CreateHistogram
    // refuses it by its size.
    counts.clear();
    std::uint32_t imageWidth = 0;
    const std::uint16_t* pixels = CheckedPixels(image, size, rect, imageWidth);
    if (pixels == nullptr) {
        return ERR_BAD_PARAMETER;
    }
    std::vector<std::uint32_t> lanes(2 * kSignalValues, 0);
    CountRows(pixels, imageWidth, rect, lanes.data(), kSignalValues,
              [](std::uint16_t v) { return static_cast<std::size_t>(v); });
    counts.resize(kSignalValues);
    for (std::size_t v = 0; v < kSignalValues; ++v) {
        counts[v] = lanes[v] + lanes[kSignalValues + v];
    }
    return ERR_OK;
}

// Needs a non-zero bucket count and width, which its callers check first. With start 1000, width
// 100 and 10 buckets, 1250 gives bucket 2 and 5000 the last, 9. The test for a negative offset
// keeps a value far below the start from becoming a huge index.
std::size_t CHistogram::BucketOfSignal(std::int64_t signal) const {
    const std::int64_t offset = signal - mSpanStart;
    const std::int64_t last = mNumBuckets - 1;
    return static_cast<std::size_t>(offset < 0 ? 0 : std::min<std::int64_t>(offset / mBucketWidth, last));
}

// Answers the first pixel behind the header, or null when the header, the size or the rectangle
// does not fit. imageWidth is written only on success.
const std::uint16_t* CHistogram::CheckedPixels(const GEOMETRIC_INFO_T* image, std::size_t size,
                                               const VREX::CVrexRect& rect, std::uint32_t& imageWidth) {
    if (image == nullptr || size < sizeof(GEOMETRIC_INFO_T)) {
        return nullptr;
    }
    GEOMETRIC_INFO_T header;
    std::memcpy(&header, image, sizeof header);
    // The leading 2ull makes the product 64-bit; a 640 x 480 image needs 614400 bytes besides its
    // header.
    const std::uint64_t needed = sizeof header + 2ull * header.imageWidth * header.imageHeight;
    // Right and bottom are inclusive, so they must stay below the width and height.
    if (header.pixelSize != 2 || size < needed || rect.IsEmpty() || rect.left < 0 || rect.top < 0 ||
        rect.right >= header.imageWidth || rect.bottom >= header.imageHeight) {
        return nullptr;
    }
    imageWidth = header.imageWidth;
    return reinterpret_cast<const std::uint16_t*>(reinterpret_cast<const unsigned char*>(image) + sizeof header);
}

// Walks inwards from both ends until each tail holds more than the given percent of the
// rectangle's pixels. Both outputs are set on failure too, to the full bucket range, and
// GetHighResHistInputs relies on that.
unsigned int CHistogram::FindMinMaxBucket(std::uint16_t& minBucket, std::uint16_t& maxBucket, float percent) const {
    const std::uint32_t n = mNumBuckets;
    if (mBuckets.empty() || n < 2) {
        minBucket = 0;
        maxBucket = static_cast<std::uint16_t>(n > 0 ? n - 1 : 0);
        return ERR_BAD_DATA;
    }
    const float area = static_cast<float>(mRect.IsEmpty() ? 0 : static_cast<std::int64_t>(mRect.Width()) *
                                                                    mRect.Height());
    // For 640 x 480 pixels and 1 percent the threshold is 3072. A negative percent counts as 0,
    // where the walk just skips empty end buckets.
    const auto threshold = static_cast<std::uint64_t>(std::max(0.0f, area * percent / 100.0f));
    std::uint32_t low = 0;
    std::uint64_t lowSum = mBuckets[0];
    // Stopping at n - 2 leaves at least one bucket above for the upper walk, which in turn never
    // passes below low.
    while (lowSum <= threshold && low < n - 2) {
        lowSum += mBuckets[++low];
    }
    std::uint32_t high = n - 1;
    std::uint64_t highSum = mBuckets[high];
    while (highSum <= threshold && high > low) {
        highSum += mBuckets[--high];
    }
    // A walk may also have stopped at its bound, so the sums are tested again; here a tail equal
    // to the threshold is enough.
    if (lowSum >= threshold && highSum >= threshold) {
        minBucket = static_cast<std::uint16_t>(low);
        maxBucket = static_cast<std::uint16_t>(high);
        return ERR_OK;
    }
    minBucket = 0;
    maxBucket = static_cast<std::uint16_t>(n - 1);
    return ERR_BAD_DATA;
}

unsigned int CHistogram::GetAutoSpanLimits(int& low, int& high, float percent) const {
    if (mBuckets.empty()) {
        return ERR_WRONG_STATE;
    }
    std::uint16_t minBucket = 0;
    std::uint16_t maxBucket = 0;
    const unsigned int status = FindMinMaxBucket(minBucket, maxBucket, percent);
    if (status != ERR_OK) {
        return status;
    }
    const std::int64_t lowRaw = mSpanStart + static_cast<std::int64_t>(mBucketWidth) * minBucket;
    // The +1 gives the upper edge of the last bucket: start 1000, width 64 and buckets 3 to 9 give
    // 1192 and 1640.
    const std::int64_t highRaw = mSpanStart + static_cast<std::int64_t>(mBucketWidth) * (maxBucket + 1);
    low = static_cast<int>(std::clamp<std::int64_t>(lowRaw, INT32_MIN, INT32_MAX));
    high = static_cast<int>(std::clamp<std::int64_t>(highRaw, INT32_MIN, INT32_MAX));
    return ERR_OK;
}

unsigned int CHistogram::GetHighResHistInputs(std::uint16_t& start, std::uint16_t& shift, float percent) {
    if (mNumBuckets == 0) {
        return ERR_BAD_DATA;
    }
    std::uint16_t lo = 0;
    std::uint16_t hi = 0;
    const unsigned int status = FindMinMaxBucket(lo, hi, percent);
    // The status is not tested before going on: after a failure the full range is used, start and
    // shift are still set, and the caller gets the status at the end.
    const std::uint16_t n = static_cast<std::uint16_t>(hi + 1 - lo);
    // Estimates the bucket width that spreads the found range over all buckets. Width 64, 256
    // buckets and a range of 100 to 119 give 64 * 20 / 256 + 1 = 6, and the loop below rounds up
    // to 8, shift 3.
    const std::uint64_t f =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(mBucketWidth) * n / mNumBuckets + 1, mBucketWidth);
    unsigned int s = 0;
    if (f >= 2 && mBucketWidth >= 2) {
        while ((1ull << s) < f && (1ull << s) < mBucketWidth) {
            ++s;
        }
    }
    const std::uint32_t center = mBucketWidth * (lo + n / 2u);
    // Centres the new span on the found range: in that example 64 * 110 - 8 * 128 = 6016. A
    // difference below zero wraps to a large unsigned number, so the next line turns it into 0.
    const std::uint32_t result = center - static_cast<std::uint32_t>((1ull << s) * mNumBuckets / 2);
    start = static_cast<std::uint16_t>(result < 65536u ? result : 0u);
    shift = static_cast<std::uint16_t>(s);
    return status;
}

// Shares numColors over 32 equal parts of the span from low to high: bucket counts are gathered,
// weighted, optionally capped and smoothed, then turned into colours. The order matters, as each
// step works on the weights of the one before.
unsigned int CHistogram::CreateColorDistr(std::uint8_t (&distr)[32], int low, int high, int numColors,
                                          std::uint16_t capUnits, std::uint16_t linearPercent,
                                          HIST_MODIFIER_T modifier, std::uint32_t bucketCap) {
    if (mBuckets.empty() || mNumBuckets < 2) {
        return ERR_BAD_DATA;
    }
    // Gather the buckets into 32 parts of the span, each bucket into one part.
    const std::int64_t width = std::max<std::uint32_t>(mBucketWidth, 1);
    std::int64_t first = (static_cast<std::int64_t>(low) - mSpanStart) / width;
    // Bucket 0 and the last bucket also hold the values outside the span, so both are left out.
    first = std::max<std::int64_t>(first, 1);
    const std::int64_t lastBucket = static_cast<std::int64_t>(mNumBuckets) - 2;
    // t follows the lower edge of bucket k, and that edge alone picks the part. With low 1000,
    // high 1640, span start 1000 and width 64, bucket 1 at 1064 goes to part 3 and bucket 2 at
    // 1128 to part 6; parts 4 and 5 stay empty.
    float t = static_cast<float>(mSpanStart + width * first);
    const float partWidth = static_cast<float>(static_cast<std::int64_t>(high) - low) * 0.03125f;
    const bool capped = modifier == HIST_MOD_CAPPED && bucketCap != 0;
    std::uint64_t counts[32] = {};
    std::int64_t k = first;
    for (int j = 0; j < 32; ++j) {
        const float boundary = static_cast<float>(low) + static_cast<float>(j + 1) * partWidth;
        while (t < boundary && k <= lastBucket) {
            const std::uint32_t count = mBuckets[static_cast<std::size_t>(k)];
            counts[j] += capped ? std::min(count, bucketCap) : count;
            t += static_cast<float>(width);
            ++k;
        }
    }
    std::uint32_t weights[32];
    for (int j = 0; j < 32; ++j) {
        weights[j] = WeightOf(counts[j], modifier);
    }
    std::uint64_t v = SumOf(weights);

    if (capUnits != 0) {
        // The cap is the mean weight times the span over capUnits: a span of 640, capUnits 320 and
        // a sum of 3200 give 200, twice the mean of 100.
        float cap = static_cast<float>(static_cast<std::int64_t>(high) - low) * static_cast<float>(v) /
                    (static_cast<float>(capUnits) * 32.0f);
        // A high limit below the low one gives a negative cap, whose conversion to an unsigned
        // weight is undefined: it counts as 0.
        cap = std::max(cap, 0.0f);
        const auto cut = static_cast<std::uint32_t>(std::min(cap, 4294967295.0f));
        std::uint64_t taken = 0;
        int cappedParts = 0;
        bool isCapped[32] = {};
        for (int j = 0; j < 32; ++j) {
            if (static_cast<float>(weights[j]) > cap) {
                taken += static_cast<std::uint64_t>(static_cast<float>(weights[j]) - cap);
                weights[j] = cut;
                isCapped[j] = true;
                ++cappedParts;
            }
        }
        // With all parts capped there is nobody to share with, and the division would be by zero.
        if (cappedParts < 32) {
            const std::uint64_t share = taken / static_cast<std::uint64_t>(32 - cappedParts);
            for (int j = 0; j < 32; ++j) {
                // If one part of 820 was cut to 200, the other 31 share its 620, 20 each. Parts
                // below 180 gain 20; the rest are set to the cap, so none ends above it.
                if (!isCapped[j] && static_cast<float>(weights[j]) < cap - static_cast<float>(share)) {
                    weights[j] = static_cast<std::uint32_t>(weights[j] + share);
                } else {
                    weights[j] = cut;
                }
            }
        }
        // The sharing below divides by v, so it must again be the exact sum of the changed
        // weights.
        v = SumOf(weights);
    }

    if (mSmooth) {
        for (int j = 0; j < 32; ++j) {
            // The first call only seeds the history and leaves the weights alone. Later, with a
            // factor of 0.75, an old 100 and a new 200 give 125. The history stays in floating
            // point, so fractions carry over between calls.
            if (mHistoryValid) {
                mHistory[j] = (1.0f - mSmoothFactor) * static_cast<float>(weights[j]) + mSmoothFactor * mHistory[j];
                weights[j] = static_cast<std::uint32_t>(mHistory[j] + 0.5f);
            } else {
                mHistory[j] = static_cast<float>(weights[j]);
            }
        }
        mHistoryValid = true;
        v = SumOf(weights);
    }
    // Without any weight distr is left as the caller passed it, although the result is ERR_OK.
    if (v == 0) {
        return ERR_OK;
    }

    // Share out: the linear part evenly over the parts left, the rest by weight, rounded.
    std::int64_t lin = static_cast<std::int64_t>(numColors) * linearPercent / 100;
    std::int64_t rest = numColors - lin;
    std::uint32_t total = 0;
    for (int k2 = 0; k2 < 32; ++k2) {
        // Dividing by the parts still left hands out the linear colours completely, as the last
        // part divides by 1.
        const std::int64_t linear = lin / (32 - k2);
        lin -= linear;
        std::int64_t share = 0;
        if (v != 0) {
            const std::uint64_t product = static_cast<std::uint64_t>(rest) * weights[k2];
            share = static_cast<std::int64_t>(product / v);
            // Rounds up only above one half: 10 colours at weight 1 of 4 give 2.
            if (product % v > v / 2) {
                ++share;
            }
            share = std::min(share, rest);
        }
        rest -= share;
        // Colours and weight shrink together, so rounding errors pass on to later parts, and the
        // last part with weight takes all that remains. Parts after it find v at 0 and get only
        // their linear colours.
        v -= std::min<std::uint64_t>(v, weights[k2]);
        // A share above 255 saturates; a negative one (the whole negative rest of a negative count
        // or a linear percentage above 100 goes to the first part) is kept as a byte.
        const std::int64_t colors = linear + share;
        distr[k2] = static_cast<std::uint8_t>(std::min<std::int64_t>(colors, 255));
        total += distr[k2];
    }
    // The total adds up the stored bytes, so a saturated part shows here: 300 colours in one part
    // store 255. The mismatch is only printed; the result stays ERR_OK.
    if (static_cast<std::int64_t>(total) != numColors) {
        std::puts("contadj: Colors distributed does not equal colors in palette.");
        std::printf("Total colors was: %d\n", static_cast<int>(total));
    }
    return ERR_OK;
}
