#pragma once

// The interface of iterative back-projection: the implementation sharpens or up-samples its
// input by blurring the current estimate with a point-spread function (the forward kernel),
// comparing it with the input and projecting the difference back through an inverse kernel,
// "numIterations" times at "scaleFactor".
//
// The interface holds what every device shares: the parameters, the choice of kernel pair
// (IbpKernelType: the built-in pairs of IbpKernels.h, or a custom pair installed at run time
// with setPsfKernel), and the split of a square kernel into separable parts.

#include "core/filterchain/CacheAlignedDeleter.h"
#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/Span.h"

#include <cstdint>
#include <vector>

namespace quarn::filterChain {

// The kernel pair of the back-projection; any other value selects no kernel.
enum class IbpKernelType : std::int32_t {
    custom = 1,                     // the pair installed with setPsfKernel
    kernel5x5 = 2,                  // IBPKernel5x5, InverseIBPKernel5x5
    kernel7x7 = 3,                  // IBPKernel7x7, InverseIBPKernel7x7
    kernel5x5Prolt = 4,             // IBPKernel5x5_prolt, InverseIBPKernel5x5_prolt
    kernel7x7Prolt = 5,             // IBPKernel7x7_prolt, InverseIBPKernel7x7_prolt
    kernel7x7_12um_Aperture75 = 17,  // IBPKernel7x7_12um_Aperture75 and its inverse
    kernel7x7_17um_Aperture75 = 18,  // IBPKernel7x7_17um_Aperture75 and its inverse
};

class IbpFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes; while the filter is inactive, "input"
    // passes on at "output". Parameters, in index order: "scaleFactor" (float, 1),
    // "numIterations" (int, 2), "use5x5Kernel" (bool, a view of the kernel type: true exactly
    // for kernel5x5; setting it selects kernel5x5 or kernel7x7), "kernelType" (IbpKernelType,
    // kernel7x7), "trySeparableKernel" (bool, false). A change of "scaleFactor",
    // "numIterations" or "trySeparableKernel" also calls reset(). No value is checked.
    IbpFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~IbpFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

    float getScaleFactor() const { return scaleFactor_; }
    void setScaleFactor(float scaleFactor);
    int getNumIterations() const { return numIterations_; }
    void setNumIterations(int numIterations);
    bool getUse5x5Kernel() const { return kernelType_ == IbpKernelType::kernel5x5; }
    void setUse5x5Kernel(bool use5x5Kernel);
    IbpKernelType getKernelType() const { return kernelType_; }
    void setKernelType(IbpKernelType kernelType);
    bool getTrySeparableKernel() const { return trySeparableKernel_; }
    void setTrySeparableKernel(bool trySeparableKernel);

    // The size of the custom kernels; stored as given, without marking the filter dirty.
    KernelType getCustomKernelType() const { return customKernelType_; }
    void setCustomKernelType(KernelType customKernelType) { customKernelType_ = customKernelType; }

    // The kernel size of the current kernel type: kernel5x5 or kernel7x7 for the built-in
    // pairs, the custom kernel type for custom, undefined for a type without kernels.
    KernelType convertIbpKernelTypeToKernelTypeSize() const;

    // The kernels of the current kernel type: 25 or 49 values, or an empty span for a type
    // without kernels. The custom pair is handed out only while the custom kernel type is
    // still the size it was installed with; spans over it stay valid until the next
    // successful setPsfKernel.
    quarn::span<float const> getForwardKernel() const;
    quarn::span<float const> getInverseKernel() const;

    // Installs copies of a custom kernel pair of size kernel5x5 (25 values) or kernel7x7 (49)
    // and selects the custom kernel type. Fails, logged and with the filter unchanged, with
    // errc 2 for a null kernel, errc 20 for another size and errc 7 when memory for the copies
    // cannot be had.
    virtual FilterResult setPsfKernel(float const* forward, float const* inverse, KernelType size);

    // Writes the size × size kernel (row by row) as a sum of outer products:
    // kernel[y][x] = sum over k of vertical[k][y] × horizontal[k][x], from its singular value
    // decomposition. Part k is kept while the ratio of its singular value to the first is not
    // below threshold (the first part always); size 0 gives one part of no entries each.
    // std::invalid_argument for a negative size, before anything is read or written.
    void calculateSeparableFilter(float const* kernel, int size, std::vector<std::vector<float>>& horizontal,
                                  std::vector<std::vector<float>>& vertical, float threshold) const;

private:
    quarn::span<float const> customKernel(detail::AlignedFloats const& kernel) const;

    float scaleFactor_ = 1.0f;
    int numIterations_ = 2;
    IbpKernelType kernelType_ = IbpKernelType::kernel7x7;
    KernelType customKernelType_ = KernelType::undefined;
    bool trySeparableKernel_ = false;
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    FrameId srcPreviousFrame_{};
    detail::AlignedFloats customForwardKernel_;
    detail::AlignedFloats customInverseKernel_;
    KernelType installedCustomSize_ = KernelType::undefined;  // the size of the custom pair held
};

}  // namespace quarn::filterChain
