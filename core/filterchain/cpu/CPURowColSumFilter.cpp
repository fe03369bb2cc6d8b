/*
 * Reduces a float frame to a single line of sums, one per column or one per row according to the
 * mode; compute does the work when the common run calls it.
 */
#include "core/filterchain/cpu/CPURowColSumFilter.h"

#include "core/filterchain/Pin.h"

#include <algorithm>

namespace quarn::filterChain {

Filter* CPURowColSumFilter::create() { return new CPURowColSumFilter(); }

CPURowColSumFilter::CPURowColSumFilter() : RowColSumFilter(DeviceType::cpu, {}) {}

CPURowColSumFilter::~CPURowColSumFilter() = default;

void CPURowColSumFilter::release() { delete this; }

FilterResult CPURowColSumFilter::updateImpl(Object const& object, InputPin const&) { return run(object, *this); }

EnumFlags<PixelType> CPURowColSumFilter::acceptedPixelTypes() const { return PixelType::f32c1; }

OutputPin& CPURowColSumFilter::outputPin() { return *getOutputPin(); }

FilterResult CPURowColSumFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    bool const columns = getRowColSumMode() == RowColSumMode::column;
    // A frame 4 wide and 3 high gives 4 sums in column mode and 3 otherwise, in either case laid
    // out as one row.
    FilterResult const created = createOutput(output, columns ? input.width : input.height, 1, PixelType::f32c1);
    if (!isSuccess(created)) return created;
    auto* out = reinterpret_cast<float*>(output.getData());
    if (columns) {
        // Column sums build up directly in the output while the input is read row by row, so the
        // output has to start at zero.
        std::fill(out, out + input.width, 0.0f);
        for (int y = 0; y < input.height; ++y) {
            auto const* row = reinterpret_cast<float const*>(input.getData(0, y));
            for (int x = 0; x < input.width; ++x) out[x] += row[x];
        }
    } else {
        for (int y = 0; y < input.height; ++y) {
            auto const* row = reinterpret_cast<float const*>(input.getData(0, y));
            float sum = 0.0f;
            for (int x = 0; x < input.width; ++x) sum += row[x];
            out[y] = sum;
        }
    }
    return {};
}

}  // namespace quarn::filterChain
