// The generic utility filters and the buffer files, at 640 x 480:
// - BackBuffer: a u16c1 buffer through a back buffer of 2 slots, against memcpy of its pixels;
//   the "allocations" counter counts heap allocations per frame once the slots exist (it must
//   stay 0);
// - CameraFrameToFff: a raw camera frame through the filter, against the builder called alone;
// - EncodePng, EncodeTiff, EncodeJpeg: encodeBuffer, against cv::imencode of the same pixels;
// - ExportPng: the export filter writing a PNG file, against cv::imencode and the file write;
// - MioLoad: a u16c1 mio file loaded into a buffer, against reading the file's bytes.
// On a busy machine run with --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/CountingAllocator.h"
#include "core/fff/CameraFrameConverters.h"
#include "core/filterchain/BinaryDataObject.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/filters/BackBufferFilter.h"
#include "core/filterchain/filters/BufferFiles.h"
#include "core/filterchain/filters/CameraFrameToFffFilter.h"
#include "core/filterchain/filters/ExportFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "tests/core/fff/CameraFrameSamples.h"

namespace {

namespace fc = quarn::filterChain;

// Runs filters and file functions on a synthetic 640 x 480 picture and times plain equivalents
// next to them. The filter benchmarks share one pattern: create the filter, set it up, connect its
// output to a fake sink, then push the same data object into the input pin again and again with a
// rising frame index. utilityPicture() supplies the same pixels to both sides of the encode,
// export and load pairs, and matOf() lets OpenCV read them in place. Benchmarks that touch the
// disk work in a BenchFolder, which takes its files away when it goes out of scope.
constexpr int kUtilityWidth = 640;
constexpr int kUtilityHeight = 480;

// i * 7 alone repeats every 256 bytes; the i >> 9 term alters the pattern every 512 bytes, so the
// encoders do not get one short repeating run. Byte 0 is 0, while byte 512 is 3584 ^ 1 = 3585, cut
// to 1.
fc::CPUBuffer utilityPicture(fc::PixelType type) {
    fc::CPUBuffer buffer(kUtilityWidth, kUtilityHeight, type);
    std::uint8_t* data = buffer.getData();
    // Counts bytes, not pixels, and goes by stride, so any padding at the end of a row is filled
    // too.
    for (std::size_t i = 0; i < std::size_t(buffer.stride) * kUtilityHeight; ++i) {
        data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
    }
    return buffer;
}

// Wraps the buffer's memory without copying, stride included. The buffer must outlive the Mat, and
// cvType must describe the same layout as the buffer's pixel type.
cv::Mat matOf(fc::CPUBuffer& buffer, int cvType) {
    return cv::Mat(buffer.height, buffer.width, cvType, buffer.getData(), static_cast<std::size_t>(buffer.stride));
}

void memcpyUtilityAnchor(benchmark::State& state, std::size_t bytes) {
    std::vector<std::uint8_t> const source(bytes, 0x5A);
    std::vector<std::uint8_t> target(bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        // Together with ClobberMemory this makes the compiler treat the copied bytes as used;
        // otherwise it could drop the memcpy.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

// A temporary folder for the file benchmarks, removed at the end.
struct BenchFolder {
    // The process id keeps two runs at the same time apart. Within one process the path is the
    // same for each instance, so only one may be alive at a time: the first to be destroyed would
    // delete the other's files.
    BenchFolder() : path(std::filesystem::temp_directory_path() / ("calvora-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~BenchFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

// Frames go in through the input pin just as an upstream filter would deliver them, so the
// measured time includes the hand-over to the sink.
void BackBufferOurs(benchmark::State& state) {
    fc::FilterPtr filter(fc::BackBufferFilter::create());
    filter->setParameter(fc::Parameter("streamType", 1u));
    filter->setParameter(fc::Parameter("numBuffers", 2));
    fc::FilterPtr sink(fc::FakeSinkFilter::create());
    if (!filter->getPin("output")->connect(sink->getPin("input"))) state.SkipWithError("no connection");
    // A cast to a reference throws std::bad_cast if the pin is of another type, so no null check
    // follows.
    auto& input = dynamic_cast<fc::InputPin&>(*filter->getPin("input"));
    fc::CPUBuffer frame = utilityPicture(fc::PixelType::u16c1);
    std::uint64_t index = 0;
    // Four frames, twice the number of slots, go through before counting begins, so that
    // allocations made for the slots stay out of the counter. The results of these calls are
    // ignored on purpose.
    for (int warm = 0; warm < 4; ++warm) {
        frame.setFrameIndex(++index);
        (void)input.receive(frame);
    }
    // Taken after the warm-up and subtracted below, since heapAllocations is a running total.
    // 3,000 new allocations over 1,000 frames would show as 3.
    std::size_t const before = calvora::bench::heapAllocations.load();
    for (auto _ : state) {
        frame.setFrameIndex(++index);
        if (!fc::isSuccess(input.receive(frame))) state.SkipWithError("refused");
    }
    state.counters["allocations"] =
        benchmark::Counter(double(calvora::bench::heapAllocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BackBufferOurs)->Name("BackBuffer/ours");

// 640 x 480 pixels of 2 bytes make 614,400 bytes per copy.
void BackBufferAnchor(benchmark::State& state) {
    memcpyUtilityAnchor(state, std::size_t(kUtilityWidth) * kUtilityHeight * 2);
}
BENCHMARK(BackBufferAnchor)->Name("BackBuffer/anchor");

// Built once and shared by both benchmarks, so the filter and the bare builder work on identical
// input.
ffftest::Bytes const& utilityCameraFrame() {
    static ffftest::Bytes const bytes = ffftest::fcamFrame(
        ffftest::samplePixels(kUtilityWidth, kUtilityHeight),
        ffftest::cameraImage({{0x20, 128, 2476}, {0x01, 0, 0}}, 2476));
    return bytes;
}

void CameraFrameToFffOurs(benchmark::State& state) {
    fc::FilterPtr created(fc::CameraFrameToFffFilter::create());
    auto& filter = dynamic_cast<fc::CameraFrameToFffFilter&>(*created);
    // Format, width and height are set before the first frame goes in, and the size must match the
    // one utilityCameraFrame() was built with.
    filter.setFrameFormat(fc::CameraFrameFormat::fcamFrame);
    filter.setFrameWidth(kUtilityWidth);
    filter.setFrameHeight(kUtilityHeight);
    fc::FilterPtr sink(fc::FakeSinkFilter::create());
    if (!filter.getPin("output")->connect(sink->getPin("input"))) state.SkipWithError("no connection");
    auto& input = dynamic_cast<fc::InputPin&>(*filter.getPin("input"));
    // The data object takes its bytes by move, so it gets a copy and the shared frame stays intact
    // for the anchor.
    ffftest::Bytes copy = utilityCameraFrame();
    fc::BinaryDataObject frame(std::move(copy));
    std::uint64_t index = 0;
    for (auto _ : state) {
        frame.setFrameIndex(++index);
        if (!fc::isSuccess(input.receive(frame))) state.SkipWithError("refused");
    }
}
BENCHMARK(CameraFrameToFffOurs)->Name("CameraFrameToFff/ours");

void CameraFrameToFffAnchor(benchmark::State& state) {
    ffftest::Bytes const& frame = utilityCameraFrame();
    // This untimed first call supplies an output buffer for the loop to pass back in.
    quarn::fff::FrameResult result = quarn::fff::createFffFromFcamFrame(frame, kUtilityWidth, kUtilityHeight, {});
    for (auto _ : state) {
        // Each call is handed the previous output by move, giving the builder storage it can
        // reuse. The argument is consumed before result is assigned, so the emptied member is
        // overwritten straight away.
        result = quarn::fff::createFffFromFcamFrame(frame, kUtilityWidth, kUtilityHeight, std::move(result.second));
        if (!result.first || result.second.empty()) state.SkipWithError("the frame was refused");
        benchmark::DoNotOptimize(result.second.data());
    }
}
BENCHMARK(CameraFrameToFffAnchor)->Name("CameraFrameToFff/anchor");

// Ties together what the two encoders need for one format. type and cvType must name the same
// pixel layout, and extension needs its dot because cv::imencode picks the codec by it.
struct EncodeCase {
    fc::ImageFileFormat format;
    fc::PixelType type;
    int cvType;
    char const* extension;
};

EncodeCase const pngCase{fc::ImageFileFormat::png, fc::PixelType::u16c1, CV_16UC1, ".png"};
EncodeCase const tiffCase{fc::ImageFileFormat::tiff, fc::PixelType::u16c1, CV_16UC1, ".tiff"};
// Uses 8-bit colour because baseline JPEG cannot hold 16-bit samples, unlike PNG and TIFF.
EncodeCase const jpegCase{fc::ImageFileFormat::jpeg, fc::PixelType::u8c3, CV_8UC3, ".jpg"};

void encodeOurs(benchmark::State& state, EncodeCase const& c) {
    fc::CPUBuffer const picture = utilityPicture(c.type);
    // Kept outside the loop, as in the anchor, so that its capacity can be reused from one encode
    // to the next.
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        fc::encodeBuffer(picture, bytes, c.format);
        benchmark::DoNotOptimize(bytes.data());
    }
}

void encodeAnchor(benchmark::State& state, EncodeCase const& c) {
    // Not const, because matOf() needs a mutable buffer, and declared before mat so that it
    // outlives it.
    fc::CPUBuffer picture = utilityPicture(c.type);
    cv::Mat const mat = matOf(picture, c.cvType);
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        cv::imencode(c.extension, mat, bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
}

// BENCHMARK registers a function that takes only the state, so these small wrappers bind the case.
void EncodePngOurs(benchmark::State& state) { encodeOurs(state, pngCase); }
BENCHMARK(EncodePngOurs)->Name("EncodePng/ours");
void EncodePngAnchor(benchmark::State& state) { encodeAnchor(state, pngCase); }
BENCHMARK(EncodePngAnchor)->Name("EncodePng/anchor");
void EncodeTiffOurs(benchmark::State& state) { encodeOurs(state, tiffCase); }
BENCHMARK(EncodeTiffOurs)->Name("EncodeTiff/ours");
void EncodeTiffAnchor(benchmark::State& state) { encodeAnchor(state, tiffCase); }
BENCHMARK(EncodeTiffAnchor)->Name("EncodeTiff/anchor");
void EncodeJpegOurs(benchmark::State& state) { encodeOurs(state, jpegCase); }
BENCHMARK(EncodeJpegOurs)->Name("EncodeJpeg/ours");
void EncodeJpegAnchor(benchmark::State& state) { encodeAnchor(state, jpegCase); }
BENCHMARK(EncodeJpegAnchor)->Name("EncodeJpeg/anchor");

void ExportPngOurs(benchmark::State& state) {
    // Declared first so that it is destroyed last: the folder is removed only after the filter
    // writing into it is gone.
    BenchFolder folder;
    fc::FilterPtr created(fc::ExportFilter::create());
    auto& filter = dynamic_cast<fc::ExportFilter&>(*created);
    filter.setExportType(fc::ImageFileFormat::png);
    filter.setFilePath(folder.path.string());
    filter.setFileName("export");
    filter.setUseFileNamePrefix(false);
    fc::FilterPtr sink(fc::FakeSinkFilter::create());
    if (!filter.getPin("output")->connect(sink->getPin("input"))) state.SkipWithError("no connection");
    auto& input = dynamic_cast<fc::InputPin&>(*filter.getPin("input"));
    fc::CPUBuffer frame = utilityPicture(fc::PixelType::u16c1);
    std::uint64_t index = 0;
    for (auto _ : state) {
        frame.setFrameIndex(++index);
        if (!fc::isSuccess(input.receive(frame))) state.SkipWithError("refused");
    }
}
BENCHMARK(ExportPngOurs)->Name("ExportPng/ours");

void ExportPngAnchor(benchmark::State& state) {
    BenchFolder folder;
    std::string const path = (folder.path / "export").string();
    fc::CPUBuffer picture = utilityPicture(fc::PixelType::u16c1);
    cv::Mat const mat = matOf(picture, CV_16UC1);
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        cv::imencode(".png", mat, bytes);
        // The temporary stream is destroyed at the end of the statement, so flushing and closing
        // the file fall inside the timed iteration. Opening truncates, so the file does not grow
        // from one iteration to the next.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}
BENCHMARK(ExportPngAnchor)->Name("ExportPng/anchor");

void MioLoadOurs(benchmark::State& state) {
    BenchFolder folder;
    std::string const path = (folder.path / "frame").string();
    // save() gets the path without an extension, while the load below adds .mio to it. Writing
    // happens once, before timing starts.
    fc::save(path, utilityPicture(fc::PixelType::u16c1), fc::ImageFileFormat::mio);
    // Already has the size and pixel type of the saved picture, and is used again for each load.
    fc::CPUBuffer target(kUtilityWidth, kUtilityHeight, fc::PixelType::u16c1);
    for (auto _ : state) {
        fc::load(path + ".mio", target);
        benchmark::DoNotOptimize(target.getData());
    }
}
BENCHMARK(MioLoadOurs)->Name("MioLoad/ours");

void MioLoadAnchor(benchmark::State& state) {
    BenchFolder folder;
    std::string const path = (folder.path / "frame").string();
    fc::save(path, utilityPicture(fc::PixelType::u16c1), fc::ImageFileFormat::mio);
    // Sized once from the saved file, so the loop times only opening, reading and closing it.
    std::vector<char> bytes(std::filesystem::file_size(path + ".mio"));
    for (auto _ : state) {
        std::ifstream file(path + ".mio", std::ios::binary);
        file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(MioLoadAnchor)->Name("MioLoad/anchor");

}  // namespace
