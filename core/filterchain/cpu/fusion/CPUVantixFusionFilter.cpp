/*
 * Sharpens an IR image by adding the fine detail of a visual image, which is that image minus its
 * blurred copy, to the IR luma. updateImpl collects the pair and calls update, which checks the
 * types, answers a repeated pair with the kept result, fits one image to the other's size, blurs
 * the visual image and runs the kernel for one or three visual channels. The last frame ids are
 * kept through accessors of the base class, while the output, blurred and resized buffers belong
 * to this class. The two static functions are serial forms of the last step for images already
 * fitted and blurred; update does not call them.
 */
#include "core/filterchain/cpu/fusion/CPUVantixFusionFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/fusion/detail/FusionInputs.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/interfaces/fusion/detail/VantixBlur.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quarn::filterChain {

namespace {

// Wraps the buffer's own memory without copying, so OpenCV reads and writes the buffer directly
// and the buffer must outlive the matrix. The const_cast is there because cv::Mat takes a writable
// pointer; a matrix over an input may serve as a source and nothing else. Passing the stride keeps
// padded rows aligned.
cv::Mat vantixMatrixOver(CPUBuffer const& buffer) {
    return cv::Mat(buffer.height, buffer.width, Buffer::getOCVTypeFromBuffer(buffer.pixelType),
                   const_cast<std::uint8_t*>(buffer.getData()), static_cast<std::size_t>(buffer.stride));
}

// alpha truncated toward zero, saturated to the int range; NaN gives 0 (converting a NaN or a
// float beyond the int range to int is undefined).
int vantixIntegerWeight(float alpha) {
    if (std::isnan(alpha)) return 0;
    // 2147483648 is the first float past the int range; the float just below it, 2147483520, still
    // converts.
    if (alpha >= 2147483648.0f) return 2147483647;
    if (alpha <= -2147483648.0f) return -2147483647 - 1;
    // 2.9 gives 2, −2.9 gives −2, and 0.7 gives 0, which adds no detail at all.
    return static_cast<int>(alpha);
}

void vantixSerial(CPUBuffer const& ir, CPUBuffer const& blurred, CPUBuffer const& visual, CPUBuffer& result,
                  float alpha, int visualChannels) {
    // Held in 64 bits because a saturated weight times a difference of −128 does not fit in 32.
    std::int64_t const weight = vantixIntegerWeight(alpha);
    for (int y = 0; y < ir.height; ++y) {
        std::uint8_t const* in = ir.getData(0, y);
        std::uint8_t const* v = visual.getData(0, y);
        std::uint8_t const* b = blurred.getData(0, y);
        std::uint8_t* out = result.getData(0, y);
        for (int x = 0; x < ir.width; ++x) {
            // The first channel of the visual pixel supplies the detail. 100 − 90 gives 10, while
            // 200 − 50 = 150 wraps to −106.
            auto const difference = static_cast<std::int8_t>(static_cast<std::uint8_t>(
                v[x * visualChannels] - b[x * visualChannels]));
            // With weight 2 and difference 10, an IR luma of 100 becomes 120, and 230 becomes 250
            // and is cut to 235.
            std::int64_t const luma = std::clamp<std::int64_t>(in[3 * x] + weight * difference, 16, 235);
            out[3 * x] = static_cast<std::uint8_t>(luma);
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x + 2];
        }
    }
}

}  // namespace

Filter* CPUVantixFusionFilter::create() { return new CPUVantixFusionFilter(); }

// The base class is constructed before inputs_, so its pins exist when their pointers are taken.
// The null first argument means that no table is waited for.
CPUVantixFusionFilter::CPUVantixFusionFilter()
    : VantixFusionFilter(DeviceType::cpu),
      inputs_(std::make_unique<detail::FusionInputs>(
          nullptr, getInputIrPin(), PixelType::u8c3, getInputVisualPin(),
          EnumFlags<PixelType>(PixelType::u8c1, PixelType::u8c3))) {
    inputs_->setRefusalEmptiesSlot(true);
    // The visual pin declares u8c3; a grey visual image is read as well.
    inputs_->setReadableTypesDecide(true);
    inputs_->setCopyConvertedBuffers(true);
}

// Defined where FusionInputs is complete, as the unique_ptr needs to delete it.
CPUVantixFusionFilter::~CPUVantixFusionFilter() = default;

void CPUVantixFusionFilter::release() { delete this; }

FilterResult CPUVantixFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    FilterResult const taken = inputs_->take(*this, object, pin);
    if (!isSuccess(taken) || !inputs_->complete()) return taken;
    CPUBuffer const* ir = inputs_->first();
    CPUBuffer const* visual = inputs_->second();
    inputs_->clear();
    return update(ir, visual);
}

FilterResult CPUVantixFusionFilter::update(CPUBuffer const* ir, CPUBuffer const* visual) {
    if (ir == nullptr || visual == nullptr) return reportFailure(errc::inputBufferNull);
    // A caller of update bypasses the pins' type checks: an image of a type the kernels cannot
    // read is refused, never read as a colour or grey image it is not (past its rows' end).
    if (ir->pixelType != PixelType::u8c3 ||
        (visual->pixelType != PixelType::u8c1 && visual->pixelType != PixelType::u8c3)) {
        return reportFailure(errc::invalidInput);
    }
    if (!isDirty() && ir->getFrameId() == getSrcPreviousFrameIR() &&
        visual->getFrameId() == getSrcPreviousFrameVisual()) {
        return getOutputPin()->deliverInline(result_);
    }
    CPUBuffer const* fittedIr = ir;
    CPUBuffer const* fittedVisual = visual;
    // The resize must be told the visual image's layout, grey or colour; the IR image is u8c3 by
    // the check above.
    ColorFormat const visualFormat = visual->pixelType == PixelType::u8c1 ? ColorFormat::u8c1 : ColorFormat::u8c3;
    FilterResult const fitted =
        getUseVisualDimensions()
            ? detail::fitFusionImage(*this, *ir, visual->width, visual->height, ColorFormat::u8c3, resized_, fittedIr)
            : detail::fitFusionImage(*this, *visual, ir->width, ir->height, visualFormat, resized_, fittedVisual);
    if (!isSuccess(fitted)) return fitted;

    // An output emptied or made anew and left unwritten holds no result of the pair last fused:
    // forgotten, the pair arriving again is fused instead of answered with it as a success.
    OutputShape const before = shapeOf(result_);
    // Serves both createOutput calls below: when blurred_ fails, result_ may already have been
    // made anew without being written.
    auto const failed = [&](FilterResult const& result) {
        if (lostLastResult(before, result_)) setSrcPreviousFrameIR(FrameId{});
        return result;
    };
    FilterResult created = createOutput(result_, fittedIr->width, fittedIr->height, PixelType::u8c3);
    if (!isSuccess(created)) return failed(created);
    result_.colorSpace = fittedIr->colorSpace;
    created = createOutput(blurred_, fittedVisual->width, fittedVisual->height, fittedVisual->pixelType);
    if (!isSuccess(created)) return failed(created);
    int const size = detail::vantixBlurSize(getKernelType());
    // blurred_ already has the size and type cv::blur produces, so OpenCV keeps this memory. With
    // any other size or type it would allocate a new matrix and leave blurred_ unwritten.
    cv::Mat blurred = vantixMatrixOver(blurred_);
    // In a 5 × 5 window with one pixel of 105 among 24 of 80 the mean is 2025 / 25 = 81, so that
    // pixel's detail is 24; a flat area has none. At the edges OpenCV's default border mirrors the
    // image.
    cv::blur(vantixMatrixOver(*fittedVisual), blurred, cv::Size(size, size));

    // Fitting keeps the pixel type, so this follows the type of the image received.
    if (fittedVisual->pixelType == PixelType::u8c1) {
        parallelFor<ParallelVantixYCbCrColorization8uC1>(fittedIr->height, *fittedIr, blurred_, *fittedVisual,
                                                         getAlpha(), result_);
    } else {
        parallelFor<ParallelVantixYCbCrColorization>(fittedIr->height, *fittedIr, blurred_, *fittedVisual,
                                                     getAlpha(), result_);
    }

    setSrcPreviousFrameIR(ir->getFrameId());
    setSrcPreviousFrameVisual(visual->getFrameId());
    recordInPlaceResult(FrameId{});
    result_.updateTimeStamp();
    result_.setFrameIndex(ir->getFrameIndex());
    setDirty(false);
    return getOutputPin()->deliverInline(result_);
}

void CPUVantixFusionFilter::vantix8uC1(CPUBuffer const& ir, CPUBuffer const& blurred, CPUBuffer const& visual,
                                       CPUBuffer& result, float alpha) {
    vantixSerial(ir, blurred, visual, result, alpha, 1);
}

// Steps three bytes per visual pixel and uses the first of them.
void CPUVantixFusionFilter::vantix8uC3(CPUBuffer const& ir, CPUBuffer const& blurred, CPUBuffer const& visual,
                                       CPUBuffer& result, float alpha) {
    vantixSerial(ir, blurred, visual, result, alpha, 3);
}

}  // namespace quarn::filterChain
