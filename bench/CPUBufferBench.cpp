// Host image buffers of the filter chain:
// - create with an unchanged size and type (filters call it on every frame) against a bare
//   virtual call;
// - deep copy (assignment into a buffer of that size) and upload of a 640×480 u16c1 image
//   from packed rows against memcpy of the same bytes, with equal strides (one block) and at
//   642×480, where the buffer's rows are padded;
// - an asynchronous upload followed by waitForCopyToFinish against the synchronous upload.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/filterchain/CPUBuffer.h"

namespace {

using quarn::filterChain::Buffer;
using quarn::filterChain::CPUBuffer;
using quarn::filterChain::CPUBufferView;
using quarn::filterChain::PixelType;

// ---- create with an unchanged size and type ----

struct Callee {
    virtual ~Callee() = default;
    virtual bool call(int width, int height, PixelType type) = 0;
};

// Two implementations, chosen at run time, so that the anchor is a real call through the table.
struct Equal final : Callee {
    bool call(int width, int height, PixelType type) override { return width == height && type == PixelType::u8c1; }
};

struct Unequal final : Callee {
    bool call(int width, int height, PixelType type) override { return width != height && type == PixelType::u8c1; }
};

void createUnchanged(benchmark::State& state) {
    CPUBuffer buffer(640, 480, PixelType::u16c1);
    Buffer* base = &buffer;
    benchmark::DoNotOptimize(base);
    for (auto _ : state) benchmark::DoNotOptimize(base->create(640, 480, PixelType::u16c1, {}));
}

void bareVirtualCall(benchmark::State& state) {
    Equal equal;
    Unequal unequal;
    volatile int choice = 0;
    Callee* base = choice == 0 ? static_cast<Callee*>(&equal) : &unequal;
    for (auto _ : state) benchmark::DoNotOptimize(base->call(640, 480, PixelType::u16c1));
}

// ---- copies from packed rows ----

constexpr int height = 480;

std::vector<std::uint8_t> packedSource(int width) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * 2 * height);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
    return bytes;
}

void setBytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void upload(benchmark::State& state, int width) {
    auto const source = packedSource(width);
    CPUBuffer buffer(width, height, PixelType::u16c1);
    for (auto _ : state) {
        buffer.upload(source.data(), width * 2, width, height, PixelType::u16c1);
        benchmark::ClobberMemory();
    }
    setBytes(state, source.size());
}

void deepCopy(benchmark::State& state, int width) {
    auto const source = packedSource(width);
    CPUBufferView const view(source.data(), width * 2, width, height, PixelType::u16c1);
    CPUBuffer buffer(width, height, PixelType::u16c1);
    for (auto _ : state) {
        buffer = view;
        benchmark::ClobberMemory();
    }
    setBytes(state, source.size());
}

void memcpyAnchor(benchmark::State& state, int width) {
    auto const source = packedSource(width);
    std::vector<std::uint8_t> destination(source.size());
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    setBytes(state, source.size());
}

// ---- asynchronous upload ----

void asyncUpload(benchmark::State& state) {
    auto const source = packedSource(640);
    CPUBuffer buffer(640, height, PixelType::u16c1);
    for (auto _ : state) {
        buffer.upload(source.data(), 640 * 2, 640, height, PixelType::u16c1, Buffer::AsyncParameters{1});
        buffer.waitForCopyToFinish();
    }
    setBytes(state, source.size());
}

}  // namespace

BENCHMARK(createUnchanged)->Name("CreateUnchanged/ours");
BENCHMARK(bareVirtualCall)->Name("CreateUnchanged/anchor");
BENCHMARK_CAPTURE(upload, packed, 640)->Name("UploadPacked640x480/ours");
BENCHMARK_CAPTURE(memcpyAnchor, packed, 640)->Name("UploadPacked640x480/anchor");
BENCHMARK_CAPTURE(deepCopy, packed, 640)->Name("DeepCopyPacked640x480/ours");
BENCHMARK_CAPTURE(memcpyAnchor, packed, 640)->Name("DeepCopyPacked640x480/anchor");
BENCHMARK_CAPTURE(upload, padded, 642)->Name("UploadPadded642x480/ours");
BENCHMARK_CAPTURE(memcpyAnchor, padded, 642)->Name("UploadPadded642x480/anchor");
BENCHMARK_CAPTURE(deepCopy, padded, 642)->Name("DeepCopyPadded642x480/ours");
BENCHMARK_CAPTURE(memcpyAnchor, padded, 642)->Name("DeepCopyPadded642x480/anchor");
BENCHMARK(asyncUpload)->Name("AsyncUpload640x480/ours");
BENCHMARK_CAPTURE(upload, synchronous, 640)->Name("AsyncUpload640x480/anchor");
