// Picture geometry on a 640 x 480 picture of 16-bit pixels, one thread:
// nearest-neighbour halving and bilinear doubling against cv::resize, and a
// quarter turn against cv::rotate. Our side runs the whole picture routine on
// resource values, writing into a result that already has room.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <random>
#include <vector>

#include "legacy/platform/GeometricInfo.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "legacy/platform/ImageGeometry.h"

using VREX::CResourceValue;

namespace {

// Builds one random picture and feeds it to both sides of each pair: the anchors read the cv::Mat
// directly, while our routines read a copy of its bytes placed behind a geometry header. Source
// and result values are made before the timed loop, and the result is reused from one iteration to
// the next. After the loop, halving and rotation compare their last result with OpenCV's, so the
// check costs no measured time.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Pixels start right after the header, so a value needs kHeader + width * height * 2 bytes,
// 614,400 of them pixels for the source.
constexpr std::size_t kHeader = sizeof(GEOMETRIC_INFO_T);

// Built once, on the first call, then shared read-only; the fixed seed gives the same pixels in
// each run.
const cv::Mat& sourceMat() {
    static const cv::Mat mat = [] {
        cv::Mat m(kHeight, kWidth, CV_16UC1);
        std::mt19937 generator(7);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // The generator yields 32 bits and the cast keeps the low 16, so values span 0 to
                // 65535.
                m.at<std::uint16_t>(y, x) = static_cast<std::uint16_t>(generator());
            }
        }
        return m;
    }();
    return mat;
}

CResourceValue pictureValue() {
    GEOMETRIC_INFO_T info{};
    info.pixelSize = 2;
    info.imageWidth = kWidth;
    info.imageHeight = kHeight;
    // Inclusive coordinates: 639 and 479 for this picture.
    info.lastValidX = kWidth - 1;
    info.lastValidY = kHeight - 1;
    std::vector<char> bytes(kHeader + kWidth * kHeight * 2);
    std::memcpy(bytes.data(), &info, kHeader);
    // One block copy is enough because a freshly allocated cv::Mat has no padding between rows.
    std::memcpy(bytes.data() + kHeader, sourceMat().data, kWidth * kHeight * 2);
    // Asks for a copy, since bytes is destroyed when the function returns.
    return CResourceValue(bytes.data(), static_cast<unsigned>(bytes.size()), CResourceValue::COPY_TYPE_COPY,
                          CResourceValue::VALUE_HINT_NONE, 1);
}

// A transparent result with room for a picture of the given size.
CResourceValue resultValue(int width, int height) {
    // No data is passed, only a length: for the halved 320 x 240 picture that is the header plus
    // 153,600 bytes.
    return CResourceValue(nullptr, static_cast<unsigned>(kHeader + width * height * 2), CResourceValue::COPY_TYPE_COPY,
                          CResourceValue::VALUE_HINT_NONE, 1);
}

bool samePixels(const CResourceValue& value, const cv::Mat& mat) {
    char* data = nullptr;
    unsigned length = 0;
    unsigned revision = 0;
    value.GetTransparent(&data, length, revision, CResourceValue::COPY_TYPE_REFERENCE);
    const std::size_t bytes = mat.total() * mat.elemSize();
    // The length test must come before memcmp, which would otherwise read past a short value. Only
    // pixels are compared, not the header, and mat must be continuous.
    return data != nullptr && length >= kHeader + bytes && std::memcmp(data + kHeader, mat.data, bytes) == 0;
}

void oursNearest(benchmark::State& state) {
    const CResourceValue image = pictureValue();
    CResourceValue result = resultValue(kWidth / 2, kHeight / 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RescaleImage(image, kWidth / 2, kHeight / 2, result, nullptr, nullptr, nullptr, 0));
        benchmark::ClobberMemory();
    }
    cv::Mat reference;
    cv::resize(sourceMat(), reference, cv::Size(kWidth / 2, kHeight / 2), 0, 0, cv::INTER_NEAREST);
    if (!samePixels(result, reference)) {
        state.SkipWithError("nearest halving differs from cv::resize");
    }
}

void anchorNearest(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat dst;
    for (auto _ : state) {
        cv::resize(sourceMat(), dst, cv::Size(kWidth / 2, kHeight / 2), 0, 0, cv::INTER_NEAREST);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
}

void oursLinear(benchmark::State& state) {
    const CResourceValue image = pictureValue();
    CResourceValue result = resultValue(kWidth * 2, kHeight * 2);
    for (auto _ : state) {
        // Same arguments as the halving apart from the target size, now 1280 x 960.
        benchmark::DoNotOptimize(RescaleImage(image, kWidth * 2, kHeight * 2, result, nullptr, nullptr, nullptr, 0));
        benchmark::ClobberMemory();
    }
}

void anchorLinear(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat dst;
    for (auto _ : state) {
        cv::resize(sourceMat(), dst, cv::Size(kWidth * 2, kHeight * 2), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
}

void oursRotate(benchmark::State& state) {
    const CResourceValue image = pictureValue();
    // Width and height are swapped, as a quarter turn makes the picture 480 wide and 640 high.
    CResourceValue result = resultValue(kHeight, kWidth);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RotateImage(image, 90, result));
        benchmark::ClobberMemory();
    }
    cv::Mat reference;
    // This reference fixes the direction: an angle of 90 has to mean clockwise.
    cv::rotate(sourceMat(), reference, cv::ROTATE_90_CLOCKWISE);
    if (!samePixels(result, reference)) {
        state.SkipWithError("rotation differs from cv::rotate");
    }
}

void anchorRotate(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat dst;
    for (auto _ : state) {
        // dst is allocated in the first iteration and reused afterwards, because its size and type
        // no longer change.
        cv::rotate(sourceMat(), dst, cv::ROTATE_90_CLOCKWISE);
        benchmark::DoNotOptimize(dst.data);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(oursNearest)->Name("RescaleNearest/ours");
BENCHMARK(anchorNearest)->Name("RescaleNearest/anchor");
BENCHMARK(oursLinear)->Name("RescaleLinear/ours");
BENCHMARK(anchorLinear)->Name("RescaleLinear/anchor");
BENCHMARK(oursRotate)->Name("Rotate90/ours");
BENCHMARK(anchorRotate)->Name("Rotate90/anchor");
