#include "core/filterchain/cpu/geometry/CPURotateFilter.h"

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/geometry/Resize.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace quarn::filterChain {

namespace {

constexpr float rotateToleranceDegrees = 0.01f;

bool rotateNear(float angle, float target) { return std::fabs(angle - target) < rotateToleranceDegrees; }

enum class RightAngleTurn { none, clockwise, counterClockwise, half, full };

RightAngleTurn rightAngleTurnOf(float angle) {
    if (rotateNear(angle, 90.0f) || rotateNear(angle, -270.0f)) return RightAngleTurn::clockwise;
    if (rotateNear(angle, -90.0f) || rotateNear(angle, 270.0f)) return RightAngleTurn::counterClockwise;
    if (rotateNear(angle, 180.0f) || rotateNear(angle, -180.0f)) return RightAngleTurn::half;
    if (rotateNear(angle, 360.0f) || rotateNear(angle, -360.0f)) return RightAngleTurn::full;
    return RightAngleTurn::none;
}

// Whether cv::warpAffine interpolates this pixel type so: it has no 16-bit float kernels at
// all and only nearest-neighbour ones for 32-bit integers.
bool warpable(PixelType pixelType, InterpolationType interpolation) {
    if (pixelType == PixelType::f16c1) return false;
    if (pixelType == PixelType::s32c1) return toCvInterpolationFlags(interpolation) == cv::INTER_NEAREST;
    return true;
}

cv::Mat rotateMatrixOver(CPUBuffer const& buffer) {
    return cv::Mat(buffer.height, buffer.width, Buffer::getOCVTypeFromBuffer(buffer.pixelType),
                   const_cast<std::uint8_t*>(buffer.getData()), static_cast<std::size_t>(buffer.stride));
}

}  // namespace

struct CPURotateFilter::Impl_ {
    CPUBuffer output;
    cv::Mat matrix;  // 2 × 3, double; empty until first built
    float matrixAngle = 0.0f;
    cv::Size matrixInput;
    cv::Size matrixOutput;
};

Filter* CPURotateFilter::create() { return new CPURotateFilter(); }

CPURotateFilter::CPURotateFilter() : RotateFilter(DeviceType::cpu, {}), impl_(std::make_unique<Impl_>()) {}

CPURotateFilter::~CPURotateFilter() = default;

void CPURotateFilter::release() { delete this; }

CPUBuffer& CPURotateFilter::outputBuffer() { return impl_->output; }

FilterResult CPURotateFilter::updateImpl(Object const& object, InputPin const&) {
    if (!isActive() || std::fabs(getRotation()) < rotateToleranceDegrees) return getOutputPin()->deliver(object);
    return run(object, CPURunSteps(*this, outputBuffer(), *getOutputPin())
                           .computes<&CPURotateFilter::compute>());
}

FilterResult CPURotateFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    float const angle = getRotation();
    RightAngleTurn turn = rightAngleTurnOf(angle);
    bool const sideways = turn == RightAngleTurn::clockwise || turn == RightAngleTurn::counterClockwise;
    int width = input.width;
    int height = input.height;
    if (getCalculateDimensions()) {
        Size const size = calculateRotateDimensions(angle, input.width, input.height);
        width = size.width;
        height = size.height;
    }
    // A right angle turns, flips or copies the image into the output's top-left corner. The
    // calculated size can be one larger than that image (odd sides, -360, angles just off a
    // right angle); the rest of the output is then 0. A turned image larger than the output
    // (a kept size that is not square) takes the general path instead, so every output pixel
    // is written in the output buffer itself.
    cv::Size const turned = sideways ? cv::Size(input.height, input.width) : cv::Size(input.width, input.height);
    if (turn != RightAngleTurn::none && (turned.width > width || turned.height > height)) {
        turn = RightAngleTurn::none;
    }
    // The general path asks the image library for what it may not have.
    if (turn == RightAngleTurn::none && !warpable(input.pixelType, getInterpolation())) {
        return reportFailure(errc::invalidParameter);
    }
    FilterResult const created = createOutput(output, width, height, input.pixelType);
    if (!isSuccess(created)) return created;
    output.colorSpace = input.colorSpace;

    cv::Mat const from = rotateMatrixOver(input);
    cv::Mat to = rotateMatrixOver(output);
    if (turn != RightAngleTurn::none) {
        if (turned != to.size()) to.setTo(cv::Scalar::all(0));
        cv::Mat corner = to(cv::Rect(0, 0, turned.width, turned.height));
        switch (turn) {
            case RightAngleTurn::clockwise:
                cv::transpose(from, corner);
                cv::flip(corner, corner, 1);
                break;
            case RightAngleTurn::counterClockwise:
                cv::transpose(from, corner);
                cv::flip(corner, corner, 0);
                break;
            case RightAngleTurn::half:
                cv::flip(from, corner, -1);
                break;
            case RightAngleTurn::full:
            case RightAngleTurn::none:
                from.copyTo(corner);
                break;
        }
        return {};
    }
    // The matrix is rebuilt for a new angle and also for a new input or output size: one built
    // for other sizes would turn the image about another point and misplace it in the output,
    // losing part of the picture.
    if (isParametersDirty() || impl_->matrix.empty() || impl_->matrixAngle != angle ||
        impl_->matrixInput != from.size() || impl_->matrixOutput != to.size()) {
        float const cx = static_cast<float>(input.width) * 0.5f;
        float const cy = static_cast<float>(input.height) * 0.5f;
        cv::Mat matrix = cv::getRotationMatrix2D(cv::Point2f(cx, cy), -static_cast<double>(angle), 1.0);
        matrix.at<double>(0, 2) += static_cast<double>(static_cast<float>(width) * 0.5f - cx);
        matrix.at<double>(1, 2) += static_cast<double>(static_cast<float>(height) * 0.5f - cy);
        impl_->matrix = matrix;
        impl_->matrixAngle = angle;
        impl_->matrixInput = from.size();
        impl_->matrixOutput = to.size();
        clearParametersDirty();
    }
    cv::warpAffine(from, to, impl_->matrix, to.size(), toCvInterpolationFlags(getInterpolation()),
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return {};
}

}  // namespace quarn::filterChain
