/*
 * Rescales one image by its own minimum and maximum. updateImpl builds the run steps from the
 * stored frame id, the output buffer and the output pin, and names acceptedPixelTypes and compute
 * as the two hooks. compute has two paths: 16-bit input is normalised straight into the output,
 * while the other types reach the float routine, either directly or through floatBuffer_.
 */
#include "core/filterchain/cpu/colour/CPUNormalizationFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/imageprocessing/Normalization.h"

namespace quarn::filterChain {

Filter* CPUNormalizationFilter::create() { return new CPUNormalizationFilter(); }

CPUNormalizationFilter::CPUNormalizationFilter() {
    InputPin* input = addInputPin("input", this, DeviceType::cpu, {}, {});
    OutputPin* output = addOutputPin("output", this, DeviceType::cpu, {}, {});
    setName("NormalizationFilter");
    input->forwardOnInactiveFilterTo(output);
}

CPUNormalizationFilter::~CPUNormalizationFilter() = default;

char const* CPUNormalizationFilter::getDescription() const { return "A filter that normalize an image"; }

void CPUNormalizationFilter::release() { delete this; }

// The name has to match the one the constructor gives to addOutputPin, because the looked-up pin
// is dereferenced directly.
OutputPin& CPUNormalizationFilter::outputPin() { return *dynamic_cast<OutputPin*>(getPin("output")); }

FilterResult CPUNormalizationFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, CPURunSteps(*this, previousFrame_, outputBuffer_, outputPin())
                           .reads<&CPUNormalizationFilter::acceptedPixelTypes>()
                           .computes<&CPUNormalizationFilter::compute>());
}

EnumFlags<PixelType> CPUNormalizationFilter::acceptedPixelTypes() const {
    // Every type listed here needs a path in compute. Its conversion loop reads whatever is not
    // u16c1, f32c1 or u8c1 as 32-bit integers, so a type added only here would be misread.
    return EnumFlags<PixelType>(PixelType::u16c1) | PixelType::u8c1 | PixelType::f32c1 | PixelType::s32c1;
}

FilterResult CPUNormalizationFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    int const width = input.width;
    int const height = input.height;
    if (input.pixelType == PixelType::u16c1) {
        // Every 16-bit value is exact in float, so normalising the 16-bit values directly gives
        // the bits of normalising their float copies, without writing and reading that copy.
        FilterResult const created = createOutput(output, width, height, PixelType::f32c1);
        if (!isSuccess(created)) return created;
        // The routine reports the extremes it found through these two; nothing here uses them
        // afterwards. Pixels 100, 300 and 500 give the extremes 100 and 500 and the results 0, 0.5
        // and 1.
        std::uint16_t minimum = 0;
        std::uint16_t maximum = 0;
        imageProcessing::Normalization::normalize(reinterpret_cast<std::uint16_t const*>(input.getData()),
                                                  input.stride, reinterpret_cast<float*>(output.getData()),
                                                  output.stride, &minimum, &maximum, width, height);
        return {};
    }
    CPUBuffer const* source = &input;
    if (input.pixelType != PixelType::f32c1) {
        FilterResult const created = createOutput(floatBuffer_, width, height, PixelType::f32c1);
        if (!isSuccess(created)) return created;
        for (int y = 0; y < height; ++y) {
            auto* to = reinterpret_cast<float*>(floatBuffer_.getData(0, y));
            if (input.pixelType == PixelType::u8c1) {
                std::uint8_t const* from = input.getData(0, y);
                for (int x = 0; x < width; ++x) to[x] = static_cast<float>(from[x]);
            } else {
                auto const* from = reinterpret_cast<std::int32_t const*>(input.getData(0, y));
                // A float holds integers exactly only up to 2^24 in magnitude, so larger values
                // are rounded: 16777217 becomes 16777216.
                for (int x = 0; x < width; ++x) to[x] = static_cast<float>(from[x]);
            }
        }
        source = &floatBuffer_;
    }
    // Made after the conversion, so a failure to create the working buffer returns before the
    // output is touched.
    FilterResult const created = createOutput(output, width, height, PixelType::f32c1);
    if (!isSuccess(created)) return created;
    float minimum = 0.0f;
    float maximum = 0.0f;
    imageProcessing::Normalization::normalize(reinterpret_cast<float const*>(source->getData()), source->stride,
                                              reinterpret_cast<float*>(output.getData()), output.stride, &minimum,
                                              &maximum, width, height);
    return {};
}

}  // namespace quarn::filterChain
