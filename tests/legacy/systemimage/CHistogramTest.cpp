/*
 * Checks the histogram that sorts 16-bit pixel values into buckets of equal width, and the
 * distribution of colours over 32 parts that is built on it. A test puts an image record together
 * in memory, sets the number of buckets and the span, and counts a rectangle; then it asks for cut
 * limits, high-resolution inputs or a colour distribution. Asked before anything was counted, the
 * histogram answers with an error. Expected values come from plain loops or small hand-made
 * inputs. A histogram leans on its previous distribution, so results meant to be independent need
 * separate objects.
 */
#include "legacy/systemimage/CHistogram.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "legacy/platform/ErrList.h"
#include "tests/legacy/systemimage/SystemImageTestSupport.h"

namespace {

// What a distribution that does not add up prints, for a sum of 255.
constexpr const char* kMismatch255 =
    "contadj: Colors distributed does not equal colors in palette.\nTotal colors was: 255\n";

// A 16-bit image record: header and pixels.
std::vector<unsigned char> imageRecord(int width, int height, const std::vector<std::uint16_t>& pixels) {
    // Pixels start at byte 32. The header struct is copied over the zeroed bytes before them and
    // must fit there.
    std::vector<unsigned char> bytes(32 + pixels.size() * 2, 0);
    GEOMETRIC_INFO_T header{};
    header.pixelSize = 2;
    header.imageWidth = static_cast<std::uint16_t>(width);
    header.imageHeight = static_cast<std::uint16_t>(height);
    std::memcpy(bytes.data(), &header, sizeof header);
    // The number of pixels is not compared with width times height here, so callers have to pass
    // matching values.
    std::memcpy(bytes.data() + 32, pixels.data(), pixels.size() * 2);
    return bytes;
}

// The pointer looks into the vector's memory and is valid only as long as the record lives and is
// not resized.
const GEOMETRIC_INFO_T* headerOf(const std::vector<unsigned char>& record) {
    return reinterpret_cast<const GEOMETRIC_INFO_T*>(record.data());
}

// Right and bottom belong to the rectangle: a whole image of 97 by 61 pixels is 0, 0, 96, 60.
VREX::CVrexRect rectOf(int left, int top, int right, int bottom) {
    VREX::CVrexRect r;
    r.Set(left, top, right, bottom);
    return r;
}

// The fixed seed repeats the run, but how the distribution maps the generator's output is up to
// the standard library. Tests should rely on the range of the values, not on particular ones.
std::vector<std::uint16_t> randomPixels(std::size_t count, unsigned seed, int low, int high) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> value(low, high);
    std::vector<std::uint16_t> pixels(count);
    for (auto& p : pixels) {
        p = static_cast<std::uint16_t>(value(generator));
    }
    return pixels;
}

// The oracle's cut buckets: the first bucket (at most n - 2) at which the sum from below passes
// the threshold, the last (not below it) at which the sum from above does.
void oracleCuts(const std::vector<std::uint64_t>& counts, std::uint64_t threshold, int& low, int& high) {
    // The count is kept signed because n - 2 is negative for a single bucket, and the first loop
    // must then not run.
    const int n = static_cast<int>(counts.size());
    std::uint64_t sum = 0;
    // With counts 1, 5, 3, 2 and a threshold of 1, the first sum of 1 does not pass, the next of 6
    // does, so low is 1. From above, the last bucket's 2 passes at once and high is 3. If no sum
    // passes, low stops at n - 2.
    for (low = 0; low < n - 2; ++low) {
        sum += counts[low];
        if (sum > threshold) {
            break;
        }
    }
    sum = 0;
    // Starts its sum anew from the top and stops at low at the latest, so the two cuts can meet
    // but not cross.
    for (high = n - 1; high > low; --high) {
        sum += counts[high];
        if (sum > threshold) {
            break;
        }
    }
}

TEST(Histogram, CountsMatchAPlainLoop) {
    struct Case {
        const char* name;
        unsigned start;
        unsigned width;
        unsigned buckets;
        VREX::CVrexRect rect;
    };
    const int w = 97;
    const int h = 61;
    const std::vector<std::uint16_t> pixels = randomPixels(w * h, 7, 0, 65535);
    const std::vector<unsigned char> record = imageRecord(w, h, pixels);
    // The last row spans 60000 to 60000 + 8 * 4096 = 92768, beyond the largest pixel value 65535,
    // so only its first two buckets can fill. The row with width 1 sends every value above 0 into
    // the second bucket.
    const Case cases[] = {
        {"512 of 128 from 0", 0, 128, 512, rectOf(0, 0, w - 1, h - 1)},
        {"width not a power of two", 1000, 300, 40, rectOf(0, 0, w - 1, h - 1)},
        {"inner rectangle", 20000, 64, 100, rectOf(5, 7, 80, 50)},
        {"single pixel", 0, 1, 2, rectOf(3, 3, 3, 3)},
        {"range beyond 16 bits", 60000, 4096, 8, rectOf(0, 0, w - 1, h - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHistogram histogram;
        ASSERT_EQ(histogram.SetNumBuckets(c.buckets), ERR_OK);
        histogram.SetSpan(c.start, c.width);
        ASSERT_EQ(histogram.CreateHistogram(headerOf(record), record.size(), c.rect), ERR_OK);
        std::vector<std::uint32_t> expected(c.buckets, 0);
        for (int y = c.rect.top; y <= c.rect.bottom; ++y) {
            for (int x = c.rect.left; x <= c.rect.right; ++x) {
                // Signed 64-bit arithmetic keeps a pixel below the start negative instead of
                // letting it wrap around to a huge value.
                const long long d = static_cast<long long>(pixels[y * w + x]) - c.start;
                // Values outside the span are counted in the end buckets, not dropped. With start
                // 1000, width 300 and 40 buckets, a pixel of 500 goes to bucket 0, and 20000 gives
                // 19000 / 300 = 63, which is held at 39.
                const long long k = d < 0 ? 0 : std::min<long long>(d / c.width, c.buckets - 1);
                ++expected[k];
            }
        }
        EXPECT_EQ(std::vector<std::uint32_t>(histogram.GetBuckets(), histogram.GetBuckets() + c.buckets), expected);

        // The same buckets from one count of the rectangle's values.
        std::vector<std::uint32_t> signalCounts;
        // The table of signal counts does not depend on buckets or span; those come in when a
        // histogram is made from it, with the same rectangle.
        ASSERT_EQ(CHistogram::CountSignals(headerOf(record), record.size(), c.rect, signalCounts), ERR_OK);
        CHistogram fromCounts;
        ASSERT_EQ(fromCounts.SetNumBuckets(c.buckets), ERR_OK);
        fromCounts.SetSpan(c.start, c.width);
        ASSERT_EQ(fromCounts.CreateHistogram(signalCounts, c.rect), ERR_OK);
        EXPECT_EQ(std::vector<std::uint32_t>(fromCounts.GetBuckets(), fromCounts.GetBuckets() + c.buckets), expected);
    }
}

TEST(Histogram, OneBucketHoldsAWholeUniformFrame) {
    const std::vector<unsigned char> record = imageRecord(640, 480, std::vector<std::uint16_t>(640 * 480, 5000));
    CHistogram histogram;
    histogram.SetNumBuckets(512);
    histogram.SetSpan(0, 128);
    ASSERT_EQ(histogram.CreateHistogram(headerOf(record), record.size(), rectOf(0, 0, 639, 479)), ERR_OK);
    // All 640 * 480 = 307200 pixels fall into bucket 39, a count that would not fit into 16 bits.
    EXPECT_EQ(histogram.GetBuckets()[5000 / 128], 307200u);
}

TEST(Histogram, CreateRefusesWhatItCannotCount) {
    const std::vector<unsigned char> record = imageRecord(8, 4, std::vector<std::uint16_t>(32, 100));
    // One byte less than the 32 bytes of header and 64 bytes of pixels that an 8 by 4 image needs.
    std::vector<unsigned char> short1(record.begin(), record.end() - 1);
    std::vector<unsigned char> wide = record;
    wide[0] = 4;  // pixel size 4
    struct Case {
        const char* name;
        const std::vector<unsigned char>* bytes;
        VREX::CVrexRect rect;
        unsigned buckets;
        unsigned width;
    };
    const VREX::CVrexRect whole = rectOf(0, 0, 7, 3);
    const Case cases[] = {
        {"short record", &short1, whole, 4, 1},
        {"pixel size 4", &wide, whole, 4, 1},
        {"right edge outside", &record, rectOf(0, 0, 8, 3), 4, 1},
        {"negative top", &record, rectOf(0, -1, 7, 3), 4, 1},
        {"empty rectangle", &record, VREX::CVrexRect(), 4, 1},
        {"no buckets", &record, whole, 0, 1},
        {"width 0", &record, whole, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHistogram histogram;
        histogram.SetNumBuckets(c.buckets);
        histogram.SetSpan(0, c.width);
        EXPECT_EQ(histogram.CreateHistogram(headerOf(*c.bytes), c.bytes->size(), c.rect), ERR_BAD_PARAMETER);
        std::vector<std::uint32_t> signalCounts;
        // A table of counts can be made without buckets or a width, so CountSignals succeeds in
        // the last two cases. The histogram made from that table must then refuse for itself.
        const bool countable = c.buckets != 0 && c.width != 0;  // the counts know no buckets
        EXPECT_EQ(CHistogram::CountSignals(headerOf(*c.bytes), c.bytes->size(), c.rect, signalCounts),
                  countable ? ERR_BAD_PARAMETER : ERR_OK);
        EXPECT_EQ(histogram.CreateHistogram(signalCounts, c.rect), ERR_BAD_PARAMETER);
    }
    CHistogram histogram;
    EXPECT_EQ(histogram.CreateHistogram(nullptr, 0, whole), ERR_BAD_PARAMETER);
    // The vector starts with three entries so the check below can see that a refused count empties
    // it rather than leaving old numbers behind.
    std::vector<std::uint32_t> signalCounts{1, 2, 3};
    EXPECT_EQ(CHistogram::CountSignals(nullptr, 0, whole, signalCounts), ERR_BAD_PARAMETER);
    EXPECT_TRUE(signalCounts.empty());
    histogram.SetNumBuckets(4);
    EXPECT_EQ(histogram.CreateHistogram(std::vector<std::uint32_t>(100, 1), whole), ERR_BAD_PARAMETER);
    EXPECT_EQ(histogram.SetNumBuckets(65537), ERR_BAD_PARAMETER);
}

TEST(Histogram, CutLimitsMatchTheOracle) {
    const int w = 120;
    const int h = 90;
    std::vector<std::uint16_t> pixels = randomPixels(w * h, 11, 8000, 12000);
    // A few outliers at both ends.
    for (int i = 0; i < 30; ++i) {
        // The two index series meet at 56 and 133. The low value is written later there and wins,
        // so 30 low outliers but only 28 high ones remain.
        pixels[i * 7] = static_cast<std::uint16_t>(100 + i);
        pixels[i * 11 + 1] = static_cast<std::uint16_t>(60000 - i);
    }
    const std::vector<unsigned char> record = imageRecord(w, h, pixels);
    CHistogram histogram;
    histogram.SetNumBuckets(256);
    histogram.SetSpan(0, 256);
    ASSERT_EQ(histogram.CreateHistogram(headerOf(record), record.size(), rectOf(0, 0, w - 1, h - 1)), ERR_OK);
    const std::vector<std::uint64_t> counts(histogram.GetBuckets(), histogram.GetBuckets() + 256);
    for (float percent : {0.0f, 0.25f, 1.0f, 10.0f}) {
        SCOPED_TRACE(percent);
        int lowBucket = 0;
        int highBucket = 0;
        // Of 10800 pixels, 0.25 percent is 27. The outliers still pass that with 30 in bucket 0
        // and 28 in bucket 234, so nothing is cut off. One percent is 108, more than the outliers,
        // and both cuts move into the values between 8000 and 12000.
        oracleCuts(counts, static_cast<std::uint64_t>(w * h * percent / 100.0f), lowBucket, highBucket);
        std::uint16_t lo = 0;
        std::uint16_t hi = 0;
        ASSERT_EQ(histogram.FindMinMaxBucket(lo, hi, percent), ERR_OK);
        EXPECT_EQ(lo, lowBucket);
        EXPECT_EQ(hi, highBucket);
        int low = 0;
        int high = 0;
        ASSERT_EQ(histogram.GetAutoSpanLimits(low, high, percent), ERR_OK);
        EXPECT_EQ(low, 256 * lowBucket);
        // The upper limit is the end of the high bucket, not its start: bucket 234 gives 256 * 235
        // = 60160, just above the last value it can hold.
        EXPECT_EQ(high, 256 * (highBucket + 1));
    }
    // Percent 0: the first and last bucket with any pixel.
    std::uint16_t lo = 0;
    std::uint16_t hi = 0;
    histogram.FindMinMaxBucket(lo, hi, 0.0f);
    EXPECT_EQ(lo, 100 / 256);
    EXPECT_EQ(hi, 60000 / 256);

    CHistogram none;
    int low = 0;
    int high = 0;
    EXPECT_EQ(none.GetAutoSpanLimits(low, high, 1.0f), ERR_WRONG_STATE);
    none.SetNumBuckets(1);
    EXPECT_EQ(none.FindMinMaxBucket(lo, hi, 1.0f), ERR_BAD_DATA);
}

TEST(Histogram, HighResolutionInputsCentreOnTheOccupiedBucket) {
    // Each image holds a single value, five above the start of bucket k. Bucket 510 puts it at
    // 65285, close to the top of the 16-bit range.
    for (int k : {1, 2, 3, 100, 510}) {
        SCOPED_TRACE(k);
        const std::vector<unsigned char> record =
            imageRecord(64, 48, std::vector<std::uint16_t>(64 * 48, static_cast<std::uint16_t>(128 * k + 5)));
        CHistogram histogram;
        histogram.SetNumBuckets(512);
        histogram.SetSpan(0, 128);
        ASSERT_EQ(histogram.CreateHistogram(headerOf(record), record.size(), rectOf(0, 0, 63, 47)), ERR_OK);
        // Both outputs start with values that no case expects, so a call that leaves them
        // untouched fails.
        std::uint16_t start = 1;
        std::uint16_t shift = 9;
        ASSERT_EQ(histogram.GetHighResHistInputs(start, shift, 0.25f), ERR_OK);
        EXPECT_EQ(shift, 0);
        // A shift of 0 gives one value per bucket, so 512 buckets reach 256 to each side of the
        // occupied bucket's start. For k = 3 the window begins at 384 - 256 = 128; for k = 1 it
        // would begin at -128 and is held at 0.
        EXPECT_EQ(start, std::max(128 * k - 256, 0));
    }
    // A spread range asks for a wider bucket, a power of two.
    const std::vector<unsigned char> spread = imageRecord(64, 48, randomPixels(64 * 48, 3, 10000, 30000));
    CHistogram histogram;
    histogram.SetNumBuckets(512);
    histogram.SetSpan(0, 128);
    histogram.CreateHistogram(headerOf(spread), spread.size(), rectOf(0, 0, 63, 47));
    std::uint16_t start = 0;
    std::uint16_t shift = 0;
    ASSERT_EQ(histogram.GetHighResHistInputs(start, shift, 0.25f), ERR_OK);
    // The step is the next power of two that covers the range: 20000 / 512 is about 39, so 64,
    // which is 2 to the 6th.
    EXPECT_EQ(shift, 6);  // about 20000 values over 512 buckets: 64 per bucket
    // Half the window is 256 buckets of 64, so the middle of the window is compared with the
    // middle of the pixel range. The tolerance leaves room for cuts that land on bucket borders of
    // 128.
    EXPECT_NEAR(start + 256 * 64, 20000, 200);
}

// A histogram whose 32 parts of the span 64..33 x 64 each hold `perPart[j]` pixels, part j in
// bucket j + 1 (bucket 0 holds what lies below the span start and takes no part).
struct PartsHistogram {
    // Needs at least 32 entries, and their sum becomes the width of a one-row image, so it has to
    // stay within the header's 16 bits. The squares of 1 to 32 add up to 11440.
    explicit PartsHistogram(const std::vector<int>& perPart) {
        for (int j = 0; j < 32; ++j) {
            for (int i = 0; i < perPart[j]; ++i) {
                // Part 0 gets the value 74 and part 31 the value 2058, both ten above the start of
                // their 64-wide bucket, so no pixel sits on a border.
                pixels.push_back(static_cast<std::uint16_t>(64 * (j + 1) + 10));
            }
        }
        record = imageRecord(static_cast<int>(pixels.size()), 1, pixels);
        histogram.SetNumBuckets(40);
        histogram.SetSpan(0, 64);
        // A fatal assertion cannot be used in a constructor, so a failed count is only reported
        // here and the test goes on.
        EXPECT_EQ(histogram.CreateHistogram(headerOf(record), record.size(),
                                            rectOf(0, 0, static_cast<int>(pixels.size()) - 1, 0)),
                  ERR_OK);
    }
    unsigned distr(std::uint8_t (&out)[32], int numColors, std::uint16_t capUnits, std::uint16_t linear,
                   CHistogram::HIST_MODIFIER_T modifier) {
        // The span from 64 to 2112 divides into 32 parts of exactly 64, the bucket width, so every
        // part corresponds to one whole bucket.
        return histogram.CreateColorDistr(out, 64, 33 * 64, numColors, capUnits, linear, modifier, 0);
    }
    std::vector<std::uint16_t> pixels;
    std::vector<unsigned char> record;
    CHistogram histogram;
};

// The sum starts from an int, so it can go beyond 255 although the shares are bytes.
int sumOf(const std::uint8_t (&d)[32]) {
    return std::accumulate(d, d + 32, 0);
}

TEST(ColorDistribution, EqualWeightsShareEvenly) {
    sitest::LogCapture log;
    {
        PartsHistogram parts(std::vector<int>(32, 9));
        std::uint8_t d[32] = {};
        ASSERT_EQ(parts.distr(d, 224, 0, 0, CHistogram::HIST_MOD_SQRT), ERR_OK);
        for (int j = 0; j < 32; ++j) {
            // Equal weights divide 224 colours into 32 shares of 7 with nothing left over.
            EXPECT_EQ(d[j], 7) << j;
        }
    }
    {
        PartsHistogram parts(std::vector<int>(32, 9));
        std::uint8_t d[32] = {};
        // With a linear part mixed in, rounding may move a share by one in either direction, but
        // the total has to stay at 224.
        ASSERT_EQ(parts.distr(d, 224, 0, 30, CHistogram::HIST_MOD_SQRT), ERR_OK);
        EXPECT_EQ(sumOf(d), 224);
        for (int j = 0; j < 32; ++j) {
            EXPECT_GE(d[j], 6) << j;
            EXPECT_LE(d[j], 8) << j;
        }
    }
    EXPECT_TRUE(sitest::LogCapture::matching({"contadj"}).empty());
}

TEST(ColorDistribution, WeightsFollowTheModifier) {
    // Counts 1, 4, 9, ... (j + 1)^2: square roots j + 1; the oracle shares out as the sharing
    // rule says with the weights of a plain loop.
    std::vector<int> perPart(32);
    for (int j = 0; j < 32; ++j) {
        perPart[j] = (j + 1) * (j + 1);
    }
    struct Case {
        CHistogram::HIST_MODIFIER_T modifier;
        double (*weight)(double);
    };
    // Only the square root is rounded to the nearest whole number; the others are cut off. The
    // exponent 0.333 is a little below a third, so a count of 64 weighs 3, not 4. Counts 1, 4 and
    // 9 get no weight from the decimal logarithm. A modifier without a rule of its own, such as 9,
    // uses the plain counts.
    const Case cases[] = {
        {CHistogram::HIST_MOD_SQRT, [](double a) { return std::floor(std::sqrt(a) + 0.5); }},
        {CHistogram::HIST_MOD_CUBE_ROOT, [](double a) { return std::floor(std::pow(a, 0.333)); }},
        {CHistogram::HIST_MOD_LN, [](double a) { return std::floor(std::log(std::max(a, 1.0))); }},
        {CHistogram::HIST_MOD_LOG10, [](double a) { return std::floor(std::log10(std::max(a, 1.0))); }},
        {CHistogram::HIST_MOD_CAPPED, [](double a) { return a; }},
        {static_cast<CHistogram::HIST_MODIFIER_T>(9), [](double a) { return a; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modifier);
        PartsHistogram parts(perPart);
        std::uint8_t d[32] = {};
        ASSERT_EQ(parts.distr(d, 200, 0, 0, c.modifier), ERR_OK);
        long long v = 0;
        long long weights[32];
        for (int j = 0; j < 32; ++j) {
            weights[j] = static_cast<long long>(c.weight(perPart[j]));
            v += weights[j];
        }
        long long rest = 200;
        for (int j = 0; j < 32; ++j) {
            // Each part takes its portion of the colours still left, measured against the weights
            // still left, so rounding errors do not pile up. With square roots the weights sum to
            // 528: part 0 gets 200 * 1 / 528, which is 0, and part 1 gets 200 * 2 / 527, whose
            // remainder of 400 is more than half and rounds it up to 1.
            long long share = v == 0 ? 0 : rest * weights[j] / v;
            if (v != 0 && rest * weights[j] % v > v / 2) {
                ++share;
            }
            share = std::min(share, rest);
            rest -= share;
            // The part's weight leaves the total along with its colours, so the last part with any
            // weight receives whatever remains.
            v -= weights[j];
            EXPECT_EQ(d[j], share) << j;
        }
    }
}

TEST(ColorDistribution, EdgeCases) {
    sitest::LogCapture log;
    // Everything below the span start: nothing to share, the output untouched.
    {
        const std::vector<unsigned char> record = imageRecord(16, 1, std::vector<std::uint16_t>(16, 50));
        CHistogram histogram;
        histogram.SetNumBuckets(64);
        histogram.SetSpan(1000, 16);
        ASSERT_EQ(histogram.CreateHistogram(headerOf(record), record.size(), rectOf(0, 0, 15, 0)), ERR_OK);
        // The pixels of 50 lie below the start of 1000 and are still counted, in bucket 0. The
        // distribution must therefore set them apart from real content of the first part.
        EXPECT_EQ(histogram.GetBuckets()[0], 16u);
        std::uint8_t d[32];
        // A byte pattern that no result would produce in all 32 places shows that the output is
        // not even cleared, although the call returns ERR_OK.
        std::memset(d, 0xAB, sizeof d);
        ASSERT_EQ(histogram.CreateColorDistr(d, 1000, 1512, 224, 0, 0, CHistogram::HIST_MOD_SQRT, 0), ERR_OK);
        for (std::uint8_t b : d) {
            EXPECT_EQ(b, 0xAB);
        }
    }
    // All pixels in one part: a share above 255 saturates and the mismatch is printed.
    {
        std::vector<int> perPart(32, 0);
        // Part 5 alone has weight and is due all 1000 colours, but a byte holds 255 at most. The
        // shares then add up to 255 instead of 1000, and the call still succeeds.
        perPart[5] = 100;
        PartsHistogram parts(perPart);
        std::uint8_t d[32] = {};
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(parts.distr(d, 1000, 0, 0, CHistogram::HIST_MOD_CAPPED), ERR_OK);
        std::fflush(stdout);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), kMismatch255);
        EXPECT_EQ(d[5], 255);
    }
    // capUnits equal to the span caps every weight at the mean.
    {
        std::vector<int> perPart(32, 4);
        perPart[0] = 400;
        perPart[1] = 900;
        PartsHistogram parts(perPart);
        std::uint8_t capped[32] = {};
        ASSERT_EQ(parts.distr(capped, 224, 32 * 64, 0, CHistogram::HIST_MOD_SQRT), ERR_OK);
        std::uint8_t free[32] = {};
        // A second object is needed, because the first would mix its capped distribution into the
        // next one.
        PartsHistogram again(perPart);
        ASSERT_EQ(again.distr(free, 224, 0, 0, CHistogram::HIST_MOD_SQRT), ERR_OK);
        // Without a cap the square roots are 20, 30 and thirty times 2, together 110. Of 224
        // colours part 0 takes 41, part 1 takes 61 and part 2 takes 4, so the heavy parts stand
        // out clearly.
        EXPECT_GT(free[1], free[2] * 4);
        EXPECT_LE(capped[1], capped[2] + 1);
        // The cap moves colours to the other parts; it does not lose any.
        EXPECT_EQ(sumOf(capped), 224);
    }
    std::uint8_t d[32] = {};
    CHistogram empty;
    // This histogram has neither buckets nor counts, and the refusal comes as a status of its own,
    // not as ERR_OK with the output untouched.
    EXPECT_EQ(empty.CreateColorDistr(d, 0, 100, 224, 0, 0, CHistogram::HIST_MOD_SQRT, 0), ERR_BAD_DATA);
}

// A negative count is shared out like any other: its whole negative rest goes to the first part,
// kept as a byte, and the mismatch is printed.
TEST(ColorDistribution, ANegativeCountIsSharedOutAndReported) {
    sitest::LogCapture log;
    PartsHistogram parts(std::vector<int>(32, 1));
    std::uint8_t d[32];
    std::memset(d, 0xAB, sizeof d);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(parts.distr(d, -1, 0, 0, CHistogram::HIST_MOD_SQRT), ERR_OK);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), kMismatch255);
    // The share of -1 stored in a byte reads as 255, which is also the total in the printed text.
    EXPECT_EQ(d[0], 255);
    for (int j = 1; j < 32; ++j) {
        EXPECT_EQ(d[j], 0) << j;
    }
    EXPECT_TRUE(sitest::LogCapture::matching({"contadj"}).empty());  // printed, not logged
}

TEST(ColorDistribution, AReusedHistogramSmoothsOverTime) {
    std::vector<int> first(32, 1);
    std::vector<int> second(32, 1);
    second[0] = 900;
    PartsHistogram fresh(second);
    std::uint8_t unsmoothed[32] = {};
    // The reference for the second image without any past: square roots 30 and thirty-one times 1
    // give part 0 a share of 224 * 30 / 61, about 110.
    fresh.distr(unsmoothed, 224, 0, 0, CHistogram::HIST_MOD_SQRT);

    // The same object counted anew: the second distribution leans on the first.
    PartsHistogram reused(first);
    std::uint8_t d[32] = {};
    // This first call is what gives the object a past: equal counts, so 7 colours for each part.
    reused.distr(d, 224, 0, 0, CHistogram::HIST_MOD_SQRT);
    EXPECT_EQ(d[0], 7);
    const std::vector<unsigned char> record = imageRecord(static_cast<int>(fresh.pixels.size()), 1, fresh.pixels);
    // Counts the second image into the same object. Buckets and span stay as they were set, and
    // the new count does not erase the memory of the last distribution.
    ASSERT_EQ(reused.histogram.CreateHistogram(headerOf(record), record.size(),
                                               rectOf(0, 0, static_cast<int>(fresh.pixels.size()) - 1, 0)),
              ERR_OK);
    reused.distr(d, 224, 0, 0, CHistogram::HIST_MOD_SQRT);
    // The smoothed share has to lie strictly between the old 7 and the unsmoothed value: it
    // follows the new image, but not all the way in one step.
    EXPECT_GT(d[0], 7);
    EXPECT_LT(d[0], unsmoothed[0]);
    EXPECT_EQ(sumOf(d), 224);
}

}  // namespace
