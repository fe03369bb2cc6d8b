// The logic that filter interfaces run themselves:
// - IR colorization pairing: one IR image (a new frame each time) and one table through the
//   interface's update, with device operations that do nothing and in-place delivery to an
//   inline sink, against two direct virtual calls; the pairing's own cost is ours − anchor.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/interfaces/IRColorizationFilter.h"
#include "tests/support/TestColorLut.h"

namespace {

using quarn::filterChain::Buffer;
using quarn::filterChain::BufferSinkFilter;
using quarn::filterChain::ColorLut;
using quarn::filterChain::CPUBuffer;
using quarn::filterChain::DeviceType;
using quarn::filterChain::FilterRelease;
using quarn::filterChain::FilterResult;
using quarn::filterChain::IRColorizationFilter;
using quarn::filterChain::Object;
using quarn::filterChain::PixelType;
using quarn::filterChain::test::TestColorLut;

class IdleColorization final : public IRColorizationFilter {
public:
    IdleColorization() : IRColorizationFilter(DeviceType::cpu), result_(640, 480, PixelType::u8c3) {}
    DeviceType getDeviceType() const override { return DeviceType::cpu; }
    void release() override { delete this; }

protected:
    FilterResult setIrPixels(Buffer const&) override { return {}; }
    FilterResult applyLUT(ColorLut const&) override { return {}; }
    Buffer* getResult() override { return &result_; }

private:
    CPUBuffer result_;
};

void colorizationPairing(benchmark::State& state) {
    std::unique_ptr<IdleColorization, FilterRelease> filter(new IdleColorization());
    std::unique_ptr<BufferSinkFilter, FilterRelease> sink(new BufferSinkFilter());
    sink->setInline(true);
    filter->getOutputPin()->connect(*sink->getInputPin());
    CPUBuffer ir(640, 480, PixelType::u16c1);
    TestColorLut lut;
    std::uint64_t frame = 0;
    for (auto _ : state) {
        ir.setFrameIndex(++frame);
        benchmark::DoNotOptimize(filter->getInputIrPin()->receive(ir));
        benchmark::DoNotOptimize(filter->getInputLutPin()->receive(lut));
    }
    if (sink->getInlineBuffer() == nullptr) state.SkipWithError("the sink received nothing");
}

struct PairCallee {
    virtual ~PairCallee() = default;
    virtual std::uint64_t take(Object const& object) = 0;
};

struct TakesIndex final : PairCallee {
    std::uint64_t take(Object const& object) override { return object.getFrameIndex(); }
};

struct TakesIndexPlusOne final : PairCallee {
    std::uint64_t take(Object const& object) override { return object.getFrameIndex() + 1; }
};

void twoDirectVirtualCalls(benchmark::State& state) {
    TakesIndex first;
    TakesIndexPlusOne second;
    volatile int choice = 0;
    PairCallee* callee = choice == 0 ? static_cast<PairCallee*>(&first) : &second;
    CPUBuffer ir(640, 480, PixelType::u16c1);
    TestColorLut lut;
    std::uint64_t frame = 0;
    for (auto _ : state) {
        ir.setFrameIndex(++frame);
        benchmark::DoNotOptimize(callee->take(ir));
        benchmark::DoNotOptimize(callee->take(lut));
    }
}

}  // namespace

BENCHMARK(colorizationPairing)->Name("IRColorizationPairing/ours");
BENCHMARK(twoDirectVirtualCalls)->Name("IRColorizationPairing/anchor");
