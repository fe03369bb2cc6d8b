// Running filter chains:
// - per-filter overhead: a GenericPipeline runs BufferSourceFilter → N SkipFilters → an inline
//   BufferSinkFilter with a 640×480 u16c1 buffer per updateFromSource, every output pin
//   holding the pipeline's mutex, against N direct virtual calls passing the buffer; the
//   per-filter cost is (ours − anchor) / N;
// - the sink's copy of a 640×480 u16c1 buffer into its reused copy against memcpy;
// - an asynchronous run (two input pins, then waitForFinish) against the same synchronous run
//   followed by one std::async launch-and-get with an empty body; "AsyncRunParts" measures the
//   synchronous run and the std::async launch alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/filters/BufferSourceFilter.h"
#include "core/filterchain/filters/SkipFilter.h"

namespace {

using namespace quarn::filterChain;

// The pipeline takes ownership through the FilterRelease deleter, and the caller keeps a typed
// reference for setting up the filter. T needs a default constructor.
template <typename T>
T& addNew(Pipeline& pipeline) {
    return pipeline.addFilter(std::unique_ptr<T, FilterRelease>(new T()));
}

// ---- per-filter overhead ----

void pipelineRun(benchmark::State& state) {
    // The argument is the number of skip filters, so 32 gives a chain of 34 filters with the
    // source and the sink.
    auto const skips = static_cast<int>(state.range(0));
    GenericPipeline pipeline("bench");
    auto& source = addNew<BufferSourceFilter>(pipeline);
    // previous is the tail of the chain so far. With no skip filters the source would be joined
    // straight to the sink.
    Filter* previous = &source;
    for (int i = 0; i < skips; ++i) {
        auto& skip = addNew<SkipFilter>(pipeline);
        pipeline.connect(previous, &skip);
        previous = &skip;
    }
    auto& sink = addNew<BufferSinkFilter>(pipeline);
    sink.setInline(true);
    pipeline.connect(previous, &sink);
    // This runs after the last filter has been added, so no output pin is left without the mutex.
    for (int i = 0; i < pipeline.getNumFilters(); ++i) {
        for (auto& pin : pipeline.getFilter(i)->getOutputPins()) pin.setMutext(pipeline.getMutex());
    }
    CPUBuffer buffer(640, 480, PixelType::u16c1);
    source.setBuffer(&buffer);
    std::uint64_t frame = 0;
    for (auto _ : state) {
        // The index rises before the update, so no two runs of the chain deliver the same frame
        // number.
        buffer.setFrameIndex(++frame);
        benchmark::DoNotOptimize(pipeline.updateFromSource());
    }
    // An inline sink holds the buffer it was given instead of a copy, so comparing addresses shows
    // that the frame went through the whole chain. The test stands after the loop to stay out of
    // the timing.
    if (sink.getBuffer() != &buffer) state.SkipWithError("the sink did not receive the buffer");
}

// Two implementations exist so that the compiler cannot tie the call to a single target.
struct Callee {
    virtual ~Callee() = default;
    virtual std::uint64_t call(Object const& object) = 0;
};

struct ReadsIndex final : Callee {
    std::uint64_t call(Object const& object) override { return object.getFrameIndex(); }
};

struct ReadsIndexPlusOne final : Callee {
    std::uint64_t call(Object const& object) override { return object.getFrameIndex() + 1; }
};

void directVirtualCalls(benchmark::State& state) {
    auto const calls = static_cast<int>(state.range(0));
    ReadsIndex first;
    ReadsIndexPlusOne second;
    // Being volatile, the value has to be read at run time, which keeps the calls in the loop
    // truly virtual. It is 0, so the vector holds pointers to first throughout.
    volatile int choice = 0;
    std::vector<Callee*> callees(static_cast<std::size_t>(calls),
                                 choice == 0 ? static_cast<Callee*>(&first) : &second);
    CPUBuffer buffer(640, 480, PixelType::u16c1);
    std::uint64_t frame = 0;
    for (auto _ : state) {
        buffer.setFrameIndex(++frame);
        for (Callee* callee : callees) benchmark::DoNotOptimize(callee->call(buffer));
    }
}

// ---- the sink's copy ----

constexpr std::size_t frameBytes = 640 * 480 * 2;

void sinkCopy(benchmark::State& state) {
    // The sink is not set inline, so receive() copies the frame. It is called on the input pin
    // directly, with no pipeline around it.
    std::unique_ptr<BufferSinkFilter, FilterRelease> sink(new BufferSinkFilter());
    CPUBuffer input(640, 480, PixelType::u16c1);
    std::memset(input.getData(), 7, frameBytes);
    std::uint64_t frame = 0;
    for (auto _ : state) {
        input.setFrameIndex(++frame);
        benchmark::DoNotOptimize(sink->getInputPin()->receive(input));
        benchmark::ClobberMemory();
    }
    // One iteration counts as 640 * 480 * 2 = 614400 bytes, the same as in memcpyFrame, so the two
    // rates can be compared.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frameBytes));
}

void memcpyFrame(benchmark::State& state) {
    // Both vectors are filled on construction, so their memory has been touched before timing
    // starts.
    std::vector<std::uint8_t> source(frameBytes, 7);
    std::vector<std::uint8_t> destination(frameBytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), frameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frameBytes));
}

// ---- asynchronous runs ----

// A pipeline with input pins "a" and "b", each feeding an inline sink, fed from outside.
struct TwoInputs {
    explicit TwoInputs(bool async) {
        // The mode is set before any pin is connected or any buffer delivered.
        pipeline.setAsync(async);
        auto& sinkA = addNew<BufferSinkFilter>(pipeline);
        auto& sinkB = addNew<BufferSinkFilter>(pipeline);
        sinkA.setInline(true);
        sinkB.setInline(true);
        // The feeder is a filter outside the pipeline that just lends its two output pins. They
        // connect to the pipeline's own input pins, which lead on to the sinks.
        toA = feeder.addOutputPin("a", &feeder, {}, {}, {});
        toB = feeder.addOutputPin("b", &feeder, {}, {}, {});
        toA->connect(*pipeline.addInputPin("a", sinkA.getInputPin()));
        toB->connect(*pipeline.addInputPin("b", sinkB.getInputPin()));
    }

    // In asynchronous mode the work may still be going on after deliver() returns, so a and b must
    // stay unchanged until waitForFinish() is back.
    FilterResult run(CPUBuffer& a, CPUBuffer& b) {
        toA->deliver(a);
        toB->deliver(b);
        return pipeline.waitForFinish();
    }

    GenericPipeline pipeline{"two inputs"};
    BufferSinkFilter feeder;
    OutputPin* toA = nullptr;
    OutputPin* toB = nullptr;
};

void runTwoInputs(benchmark::State& state, bool async, bool plusStdAsync) {
    TwoInputs chain(async);
    CPUBuffer a(640, 480, PixelType::u16c1);
    CPUBuffer b(640, 480, PixelType::u16c1);
    std::uint64_t frame = 0;
    for (auto _ : state) {
        a.setFrameIndex(++frame);
        // Both inputs carry the same index, since they belong to one frame.
        b.setFrameIndex(frame);
        benchmark::DoNotOptimize(chain.run(a, b));
        // get() waits for the empty task, so the anchor pays for one launch and one join on top of
        // the synchronous run.
        if (plusStdAsync) std::async(std::launch::async, [] {}).get();
    }
}

void stdAsyncEmpty(benchmark::State& state) {
    for (auto _ : state) std::async(std::launch::async, [] {}).get();
}

}  // namespace

BENCHMARK(pipelineRun)->Arg(1)->Name("PerFilterN1/ours");
BENCHMARK(directVirtualCalls)->Arg(1)->Name("PerFilterN1/anchor");
// The cost of the source and the sink is part of the run. With 32 skip filters it is spread over
// 32, so this pair gives the truer cost per filter.
BENCHMARK(pipelineRun)->Arg(32)->Name("PerFilterN32/ours");
BENCHMARK(directVirtualCalls)->Arg(32)->Name("PerFilterN32/anchor");
BENCHMARK(sinkCopy)->Name("SinkCopy640x480/ours");
BENCHMARK(memcpyFrame)->Name("SinkCopy640x480/anchor");
// The two flags are async and plusStdAsync. Real time is used because work on another thread would
// be missing from this thread's CPU time.
BENCHMARK_CAPTURE(runTwoInputs, async, true, false)->Name("AsyncRun/ours")->UseRealTime();
BENCHMARK_CAPTURE(runTwoInputs, syncPlusStdAsync, false, true)->Name("AsyncRun/anchor")->UseRealTime();
BENCHMARK_CAPTURE(runTwoInputs, sync, false, false)->Name("AsyncRunParts/sync")->UseRealTime();
BENCHMARK(stdAsyncEmpty)->Name("AsyncRunParts/stdAsync")->UseRealTime();
