#include "core/filterchain/cpu/utility/CPURowColSumFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPURunSteps.h"

#include <algorithm>

namespace quarn::filterChain {
namespace {

// Each row's sum is added up from 0 left to right, one float addition after the other. A
// single row's additions wait on each other, so eight rows are summed side by side: every
// row keeps its own order (and its bits), and the eight chains overlap in the processor.
constexpr int kRowSumGroup = 8;

void sumRowsSideBySide(CPUBuffer const& input, float* out) {
    int const width = input.width;
    int y = 0;
    for (; y + kRowSumGroup <= input.height; y += kRowSumGroup) {
        float const* rows[kRowSumGroup];
        float sums[kRowSumGroup];
        for (int k = 0; k < kRowSumGroup; ++k) {
            rows[k] = reinterpret_cast<float const*>(input.getData(0, y + k));
            sums[k] = 0.0f;
        }
        for (int x = 0; x < width; ++x) {
            for (int k = 0; k < kRowSumGroup; ++k) sums[k] += rows[k][x];
        }
        std::copy(sums, sums + kRowSumGroup, out + y);
    }
    for (; y < input.height; ++y) {
        auto const* row = reinterpret_cast<float const*>(input.getData(0, y));
        float sum = 0.0f;
        for (int x = 0; x < width; ++x) sum += row[x];
        out[y] = sum;
    }
}

}  // namespace

Filter* CPURowColSumFilter::create() { return new CPURowColSumFilter(); }

CPURowColSumFilter::CPURowColSumFilter() : RowColSumFilter(DeviceType::cpu, {}) {}

CPURowColSumFilter::~CPURowColSumFilter() = default;

void CPURowColSumFilter::release() { delete this; }

FilterResult CPURowColSumFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, CPURunSteps(*this, output_, *getOutputPin())
                           .reads(PixelType::f32c1)
                           .computes<&CPURowColSumFilter::compute>());
}

FilterResult CPURowColSumFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    bool const columns = getRowColSumMode() == RowColSumMode::column;
    FilterResult const created = createOutput(output, columns ? input.width : input.height, 1, PixelType::f32c1);
    if (!isSuccess(created)) return created;
    auto* out = reinterpret_cast<float*>(output.getData());
    if (columns) {
        std::fill(out, out + input.width, 0.0f);
        for (int y = 0; y < input.height; ++y) {
            auto const* row = reinterpret_cast<float const*>(input.getData(0, y));
            for (int x = 0; x < input.width; ++x) out[x] += row[x];
        }
    } else {
        sumRowsSideBySide(input, out);
    }
    return {};
}

}  // namespace quarn::filterChain
