#pragma once

// The interface of a separable convolution: the image is convolved with "colKernel" along
// each row and with "rowKernel" along each column, anchored at ("anchorX", "anchorY") (-1:
// the kernel's centre). Both kernels are read with the one length "kernelSize"; setting
// either kernel sets it to that kernel's length.
//
// Each kernel is the filter's own copy in 16-byte-aligned memory. The getters describe at
// most the values stored: min("kernelSize", stored length), and none before a kernel is
// given, so nothing past a stored kernel is ever read; an implementation that needs
// "kernelSize" taps can see a shorter kernel and refuse it. By name the kernels travel as
// byte blobs of 4 bytes per value. While the filter is inactive, "input" passes on at
// "output".

#include "core/filterchain/CacheAlignedDeleter.h"
#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/Span.h"

#include <cstddef>
#include <memory>

namespace quarn::filterChain {

class SeparableFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. Parameters, in index order: "kernelSize"
    // (int, 7), "anchorX" (int, -1), "anchorY" (int, -1), "colKernel" and "rowKernel" (float
    // blobs, empty).
    SeparableFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~SeparableFilter() override;

    char const* getDescription() const override;

    int getKernelSize() const { return kernelSize_; }
    void setKernelSize(int kernelSize);
    int getAnchorX() const { return anchorX_; }
    void setAnchorX(int anchorX);
    int getAnchorY() const { return anchorY_; }
    void setAnchorY(int anchorY);

    quarn::span<float const> getColKernel() const;
    quarn::span<float const> getRowKernel() const;
    // Copies the values, sets "kernelSize" to their count and marks the filter dirty, also
    // for values equal to the stored ones. std::invalid_argument "The input data is null" for
    // a span without data or elements; nothing changes then.
    void setColKernel(quarn::span<float const> kernel);
    void setRowKernel(quarn::span<float const> kernel);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    struct StoredKernel {
        std::unique_ptr<float[], CacheAlignedDeleter<float>> values;
        std::size_t length = 0;
    };

    void storeKernel(StoredKernel& target, quarn::span<float const> kernel);
    quarn::span<float const> viewKernel(StoredKernel const& kernel) const;

    int kernelSize_ = 7;
    int anchorX_ = -1;
    int anchorY_ = -1;
    StoredKernel colKernel_;
    StoredKernel rowKernel_;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
