/*
 * Replaces pixels that meet a threshold comparison with fixed values, for three single-channel
 * pixel types. Both update entries build the same run steps and differ only in the runner: one
 * leads to compute, which creates an output buffer first, the other to computeInPlace, which
 * passes one buffer as source and destination. From there the pixel type selects a template
 * instance, the mode selects a rule, and the rule is applied row by row. The boolean handed back
 * up says whether a rule ran, so that compute can copy the input when none did.
 */
#include "core/filterchain/cpu/utility/CPUThresholdFilter.h"

#include <cstddef>
#include <cstdint>

#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/kernels/detail/KernelSupport.h"

namespace quarn::filterChain {

namespace {

// destination(x, y) = rule(source(x, y)) over the rows. Everything comes by value, so that a
// store cannot alias a threshold and the select loop vectorises; destination may be source.
template <typename T, typename Rule>
void thresholdRowsOf(std::uint8_t const* from, std::ptrdiff_t fromStride, std::uint8_t* to, std::ptrdiff_t toStride,
                     int width, int height, Rule rule) {
    for (int y = 0; y < height; ++y) {
        // Strides count bytes, so the row address is formed on the byte pointer and cast to the
        // pixel type only afterwards.
        T const* in = reinterpret_cast<T const*>(from + y * fromStride);
        T* out = reinterpret_cast<T*>(to + y * toStride);
        // Each result depends only on the pixel at the same position, which is read before it is
        // overwritten; a rule that looked at neighbours would break the in-place run.
        for (int x = 0; x < width; ++x) out[x] = rule(in[x]);
    }
}

// One pass over the rows with the rule, a select rather than a branch.
template <typename T, typename Rule>
void thresholdRows(CPUBuffer const& source, CPUBuffer& destination, Rule rule) {
    std::uint8_t const* from = source.getData();
    std::uint8_t* to = destination.getData();
    detail::runVectorised([&] {
        thresholdRowsOf<T>(from, source.stride, to, destination.stride, source.width, source.height, rule);
    });
}

}  // namespace

Filter* CPUThresholdFilter::create() { return new CPUThresholdFilter(); }

CPUThresholdFilter::CPUThresholdFilter() : ThresholdFilter(DeviceType::cpu, {}) {}

CPUThresholdFilter::~CPUThresholdFilter() = default;

void CPUThresholdFilter::release() { delete this; }

// The filter's part in the common run of CPUFilter, made for each run.
CPURunSteps<CPUThresholdFilter> CPUThresholdFilter::steps() {
    return CPURunSteps(*this, output_, *dynamic_cast<OutputPin*>(getPin("output")))
        .reads({PixelType::u16c1, PixelType::s32c1, PixelType::f32c1})
        .computes<&CPUThresholdFilter::compute>()
        .inPlace<&CPUThresholdFilter::computeInPlace>();
}

FilterResult CPUThresholdFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, steps());
}

FilterResult CPUThresholdFilter::updateInlineImpl(Object& object, InputPin const&) {
    return runInPlace(object, steps());
}

FilterResult CPUThresholdFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    // Must come before threshold, which takes the destination's data pointer and stride as it
    // finds them.
    FilterResult const created = createOutput(output, input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    if (!threshold(input, output)) {
        // No rule: the output carries this frame's pixels unchanged, not stale ones.
        detail::copyPixels(input, output);
    }
    return {};
}

FilterResult CPUThresholdFilter::computeInPlace(CPUBuffer& input) {
    // The result can be ignored here: without a rule the buffer already holds the pixels to
    // deliver.
    threshold(input, input);
    return {};
}

bool CPUThresholdFilter::threshold(CPUBuffer const& source, CPUBuffer& destination) const {
    switch (source.pixelType) {
    case PixelType::u16c1:
        return thresholdAs<std::uint16_t>(source, destination);
    case PixelType::s32c1:
        return thresholdAs<std::int32_t>(source, destination);
    // Stands for f32c1, the remaining type that steps() admits. A type added there needs its own
    // case, or its pixels would be read as floats.
    default:
        return thresholdAs<float>(source, destination);
    }
}

template <typename T>
bool CPUThresholdFilter::thresholdAs(CPUBuffer const& source, CPUBuffer& destination) const {
    T const thresholdMax = getAs<T>(getThresholdMaxValue());
    T const max = getAs<T>(getMaxValue());
    T const thresholdMin = getAs<T>(getThresholdMinValue());
    T const min = getAs<T>(getMinValue());
    switch (getThresholdMode()) {
    case ThresholdMode::equal:
        // Equality is exact, without a tolerance, also for float pixels.
        thresholdRows<T>(source, destination, [=](T v) { return v == thresholdMax ? max : v; });
        return true;
    case ThresholdMode::greater:
        thresholdRows<T>(source, destination, [=](T v) { return v > thresholdMax ? max : v; });
        return true;
    case ThresholdMode::greaterOrEqual:
        thresholdRows<T>(source, destination, [=](T v) { return v >= thresholdMax ? max : v; });
        return true;
    case ThresholdMode::less:
        thresholdRows<T>(source, destination, [=](T v) { return v < thresholdMin ? min : v; });
        return true;
    case ThresholdMode::lessOrEqual:
        thresholdRows<T>(source, destination, [=](T v) { return v <= thresholdMin ? min : v; });
        return true;
    case ThresholdMode::outsideRange:
        // The second test sees the replaced value. With thresholdMin 10, min 50, thresholdMax 40
        // and max 99, a pixel of 5 becomes 50 and then 99.
        thresholdRows<T>(source, destination, [=](T v) {
            T const lower = v < thresholdMin ? min : v;
            return lower > thresholdMax ? max : lower;
        });
        return true;
    case ThresholdMode::outsideRangeOrEqual:
        // With thresholdMin 10, min 0, thresholdMax 40 and max 255, pixels of 10 and 40 become 0
        // and 255, where outsideRange keeps both.
        thresholdRows<T>(source, destination, [=](T v) {
            T const lower = v <= thresholdMin ? min : v;
            return lower >= thresholdMax ? max : lower;
        });
        return true;
    default:
        // Nothing has been written to the destination at this point.
        return false;
    }
}

}  // namespace quarn::filterChain
