/*
 * Turns the first row of an image into its running sums, in the input's own number type.
 * updateImpl limits the run to two pixel types and hands the frame to compute, which shapes a
 * one-row output and then loops once over the width, carrying the sum from pixel to pixel.
 */
#include "core/filterchain/cpu/utility/CPUCumulativeSumFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"

#include <cstdint>

namespace quarn::filterChain {

Filter* CPUCumulativeSumFilter::create() { return new CPUCumulativeSumFilter(); }

CPUCumulativeSumFilter::CPUCumulativeSumFilter() : CumulativeSumFilter(DeviceType::cpu, {}) {}

CPUCumulativeSumFilter::~CPUCumulativeSumFilter() = default;

void CPUCumulativeSumFilter::release() { delete this; }

FilterResult CPUCumulativeSumFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, CPURunSteps(*this, output_, *dynamic_cast<OutputPin*>(getPin("output")))
                           .reads({PixelType::f32c1, PixelType::s32c1})
                           .computes<&CPUCumulativeSumFilter::compute>());
}

FilterResult CPUCumulativeSumFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const created = createOutput(output, input.width, 1, input.pixelType);
    if (!isSuccess(created)) return created;
    int const width = input.width;
    // The else branch takes its pixels for s32c1 without a check, relying on the types listed in
    // updateImpl.
    if (input.pixelType == PixelType::f32c1) {
        auto const* in = reinterpret_cast<float const*>(input.getData());
        auto* out = reinterpret_cast<float*>(output.getData());
        float sum = 0.0f;
        // The first value is copied, not added to 0, so a leading -0.0 keeps its sign. A row 1, 2,
        // 3 gives 1, 3, 6.
        for (int i = 0; i < width; ++i) out[i] = sum = (i == 0 ? in[0] : sum + in[i]);
    } else {
        // Unsigned arithmetic: the two's-complement wrap without a signed overflow.
        auto const* in = reinterpret_cast<std::int32_t const*>(input.getData());
        auto* out = reinterpret_cast<std::int32_t*>(output.getData());
        std::uint32_t sum = 0;
        for (int i = 0; i < width; ++i) {
            // For example, 2147483647 followed by 1 gives -2147483648.
            sum += static_cast<std::uint32_t>(in[i]);
            out[i] = static_cast<std::int32_t>(sum);
        }
    }
    return {};
}

}  // namespace quarn::filterChain
