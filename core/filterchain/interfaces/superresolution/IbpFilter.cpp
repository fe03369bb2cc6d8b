/*
 * Resolves the selected kernel type to a forward and inverse kernel, takes in custom pairs and
 * splits square kernels into separable parts. Built-in pairs are looked up by type on each
 * request, while a custom pair is copied into buffers the filter owns. Two sizes accompany the
 * custom pair: customKernelType_, which callers can change, and installedCustomSize_, which
 * records what the buffers hold. The custom kernels are handed out while the two agree, so
 * setPsfKernel sets both.
 */
#include "core/filterchain/interfaces/superresolution/IbpFilter.h"

#include "core/filterchain/detail/LoggedFailure.h"
#include "core/filterchain/interfaces/detail/AlignedFloats.h"
#include "core/filterchain/interfaces/superresolution/IbpKernels.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace quarn::filterChain {
namespace {

// The values of a kernel of that size: 25, 49, or 0 for any other size.
std::size_t ibpKernelValueCount(KernelType size) {
    switch (size) {
        case KernelType::kernel5x5:
            return 25;
        case KernelType::kernel7x7:
            return 49;
        // The 0 doubles as the sign of an unsupported size, on which setPsfKernel refuses the
        // pair.
        default:
            return 0;
    }
}

// Both members are views that own no values; they travel together so that a forward kernel cannot
// be paired with the inverse of another type.
struct IbpKernelPair {
    quarn::span<float const> forward;
    quarn::span<float const> inverse;
};

// The built-in pair of a kernel type; empty spans for custom and for types without kernels.
IbpKernelPair builtInIbpKernels(IbpKernelType type) {
    switch (type) {
        case IbpKernelType::kernel5x5:
            return {IBPKernel5x5, InverseIBPKernel5x5};
        case IbpKernelType::kernel7x7:
            return {IBPKernel7x7, InverseIBPKernel7x7};
        case IbpKernelType::kernel5x5Prolt:
            return {IBPKernel5x5_prolt, InverseIBPKernel5x5_prolt};
        case IbpKernelType::kernel7x7Prolt:
            return {IBPKernel7x7_prolt, InverseIBPKernel7x7_prolt};
        case IbpKernelType::kernel7x7_12um_Aperture75:
            return {IBPKernel7x7_12um_Aperture75, InverseIBPKernel7x7_12um_Aperture75};
        case IbpKernelType::kernel7x7_17um_Aperture75:
            return {IBPKernel7x7_17um_Aperture75, InverseIBPKernel7x7_17um_Aperture75};
        // The custom type also ends here, which is why getForwardKernel and getInverseKernel test
        // for it before they call this function.
        default:
            return {};
    }
}

}  // namespace

char const* IbpFilter::getInterfaceName() { return "IbpFilter"; }

IbpFilter::IbpFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    setName(getInterfaceName());
    input_->forwardOnInactiveFilterTo(output_);
    auto& registry = getParameterRegistry();
    registry.registerParameter("scaleFactor", this, &IbpFilter::getScaleFactor, &IbpFilter::setScaleFactor);
    registry.registerParameter("numIterations", this, &IbpFilter::getNumIterations, &IbpFilter::setNumIterations);
    registry.registerParameter("use5x5Kernel", this, &IbpFilter::getUse5x5Kernel, &IbpFilter::setUse5x5Kernel);
    registry.registerParameter("kernelType", this, &IbpFilter::getKernelType, &IbpFilter::setKernelType);
    registry.registerParameter("trySeparableKernel", this, &IbpFilter::getTrySeparableKernel,
                               &IbpFilter::setTrySeparableKernel);
}

IbpFilter::~IbpFilter() = default;

char const* IbpFilter::getDescription() const {
    return "A filter that runs an iterative backprojection (IBP) on the input image";
}

void IbpFilter::setScaleFactor(float scaleFactor) {
    if (updateParameter(scaleFactor_, scaleFactor)) reset();
}

void IbpFilter::setNumIterations(int numIterations) {
    if (updateParameter(numIterations_, numIterations)) reset();
}

void IbpFilter::setUse5x5Kernel(bool use5x5Kernel) {
    // Passing false selects kernel7x7 whatever was chosen before, so it also replaces a custom or
    // Prolt type. Unlike the scale factor and the iteration count, a kernel change does not call
    // reset().
    updateParameter(kernelType_, use5x5Kernel ? IbpKernelType::kernel5x5 : IbpKernelType::kernel7x7);
}

void IbpFilter::setKernelType(IbpKernelType kernelType) { updateParameter(kernelType_, kernelType); }

void IbpFilter::setTrySeparableKernel(bool trySeparableKernel) {
    if (updateParameter(trySeparableKernel_, trySeparableKernel)) reset();
}

KernelType IbpFilter::convertIbpKernelTypeToKernelTypeSize() const {
    switch (kernelType_) {
        case IbpKernelType::custom:
            // Returned as stored, without a look at the installed pair: after setCustomKernelType
            // this size can be set while customKernel still returns an empty span.
            return customKernelType_;
        case IbpKernelType::kernel5x5:
        case IbpKernelType::kernel5x5Prolt:
            return KernelType::kernel5x5;
        case IbpKernelType::kernel7x7:
        case IbpKernelType::kernel7x7Prolt:
        case IbpKernelType::kernel7x7_12um_Aperture75:
        case IbpKernelType::kernel7x7_17um_Aperture75:
            return KernelType::kernel7x7;
        default:
            return KernelType::undefined;
    }
}

quarn::span<float const> IbpFilter::customKernel(detail::AlignedFloats const& kernel) const {
    // A custom kernel type changed since the pair was installed would claim another count.
    if (!kernel || customKernelType_ != installedCustomSize_) return {};
    // The count comes from the installed size, the one the buffer was allocated for, so the span
    // never reaches past its end.
    return {kernel.get(), ibpKernelValueCount(installedCustomSize_)};
}

quarn::span<float const> IbpFilter::getForwardKernel() const {
    if (kernelType_ == IbpKernelType::custom) return customKernel(customForwardKernel_);
    return builtInIbpKernels(kernelType_).forward;
}

quarn::span<float const> IbpFilter::getInverseKernel() const {
    if (kernelType_ == IbpKernelType::custom) return customKernel(customInverseKernel_);
    return builtInIbpKernels(kernelType_).inverse;
}

// The checks run from cheap to costly: null pointers, then the size, then the allocation. The
// values are copied before the old buffers are let go, so the arguments may even point into the
// pair now installed.
FilterResult IbpFilter::setPsfKernel(float const* forward, float const* inverse, KernelType size) {
    if (forward == nullptr || inverse == nullptr) return detail::loggedFailure(this, errc::invalidInput);
    std::size_t const count = ibpKernelValueCount(size);
    if (count == 0) return detail::loggedFailure(this, errc::notImplemented);
    // Both copies exist before anything changes, so a failed allocation leaves the filter as it was.
    detail::AlignedFloats forwardCopy = detail::tryAllocateAlignedFloats(count);
    detail::AlignedFloats inverseCopy = detail::tryAllocateAlignedFloats(count);
    if (!forwardCopy || !inverseCopy) return detail::loggedFailure(this, errc::executionFailed);
    std::copy_n(forward, count, forwardCopy.get());
    std::copy_n(inverse, count, inverseCopy.get());

    customKernelType_ = size;
    // If custom is already selected, this changes nothing and marks nothing; the setDirty below
    // covers the case of one custom pair replacing another.
    setKernelType(IbpKernelType::custom);
    // Taking over the new buffers frees the previous ones, which ends the validity of spans handed
    // out earlier.
    customForwardKernel_ = std::move(forwardCopy);
    customInverseKernel_ = std::move(inverseCopy);
    installedCustomSize_ = size;
    setDirty(true);
    return {};
}

// The decomposition gives kernel = u × diag(w) × vt, and each kept singular value becomes one
// part: a row of vt, and the matching column of u scaled by that value. A kernel that is itself
// one outer product has a single nonzero singular value, so one part can be enough.
void IbpFilter::calculateSeparableFilter(float const* kernel, int size, std::vector<std::vector<float>>& horizontal,
                                         std::vector<std::vector<float>>& vertical, float threshold) const {
    // A negative size would have OpenCV size its matrix and work arrays from it.
    if (size < 0) throw std::invalid_argument("The kernel size must not be negative");
    // OpenCV only reads the kernel; its matrix type has no read-only form.
    cv::Mat const matrix(size, size, CV_32F, const_cast<float*>(kernel));
    cv::Mat w;
    cv::Mat u;
    cv::Mat vt;
    cv::SVD::compute(matrix, w, u, vt, 0);

    // Every part stays unless the loop finds a ratio below the threshold.
    int parts = size;
    // A size of 0 or 1 skips the ratio test, which for 0 would read a singular value that does not
    // exist.
    if (size < 2) {
        parts = 1;
    } else {
        float const first = w.at<float>(0);
        for (int k = 1; k < size; ++k) {
            // OpenCV returns singular values in descending order, so the first ratio below the
            // threshold settles all later ones. Values 4, 1 and 0.1 with threshold 0.1 give 0.25,
            // kept, then 0.025, so parts becomes 2. An all-zero kernel gives NaN ratios, which
            // never compare as below, and keeps all its parts.
            if (w.at<float>(k) / first < threshold) {
                parts = k;
                break;
            }
        }
    }

    // Resizing also drops surplus parts left in the vectors by an earlier call; the entries that
    // remain are overwritten below.
    horizontal.resize(static_cast<std::size_t>(parts));
    vertical.resize(static_cast<std::size_t>(parts));
    for (int k = 0; k < parts; ++k) {
        auto& row = horizontal[static_cast<std::size_t>(k)];
        auto& column = vertical[static_cast<std::size_t>(k)];
        row.resize(static_cast<std::size_t>(size));
        column.resize(static_cast<std::size_t>(size));
        // With no values there are no singular values either: the part has no entries to fill.
        if (size == 0) break;
        float const singular = w.at<float>(k);
        for (int i = 0; i < size; ++i) {
            // OpenCV returns v already transposed, so part k is row k of vt but column k of u. The
            // singular value goes into the vertical factor alone; scaling both would count it
            // twice in the product.
            row[static_cast<std::size_t>(i)] = vt.at<float>(k, i);
            column[static_cast<std::size_t>(i)] = u.at<float>(i, k) * singular;
        }
    }
}

}  // namespace quarn::filterChain
