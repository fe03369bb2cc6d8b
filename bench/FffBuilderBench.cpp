// Live frames into FFF images in memory, at 640 x 480:
// - CreateFff: infrared (u16c1) and visual (u8c3) buffers with basic data and fusion into a
//   reused vector, against memcpy of the same pixel bytes; the vector must not reallocate;
// - FcamFrame, Mono16Uncompressed: the raw camera layouts, against memcpy of the frame;
// - Mono16Decompress: a JPEG-LS frame decoded, against CharLS decoding the stream alone;
// - SimulatorUpdate: the next simulated frame, against memcpy of the infrared image.
// On a busy machine run with --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <charls/charls.h>

#include <cstring>
#include <vector>

#include "core/fff/CameraFrameConverters.h"
#include "core/fff/FFFSimulator.h"
#include "core/fff/FffBuilder.h"
#include "core/fff/FffDefaults.h"
#include "core/filterchain/CPUBuffer.h"
#include "tests/core/fff/CameraFrameSamples.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

using quarn::filterChain::CPUBuffer;
using quarn::filterChain::PixelType;

// Each byte is its index times 7, cut to 8 bits, so the pattern repeats after 256 bytes. The loop
// covers stride times height, which includes any padding at the end of a row.
CPUBuffer picture(PixelType type) {
    CPUBuffer buffer(kWidth, kHeight, type);
    std::uint8_t* data = buffer.getData();
    for (std::size_t i = 0; i < std::size_t(buffer.stride) * kHeight; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    return buffer;
}

// Built on the first call and kept in a function static, so later calls return the same bytes at
// no real cost.
const ffftest::Bytes& pixels() {
    static const ffftest::Bytes bytes = ffftest::samplePixels(kWidth, kHeight);
    return bytes;
}

const ffftest::Bytes& camera() {
    static const ffftest::Bytes bytes = ffftest::cameraImage({{0x20, 128, 2476}, {0x01, 0, 0}}, 2476);
    return bytes;
}

// Copies a block of the given size once per iteration. DoNotOptimize and ClobberMemory make the
// compiler treat the target as read, otherwise it could drop the copy whose result nobody uses.
void memcpyAnchor(benchmark::State& state, std::size_t bytes) {
    const std::vector<std::uint8_t> source(bytes, 0x5A);
    std::vector<std::uint8_t> target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

void CreateFffOurs(benchmark::State& state) {
    const CPUBuffer ir = picture(PixelType::u16c1);
    const CPUBuffer visual = picture(PixelType::u8c3);
    const BASIC_IMAGE_DATA_T basic = quarn::fff::createDefaultBasicData(quarn::Size{kWidth, kHeight});
    const FUSION_DATA_T fusion = quarn::fff::createDefaultFusionData(basic);
    // This untimed call starts from an empty vector and creates the storage that the timed loop
    // then reuses.
    std::vector<std::uint8_t> image = quarn::fff::createFff("Kestro", &ir, &visual, &basic, &fusion, {});
    std::uint8_t const* storage = image.data();
    for (auto _ : state) {
        // The vector moves into the call and comes back as the result, so its storage goes round
        // the loop. Without the move each iteration would start from a vector with no capacity.
        image = quarn::fff::createFff("Kestro", &ir, &visual, &basic, &fusion, std::move(image));
        benchmark::DoNotOptimize(image.data());
    }
    // An unchanged address after the loop shows that the storage handed in at the start is still
    // the one in use.
    if (image.data() != storage) state.SkipWithError("the vector was reallocated");
}
BENCHMARK(CreateFffOurs)->Name("CreateFff/ours");

// Five bytes per pixel: two for u16c1 and three for u8c3, so 640 * 480 * 5 = 1,536,000 bytes.
void CreateFffAnchor(benchmark::State& state) { memcpyAnchor(state, std::size_t(kWidth) * kHeight * 5); }
BENCHMARK(CreateFffAnchor)->Name("CreateFff/anchor");

// Shared loop for the camera converters. Convert takes the frame and a vector to write into, and
// returns a success flag with the filled vector. The call before the loop sizes that vector, so
// the timed calls work on storage that already exists.
template <typename Convert>
void convertFrames(benchmark::State& state, const ffftest::Bytes& frame, Convert convert) {
    quarn::fff::FrameResult result = convert(frame, std::vector<std::uint8_t>());
    for (auto _ : state) {
        result = convert(frame, std::move(result.second));
        if (!result.first || result.second.empty()) state.SkipWithError("the frame was refused");
        benchmark::DoNotOptimize(result.second.data());
    }
}

void FcamFrameOurs(benchmark::State& state) {
    // The generic parameter takes the vector by value and moves it on, so the storage passes
    // through the lambda without a copy.
    convertFrames(state, ffftest::fcamFrame(pixels(), camera()), [](const ffftest::Bytes& frame, auto buffer) {
        return quarn::fff::createFffFromFcamFrame(frame, kWidth, kHeight, std::move(buffer));
    });
}
BENCHMARK(FcamFrameOurs)->Name("FcamFrame/ours");

// The frame is built here only for its size, before timing starts.
void FcamFrameAnchor(benchmark::State& state) { memcpyAnchor(state, ffftest::fcamFrame(pixels(), camera()).size()); }
BENCHMARK(FcamFrameAnchor)->Name("FcamFrame/anchor");

void UncompressedOurs(benchmark::State& state) {
    convertFrames(state, ffftest::uncompressedFrame(pixels(), camera()), [](const ffftest::Bytes& frame, auto buffer) {
        return quarn::fff::createFffFromMono16Uncompressed(frame, kWidth, kHeight, std::move(buffer));
    });
}
BENCHMARK(UncompressedOurs)->Name("Mono16Uncompressed/ours");

void UncompressedAnchor(benchmark::State& state) {
    memcpyAnchor(state, ffftest::uncompressedFrame(pixels(), camera()).size());
}
BENCHMARK(UncompressedAnchor)->Name("Mono16Uncompressed/anchor");

// Encoded once from pixels(), so the converter and the plain decoder work on the same stream.
const ffftest::Bytes& stream() {
    static const ffftest::Bytes bytes = ffftest::encodeJpegLs(pixels(), kWidth, kHeight, 16);
    return bytes;
}

void DecompressOurs(benchmark::State& state) {
    convertFrames(state, ffftest::compressedFrame(stream(), camera()), [](const ffftest::Bytes& frame, auto buffer) {
        return quarn::fff::createFffFromMono16Compressed(frame, quarn::fff::Compression::decompress, std::move(buffer));
    });
}
BENCHMARK(DecompressOurs)->Name("Mono16Decompress/ours");

void DecompressAnchor(benchmark::State& state) {
    std::vector<std::uint8_t> target(pixels().size());
    for (auto _ : state) {
        // CharLS expects source, header and decode in this order, and one decoder object handles
        // one image, hence a new one per iteration.
        charls::jpegls_decoder decoder;
        decoder.source(stream().data(), stream().size());
        decoder.read_header();
        // The last argument is the row stride in bytes: 640 samples of 2 bytes make 1280.
        decoder.decode(target.data(), target.size(), kWidth * 2);
        benchmark::DoNotOptimize(target.data());
    }
}
BENCHMARK(DecompressAnchor)->Name("Mono16Decompress/anchor");

void SimulatorOurs(benchmark::State& state) {
    quarn::fff::FFFSimulator simulator;
    // Creation stays outside the loop, so only the step from one frame to the next is timed.
    simulator.create(kWidth, kHeight);
    for (auto _ : state) {
        simulator.updateNextFrame();
        benchmark::DoNotOptimize(simulator.getFFFData().data());
    }
}
BENCHMARK(SimulatorOurs)->Name("SimulatorUpdate/ours");

// Only the 16-bit infrared pixels are copied: 640 * 480 * 2 = 614,400 bytes.
void SimulatorAnchor(benchmark::State& state) { memcpyAnchor(state, std::size_t(kWidth) * kHeight * 2); }
BENCHMARK(SimulatorAnchor)->Name("SimulatorUpdate/anchor");

}  // namespace
