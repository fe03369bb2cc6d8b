/*
 * Holds the parameters of a separable convolution and owns copies of its two kernels. Both kernel
 * setters end in storeKernel and both getters in viewKernel. The two kernels share kernelSize_, so
 * storing one can shorten the view of the other.
 */
#include "core/filterchain/interfaces/utility/SeparableFilter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/filterchain/AlignedMemory.h"

namespace quarn::filterChain {

char const* SeparableFilter::getInterfaceName() { return "SeparableFilter"; }

SeparableFilter::SeparableFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes) {
    setName(getInterfaceName());
    auto* input = addInputPin("input", this, deviceTypes, pixelTypes, {});
    input->forwardOnInactiveFilterTo(addOutputPin("output", this, deviceTypes, pixelTypes, {}));
    auto& registry = getParameterRegistry();
    registry.registerParameter("kernelSize", this, &SeparableFilter::getKernelSize, &SeparableFilter::setKernelSize);
    registry.registerParameter("anchorX", this, &SeparableFilter::getAnchorX, &SeparableFilter::setAnchorX);
    registry.registerParameter("anchorY", this, &SeparableFilter::getAnchorY, &SeparableFilter::setAnchorY);
    registry.registerParameter("colKernel", this, &SeparableFilter::getColKernel, &SeparableFilter::setColKernel);
    registry.registerParameter("rowKernel", this, &SeparableFilter::getRowKernel, &SeparableFilter::setRowKernel);
}

SeparableFilter::~SeparableFilter() = default;

char const* SeparableFilter::getDescription() const {
    return "A filter that runs a separable filter on the input image";
}

void SeparableFilter::setKernelSize(int kernelSize) { updateParameter(kernelSize_, kernelSize); }

void SeparableFilter::setAnchorX(int anchorX) { updateParameter(anchorX_, anchorX); }

void SeparableFilter::setAnchorY(int anchorY) { updateParameter(anchorY_, anchorY); }

quarn::span<float const> SeparableFilter::getColKernel() const { return viewKernel(colKernel_); }

quarn::span<float const> SeparableFilter::getRowKernel() const { return viewKernel(rowKernel_); }

void SeparableFilter::setColKernel(quarn::span<float const> kernel) { storeKernel(colKernel_, kernel); }

void SeparableFilter::setRowKernel(quarn::span<float const> kernel) { storeKernel(rowKernel_, kernel); }

// Replaces one kernel. Everything that can fail happens before target is touched, so an exception
// leaves the old kernel and size in place.
void SeparableFilter::storeKernel(StoredKernel& target, quarn::span<float const> kernel) {
    if (kernel.data() == nullptr || kernel.empty()) throw std::invalid_argument("The input data is null");
    std::size_t const bytes = kernel.size() * sizeof(float);
    auto* block = static_cast<float*>(detail::cacheAlignedMalloc(bytes, static_cast<int>(detail::kCacheAlignment)));
    if (block == nullptr) throw std::bad_alloc();
    std::memcpy(block, kernel.data(), bytes);
    // Frees the old block only after the copy, so a span obtained from the getter of this same
    // kernel can be passed back in. Spans taken earlier dangle from here on.
    target.values.reset(block);
    target.length = kernel.size();
    // Applies to both kernels: after 5 column values and then 3 row values, the column view covers
    // only its first 3 until the size is raised again.
    kernelSize_ = static_cast<int>(kernel.size());
    // Marked by hand because the kernel and its size are assigned without updateParameter.
    setDirty(true);
}

quarn::span<float const> SeparableFilter::viewKernel(StoredKernel const& kernel) const {
    // A negative size counts as 0 here, since converting it to size_t directly would give a huge
    // length. With size 7 and 5 stored values the view has 5; with size 3 it has 3.
    std::size_t const wanted = kernelSize_ > 0 ? static_cast<std::size_t>(kernelSize_) : 0;
    std::size_t const length = std::min(wanted, kernel.length);
    return {length > 0 ? kernel.values.get() : nullptr, length};
}

}  // namespace quarn::filterChain
