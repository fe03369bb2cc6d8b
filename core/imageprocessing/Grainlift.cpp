#include "core/imageprocessing/Grainlift.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/imageprocessing/detail/Plane.h"

namespace quarn::imageProcessing {

namespace {

// ---------------------------------------------------------------------------------------
// Tuning

// Burst settings by frame width (the frames are 4:3 at the listed widths).
struct BurstTuning {
    int width;
    int nominalHeight;
    int marginY;            // largest whole-pixel motion in rows, and the rows cut before registration
    int marginX;            // the same in columns
    int contrastThreshold;  // least block standard deviation for a block to be correlated
    int minScore;           // least accepted blocks of a frame, and of the whole burst
    float minQuality;       // least relative quality of a fused frame
};

constexpr BurstTuning kBurstTunings[] = {
    {320, 240, 24, 48, 100, 5, 0.8f},   {368, 276, 42, 56, 100, 6, 0.85f},   {384, 288, 32, 64, 100, 6, 0.85f},
    {392, 294, 19, 68, 100, 6, 0.85f},  {464, 348, 46, 72, 100, 7, 0.85f},   {640, 480, 80, 96, 75, 10, 0.95f},
    {1024, 768, 96, 160, 75, 16, 0.95f}, {1280, 960, 128, 192, 75, 20, 0.95f},
};

BurstTuning burstTuning(int width, int height) {
    for (const BurstTuning& tuning : kBurstTunings) {
        if (tuning.width == width) {
            return tuning;
        }
    }
    return {width, height, 0, 0, 0, 10, 0.0f};
}

// Fusion settings by frame width: the range limit of the fusion weights (raw counts; 0
// leaves every sample at the least weight) and the detail boost that follows.
struct FusionSettings {
    float rangeLimit;
    PostProcessingSettings post;
};

FusionSettings fusionSettings(int width) {
    switch (width) {
        case 320:
        case 368:
        case 384:
        case 392:
        case 464:
            return {256.0f, {1.05f, 5, 4096, 0.8f}};
        case 640:
            return {512.0f, {1.05f, 7, 4096, 0.9f}};
        case 1024:
        case 1280:
            return {512.0f, {1.0f, 7, 4096, 0.85f}};
        default:
            return {0.0f, PostProcessingSettings{}};
    }
}

// Spatial fusion weight by the L1 distance in quarter pixels.
constexpr std::array<float, 12> kLUT = {0.0277f, 0.0267f, 0.0242f, 0.0207f, 0.0173f, 0.0144f,
                                        0.0124f, 0.0112f, 0.0105f, 0.0102f, 0.0101f, 0.0100f};

// The weight of a sample that differs from the reference by the range limit or more.
constexpr float kLeastWeight = 0.00006103515625f;  // 2^-14

constexpr int kShiftRange = 20;  // whole-pixel shifts are searched within -20..20
constexpr int kMaxFrames = 17;

// ---------------------------------------------------------------------------------------
// Small numerical helpers

// The middle value; the mean of the two middle values for an even count.
float median(std::vector<float> values) {
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    if (values.size() % 2 == 1) {
        return values[half];
    }
    return (values[half - 1] + values[half]) / 2.0f;
}

// The polar angle in (-pi, pi]: cv::cartToPolar's [0, 2pi) folded at pi.
std::vector<float> foldedPolarAngles(const std::vector<float>& x, const std::vector<float>& y) {
    cv::Mat magnitude;
    cv::Mat angle;
    cv::cartToPolar(cv::Mat(x, false), cv::Mat(y, false), magnitude, angle);
    std::vector<float> result(angle.begin<float>(), angle.end<float>());
    for (float& value : result) {
        if (value > 3.1415927f) {
            value -= 6.2831855f;
        } else if (value < -3.1415927f) {
            value += 6.2831855f;
        }
    }
    return result;
}

// The matrix in double precision. An empty matrix keeps its rows and columns, which
// convertTo would drop: window sums and correlations over nothing have a shape too.
cv::Mat asDouble(const cv::Mat& matrix) {
    if (matrix.empty()) {
        return cv::Mat::zeros(matrix.rows, matrix.cols, CV_64F);
    }
    cv::Mat converted;
    matrix.convertTo(converted, CV_64F);
    return converted;
}

cv::Mat asFloat(const cv::Mat& matrix) {
    if (matrix.type() == CV_32FC1) {
        return matrix;
    }
    cv::Mat converted;
    matrix.convertTo(converted, CV_32F);
    return converted;
}

// ---------------------------------------------------------------------------------------
// Burst checks and conversion

// A burst the driver can handle: 2 to 17 frames, each holding the stated geometry. A frame
// of another size or stride, a stride below the row or a null frame would be read past
// its rows or through a null pointer.
bool isUsableBurst(const std::vector<Pixels>& frames, int width, int height, int stride) {
    if (frames.size() < 2 || frames.size() > static_cast<std::size_t>(kMaxFrames)) {
        return false;
    }
    // A frame without pixels has nothing to enlarge, and a stride that is not a whole number
    // of pixels would start rows inside a pixel (OpenCV refuses such a step for 16-bit
    // rows): refused like the other geometry, as no value.
    if (width < 1 || height < 1 || static_cast<long long>(stride) < 2LL * width || stride % 2 != 0) {
        return false;
    }
    return std::all_of(frames.begin(), frames.end(), [&](const Pixels& frame) {
        return frame.data != nullptr && frame.width == width && frame.height == height && frame.stride == stride;
    });
}

// Rows are copied one by one, so any even stride and any alignment of the data will do.
cv::Mat toFloatFrame(const Pixels& frame) {
    cv::Mat raw(frame.height, frame.width, CV_16UC1);
    const std::size_t rowBytes = static_cast<std::size_t>(frame.width) * sizeof(std::uint16_t);
    for (int row = 0; row < frame.height; ++row) {
        std::memcpy(raw.ptr(row), frame.data + static_cast<std::size_t>(row) * frame.stride, rowBytes);
    }
    cv::Mat converted;
    raw.convertTo(converted, CV_32F, 1.0, 0.0);
    return converted;
}

Pixels toPackedPixels(const cv::Mat& image) {
    const std::size_t rowBytes = static_cast<std::size_t>(image.cols) * sizeof(std::uint16_t);
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[rowBytes * static_cast<std::size_t>(image.rows)]);
    for (int row = 0; row < image.rows; ++row) {
        std::memcpy(buffer.get() + rowBytes * static_cast<std::size_t>(row), image.ptr(row), rowBytes);
    }
    return Pixels(image.cols, image.rows, static_cast<std::int32_t>(rowBytes), buffer.release(), true);
}

// ---------------------------------------------------------------------------------------
// Driver stages

// Whole-pixel positions of the frames relative to frame 0 and the reference frame.
struct BurstMotion {
    cv::Mat positions;  // 2 x N float: rows, then columns
    float maxY = 0;     // largest |row position|
    float maxX = 0;     // largest |column position|
    cv::Mat_<int> order;
    int reference = 0;
};

// The indices that sort values ascending; equal values keep their order.
std::vector<int> stableOrder(const float* values, int count) {
    std::vector<int> indices(static_cast<std::size_t>(count));
    std::iota(indices.begin(), indices.end(), 0);
    std::stable_sort(indices.begin(), indices.end(), [values](int a, int b) { return values[a] < values[b]; });
    return indices;
}

BurstMotion estimateMotion(const std::vector<cv::Mat>& store) {
    const int count = static_cast<int>(store.size());
    const int height = store[0].rows;
    const int width = store[0].cols;
    BurstMotion motion;
    motion.positions = cv::Mat::zeros(2, count, CV_32F);
    for (int i = 0; i + 1 < count; ++i) {
        int dy = 0;
        int dx = 0;
        int unused = 0;
        Grainlift::stabil2frames(store[i + 1], store[i], height, width, dy, dx, unused);
        motion.positions.at<float>(0, i + 1) = motion.positions.at<float>(0, i) + static_cast<float>(dy);
        motion.positions.at<float>(1, i + 1) = motion.positions.at<float>(1, i) + static_cast<float>(dx);
    }

    const float* rowPositions = motion.positions.ptr<float>(0);
    const float* columnPositions = motion.positions.ptr<float>(1);
    for (int j = 0; j < count; ++j) {
        motion.maxY = std::max(motion.maxY, std::abs(rowPositions[j]));
        motion.maxX = std::max(motion.maxX, std::abs(columnPositions[j]));
    }

    // Distance of each frame from the mean position (row 0); row 1 keeps the squared
    // column deviations. Each row is sorted; the nearest frame is the reference, and on a
    // tie the frame that comes first.
    cv::Mat mean(2, 1, CV_32F);
    mean.at<float>(0) = static_cast<float>(cv::sum(motion.positions.row(0))[0] / count);
    mean.at<float>(1) = static_cast<float>(cv::sum(motion.positions.row(1))[0] / count);
    cv::Mat deviation = motion.positions - cv::repeat(mean, 1, count);
    deviation = deviation.mul(deviation);
    for (int j = 0; j < count; ++j) {
        deviation.at<float>(0, j) = std::sqrt(deviation.at<float>(0, j) + deviation.at<float>(1, j));
    }
    motion.order.create(2, count);
    for (int row = 0; row < 2; ++row) {
        const std::vector<int> sorted = stableOrder(deviation.ptr<float>(row), count);
        std::copy(sorted.begin(), sorted.end(), motion.order.ptr<int>(row));
    }
    motion.reference = motion.order(0, 0);
    return motion;
}

// Sub-pixel motion of every frame onto the reference, with its registration score.
struct Registration {
    cv::Mat shiftX;  // 1 x N float
    cv::Mat shiftY;
    cv::Mat angles;
    std::vector<float> scores;
    std::vector<float> quality;
};

Registration registerFrames(const std::vector<cv::Mat>& store, const BurstMotion& motion, const BurstTuning& tuning) {
    const int count = static_cast<int>(store.size());
    const int frameWidth = store[0].cols;
    const int frameHeight = store[0].rows;
    const int cropWidth = frameWidth - 2 * tuning.marginX;
    const int cropHeight = frameHeight - 2 * tuning.marginY;
    const cv::Rect frameArea(0, 0, frameWidth, frameHeight);

    Registration result;
    result.shiftX = cv::Mat::zeros(1, count, CV_32F);
    result.shiftY = cv::Mat::zeros(1, count, CV_32F);
    result.angles = cv::Mat::zeros(1, count, CV_32F);
    result.scores.assign(static_cast<std::size_t>(count), 0.0f);
    result.quality.assign(static_cast<std::size_t>(count), 0.0f);
    // A frame not wider (higher) than twice its margins leaves no crop that lies inside it.
    // As for a crop that leaves its frame (below), nothing is registered and every score
    // stays 0, so the burst gets the enlargement of its first frame rather than failing
    // the call; an empty crop would score 0 the same way.
    if (cropWidth < 1 || cropHeight < 1) {
        return result;
    }

    const int ref = motion.reference;
    const cv::Mat referenceCrop(store[ref], cv::Rect(tuning.marginX, tuning.marginY, cropWidth, cropHeight));
    for (int j = 0; j < count; ++j) {
        const int dyInt = static_cast<int>(motion.positions.at<float>(0, j) - motion.positions.at<float>(0, ref));
        const int dxInt = static_cast<int>(motion.positions.at<float>(1, j) - motion.positions.at<float>(1, ref));
        result.shiftX.at<float>(0, j) = static_cast<float>(-dxInt);
        result.shiftY.at<float>(0, j) = static_cast<float>(-dyInt);

        // Two frames at opposite ends of the margins can be up to twice the margin apart:
        // such a crop would leave its frame, and the frame is not registered (it keeps its
        // whole-pixel estimate and score 0) rather than failing the whole burst.
        const cv::Rect crop(tuning.marginX + dxInt, tuning.marginY + dyInt, cropWidth, cropHeight);
        if ((crop & frameArea) != crop) {
            continue;
        }
        const std::vector<cv::Mat> registration =
            Grainlift::SR_reg(cv::Mat(store[j], crop), referenceCrop, 32, tuning.contrastThreshold, 1, 0.97f, 1.02f, 2,
                              tuning.nominalHeight, frameWidth);
        const cv::Mat& blockMask = registration[0];
        const cv::Mat& transform = registration[1];
        const cv::Mat& peakMap = registration[2];

        const float score = static_cast<float>(cv::sum(blockMask)[0]);
        result.scores[static_cast<std::size_t>(j)] = score;
        if (score >= static_cast<float>(tuning.minScore)) {
            double peakSum = 0;
            int accepted = 0;
            for (int r = 0; r < blockMask.rows; ++r) {
                for (int c = 0; c < blockMask.cols; ++c) {
                    if (blockMask.at<std::uint8_t>(r, c) == 1) {
                        peakSum += peakMap.at<float>(r, c);
                        ++accepted;
                    }
                }
            }
            result.quality[static_cast<std::size_t>(j)] =
                static_cast<float>(peakSum / static_cast<double>(accepted));  // accepted >= minScore > 0
        }
        if (score > 0) {
            result.shiftX.at<float>(0, j) = transform.at<float>(0, 2) - static_cast<float>(dxInt);
            result.shiftY.at<float>(0, j) = transform.at<float>(1, 2) - static_cast<float>(dyInt);
            result.angles.at<float>(0, j) = std::asin(transform.at<float>(1, 0));
        }
    }
    return result;
}

// The frames that enter the fusion, ascending.
std::vector<int> selectFrames(const Registration& registration, const BurstTuning& tuning) {
    const float minScore = static_cast<float>(tuning.minScore);
    const float total = std::accumulate(registration.scores.begin(), registration.scores.end(), 0.0f);
    std::vector<int> selected;
    if (total < minScore) {
        return selected;
    }
    float goodSum = 0;
    int goodCount = 0;
    for (float score : registration.scores) {
        if (score >= minScore) {
            goodSum += score;
            ++goodCount;
        }
    }
    if (goodCount == 0) {
        return selected;
    }
    const float meanScore = goodSum / static_cast<float>(goodCount);
    for (std::size_t j = 0; j < registration.scores.size(); ++j) {
        const float score = registration.scores[j];
        if (score >= minScore && score * registration.quality[j] / meanScore >= tuning.minQuality) {
            selected.push_back(static_cast<int>(j));
        }
    }
    return selected;
}

}  // namespace

// =======================================================================================
// Pixels

Pixels::Pixels(std::int32_t width_, std::int32_t height_, std::int32_t stride_, std::uint8_t* data_,
               bool ownsData_) noexcept
    : width(width_), height(height_), stride(stride_), data(data_), ownsData(ownsData_) {}

Pixels::~Pixels() {
    if (ownsData) {
        delete[] data;
    }
}

Pixels::Pixels(Pixels&& other) noexcept
    : width(other.width), height(other.height), stride(other.stride), data(other.data), ownsData(other.ownsData) {
    other.data = nullptr;
    other.ownsData = false;
}

Pixels& Pixels::operator=(Pixels&& other) noexcept {
    if (this != &other) {
        if (ownsData) {
            delete[] data;
        }
        width = other.width;
        height = other.height;
        stride = other.stride;
        data = other.data;
        ownsData = other.ownsData;
        other.data = nullptr;
        other.ownsData = false;
    }
    return *this;
}

// =======================================================================================
// Numerical functions

cv::Mat normxcorr2_own2(cv::Mat templ, cv::Mat search, int m, int n) {
    // The loops below read one value per element: a matrix of several channels is no
    // single-channel image and would be correlated wrongly.
    if (templ.channels() != 1 || search.channels() != 1) {
        throw std::invalid_argument("normxcorr2_own2: both matrices must be single-channel");
    }
    cv::Mat t;
    templ.convertTo(t, CV_64F);
    cv::Mat t180;
    cv::flip(t, t180, -1);  // the template turned by 180 degrees about its centre
    const cv::Mat a = asDouble(search);

    // Full correlation in the spatial domain over the template's own size: every search
    // value spreads the turned template over the output, one template row at a time.
    cv::Mat x = cv::Mat::zeros(a.rows + t180.rows - 1, a.cols + t180.cols - 1, CV_64F);
    for (int i = 0; i < a.rows; ++i) {
        const double* aRow = a.ptr<double>(i);
        for (int k = 0; k < t180.rows; ++k) {
            const double* __restrict tRow = t180.ptr<double>(k);
            double* __restrict xRow = x.ptr<double>(i + k);
            for (int j = 0; j < a.cols; ++j) {
                const double value = aRow[j];
                double* __restrict out = xRow + j;
                for (int l = 0; l < t180.cols; ++l) {
                    out[l] += value * tRow[l];
                }
            }
        }
    }

    // Window sums over the caller's m x n window.
    const cv::Mat s1 = localSumA(a, m, n);
    const cv::Mat s2 = localSumA(a.mul(a), m, n);
    const double mn = static_cast<double>(templ.rows) * templ.cols;

    // OpenCV refuses an empty template here.
    cv::Scalar templateMean;
    cv::Scalar templateDeviation;
    cv::meanStdDev(t, templateMean, templateDeviation);
    const double sigma = templateDeviation[0];
    const double denomT = std::sqrt(mn - 1) * std::sqrt(sigma * sigma * mn / (mn - 1));
    const double templateMeanBySum = cv::sum(t)[0] / mn;

    // numerator = X - S1 * mean: a window other than the template's size makes X and S1
    // differ in size, which OpenCV's subtraction refuses.
    cv::Mat scaledSums(s1.size(), CV_64F);
    for (int u = 0; u < s1.rows; ++u) {
        const double* s1Row = s1.ptr<double>(u);
        double* out = scaledSums.ptr<double>(u);
        for (int v = 0; v < s1.cols; ++v) {
            out[v] = s1Row[v] * templateMeanBySum;
        }
    }
    cv::Mat numerators;
    cv::subtract(x, scaledSums, numerators);

    cv::Mat result(s1.size(), CV_32F);
    const float tolerance = 0.000345267f;  // square root of the single-precision epsilon
    for (int u = 0; u < result.rows; ++u) {
        const double* s1Row = s1.ptr<double>(u);
        const double* s2Row = s2.ptr<double>(u);
        const double* numeratorRow = numerators.ptr<double>(u);
        float* out = result.ptr<float>(u);
        for (int v = 0; v < result.cols; ++v) {
            const double denomA = std::sqrt(std::max(s2Row[v] - s1Row[v] * s1Row[v] / mn, 0.0));
            const double numerator = numeratorRow[v];
            const double denom = denomT * denomA;
            float value = denom > DBL_EPSILON ? static_cast<float>(numerator / denom) : 0.0f;
            if (std::abs(value) - 1.0f > tolerance) {
                value = 0.0f;
            }
            out[v] = value;
        }
    }
    return result;
}

cv::Mat localSumA(cv::Mat a, int m, int n) {
    if (a.channels() != 1) {
        throw std::invalid_argument("localSumA: the matrix must have one channel");
    }
    const cv::Mat source = asDouble(a);
    cv::Mat b;
    cv::copyMakeBorder(source, b, m, m, n, n, cv::BORDER_CONSTANT, cv::Scalar(0));

    // Running sums down the columns, then differences m rows apart.
    for (int i = 1; i < b.rows; ++i) {
        const double* above = b.ptr<double>(i - 1);
        double* row = b.ptr<double>(i);
        for (int j = 0; j < b.cols; ++j) {
            row[j] += above[j];
        }
    }
    const int outRows = a.rows + m - 1;
    const int outCols = a.cols + n - 1;
    cv::Mat c(outRows, b.cols, CV_64F);
    for (int i = 0; i < outRows; ++i) {
        const double* lower = b.ptr<double>(i + m);
        const double* upper = b.ptr<double>(i);
        double* row = c.ptr<double>(i);
        for (int j = 0; j < b.cols; ++j) {
            row[j] = lower[j] - upper[j];
        }
    }
    // Running sums along the rows, then differences n columns apart.
    cv::Mat result(outRows, outCols, CV_64F);
    for (int i = 0; i < outRows; ++i) {
        double* row = c.ptr<double>(i);
        for (int j = 1; j < c.cols; ++j) {
            row[j] += row[j - 1];
        }
        double* out = result.ptr<double>(i);
        for (int j = 0; j < outCols; ++j) {
            out[j] = row[j + n] - row[j];
        }
    }
    return result;
}

void conv2(const cv::Mat& img, const cv::Mat& kernel, ConvolutionType type, cv::Mat& dst) {
    const int kr = kernel.rows;
    const int kc = kernel.cols;
    cv::Mat scaled;
    kernel.convertTo(scaled, CV_32F, 0.04);
    cv::Mat flipped;
    cv::flip(scaled, flipped, -1);

    cv::Mat source = img;
    if (type == ConvolutionType::full) {
        cv::copyMakeBorder(img, source, kr / 2, (kr - 1) / 2, kc / 2, (kc - 1) / 2, cv::BORDER_CONSTANT,
                           cv::Scalar(0));
    }
    cv::Mat filtered;
    cv::filter2D(source, filtered, CV_32F, flipped, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    if (type == ConvolutionType::valid) {
        const int rowBegin = (kr - 1) / 2;
        const int rowEnd = filtered.rows - kr / 2;
        const int colBegin = (kc - 1) / 2;
        const int colEnd = filtered.cols - kc / 2;
        // A kernel larger than the image by more than one reverses the range: OpenCV's
        // error. One larger by one leaves an empty range: an empty result.
        filtered = filtered(cv::Range(rowBegin, rowEnd), cv::Range(colBegin, colEnd));
    }
    dst = filtered;
}

void meshgrid(const cv::Mat& x, const cv::Mat& y, cv::Mat_<int>& X, cv::Mat_<int>& Y) {
    cv::Mat xs;
    cv::Mat ys;
    x.reshape(1, 1).convertTo(xs, CV_32S);
    y.reshape(1, static_cast<int>(y.total())).convertTo(ys, CV_32S);
    cv::Mat xGrid;
    cv::Mat yGrid;
    cv::repeat(xs, static_cast<int>(ys.total()), 1, xGrid);
    cv::repeat(ys, 1, static_cast<int>(xs.total()), yGrid);
    X = xGrid;
    Y = yGrid;
}

void meshgridRun(const cv::Range& xr, const cv::Range& yr, cv::Mat_<int>& X, cv::Mat_<int>& Y) {
    const auto inclusive = [](const cv::Range& range) {
        std::vector<int> values;
        for (int value = range.start; value <= range.end; ++value) {
            values.push_back(value);
        }
        return values;
    };
    const std::vector<int> xs = inclusive(xr);
    const std::vector<int> ys = inclusive(yr);
    // An empty range is OpenCV's error (cv::Exception): the empty list cannot be reshaped
    // into a row, nor a grid of no rows or columns repeated.
    meshgrid(cv::Mat(xs, true), cv::Mat(ys, true), X, Y);
}

cv::Mat spline(cv::Mat knots, cv::Mat values, cv::Mat offsets) {
    if (knots.total() != 3 || knots.channels() != 1) {
        throw std::invalid_argument("spline: exactly three knots are supported");
    }
    if (values.cols != 3 || values.channels() != 1) {
        throw std::invalid_argument("spline: the values must have three columns, one per knot");
    }
    cv::Mat x;
    knots.reshape(1, 1).convertTo(x, CV_64F);
    cv::Mat y;
    values.convertTo(y, CV_32F);
    cv::Mat t;
    offsets.reshape(1, 1).convertTo(t, CV_64F);

    const double x0 = x.at<double>(0);
    const double x1 = x.at<double>(1);
    const double x2 = x.at<double>(2);
    const double h0 = x1 - x0;
    const double h1 = x2 - x1;
    cv::Mat out(t.cols, y.rows, CV_32F);
    for (int row = 0; row < y.rows; ++row) {
        const float* yRow = y.ptr<float>(row);
        const double d0 = static_cast<double>(yRow[1] - yRow[0]) / h0;
        const double d1 = static_cast<double>(yRow[2] - yRow[1]) / h1;
        const float c = static_cast<float>((d1 - d0) / (x2 - x0));
        const float b = static_cast<float>(d0 - c * h0);
        const double a = yRow[0];
        for (int q = 0; q < t.cols; ++q) {
            const double offset = t.at<double>(q);
            out.at<float>(q, row) = static_cast<float>(a + offset * (b + offset * static_cast<double>(c)));
        }
    }
    return out;
}

void rotate(cv::Mat& src, int degrees, cv::Mat& dst) {
    const int turns = std::abs(degrees / 90);
    cv::Mat result = src;
    for (int turn = 0; turn < turns; ++turn) {
        // A fresh buffer each time, so the caller's pixels are never turned in place.
        cv::Mat transposed;
        cv::transpose(result, transposed);
        cv::flip(transposed, transposed, degrees > 0 ? 1 : 0);
        result = transposed;
    }
    dst = result;
}

int roundHalfUp(float value) {
    const float lower = std::floor(value);
    return static_cast<int>(value >= lower + 0.5f ? std::ceil(value) : lower);
}

// =======================================================================================
// Whole-pixel alignment

void Grainlift::countur_vec(cv::Mat frame, float* colProfile, float* rowProfile) {
    // The frame is taken as it is: its difference from the float local mean is OpenCV's
    // error for a frame that is not float.
    const cv::Mat& image = frame;
    cv::Mat localMean;
    conv2(image, cv::Mat::ones(5, 5, CV_32F), ConvolutionType::same, localMean);
    cv::Mat edges = cv::abs(image - localMean);
    const double threshold = 0.6 * cv::mean(edges)[0];
    for (int y = 0; y < edges.rows; ++y) {
        float* row = edges.ptr<float>(y);
        for (int x = 0; x < edges.cols; ++x) {
            row[x] = static_cast<double>(row[x]) > threshold ? 1.0f : 0.0f;
        }
    }
    cv::Mat columnSums;
    cv::Mat rowSums;
    cv::reduce(edges, columnSums, 0, cv::REDUCE_SUM, CV_32F);
    cv::reduce(edges, rowSums, 1, cv::REDUCE_SUM, CV_32F);
    for (int i = 0; i < edges.cols; ++i) {
        colProfile[i] = (i >= 5 && i <= edges.cols - 5) ? columnSums.at<float>(0, i) : 0.0f;
    }
    for (int i = 0; i < edges.rows; ++i) {
        rowProfile[i] = (i >= 5 && i <= edges.rows - 5) ? rowSums.at<float>(i, 0) : 0.0f;
    }
}

int Grainlift::calcDiff(float* prevProfile, float* nextProfile, int length) {
    std::array<float, 2 * kShiftRange + 1> costs{};
    if (length >= 60) {
        for (int s = -kShiftRange; s <= kShiftRange; ++s) {
            float cost = 0;
            for (int m = 0; m <= length - 60; ++m) {
                cost += std::abs(prevProfile[29 + m] - nextProfile[29 + s + m]);
            }
            costs[static_cast<std::size_t>(s + kShiftRange)] = cost;
        }
    }
    // The index cv::minMaxIdx gives: the first cost below every earlier one, starting from
    // +inf. Ties go to the most negative shift, NaN costs are passed over, and -20 when no
    // cost is below +inf.
    std::size_t best = 0;
    float least = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < costs.size(); ++i) {
        if (costs[i] < least) {
            least = costs[i];
            best = i;
        }
    }
    return static_cast<int>(best) - kShiftRange;
}

void Grainlift::stabil2frames(cv::Mat next, cv::Mat prev, int height, int width, int& dy, int& dx, int& /*unused*/) {
    // Frames with several channels fail the channel check first, empty or not. Single-channel
    // empty frames that are height x width (0 x 0, 0 x width or height x 0) go on to OpenCV's
    // own refusal of an empty image (cv::Exception); other empty frames fail the size check.
    if (next.channels() != 1 || prev.channels() != 1) {
        throw std::invalid_argument("Grainlift::stabil2frames: the frames must be single-channel images");
    }
    if (next.size() != prev.size()) {
        throw std::invalid_argument("Grainlift::stabil2frames: the frames differ in size");
    }
    if (next.rows != height || next.cols != width) {
        throw std::invalid_argument("Grainlift::stabil2frames: the frames are not height x width");
    }
    next.convertTo(next, CV_32F, 1.0, 0.0);
    prev.convertTo(prev, CV_32F, 1.0, 0.0);
    std::vector<float> columnsNext(static_cast<std::size_t>(width));
    std::vector<float> rowsNext(static_cast<std::size_t>(height));
    std::vector<float> columnsPrev(static_cast<std::size_t>(width));
    std::vector<float> rowsPrev(static_cast<std::size_t>(height));
    countur_vec(next, columnsNext.data(), rowsNext.data());
    countur_vec(prev, columnsPrev.data(), rowsPrev.data());
    dy = calcDiff(rowsPrev.data(), rowsNext.data(), height);
    dx = calcDiff(columnsPrev.data(), columnsNext.data(), width);
}

// =======================================================================================
// Sub-pixel registration

std::vector<cv::Mat> Grainlift::SR_reg(cv::Mat image, cv::Mat reference, int blockSize,
                                       int contrastThreshold, int blockStep, float minPeak, float maxPeak,
                                       int templateMargin, int frameHeight, int frameWidth) {
    if (blockSize == 0) {
        throw std::invalid_argument("Grainlift::SR_reg: a block size of 0 forms no grid");
    }
    const int side = blockSize - 2 * templateMargin;
    const int nbr = image.rows / blockSize;
    const int nbc = image.cols / blockSize;
    if (blockStep == 0 && nbr > 0 && nbc > 0) {
        throw std::invalid_argument("Grainlift::SR_reg: a block step of 0 never leaves the first block");
    }
    cv::Mat transform = cv::Mat::eye(3, 3, CV_32F);
    cv::Mat blockMask = cv::Mat::zeros(nbr, nbc, CV_8U);
    cv::Mat peakMap = cv::Mat::zeros(blockMask.size(), CV_32F);
    cv::Mat blockShiftX = cv::Mat::zeros(blockMask.size(), CV_32F);
    cv::Mat blockShiftY = cv::Mat::zeros(blockMask.size(), CV_32F);

    const cv::Mat knots = (cv::Mat_<double>(1, 3) << 1, 2, 3);
    cv::Mat offsets(1, 17, CV_64F);
    for (int q = 0; q < offsets.cols; ++q) {
        offsets.at<double>(q) = q * 0.125;
    }

    for (int i = 0; i < nbr; i += blockStep) {
        for (int j = 0; j < nbc; j += blockStep) {
            const cv::Rect area(j * blockSize, i * blockSize, blockSize, blockSize);
            const cv::Mat imageBlock(image, area);
            const cv::Mat referenceBlock(reference, area);
            cv::Scalar mean;
            cv::Scalar imageDeviation;
            cv::Scalar referenceDeviation;
            cv::meanStdDev(imageBlock, mean, imageDeviation);
            cv::meanStdDev(referenceBlock, mean, referenceDeviation);
            if (std::max(imageDeviation[0], referenceDeviation[0]) < static_cast<double>(contrastThreshold)) {
                continue;
            }

            const cv::Mat templ(imageBlock, cv::Rect(templateMargin, templateMargin, side, side));
            const cv::Mat correlation = normxcorr2_own2(templ, referenceBlock, side, side);
            if (correlation.rows < 4 || correlation.cols < 4) {
                // The peak range [2, size - 2] of the correlation surface would be empty.
                throw std::invalid_argument("Grainlift::SR_reg: the correlation surface leaves no place for a peak");
            }
            cv::Point integerPeak;
            cv::minMaxLoc(correlation, nullptr, nullptr, nullptr, &integerPeak);
            const int px = std::clamp(integerPeak.x, 2, correlation.rows - 2);
            const int py = std::clamp(integerPeak.y, 2, correlation.cols - 2);

            // The 3 x 3 neighbourhood upsampled to an eighth of a pixel, columns first.
            const cv::Mat neighbourhood(correlation, cv::Rect(px - 1, py - 1, 3, 3));
            const cv::Mat surface = spline(knots, spline(knots, neighbourhood, offsets), offsets);
            double peakValue = 0;
            cv::Point subPeak;
            cv::minMaxLoc(surface, nullptr, &peakValue, nullptr, &subPeak);
            const float peak = static_cast<float>(peakValue);
            if (!(minPeak < peak && peak < maxPeak)) {
                continue;
            }
            blockMask.at<std::uint8_t>(i, j) = 1;
            peakMap.at<float>(i, j) = peak;
            blockShiftX.at<float>(i, j) =
                static_cast<float>(px + (subPeak.x - 8) * 0.125 - correlation.rows / 2);
            blockShiftY.at<float>(i, j) =
                static_cast<float>(py + (subPeak.y - 8) * 0.125 - correlation.cols / 2);
        }
    }
    if (cv::countNonZero(blockMask) == 0) {
        return {blockMask, transform, peakMap};
    }

    // Block centres relative to the grid centre, in pixels.
    cv::Mat_<int> gridX;
    cv::Mat_<int> gridY;
    meshgridRun(cv::Range(1, nbc), cv::Range(1, nbr), gridX, gridY);
    const float cx = static_cast<float>(gridX(0, 0) + gridX(nbr - 1, nbc - 1)) / 2.0f;
    const float cy = static_cast<float>(gridY(0, 0) + gridY(nbr - 1, nbc - 1)) / 2.0f;

    std::vector<cv::Point> accepted;
    cv::findNonZero(blockMask, accepted);
    std::vector<float> xs;
    std::vector<float> ys;
    std::vector<float> dxs;
    std::vector<float> dys;
    for (const cv::Point& block : accepted) {
        xs.push_back(static_cast<float>(cvRound((static_cast<float>(gridX(block)) - cx) * blockSize)));
        ys.push_back(static_cast<float>(cvRound((static_cast<float>(gridY(block)) - cy) * blockSize)));
        dxs.push_back(blockShiftX.at<float>(block));
        dys.push_back(blockShiftY.at<float>(block));
    }

    // The rotation: the median turn of the block centres, once the median shift is taken away.
    const float mdx = median(dxs);
    const float mdy = median(dys);
    std::vector<float> movedX(xs.size());
    std::vector<float> movedY(ys.size());
    for (std::size_t k = 0; k < xs.size(); ++k) {
        movedX[k] = xs[k] + dxs[k] - mdx;
        movedY[k] = ys[k] + dys[k] - mdy;
    }
    const std::vector<float> angle1 = foldedPolarAngles(xs, ys);
    const std::vector<float> angle2 = foldedPolarAngles(movedX, movedY);
    std::vector<float> turns(xs.size());
    for (std::size_t k = 0; k < xs.size(); ++k) {
        turns[k] = angle2[k] - angle1[k];
    }
    const float theta = median(turns);
    const float sinTheta = std::sin(theta);
    const float cosTheta = std::cos(theta);

    // The translation, for a rotation about the frame origin.
    const float halfHeight = static_cast<float>(frameHeight / 2);
    const float halfWidth = static_cast<float>(frameWidth / 2);
    std::vector<float> txs(xs.size());
    std::vector<float> tys(xs.size());
    for (std::size_t k = 0; k < xs.size(); ++k) {
        txs[k] = dxs[k] + sinTheta * (ys[k] + halfHeight);
        tys[k] = dys[k] - sinTheta * (xs[k] + halfWidth);
    }
    const float tx = median(txs);
    const float ty = median(tys);

    transform.at<float>(0, 0) = cosTheta;
    transform.at<float>(0, 1) = -sinTheta;
    transform.at<float>(0, 2) = tx;
    transform.at<float>(1, 0) = sinTheta;
    transform.at<float>(1, 1) = cosTheta;
    transform.at<float>(1, 2) = ty;
    return {blockMask, transform, peakMap};
}

// =======================================================================================
// Reconstruction and post-processing

namespace {

// The nine spatial weight maps of one frame and its whole-pixel displacement.
struct FrameWeights {
    cv::Mat wholeX;  // Ix: Dx truncated toward zero
    cv::Mat wholeY;  // Iy
    std::array<cv::Mat, 9> maps;
};

FrameWeights frameWeights(const cv::Mat& dx, const cv::Mat& dy) {
    // Offsets (a, b) of the nine maps W0..W8.
    static constexpr float kOffsets[9][2] = {{0, 0},     {0, -0.5f},     {0, 0.5f},     {-0.5f, 0},    {0.5f, 0},
                                             {-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}};
    FrameWeights weights;
    weights.wholeX.create(dx.size(), CV_32F);
    weights.wholeY.create(dx.size(), CV_32F);
    for (cv::Mat& map : weights.maps) {
        map.create(dx.size(), CV_32F);
    }
    for (int r = 0; r < dx.rows; ++r) {
        const float* dxRow = dx.ptr<float>(r);
        const float* dyRow = dy.ptr<float>(r);
        float* ixRow = weights.wholeX.ptr<float>(r);
        float* iyRow = weights.wholeY.ptr<float>(r);
        std::array<float*, 9> mapRows;
        for (std::size_t k = 0; k < mapRows.size(); ++k) {
            mapRows[k] = weights.maps[k].ptr<float>(r);
        }
        for (int c = 0; c < dx.cols; ++c) {
            const float ix = std::trunc(dxRow[c]);
            const float iy = std::trunc(dyRow[c]);
            const float fx = dxRow[c] - ix;
            const float fy = dyRow[c] - iy;
            ixRow[c] = ix;
            iyRow[c] = iy;
            for (std::size_t k = 0; k < mapRows.size(); ++k) {
                const float distance = std::abs(fx + kOffsets[k][0]) + std::abs(fy + kOffsets[k][1]);
                // Below 12 in exact arithmetic; rounding near 1.5 + 1.5 could reach it.
                const float index = std::floor(4.0f * distance);
                mapRows[k][c] = index < 11.0f ? kLUT[static_cast<std::size_t>(index)] : kLUT[11];
            }
        }
    }
    return weights;
}

// value truncated toward zero and kept within 0..last.
int truncatedIndex(float value, int last) {
    if (!(value >= 1.0f)) {
        return 0;
    }
    return value >= static_cast<float>(last) ? last : static_cast<int>(value);
}

// Adds the samples of one frame to the fused sums.
class FusionAccumulator {
public:
    FusionAccumulator(const cv::Mat& frame, const cv::Mat& reference, const FrameWeights& weights, float rangeLimit,
                      cv::Mat& sum, cv::Mat& weightSum)
        : frame_(frame),
          reference_(reference),
          weights_(weights),
          rangeLimit_(rangeLimit),
          sum_(sum),
          weightSum_(weightSum) {}

    void run() {
        const int fusedRows = sum_.rows - 1;
        const int fusedCols = sum_.cols - 1;
        for (int p = 0; p < fusedRows; ++p) {
            const float rowValue = static_cast<float>(p) / 2.0f;
            const int k = p / 2;
            for (int q = 0; q < fusedCols; ++q) {
                const float colValue = static_cast<float>(q) / 2.0f;
                const int l = q / 2;
                if (p % 2 == 0 && q % 2 == 0) {
                    add(p, q, rowValue, colValue, k, l, 0);
                } else if (q % 2 == 0) {
                    add(p, q, rowValue, colValue, k, l, 1);
                    add(p, q, rowValue + 1, colValue, k + 1, l, 2);
                } else if (p % 2 == 0) {
                    add(p, q, rowValue, colValue, k, l, 3);
                    add(p, q, rowValue, colValue + 1, k, l + 1, 4);
                } else {
                    add(p, q, rowValue, colValue, k, l, 5);
                    add(p, q, rowValue + 1, colValue, k + 1, l, 6);
                    add(p, q, rowValue, colValue + 1, k, l + 1, 7);
                    add(p, q, rowValue + 1, colValue + 1, k + 1, l + 1, 8);
                }
            }
        }
    }

private:
    // One sample for fused point (p, q) from the frame pixel that moves onto neighbour
    // (k, l); the source pixel is kept inside the frame.
    void add(int p, int q, float rowValue, float colValue, int k, int l, std::size_t map) {
        const int r = truncatedIndex(rowValue - weights_.wholeY.at<float>(k, l), frame_.rows - 1);
        const int c = truncatedIndex(colValue - weights_.wholeX.at<float>(k, l), frame_.cols - 1);
        const float sample = frame_.at<float>(r, c);
        const float difference = std::abs(reference_.at<float>(r, c) - sample);
        const float weight = difference < rangeLimit_
                                 ? (1.0f - difference / rangeLimit_) * weights_.maps[map].at<float>(r, c)
                                 : kLeastWeight;
        sum_.at<float>(p, q) += weight * sample;
        weightSum_.at<float>(p, q) += weight;
    }

    const cv::Mat& frame_;
    const cv::Mat& reference_;
    const FrameWeights& weights_;
    const float rangeLimit_;
    cv::Mat& sum_;
    cv::Mat& weightSum_;
};

// SR_rec2 and SR_post refuse input that their unchecked element reads would take them outside a
// matrix with. The refusals are cv::Exception (cv::Error::StsBadArg), as the OpenCV errors that
// the two let through are, so one handler sees every refusal of the fusion (a failed allocation
// is cv::Exception, cv::Error::StsNoMem, for a matrix and std::bad_alloc for other storage).
void requireMotionList(const cv::Mat& list, const cv::Mat& shape, const char* message) {
    if (list.type() != CV_32FC1 || list.size() != shape.size()) {
        detail::throwBadArgument(message);
    }
}

}  // namespace

cv::Mat Grainlift::SR_rec2(cv::Mat* frames, cv::Mat shiftX, cv::Mat shiftY, cv::Mat angles,
                           std::vector<int> selected, int refRow, cv::Mat_<int> order,
                           PostProcessingSettings& settings) {
    if (frames == nullptr) {
        detail::throwBadArgument("Grainlift::SR_rec2: no frames");
    }
    requireMotionList(shiftX, shiftX, "Grainlift::SR_rec2: the motion lists must be float matrices of one size");
    requireMotionList(shiftY, shiftX, "Grainlift::SR_rec2: the motion lists must be float matrices of one size");
    requireMotionList(angles, shiftX, "Grainlift::SR_rec2: the motion lists must be float matrices of one size");
    const int frameCount = shiftX.cols;
    if (refRow < 0 || refRow >= shiftX.rows || order.rows < 1 || refRow >= order.cols) {
        detail::throwBadArgument("Grainlift::SR_rec2: the reference row is outside the motion lists");
    }
    const int referenceIndex = order(0, refRow);
    const auto outside = [frameCount](int index) { return index < 0 || index >= frameCount; };
    if (outside(referenceIndex) || std::any_of(selected.begin(), selected.end(), outside)) {
        detail::throwBadArgument("Grainlift::SR_rec2: a frame index is outside the motion lists");
    }
    const int rows = frames[0].rows;
    const int cols = frames[0].cols;
    const auto wrongSize = [&](int index) { return frames[index].size() != frames[0].size(); };
    if (wrongSize(referenceIndex) || std::any_of(selected.begin(), selected.end(), wrongSize)) {
        detail::throwBadArgument("Grainlift::SR_rec2: the frames differ in size");
    }
    // The conversion to float keeps the channels, which would be read as neighbouring pixels.
    const auto multiChannel = [&](int index) { return frames[index].channels() != 1; };
    if (multiChannel(referenceIndex) || std::any_of(selected.begin(), selected.end(), multiChannel)) {
        detail::throwBadArgument("Grainlift::SR_rec2: the frames must have one channel");
    }

    cv::Mat hr = cv::Mat::zeros(2 * rows, 2 * cols, CV_32F);
    cv::Mat weightSum = cv::Mat::zeros(2 * rows, 2 * cols, CV_32F);
    const cv::Mat reference = asFloat(frames[referenceIndex]);
    const FusionSettings fusion = fusionSettings(cols);
    settings = fusion.post;

    // Pixel-centre coordinates about the frame centre.
    cv::Mat_<int> gridX;
    cv::Mat_<int> gridY;
    meshgridRun(cv::Range(1, cols), cv::Range(1, rows), gridX, gridY);
    cv::Mat x;
    cv::Mat y;
    gridX.convertTo(x, CV_32F, 1.0, -static_cast<double>(cols / 2) - 0.5);
    gridY.convertTo(y, CV_32F, 1.0, -static_cast<double>(rows / 2) - 0.5);

    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        const int j = *it;
        const float tx = shiftX.at<float>(refRow, j);
        const float ty = shiftY.at<float>(refRow, j);
        const float theta = angles.at<float>(refRow, j);
        const float cosTheta = std::cos(theta);
        const float sinTheta = std::sin(theta);
        // The rigid motion written from its elements: solving it back from the images of three
        // points (cv::getAffineTransform) gives the same matrix with its last bits rounded.
        const cv::Matx23f motion(cosTheta, -sinTheta, tx, sinTheta, cosTheta, ty);
        cv::Mat warpedX;
        cv::Mat warpedY;
        cv::warpAffine(x, warpedX, motion, x.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
        cv::Mat dx = x - warpedX;
        cv::warpAffine(y, warpedY, motion, y.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
        cv::Mat dy = y - warpedY;

        const FrameWeights weights = frameWeights(dx, dy);
        const cv::Mat frame = asFloat(frames[j]);
        FusionAccumulator(frame, reference, weights, fusion.rangeLimit, hr, weightSum).run();
    }

    for (int p = 0; p < 2 * rows - 1; ++p) {
        float* out = hr.ptr<float>(p);
        const float* weight = weightSum.ptr<float>(p);
        for (int q = 0; q < 2 * cols - 1; ++q) {
            out[q] /= weight[q];
        }
    }
    return hr;
}

cv::Mat Grainlift::SR_post(cv::Mat hr, cv::Mat reference, cv::Mat shiftX, cv::Mat shiftY, cv::Mat angles,
                           int nominalHeight, int width, const PostProcessingSettings& settings) {
    // The reference is not held to half of hr's size: it is enlarged to hr's size below, so
    // no size of it takes a walk outside a matrix. An empty one is OpenCV's refusal there.
    if (hr.type() != CV_32FC1) {
        detail::throwBadArgument("Grainlift::SR_post: the fused image must be a float matrix");
    }
    requireMotionList(shiftX, shiftX, "Grainlift::SR_post: the motion lists must be float matrices of one size");
    requireMotionList(shiftY, shiftX, "Grainlift::SR_post: the motion lists must be float matrices of one size");
    requireMotionList(angles, shiftX, "Grainlift::SR_post: the motion lists must be float matrices of one size");
    // The border extent reads row 0 of the lists.
    if (shiftX.rows < 1) {
        detail::throwBadArgument("Grainlift::SR_post: the motion lists have no row");
    }
    // The conversion to float keeps the channels, which would be enlarged as neighbouring pixels.
    if (reference.channels() != 1) {
        detail::throwBadArgument("Grainlift::SR_post: the reference must have one channel");
    }

    // Detail boost: the difference to an edge-preserving smoothing, added back.
    cv::Mat smoothed;
    cv::bilateralFilter(hr, smoothed, settings.CVDiameter, static_cast<double>(settings.CVSigmaColor),
                        static_cast<double>(settings.CVSigmaSpace), cv::BORDER_REFLECT_101);
    cv::Mat result(hr.size(), CV_32F);
    for (int r = 0; r < hr.rows; ++r) {
        const float* fused = hr.ptr<float>(r);
        const float* smooth = smoothed.ptr<float>(r);
        float* out = result.ptr<float>(r);
        for (int c = 0; c < hr.cols; ++c) {
            out[c] = fused[c] + settings.detail_weight * (fused[c] - smooth[c]);
        }
    }

    // Border extent: the largest motion of a frame corner, over every frame of the burst.
    const float w2 = static_cast<float>(width / 2);
    const float h2 = static_cast<float>(nominalHeight / 2);
    const float corners[4][2] = {{-w2, -h2}, {w2, -h2}, {-w2, h2}, {w2, h2}};
    float extentX = 0;
    float extentY = 0;
    for (int i = 0; i < shiftX.cols; ++i) {
        const float theta = angles.at<float>(0, i);
        const float cosTheta = std::cos(theta);
        const float sinTheta = std::sin(theta);
        const float sx = shiftX.at<float>(0, i);
        const float sy = shiftY.at<float>(0, i);
        for (const auto& corner : corners) {
            const float movedX = corner[0] * cosTheta - corner[1] * sinTheta + sx;
            const float movedY = corner[0] * sinTheta + corner[1] * cosTheta + sy;
            extentX = std::max(extentX, std::ceil(std::abs(movedX - corner[0])));
            extentY = std::max(extentY, std::ceil(std::abs(movedY - corner[1])));
        }
    }
    // Beyond the image the whole picture is band anyway; this also keeps the casts defined.
    const auto bandExtent = [](float extent, int limit) {
        return extent <= static_cast<float>(limit) ? static_cast<int>(extent) : limit;
    };
    const int kx = bandExtent(extentX, hr.cols);
    const int ky = bandExtent(extentY, hr.rows);

    // The enlargement takes hr's size, not 2 * width x 2 * nominalHeight, which set only the
    // corners above: a band pixel must show the place of the fused pixel it replaces. Sized
    // from a smaller geometry the reference would be squashed against hr, and hr's last
    // rows or columns (0 after the fusion) would be left out of the band; sized from a larger
    // one the walk would leave hr.
    cv::Mat enlarged;
    cv::resize(asFloat(reference), enlarged, hr.size(), 0, 0, cv::INTER_CUBIC);
    const int top = 2 * ky + 3;
    const int bottom = hr.rows - 2 * ky - 4;
    const int left = 2 * kx + 3;
    const int right = hr.cols - 2 * kx - 4;
    for (int i = 0; i < hr.rows; ++i) {
        const float* band = enlarged.ptr<float>(i);
        float* out = result.ptr<float>(i);
        for (int j = 0; j < hr.cols; ++j) {
            if (i < top || i > bottom || j < left || j > right) {
                out[j] = band[j];
            } else if (i == top || i == bottom || j == left || j == right) {
                out[j] = (out[j] + band[j]) * 0.5f;
            }
        }
    }
    return result;
}

// =======================================================================================
// Driver

quarn::optional<Pixels> Grainlift::create(std::vector<Pixels>& frames, int width, int height, int stride,
                                          int* offsetX, int* offsetY, float* angle,
                                          unsigned short rotation) const {
    if (!isUsableBurst(frames, width, height, stride)) {
        return {};
    }
    // Only quarter turns have a row in the offset table: another angle would turn the image
    // by its whole quarters (450 by one) and report the offsets unturned.
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270) {
        return {};
    }
    // A portrait burst turned by 180 degrees stays portrait; it is turned a quarter instead.
    const int turn = (rotation == 180 && width < height) ? 90 : rotation;

    std::vector<cv::Mat> store;
    store.reserve(frames.size());
    // Every frame is turned, not the first alone: frames turned differently could not be
    // aligned with one another.
    for (const Pixels& frame : frames) {
        store.push_back(toFloatFrame(frame));
        if (turn != 0) {
            rotate(store.back(), turn, store.back());
        }
    }
    const int frameWidth = store[0].cols;
    const int frameHeight = store[0].rows;
    const BurstTuning tuning = burstTuning(frameWidth, frameHeight);

    // Only frames wider than tall are aligned and registered; others get the enlargement.
    // So a landscape burst turned by 90 or 270 degrees is enlarged, not fused: once turned it
    // is a portrait burst, for which the tuning table and the registration have no row.
    std::vector<int> selected;
    Registration registration;
    int reference = 0;
    cv::Mat out;
    if (frameWidth > frameHeight) {
        const BurstMotion motion = estimateMotion(store);
        reference = motion.reference;
        if (motion.maxY <= static_cast<float>(tuning.marginY) && motion.maxX <= static_cast<float>(tuning.marginX)) {
            registration = registerFrames(store, motion, tuning);
            selected = selectFrames(registration, tuning);
        }
        if (selected.size() >= 2) {
            PostProcessingSettings settings;
            const cv::Mat hr = SR_rec2(store.data(), registration.shiftX, registration.shiftY, registration.angles,
                                       selected, 0, motion.order, settings);
            out = SR_post(hr, store[static_cast<std::size_t>(reference)], registration.shiftX, registration.shiftY,
                          registration.angles, tuning.nominalHeight, frameWidth, settings);
        }
    }
    if (selected.size() < 2) {
        // Twice the frame's own height, as the fused result has: a frame taller than the
        // table's height (640 x 512) enlarged to 2 x 480 rows would be squashed, and the
        // caller, which takes one scale from the widths, would place markers on wrong rows.
        cv::resize(store[0], out, cv::Size(2 * frameWidth, 2 * frameHeight), 0, 0, cv::INTER_CUBIC);
    }

    cv::Mat pixels;
    out.convertTo(pixels, CV_16U, 1.0, 0.0);  // rounds and clamps to 0..65535
    if (turn != 0) {
        rotate(pixels, -turn, pixels);
    }
    Pixels result = toPackedPixels(pixels);

    if (selected.size() >= 2) {
        const int first = selected.front();
        const float shiftXDifference =
            registration.shiftX.at<float>(0, first) - registration.shiftX.at<float>(0, reference);
        const float shiftYDifference =
            registration.shiftY.at<float>(0, first) - registration.shiftY.at<float>(0, reference);
        const int ox = roundHalfUp(shiftXDifference);
        const int oy = roundHalfUp(shiftYDifference);
        int reportedX = ox;
        int reportedY = oy;
        switch (turn) {
            case 90:
                reportedX = oy;
                reportedY = -ox;
                break;
            case 180:
                reportedX = -ox;
                reportedY = -oy;
                break;
            case 270:
                reportedX = -oy;
                reportedY = ox;
                break;
            default:
                break;
        }
        if (angle != nullptr) {
            *angle = registration.angles.at<float>(0, first) - registration.angles.at<float>(0, reference);
        }
        if (offsetX != nullptr) {
            *offsetX = reportedX;
        }
        if (offsetY != nullptr) {
            *offsetY = reportedY;
        }
    }
    return quarn::optional<Pixels>(std::move(result));
}

}  // namespace quarn::imageProcessing
