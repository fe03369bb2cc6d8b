#include "core/imageprocessing/ImageStabilization.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "core/filterchain/AlignedMemory.h"
#include "core/imageprocessing/detail/Plane.h"

namespace quarn::imageProcessing {

struct ImageStabilization::Impl_ {
    cv::Mat floatA;   // float copy of a 16-bit first image
    cv::Mat floatB;   // float copy of a 16-bit second image
    cv::Mat edges;    // |image - blurred|, then 1 where it stands out and 0 elsewhere
    cv::Mat blurred;  // 5 x 5 box mean of the image
};

namespace {

using quarn::filterChain::detail::cacheAlignedFree;
using quarn::filterChain::detail::cacheAlignedMalloc;

// Rows per chunk of the absolute difference: fixed, so that the chunk sums, and with them
// the mean, do not depend on the number of threads.
constexpr int kRowsPerChunk = 16;

// Profile entries below this index and this many at the end are zeroed.
constexpr int kLeadingZeros = 5;
constexpr int kTrailingZeros = 4;

bool acceptable(cv::Mat const& m) {
    return !m.empty() && m.dims == 2 && (m.type() == CV_32FC1 || m.type() == CV_16UC1);
}

// The image as float: itself, or its conversion into `work`.
cv::Mat const& asFloat(cv::Mat const& image, cv::Mat& work) {
    if (image.type() == CV_32FC1) {
        return image;
    }
    image.convertTo(work, CV_32F, 1.0, 0.0);
    return work;
}

float* allocateProfile(int entries) {
    return static_cast<float*>(cacheAlignedMalloc(static_cast<std::uint64_t>(entries) * sizeof(float), 16));
}

}  // namespace

ImageStabilization::ImageStabilization() : impl(std::make_unique<Impl_>()) {}

ImageStabilization::~ImageStabilization() {
    cacheAlignedFree(columnProfileA);
    cacheAlignedFree(columnProfileB);
    cacheAlignedFree(rowProfileA);
    cacheAlignedFree(rowProfileB);
}

bool ImageStabilization::update(cv::Mat const& a, cv::Mat const& b) {
    if (maxShift < 0) {
        detail::throwBadArgument("maxShift must not be negative");
    }
    // The buffers take a's size before its type is looked at; a matrix of more than two
    // dimensions (rows and columns -1) is refused there with cv::Exception. An empty frame
    // sizes them to its own size, but has no contour: a shift measured from empty profiles
    // would be calcDiff's no-overlap answer, -maxShift, reported as a measurement; it is
    // refused.
    allocateBuffers(a.cols, a.rows);
    if (!acceptable(a)) {
        return false;
    }
    contourVector(asFloat(a, impl->floatA), columnProfileA, rowProfileA);
    // b's profiles and work images are sized from a: b of another size would be read and
    // written past them.
    if (!acceptable(b) || b.size() != a.size()) {
        return false;
    }
    contourVector(asFloat(b, impl->floatB), columnProfileB, rowProfileB);
    dx = calcDiff(columnProfileB, columnProfileA, bufferWidth, maxShift);
    dy = calcDiff(rowProfileB, rowProfileA, bufferHeight, maxShift);
    return true;
}

bool ImageStabilization::update(cv::UMat const& a, cv::UMat const& b) {
    return update(a.getMat(cv::ACCESS_READ), b.getMat(cv::ACCESS_READ));
}

void ImageStabilization::allocateBuffers(int width, int height) {
    // Checked before anything is made: profiles for a negative size cannot be made, and
    // that size would be kept as the buffers' size over null profiles.
    detail::checkSize(width, height);
    // The work images first: a failure in either of them (cv::Exception) then leaves the
    // profiles and their size as they were, as a failed profile does (std::bad_alloc).
    for (cv::Mat* work : {&impl->edges, &impl->blurred}) {
        if (work->empty() || work->rows != height || work->cols != width || work->type() != CV_32FC1) {
            work->create(height, width, CV_32FC1);
        }
    }
    if (width != bufferWidth || height != bufferHeight) {
        float* fresh[4] = {allocateProfile(width), allocateProfile(width), allocateProfile(height),
                           allocateProfile(height)};
        if (!fresh[0] || !fresh[1] || !fresh[2] || !fresh[3]) {
            for (float* block : fresh) {
                cacheAlignedFree(block);
            }
            throw std::bad_alloc();
        }
        float** profiles[4] = {&columnProfileA, &columnProfileB, &rowProfileA, &rowProfileB};
        for (int i = 0; i < 4; ++i) {
            cacheAlignedFree(*profiles[i]);
            *profiles[i] = fresh[i];
        }
        bufferWidth = width;
        bufferHeight = height;
    }
}

void ImageStabilization::contourVector(cv::Mat const& img, float* columnProfile, float* rowProfile) {
    if (img.type() != CV_32FC1 || img.cols != bufferWidth || img.rows != bufferHeight) {
        detail::throwBadArgument("Image must be single-channel float of the buffers' size");
    }
    if ((columnProfile == nullptr && img.cols > 0) || (rowProfile == nullptr && img.rows > 0)) {
        detail::throwBadArgument("Profiles must not be null");
    }
    conv2(img, impl->blurred);
    float mean = 0.0f;
    calcAbsDiff(img, impl->blurred, impl->edges, mean);
    const float threshold = 0.6f * mean;

    // Thresholded counts per row and per column; sums of ones are exact in float.
    const int width = img.cols;
    const int height = img.rows;
    std::fill(columnProfile, columnProfile + width, 0.0f);
    for (int y = 0; y < height; ++y) {
        float* edge = impl->edges.ptr<float>(y);
        float rowSum = 0.0f;
        for (int x = 0; x < width; ++x) {
            const float mark = edge[x] > threshold ? 1.0f : 0.0f;
            edge[x] = mark;
            rowSum += mark;
            columnProfile[x] += mark;
        }
        rowProfile[y] = rowSum;
    }
    const auto clearEnds = [](float* profile, int length) {
        for (int i = 0; i < length; ++i) {
            if (i < kLeadingZeros || i > length - 1 - kTrailingZeros) {
                profile[i] = 0.0f;
            }
        }
    };
    clearEnds(columnProfile, width);
    clearEnds(rowProfile, height);
}

int ImageStabilization::calcDiff(const float* b, const float* a, int length, int maxShift) {
    if (maxShift < 0) {
        detail::throwBadArgument("maxShift must not be negative");
    }
    if (static_cast<std::int64_t>(length) <= 2 * static_cast<std::int64_t>(maxShift)) {
        return -maxShift;  // every sum is 0 (a negative length too); the first of equal minima wins
    }
    if (a == nullptr || b == nullptr) {
        detail::throwBadArgument("Profiles must not be null");
    }
    // The index cv::minMaxIdx gives: the first sum below every earlier one, starting from
    // +inf, so NaN sums are passed over, and -maxShift when no sum is below +inf.
    int best = -maxShift;
    float bestSum = std::numeric_limits<float>::infinity();
    for (int s = -maxShift; s <= maxShift; ++s) {
        float sum = 0.0f;
        for (int j = maxShift; j < length - maxShift; ++j) {
            sum += std::fabs(b[j] - a[j + s]);
        }
        if (sum < bestSum) {
            bestSum = sum;
            best = s;
        }
    }
    return best;
}

void ImageStabilization::conv2(cv::Mat const& src, cv::Mat& dst) {
    const cv::Mat kernel(5, 5, CV_32FC1, cv::Scalar(0.04f));
    cv::filter2D(src, dst, CV_32F, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_CONSTANT);
}

void ImageStabilization::calcAbsDiff(cv::Mat const& a, cv::Mat const& b, cv::Mat& out, float& mean) {
    if (a.type() != CV_32FC1 || b.type() != CV_32FC1 || a.size() != b.size() || a.dims != 2) {
        detail::throwBadArgument("Images must be single-channel float of one size");
    }
    out.create(a.rows, a.cols, CV_32FC1);
    if (a.empty()) {
        // The mean of no pixels: 0 / 0 in float. (update never gets here: it refuses empty frames.)
        mean = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    const int rows = a.rows;
    const int cols = a.cols;
    const int chunks = (rows + kRowsPerChunk - 1) / kRowsPerChunk;
    // Sums in double: a float total of a frame passes 2^24 long before its last pixel (a
    // 640 x 512 frame of differences near 100 reaches 3e7), after which each added
    // difference loses its low bits and the mean, which sets the edge threshold, drifts.
    std::vector<double> sums(static_cast<std::size_t>(chunks), 0.0);
    const auto body = [&](const cv::Range& range) {
        for (int chunk = range.start; chunk < range.end; ++chunk) {
            double sum = 0.0;
            const int end = std::min((chunk + 1) * kRowsPerChunk, rows);
            for (int y = chunk * kRowsPerChunk; y < end; ++y) {
                const float* pa = a.ptr<float>(y);
                const float* pb = b.ptr<float>(y);
                float* po = out.ptr<float>(y);
                for (int x = 0; x < cols; ++x) {
                    const float v = std::fabs(pa[x] - pb[x]);
                    po[x] = v;
                    sum += v;
                }
            }
            sums[static_cast<std::size_t>(chunk)] = sum;
        }
    };
    if (chunks > 1) {
        cv::parallel_for_(cv::Range(0, chunks), body);
    } else {
        body(cv::Range(0, 1));
    }
    double total = 0.0;
    for (double s : sums) {
        total += s;
    }
    mean = static_cast<float>(total / (static_cast<double>(rows) * cols));
}

}  // namespace quarn::imageProcessing
