#include "core/filterchain/cpu/utility/CPUArithmeticConstantFilter.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/detail/ErrorLog.h"

namespace quarn::filterChain {

namespace {

constexpr char const* kArithmeticConstantSignature =
    "quarn::filterChain::FilterResult quarn::filterChain::CPUArithmeticConstantFilter::compute(const "
    "quarn::filterChain::CPUBuffer &, quarn::filterChain::CPUBuffer &)";

// Every pixel of an 8- or 16-bit image saturates under a scalar of this size or more, so a
// larger one is cut to it: OpenCV turns a scalar at or beyond 2^31 into 0 on integer images.
constexpr double kLargestIntegerScalar = 65536.0;

// OpenCV rounds integer products through a 32-bit conversion that gives 0 at or beyond 2^31;
// factors whose products can come near that are scaled here instead, the same way.
constexpr double kLargestOpenCvProduct = 1073741824.0;  // 2^30

bool isArithmeticIntegerImage(PixelType type) { return type == PixelType::u8c1 || type == PixelType::u16c1; }

bool arithmeticOperationUsesValue(ArithmeticOperationType operation) {
    return operation == ArithmeticOperationType::add || operation == ArithmeticOperationType::multiply ||
           operation == ArithmeticOperationType::divide || operation == ArithmeticOperationType::subtract;
}

// OpenCV's convertTo of 8- and 16-bit images: the product of the pixel and the factor in single
// precision, rounded to nearest (halves to even), saturated. Where OpenCV's 32-bit rounding
// would give 0 (a product at or beyond 2^31) the product saturates instead; every other result
// is OpenCV's.
template <typename T>
void scaleArithmeticIntegerRows(cv::Mat const& from, cv::Mat& to, double factor) {
    constexpr float largest = static_cast<float>(std::numeric_limits<T>::max());
    float const singleFactor = static_cast<float>(factor);
    for (int y = 0; y < from.rows; ++y) {
        T const* source = from.ptr<T>(y);
        T* destination = to.ptr<T>(y);
        for (int x = 0; x < from.cols; ++x) {
            float const product = static_cast<float>(source[x]) * singleFactor;
            // Not above 0 includes 0 × an infinite factor (NaN): nothing to scale.
            float const bounded = !(product > 0.0f) ? 0.0f : std::min(product, largest);
            destination[x] = static_cast<T>(std::nearbyint(bounded));
        }
    }
}

// to = saturate(round(from × factor)) in the image's own type.
void scaleArithmeticImage(cv::Mat const& from, cv::Mat& to, double factor, bool integerImage) {
    double const largestPixel = from.depth() == CV_8U ? 255.0 : 65535.0;
    if (!integerImage || std::fabs(factor) * largestPixel < kLargestOpenCvProduct) {
        from.convertTo(to, -1, factor, 0.0);
    } else if (from.depth() == CV_8U) {
        scaleArithmeticIntegerRows<std::uint8_t>(from, to, factor);
    } else {
        scaleArithmeticIntegerRows<std::uint16_t>(from, to, factor);
    }
}

}  // namespace

Filter* CPUArithmeticConstantFilter::create() { return new CPUArithmeticConstantFilter(); }

CPUArithmeticConstantFilter::CPUArithmeticConstantFilter()
    : ArithmeticConstantFilter(DeviceType::cpu,
                               EnumFlags<PixelType>(PixelType::u8c1) | PixelType::u16c1 | PixelType::f32c1) {}

CPUArithmeticConstantFilter::~CPUArithmeticConstantFilter() = default;

void CPUArithmeticConstantFilter::release() { delete this; }

// The filter's part in the common run of CPUFilter, made for each run.
CPURunSteps<CPUArithmeticConstantFilter> CPUArithmeticConstantFilter::steps() {
    return CPURunSteps(*this, output_, *getOutputPin())
        .readsWhatPinTakes(*getInputPin())
        .fits<&CPUArithmeticConstantFilter::parametersFit>()
        .computes<&CPUArithmeticConstantFilter::compute>()
        .inPlace<&CPUArithmeticConstantFilter::computeInPlace>();
}

FilterResult CPUArithmeticConstantFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, steps());
}

FilterResult CPUArithmeticConstantFilter::updateInlineImpl(Object& object, InputPin const&) {
    return runInPlace(object, steps());
}

bool CPUArithmeticConstantFilter::parametersFit(CPUBuffer const& input) const {
    ArithmeticOperationType const operation = getArithmeticOperation();
    if (!isArithmeticIntegerImage(input.pixelType) || !arithmeticOperationUsesValue(operation)) return true;
    float const value = getValue();
    // NaN, and an infinite factor, have no integer result: OpenCV's conversion would write 0
    // or leave pixels unchanged and report success. An infinite value added or subtracted
    // saturates every pixel (apply's clamp), and dividing by one scales by 0.
    if (std::isnan(value)) return false;
    if (std::isinf(value)) return operation != ArithmeticOperationType::multiply;
    return !(operation == ArithmeticOperationType::divide && value == 0.0f);
}

FilterResult CPUArithmeticConstantFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    if (!apply(input, output)) {
        // Nothing to compute: the output still carries this frame's pixels, not stale ones.
        detail::copyPixels(input, output);
    }
    return {};
}

FilterResult CPUArithmeticConstantFilter::computeInPlace(CPUBuffer& input) {
    apply(input, input);
    return {};
}

bool CPUArithmeticConstantFilter::apply(CPUBuffer const& source, CPUBuffer& destination) const {
    cv::Mat const from = detail::matrixOver(source);
    cv::Mat to = detail::writableMatrixOver(destination);
    double const value = static_cast<double>(getValue());
    bool const integerImage = isArithmeticIntegerImage(source.pixelType);
    double const scalar = integerImage ? std::clamp(value, -kLargestIntegerScalar, kLargestIntegerScalar) : value;
    switch (getArithmeticOperation()) {
    case ArithmeticOperationType::add:
        cv::add(from, cv::Scalar(scalar), to);
        return true;
    case ArithmeticOperationType::subtract:
        cv::subtract(from, cv::Scalar(scalar), to);
        return true;
    case ArithmeticOperationType::multiply:
        scaleArithmeticImage(from, to, value, integerImage);
        return true;
    case ArithmeticOperationType::divide:
        scaleArithmeticImage(from, to, 1.0 / value, integerImage);
        return true;
    default:
        detail::logError(kArithmeticConstantSignature, "Not implemented");
        return false;
    }
}

}  // namespace quarn::filterChain
