/*
 * Fuses an infrared image with a colour image into one u8c3 image, mixing the infrared intensity
 * into the brightness channel and leaving hue and saturation to the colour image. The two images
 * arrive separately through the input pins, and update() runs once the pair is complete. It brings
 * one image to the size of the other, chooses a rule from the infrared pixel type and the visual
 * colour space, and runs that rule over the rows in parallel. The result stays in output_, which
 * is delivered again without computing when neither the pair nor the dirty flag has changed.
 */
#include "core/filterchain/cpu/CPUColorNightVisionFusionFilter.h"

#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/ParallelColorizationKernels.h"
#include "core/filterchain/cpu/ParallelFor.h"
#include "core/filterchain/cpu/Resize.h"
#include "core/filterchain/cpu/detail/KernelSupport.h"
#include "core/imageprocessing/ColorSpaceConverter.h"
#include "core/imageprocessing/Reduction.h"

#include <cmath>
#include <cstdint>

namespace quarn::filterChain {

namespace {

using imageProcessing::ColorSpaceConverter;

// The fusion rules that this file computes; 16-bit infrared with an HSV visual image runs the
// shared colorization kernel.
enum class NightVisionRule {
    ycbcrFrom16Bit,  // stretched 16-bit intensity, V' truncated, through HSV and back
    ycbcrFrom8Bit,   // 8-bit intensity, integer weights, through HSV and back
    hsvFrom8Bit,     // 8-bit intensity, integer weights, hue and saturation copied
};

// Over the infrared image's rows; the visual image and the destination have its size (u8c3).
// The infrared samples are u16c1 or, with irStep 1 or 3, the first byte of u8c1 or u8c3 pixels.
class ParallelNightVisionRows : public cv::ParallelLoopBody {
public:
    // The 16-bit rule uses blend, minimum and scale, the 8-bit rules use weight and irStep;
    // callers pass 0 for the numbers their rule ignores. chunkSize is not among the arguments in
    // update(), as parallelFor adds it at the end.
    ParallelNightVisionRows(NightVisionRule rule, CPUBufferView const& ir, int irStep, CPUBufferView const& visual,
                            CPUBufferSpan const& destination, float blend, int weight, float minimum, float scale,
                            int chunkSize)
        : rule_(rule), ir_(ir), irStep_(irStep), visual_(visual), destination_(destination), blend_(blend),
          weight_(weight), minimum_(minimum), scale_(scale), chunkSize_(chunkSize) {}

    // A row reads only its own input rows and writes only its own output row, so ranges can run at
    // the same time and in any order.
    void operator()(cv::Range const& range) const override {
        detail::forEachRow(range, chunkSize_, 0, ir_.height, [this](int y) {
            switch (rule_) {
                case NightVisionRule::ycbcrFrom16Bit: ycbcrFrom16BitRow(y); break;
                case NightVisionRule::ycbcrFrom8Bit: ycbcrFrom8BitRow(y); break;
                case NightVisionRule::hsvFrom8Bit: hsvFrom8BitRow(y); break;
            }
        });
    }

private:
    // (ir × b + (255 − b) × v) >> 8; b + (255 − b) = 255 keeps the sum within 16 bits.
    std::uint8_t weighted(std::uint8_t ir, std::uint8_t v) const {
        // For a weight from 0 to 255, weight ^ 255 equals 255 − weight. With weight 127, ir 200
        // and v 100 the sum is 25400 + 12800 = 38200, and the shift gives 149. The shift divides
        // by 256, so two samples of 255 give 254.
        return static_cast<std::uint8_t>((ir * weight_ + (weight_ ^ 255) * v) >> 8);
    }

    void ycbcrFrom16BitRow(int y) const {
        auto const* ir = detail::rowOf<std::uint16_t>(ir_, y);
        auto const* visual = detail::rowOf<std::uint8_t>(visual_, y);
        auto* out = detail::rowOf<std::uint8_t>(destination_, y);
        float const visualWeight = 1.0f - blend_;
        for (int x = 0; x < ir_.width; ++x) {
            // The visual pixel is YCbCr, where brightness cannot be exchanged without regard to
            // saturation, so it passes through HSV and only element 2 is replaced before the way
            // back.
            ColorSpaceConverter::Pixel hsv =
                ColorSpaceConverter::yCbCrToHsv({{visual[3 * x], visual[3 * x + 1], visual[3 * x + 2]}});
            // With a minimum of 1000 and a maximum of 5000 the scale is 0.06375, and a sample of
            // 3000 stretches to 127.5. At blend 0.5 and a visual value of 100 the mix is 63.75 +
            // 50 = 113.75, stored as 113.
            float const stretched = scale_ * (static_cast<float>(ir[x]) - minimum_);
            float const value = blend_ * stretched + visualWeight * static_cast<float>(hsv[2]);
            // blend_ is used here as given, unlike the limited integer weight, so a blend outside
            // 0 to 1 can push the mix out of range. The clamp has to come before the cast, since
            // converting an out-of-range float to an 8-bit integer is undefined.
            hsv[2] = static_cast<std::uint8_t>(detail::clampOrZero(value, 0.0f, 255.0f));
            ColorSpaceConverter::Pixel const ycbcr = ColorSpaceConverter::hsvToYCbCr(hsv);
            out[3 * x] = ycbcr[0];
            out[3 * x + 1] = ycbcr[1];
            out[3 * x + 2] = ycbcr[2];
        }
    }

    void ycbcrFrom8BitRow(int y) const {
        auto const* ir = detail::rowOf<std::uint8_t>(ir_, y);
        auto const* visual = detail::rowOf<std::uint8_t>(visual_, y);
        auto* out = detail::rowOf<std::uint8_t>(destination_, y);
        for (int x = 0; x < ir_.width; ++x) {
            ColorSpaceConverter::Pixel hsv =
                ColorSpaceConverter::yCbCrToHsv({{visual[3 * x], visual[3 * x + 1], visual[3 * x + 2]}});
            // irStep_ counts bytes per infrared pixel, so pixel 2 is read at byte 2 of a u8c1 row
            // and at byte 6 of a u8c3 row.
            hsv[2] = weighted(ir[irStep_ * x], hsv[2]);
            ColorSpaceConverter::Pixel const ycbcr = ColorSpaceConverter::hsvToYCbCr(hsv);
            out[3 * x] = ycbcr[0];
            out[3 * x + 1] = ycbcr[1];
            out[3 * x + 2] = ycbcr[2];
        }
    }

    void hsvFrom8BitRow(int y) const {
        auto const* ir = detail::rowOf<std::uint8_t>(ir_, y);
        auto const* visual = detail::rowOf<std::uint8_t>(visual_, y);
        auto* out = detail::rowOf<std::uint8_t>(destination_, y);
        int const step = irStep_;
        for (int x = 0; x < ir_.width; ++x) {
            // The visual bytes are taken as HSV already, so no conversion is needed: the first two
            // channels are copied and only the third is mixed.
            out[3 * x] = visual[3 * x];
            out[3 * x + 1] = visual[3 * x + 1];
            out[3 * x + 2] = weighted(ir[step * x], visual[3 * x + 2]);
        }
    }

    NightVisionRule rule_;
    CPUBufferView ir_;
    int irStep_;
    CPUBufferView visual_;
    CPUBufferSpan destination_;
    float blend_;
    // Must lie in 0 to 255, because the XOR in weighted() yields the complement only there;
    // nightVisionWeight() keeps to that range.
    int weight_;
    float minimum_;
    float scale_;
    int chunkSize_;
};

// The default stands for u8c3: update() admits no other infrared type beyond the two named, and
// the visual input is declared as u8c3.
ColorFormat nightVisionFormatOf(PixelType pixelType) {
    switch (pixelType) {
        case PixelType::u16c1: return ColorFormat::u16c1;
        case PixelType::u8c1: return ColorFormat::u8c1;
        default: return ColorFormat::u8c3;
    }
}

// The extremes of a u16c1 image.
void nightVisionMinMax(CPUBuffer const& ir, std::uint16_t& minimum, std::uint16_t& maximum) {
    imageProcessing::Reduction::minMax(reinterpret_cast<std::uint16_t const*>(ir.getData()), ir.stride, minimum,
                                       maximum, ir.width, ir.height);
}

// 255 / (max − min); 0 for a flat frame, whose stretched intensity is then 0.
float nightVisionScale(std::uint16_t minimum, std::uint16_t maximum) {
    // The test keeps a flat frame from dividing by zero. The subtraction is done in int, so the
    // full 16-bit span fits.
    return maximum > minimum ? 255.0f / static_cast<float>(maximum - minimum) : 0.0f;
}

// trunc(255 × blend) with blend limited to [0, 1].
int nightVisionWeight(float blend) {
    // A blend of 0.5 gives 127.5 and so 127; 1 and above give 255. A NaN would fail both
    // comparisons and reach the integer cast, which is why update() refuses it first.
    double const limited = blend < 0.0f ? 0.0 : blend > 1.0f ? 1.0 : static_cast<double>(blend);
    return static_cast<int>(limited * 255.0);
}

}  // namespace

Filter* CPUColorNightVisionFusionFilter::create() {
    // The conversion to Filter goes through the CPUFilter base. The object is created with new and
    // ends in release(), which deletes it.
    return static_cast<CPUFilter*>(new CPUColorNightVisionFusionFilter());
}

CPUColorNightVisionFusionFilter::CPUColorNightVisionFusionFilter()
    : ColorNightVisionFusionFilter(DeviceType::cpu),
      inputs_(nullptr, getInputPinIR(), EnumFlags<PixelType>(PixelType::u16c1, PixelType::u8c1, PixelType::u8c3),
              getInputPinVisual(), PixelType::u8c3),
      resizer_("CPUResizeFilter") {
    getInputPinIR()->setPixelTypes(EnumFlags<PixelType>(PixelType::u16c1, PixelType::u8c1, PixelType::u8c3));
    inputs_.setRefusalEmptiesSlot(true);
    inputs_.setCopyConvertedBuffers(true);
    // Linear, like the direct resize() call in fitImage(), so both routes to the wanted size
    // interpolate alike.
    resizer_.setParameter(Parameter::fromEnum("interpolation", InterpolationType::linear));
}

CPUColorNightVisionFusionFilter::~CPUColorNightVisionFusionFilter() = default;

void CPUColorNightVisionFusionFilter::release() { delete this; }

FilterResult CPUColorNightVisionFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    FilterResult const taken = inputs_.take(*this, object, pin);
    // The first image of a pair ends here with the result of take(); only the call that completes
    // the pair goes on.
    if (!isSuccess(taken) || !inputs_.complete()) return taken;
    CPUBuffer const* infrared = inputs_.first();
    CPUBuffer const* visual = inputs_.second();
    // Both pointers are read out first, then the pair is emptied before the fusion runs, so a
    // failing update() does not leave the old pair waiting in the slots.
    inputs_.clear();
    return update(infrared, visual);
}

FilterResult CPUColorNightVisionFusionFilter::fitImage(CPUBuffer const& image, int width, int height,
                                                      CPUBuffer const*& fitted) {
    // An image that already has the wanted size is handed back as it is, without a copy. Otherwise
    // fitted points to a buffer this filter reuses, so it is good only until the next resize.
    fitted = &image;
    if (image.width == width && image.height == height) return {};
    resizer_.setParameter(Parameter("scaleFactorX", static_cast<float>(width) / static_cast<float>(image.width)));
    resizer_.setParameter(Parameter("scaleFactorY", static_cast<float>(height) / static_cast<float>(image.height)));
    auto const* resized = dynamic_cast<CPUBuffer const*>(resizer_.update(image));
    // The cast gives null both for a missing result and for one that is not a CPUBuffer, so one
    // test covers the two.
    if (resized == nullptr) return reportFailure(errc::executionFailed);
    if (resized->width == width && resized->height == height) {
        fitted = resized;
        return {};
    }
    // The resize filter truncates factor × size, which can fall a pixel short.
    FilterResult const created = createOutput(exactSize_, width, height, image.pixelType);
    if (!isSuccess(created)) return created;
    exactSize_.colorSpace = image.colorSpace;
    // Starts again from the original image, not from the slightly short result, so the pixels are
    // interpolated only once. The scale is taken from the size of exactSize_.
    resize(image, exactSize_, nightVisionFormatOf(image.pixelType), InterpolationType::linear,
           TargetSize::destination, {});
    fitted = &exactSize_;
    return {};
}

FilterResult CPUColorNightVisionFusionFilter::update(CPUBuffer const* infrared, CPUBuffer const* visual) {
    if (infrared == nullptr || visual == nullptr) return reportFailure(errc::inputBufferNull);
    // Compares the ids of the images as they arrived, before any resizing. They are recorded only
    // after a complete run, so a new pair that failed is computed again when it returns.
    if (!isDirty() && infrared->getFrameId() == getSrcPreviousFrameIR() &&
        visual->getFrameId() == getSrcPreviousFrameVisual()) {
        return getOutputPin()->deliverInline(output_);
    }
    PixelType const irType = infrared->pixelType;
    float const blend = getBlending();
    bool const knownType = irType == PixelType::u16c1 || irType == PixelType::u8c1 || irType == PixelType::u8c3;
    if (!knownType || std::isnan(blend)) return reportFailure(errc::invalidParameter);

    CPUBuffer const* ir = infrared;
    CPUBuffer const* vis = visual;
    // Only one image is ever resized per call, so a single resizer and a single spare buffer are
    // enough. For infrared 640 × 512 and visual 1920 × 1080 the output is 1920 × 1080 with visual
    // dimensions and 640 × 512 without.
    FilterResult const fitted = getUseVisualDimensions() ? fitImage(*infrared, visual->width, visual->height, ir)
                                                         : fitImage(*visual, infrared->width, infrared->height, vis);
    if (!isSuccess(fitted)) return fitted;
    FilterResult const created = createOutput(output_, ir->width, ir->height, PixelType::u8c3);
    if (!isSuccess(created)) return created;
    // The rules hand back the colour space they were given: YCbCr is converted to HSV and back,
    // HSV stays HSV.
    output_.colorSpace = visual->colorSpace;

    bool const ycbcr = visual->colorSpace == ColorSpaceType::ycbcrJfif;
    CPUBufferSpan const destination(output_);
    if (irType == PixelType::u16c1) {
        std::uint16_t minimum = 0;
        std::uint16_t maximum = 0;
        // The extremes come from the fitted image, the one the rows read, so the stretch matches
        // the samples actually used and follows each frame's own range.
        nightVisionMinMax(*ir, minimum, maximum);
        float const scale = nightVisionScale(minimum, maximum);
        if (ycbcr) {
            // The step is 1 because u16c1 samples are read as whole 16-bit elements, not bytes;
            // the 0 is the integer weight, which this rule does not read.
            parallelFor<ParallelNightVisionRows>(ir->height, NightVisionRule::ycbcrFrom16Bit, *ir, 1, *vis,
                                                 destination, blend, 0, static_cast<float>(minimum), scale);
        } else {
            parallelFor<ParallelColorNightVisionHSVColorization>(ir->height, *ir, *vis, blend, destination,
                                                                 static_cast<float>(minimum), scale);
        }
    } else {
        int const irStep = irType == PixelType::u8c3 ? 3 : 1;
        // 8-bit infrared is not stretched to its range, so minimum and scale are passed as 0 and
        // the samples enter the mix as they are.
        parallelFor<ParallelNightVisionRows>(ir->height,
                                             ycbcr ? NightVisionRule::ycbcrFrom8Bit : NightVisionRule::hsvFrom8Bit,
                                             *ir, irStep, *vis, destination, blend, nightVisionWeight(blend), 0.0f,
                                             0.0f);
    }

    setSrcPreviousFrameIR(infrared->getFrameId());
    setSrcPreviousFrameVisual(visual->getFrameId());
    output_.updateTimeStamp();
    // The fused frame takes its index from the infrared image, whichever image set the size.
    output_.setFrameIndex(infrared->getFrameIndex());
    // Cleared only after the output is complete; every earlier failure returns with the flag as it
    // was, so pending setting changes are not lost.
    setDirty(false);
    return getOutputPin()->deliverInline(output_);
}

}  // namespace quarn::filterChain
