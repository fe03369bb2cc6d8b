#include "core/filterchain/cpu/geometry/CPUCropFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quarn::filterChain {

Filter* CPUCropFilter::create() { return new CPUCropFilter(); }

CPUCropFilter::CPUCropFilter() : CropFilter(DeviceType::cpu, {}) {}

CPUCropFilter::~CPUCropFilter() = default;

void CPUCropFilter::release() { delete this; }

FilterResult CPUCropFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, CPURunSteps(*this, output_, *getOutputPin())
                           .accepts<&CPUCropFilter::accepts>()
                           .fits<&CPUCropFilter::parametersFit>()
                           .computes<&CPUCropFilter::compute>());
}

bool CPUCropFilter::accepts(CPUBuffer const&) const { return true; }

// A negative "width" or "height" is refused: the output could not be made, and an empty buffer
// would be delivered as a crop that succeeded (and the row copy would take a negative length).
bool CPUCropFilter::parametersFit(CPUBuffer const& input) const {
    return getOffsetX() >= 0 && getOffsetX() < input.width && getOffsetY() >= 0 && getOffsetY() < input.height &&
           getWidth() >= 0 && getHeight() >= 0;
}

FilterResult CPUCropFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    // In 64 bits: x + "width" overflows an int for a large "width".
    std::int64_t const x = getOffsetX();
    std::int64_t const y = getOffsetY();
    std::int64_t const wanted = getWidth() == 0 ? input.width : getWidth();
    std::int64_t const wantedHeight = getHeight() == 0 ? input.height : getHeight();
    auto const width = static_cast<int>(std::min<std::int64_t>(x + wanted, input.width) - x);
    auto const height = static_cast<int>(std::min<std::int64_t>(y + wantedHeight, input.height) - y);
    setCroppedSize(width, height);
    FilterResult const created = createOutput(output, width, height, input.pixelType);
    if (!isSuccess(created)) return created;
    auto const rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(input.getBytesPerPixel());
    // The rows' addresses follow from the strides: one address look-up per buffer, not per row.
    std::uint8_t const* from = input.getData(static_cast<int>(x), static_cast<int>(y));
    std::uint8_t* to = output.getData();
    for (int i = 0; i < height; ++i, from += input.stride, to += output.stride) {
        std::memcpy(to, from, rowBytes);
    }
    return {};
}

}  // namespace quarn::filterChain
