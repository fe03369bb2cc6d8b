#pragma once
// A histogram of the raw 16-bit pixel values of an image area, and what the colouring needs of
// it: automatic span limits that cut a given percentage of the pixels at each end, the inputs of
// a finer histogram centred on the populated range, and a colour distribution (how many palette
// colours each of 32 equal parts of the colour span receives, the colorDistr field of PRES_PAR_T)
// for histogram-equalised colouring.
//
// Bucket 0 collects every pixel below the span start and the last bucket every pixel beyond the
// covered range (number of buckets x bucket width); distributions leave both out. Counters are
// 32 bits wide, so no area of a 16-bit image overflows them.
//
// A histogram reused for consecutive frames smooths its distributions over time (each new one
// blended with the earlier ones, weight 0.86); a new histogram per call gives unsmoothed ones.
// The object is not shared between threads.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "legacy/platform/CVrexRect.h"
#include "legacy/platform/GeometricInfo.h"

class CHistogram {
public:
    // How a part's pixel count A becomes its weight in CreateColorDistr.
    enum HIST_MODIFIER_T : std::uint32_t {
        HIST_MOD_SQRT = 0,       // sqrt(A) rounded to nearest
        HIST_MOD_CUBE_ROOT = 1,  // A^0.333 truncated
        HIST_MOD_LN = 2,         // ln(max(A, 1)) truncated
        HIST_MOD_LOG10 = 3,      // log10(max(A, 1)) truncated
        HIST_MOD_CAPPED = 4,     // A, each bucket adding at most the bucket cap (0: no cap)
        // any other value: A
    };

    // The most buckets a histogram holds (bucket numbers are 16-bit).
    static constexpr unsigned int kMaxBuckets = 65536;
    // The number of 16-bit pixel values.
    static constexpr std::size_t kSignalValues = 65536;
    static constexpr float kSmoothFactor = 0.86f;

    CHistogram() = default;
    CHistogram(const CHistogram&) = delete;
    CHistogram& operator=(const CHistogram&) = delete;

    // Buckets in use; more than the capacity reallocates (zeroed). 0x64070001 above 65536
    // (nothing changes); else 0.
    unsigned int SetNumBuckets(unsigned int count);
    // Raw value at the start of bucket 0, and raw values per bucket.
    void SetSpan(unsigned int start, unsigned int width);

    // Counts the pixels of the rectangle (inclusive edges) of an image: a GEOMETRIC_INFO_T of
    // pixel size 2 followed by its 16-bit pixels, `size` bytes in all. 0x64070001, and nothing
    // counted, for a record shorter than its pixels, another pixel size, a rectangle that is
    // empty or not inside the image, no buckets in use or a bucket width of 0. Returns 0.
    unsigned int CreateHistogram(const GEOMETRIC_INFO_T* image, std::size_t size, const VREX::CVrexRect& rect);
    // The same histogram from the counts of every 16-bit value (kSignalValues entries) among
    // the pixels of the rectangle, as CountSignals gives them: one pass over the pixels then
    // serves histograms of several spans. 0x64070001, and nothing counted, for another number
    // of counts, an empty rectangle, no buckets in use or a bucket width of 0. Returns 0.
    unsigned int CreateHistogram(const std::vector<std::uint32_t>& signalCounts, const VREX::CVrexRect& rect);
    // The counts of every 16-bit value among the pixels of the rectangle of an image, which
    // CreateHistogram checks as it checks the image (0x64070001, counts left empty). Returns 0.
    static unsigned int CountSignals(const GEOMETRIC_INFO_T* image, std::size_t size, const VREX::CVrexRect& rect,
                                     std::vector<std::uint32_t>& counts);

    // The first and last bucket after cutting `percent` of the counted pixels at each end.
    // 0x64070000 with buckets 0 and last when there are fewer than 2 buckets or the cuts do not
    // reach the threshold.
    unsigned int FindMinMaxBucket(std::uint16_t& minBucket, std::uint16_t& maxBucket, float percent) const;
    // The raw limits of those buckets: start of the low one, end of the high one. 0x64090000
    // when no buckets were ever allocated; a failure of FindMinMaxBucket is passed on (the
    // limits are then not written).
    unsigned int GetAutoSpanLimits(int& low, int& high, float percent) const;
    // A start and a power of two width for a histogram of the same bucket count centred on the
    // populated range. 0x64070000 without buckets; otherwise FindMinMaxBucket's status (its
    // fallback buckets are used when it fails).
    unsigned int GetHighResHistInputs(std::uint16_t& start, std::uint16_t& shift, float percent);

    // Shares numColors palette colours among the 32 parts of the span low..high: linearPercent
    // percent evenly, the rest by the parts' weights. capUnits (not 0) caps each weight relative
    // to the span. Shares above 255 saturate; when the shares do not add up to numColors two
    // lines on standard output say so (a negative numColors gives its whole negative rest to
    // the first part, kept as a byte, and is reported that way).
    // 0x64070000 with fewer than 2 buckets; 0 otherwise (distr is not written when every weight
    // is 0).
    unsigned int CreateColorDistr(std::uint8_t (&distr)[32], int low, int high, int numColors,
                                  std::uint16_t capUnits, std::uint16_t linearPercent, HIST_MODIFIER_T modifier,
                                  std::uint32_t bucketCap);

    unsigned int GetNumBuckets() const { return mNumBuckets; }
    std::int32_t GetSpanStart() const { return mSpanStart; }
    unsigned int GetBucketWidth() const { return mBucketWidth; }
    const std::uint32_t* GetBuckets() const { return mBuckets.data(); }
    const VREX::CVrexRect& GetRect() const { return mRect; }

private:
    // The bucket of a raw value under the span: 0 below its start, the last beyond its end.
    std::size_t BucketOfSignal(std::int64_t signal) const;
    // The pixels of a checked image record (null when CreateHistogram refuses it) and its width.
    static const std::uint16_t* CheckedPixels(const GEOMETRIC_INFO_T* image, std::size_t size,
                                              const VREX::CVrexRect& rect, std::uint32_t& imageWidth);

    std::vector<std::uint32_t> mBuckets;  // capacity = size
    std::uint32_t mNumBuckets = 0;
    std::int32_t mSpanStart = 0;
    std::uint32_t mBucketWidth = 1;
    VREX::CVrexRect mRect;
    bool mSmooth = true;
    bool mHistoryValid = false;
    float mHistory[32] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                          7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    float mSmoothFactor = kSmoothFactor;
};
