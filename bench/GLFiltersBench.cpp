// The GL filters on Mesa's software renderer (llvmpipe), 640 × 480, every GL measurement
// ended with glFinish:
// - IR colorization (u16c1, 65,536-entry table, shifts 0 and 2) against a bare glDrawElements
//   of the same program and textures (the framework's overhead), and against the CPU
//   colorization (report); a repeated FrameId with an unchanged table against a bare call;
// - conversion ycbcrJfifToRgb against the bare draw, the CPU conversion filter and
//   cv::cvtColor (report);
// - black and white and endian swap against the bare draw and the CPU filter (report);
// - GLPipeline::compileShaders of the five filters against one bare program link.
// Single-threaded ratios: run with LP_NUM_THREADS=1 (cv::setNumThreads(1) is set here when
// that variable is 1).
#include <benchmark/benchmark.h>

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/CpuFilterBenchRig.h"
#include "bench/GlFilterBenchContext.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/colour/CPUBlackAndWhiteFilter.h"
#include "core/filterchain/cpu/colour/CPUConversionFilter.h"
#include "core/filterchain/cpu/colour/CPUIRColorizationFilter.h"
#include "core/filterchain/cpu/utility/CPUEndianSwapFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/GLPipeline.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/filters/GLBlackAndWhiteFilter.h"
#include "core/filterchain/gl/filters/GLConversionFilter.h"
#include "core/filterchain/gl/filters/GLCustomFilter.h"
#include "core/filterchain/gl/filters/GLEndianSwapFilter.h"
#include "core/filterchain/gl/filters/GLIRColorizationFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "tests/support/TestColorLut.h"

namespace quarn::filterChain {
namespace {

// Times GL image filters next to a cheaper or CPU equivalent of the same work and registers each
// pair under a shared name ending in "/ours" or "/anchor". Input comes from fixed seeds, so both
// halves of a pair process identical pixels and tables. The filter benchmarks build buffers,
// filter and sink before the timed loop, then push the input through the filter's pins under a
// fresh time stamp. The bare versions bypass pins and filters and issue the draw through
// GlBareDraw. The GL functions share one context, and each checks it before creating anything that
// depends on it.
constexpr int benchWidth = 640;
constexpr int benchHeight = 480;

// Constructed during static initialization, ahead of main and of the registrations further down,
// because it is defined above them in the same translation unit.
calvora_bench::GlFilterBenchSetup const glFiltersBenchSetup;

// Returns a reference to the shared pointer, which may be empty; the GL benchmarks test it first
// and report a skip instead of going on.
std::shared_ptr<GLContext> const& glFiltersContext() { return calvora_bench::glFilterBenchContext(); }

// The generator is seeded anew on each call, so two calls with the same type give the same pixels.
// The upper bound is exclusive: 65536 lets 16-bit samples reach 65535, and 256 lets bytes reach
// 255.
cv::Mat benchImage(int type) {
    cv::Mat image(benchHeight, benchWidth, type);
    cv::RNG(7).fill(image, cv::RNG::UNIFORM, 0, type == CV_16UC1 ? 65536 : 256);
    return image;
}

// Needs a non-empty context, so callers check it beforehand. The colour space is a tag set after
// the upload and changes no pixel; images without one keep undefined.
std::unique_ptr<GLBuffer> benchGlBuffer(cv::Mat const& image, ColorSpaceType space = ColorSpaceType::undefined) {
    auto buffer = std::make_unique<GLBuffer>(glFiltersContext());
    buffer->upload(CPUBufferView(image));
    buffer->colorSpace = space;
    buffer->updateTimeStamp();
    return buffer;
}

std::unique_ptr<test::TestColorLut> benchTable(int shift) {
    auto lut = std::make_unique<test::TestColorLut>();
    lut->allocateLut(65536);
    lut->setLutShift(shift);
    // The matrix is only a header over the table's own memory, 65536 entries of 3 bytes each, so
    // the fill writes straight into the table. The table must therefore be allocated before this
    // line and not reallocated until the fill is done.
    cv::Mat bytes(1, 65536 * 3, CV_8UC1, lut->getLut().data());
    cv::RNG(9).fill(bytes, cv::RNG::UNIFORM, 0, 256);
    lut->updateTimeStamp();
    return lut;
}

using calvora_bench::GlBareDraw;

// ---- IR colorization ----

void irColorizationOurs(benchmark::State& state, int shift) {
    if (!glFiltersContext()) return state.SkipWithError("no OpenGL ES context");
    auto ir = benchGlBuffer(benchImage(CV_16UC1));
    auto lut = benchTable(shift);
    GLIRColorizationFilter filter;
    filter.setGLContext(glFiltersContext());
    FakeSinkFilter sink;
    filter.getOutputPin()->connect(*sink.getInputPin());
    // The table goes in once ahead of the loop and again after each image, so each image arrives
    // when a table has already been received since the previous one. The table's time stamp stays
    // as it is, so only the image counts as new.
    filter.getInputLutPin()->receive(*lut);
    for (auto _ : state) {
        // A new time stamp makes the same pixels a new frame; without it the loop would measure
        // the repeated-frame case of irColorizationRepeated.
        ir->updateTimeStamp();
        if (!isSuccess(filter.getInputIrPin()->receive(*ir))) return state.SkipWithError("run failed");
        filter.getInputLutPin()->receive(*lut);
        // GL calls may return before the drawing is done; waiting here charges the drawing to the
        // iteration that asked for it.
        glFinish();
    }
}

void irColorizationBare(benchmark::State& state, int shift) {
    if (!glFiltersContext()) return state.SkipWithError("no OpenGL ES context");
    auto ir = benchGlBuffer(benchImage(CV_16UC1));
    auto lut = benchTable(shift);
    // Number of entries a 16-bit sample can address after the shift, laid out in rows of at most
    // 4096. Shift 0 gives 65536 entries, so 4096 × 16; shift 2 gives 16383 + 1 = 16384, so 4096 ×
    // 4. Both numbers are powers of two, so the division leaves no remainder.
    int const entries = (65535 >> shift) + 1;
    int const width = std::min(entries, 4096);
    GLBuffer table(glFiltersContext());
    table.upload(reinterpret_cast<std::uint8_t const*>(lut->getConstLut().data()), width * 3, width,
                 entries / width, PixelType::u8c3);
    GlBareDraw bare(shift != 0 ? fIRColorizationShader : fIRColorizationNoShiftShader, benchWidth, benchHeight,
                    PixelType::u8c3);
    // Locations are looked up once, outside the loop, so that the timed part holds only the
    // assignments and the draw.
    GLint const shiftLocation = bare.uniform("uLUTShift");
    GLint const widthLocation = bare.uniform("width");
    GLint const inputLocation = bare.uniform("s_inputImage");
    GLint const lutLocation = bare.uniform("s_LUT");
    for (auto _ : state) {
        // The sampler values follow the order of the buffer list: image on unit 1, table on unit
        // 2. The assignments are handed over as a callback because glUniform1i acts on the program
        // in use at that moment.
        bare.draw({ir.get(), &table}, [&] {
            glUniform1i(inputLocation, 1);
            glUniform1i(lutLocation, 2);
            glUniform1i(widthLocation, width);
            // GL reports -1 for a uniform that the program does not have, in which case there is
            // no shift to set.
            if (shiftLocation >= 0) glUniform1i(shiftLocation, shift);
        });
    }
}

void irColorizationCpu(benchmark::State& state, int shift) {
    cv::Mat const image = benchImage(CV_16UC1);
    CPUBuffer ir(benchWidth, benchHeight, PixelType::u16c1);
    // The destination is a header over the buffer's memory with the buffer's own stride, so rows
    // land correctly even if they are padded. Size and type must equal the source's: otherwise
    // copyTo would allocate a new matrix and leave the buffer unfilled.
    image.copyTo(cv::Mat(benchHeight, benchWidth, CV_16UC1, ir.getData(0, 0, true), static_cast<std::size_t>(ir.stride)));
    auto lut = benchTable(shift);
    CPUIRColorizationFilter filter;
    FakeSinkFilter sink;
    filter.getOutputPin()->connect(*sink.getInputPin());
    filter.getInputLutPin()->receive(*lut);
    for (auto _ : state) {
        ir.updateTimeStamp();
        if (!isSuccess(filter.getInputIrPin()->receive(ir))) return state.SkipWithError("run failed");
        filter.getInputLutPin()->receive(*lut);
    }
}

void irColorizationRepeated(benchmark::State& state) {
    if (!glFiltersContext()) return state.SkipWithError("no OpenGL ES context");
    auto ir = benchGlBuffer(benchImage(CV_16UC1));
    auto lut = benchTable(0);
    GLIRColorizationFilter filter;
    filter.setGLContext(glFiltersContext());
    FakeSinkFilter sink;
    filter.getOutputPin()->connect(*sink.getInputPin());
    filter.getInputLutPin()->receive(*lut);
    // This first frame does the real work before timing starts, and glFinish keeps its drawing
    // from running on into the loop.
    filter.getInputIrPin()->receive(*ir);
    glFinish();
    for (auto _ : state) {
        // Neither time stamp is touched in the loop, so each pass presents the same frame and
        // table again. There is no glFinish because the cost of the calls themselves is what is
        // measured.
        filter.getInputLutPin()->receive(*lut);
        benchmark::DoNotOptimize(filter.getInputIrPin()->receive(*ir));
    }
}

// The floor for a pin call: a sink receives the same default-constructed buffer each time. It
// makes no GL calls of its own and needs no context check.
void bareCall(benchmark::State& state) {
    FakeSinkFilter sink;
    CPUBuffer object;
    for (auto _ : state) benchmark::DoNotOptimize(sink.getInputPin()->receive(object));
}

// The part of the name before the slash ties two runs together. The filter's run is registered
// again for each comparison, so every anchor has an "ours" run under its own prefix.
BENCHMARK_CAPTURE(irColorizationOurs, shift0, 0)->Name("IRColorizationShift0VsBareDraw/ours");
BENCHMARK_CAPTURE(irColorizationBare, shift0, 0)->Name("IRColorizationShift0VsBareDraw/anchor");
BENCHMARK_CAPTURE(irColorizationOurs, shift2, 2)->Name("IRColorizationShift2VsBareDraw/ours");
BENCHMARK_CAPTURE(irColorizationBare, shift2, 2)->Name("IRColorizationShift2VsBareDraw/anchor");
BENCHMARK_CAPTURE(irColorizationOurs, shift0, 0)->Name("IRColorizationShift0VsCpu/ours");
BENCHMARK_CAPTURE(irColorizationCpu, shift0, 0)->Name("IRColorizationShift0VsCpu/anchor");
BENCHMARK_CAPTURE(irColorizationOurs, shift2, 2)->Name("IRColorizationShift2VsCpu/ours");
BENCHMARK_CAPTURE(irColorizationCpu, shift2, 2)->Name("IRColorizationShift2VsCpu/anchor");
BENCHMARK(irColorizationRepeated)->Name("IRColorizationRepeatedFrame/ours");
BENCHMARK(bareCall)->Name("IRColorizationRepeatedFrame/anchor");

// ---- single-input filters ----

template <typename FilterType>
void singleInputOurs(benchmark::State& state, FilterType& filter, GLBuffer& input) {
    FakeSinkFilter sink;
    static_cast<OutputPin*>(filter.getPin("output"))->connect(*sink.getInputPin());
    auto* pin = static_cast<InputPin*>(filter.getPin("input"));
    for (auto _ : state) {
        input.updateTimeStamp();
        if (!isSuccess(pin->receive(input))) return state.SkipWithError("run failed");
        glFinish();
    }
}

// The output type has to suit what the fragment program writes: u8c3 for the colour programs,
// u16c1 for the endian swap.
void singleInputBare(benchmark::State& state, char const* fragment, GLBuffer& input, PixelType outputType) {
    GlBareDraw bare(fragment, benchWidth, benchHeight, outputType);
    GLint const inputLocation = bare.uniform("s_inputImage");
    for (auto _ : state) bare.draw({&input}, [&] { glUniform1i(inputLocation, 1); });
}

void conversionOurs(benchmark::State& state) {
    if (!glFiltersContext()) return state.SkipWithError("no OpenGL ES context");
    // The tag names the source side of the conversion set below; the pixels themselves are random
    // bytes.
    auto input = benchGlBuffer(benchImage(CV_8UC3), ColorSpaceType::ycbcrJfif);
    GLConversionFilter filter;
    filter.setGLContext(glFiltersContext());
    filter.setConversionType(ConversionType::ycbcrJfifToRgb);
    singleInputOurs(state, filter, *input);
}

void conversionBare(benchmark::State& state) {
    if (!glFiltersContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = benchGlBuffer(benchImage(CV_8UC3), ColorSpaceType::ycbcrJfif);
    singleInputBare(state, fYCbCrJFIFToRGBFragment, *input, PixelType::u8c3);
}

void conversionCpu(benchmark::State& state) {
    // Uses the same image, conversion type and colour space tag as the GL run, with the lambda
    // configuring the filter.
    bench::runFilterEveryIteration<CPUConversionFilter>(
        state, "ConversionFilter", benchImage(CV_8UC3),
        [](CPUConversionFilter& filter) { filter.setConversionType(ConversionType::ycbcrJfifToRgb); },
        ColorSpaceType::ycbcrJfif);
}

void conversionOpenCv(benchmark::State& state) {
    cv::Mat const image = benchImage(CV_8UC3);
    cv::Mat output;
    for (auto _ : state) {
        // The first pass allocates the output; later passes reuse it because size and type do not
        // change.
        cv::cvtColor(image, output, cv::COLOR_YCrCb2RGB);
        benchmark::DoNotOptimize(output.data);
    }
}

void blackAndWhiteOurs(benchmark::State& state) {
    if (!glFiltersContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = benchGlBuffer(benchImage(CV_8UC3), ColorSpaceType::ycbcrJfif);
    GLBlackAndWhiteFilter filter;
    filter.setGLContext(glFiltersContext());
    singleInputOurs(state, filter, *input);
}

void blackAndWhiteBare(benchmark::State& state) {
    if (!glFiltersContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = benchGlBuffer(benchImage(CV_8UC3), ColorSpaceType::ycbcrJfif);
    singleInputBare(state, fSimpleFragment_BW, *input, PixelType::u8c3);
}

void blackAndWhiteCpu(benchmark::State& state) {
    bench::runFilterEveryIteration<CPUBlackAndWhiteFilter>(state, "BlackAndWhiteFilter", benchImage(CV_8UC3),
                                                          [](CPUBlackAndWhiteFilter&) {}, ColorSpaceType::ycbcrJfif);
}

void endianSwapOurs(benchmark::State& state) {
    if (!glFiltersContext()) return state.SkipWithError("no OpenGL ES context");
    // Left without a colour space, unlike the inputs of the other single-input filters, since
    // these are raw 16-bit samples.
    auto input = benchGlBuffer(benchImage(CV_16UC1));
    GLEndianSwapFilter filter;
    filter.setGLContext(glFiltersContext());
    singleInputOurs(state, filter, *input);
}

void endianSwapBare(benchmark::State& state) {
    if (!glFiltersContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = benchGlBuffer(benchImage(CV_16UC1));
    singleInputBare(state, fEndianSwapFragment, *input, PixelType::u16c1);
}

void endianSwapCpu(benchmark::State& state) {
    bench::runFilterEveryIteration<CPUEndianSwapFilter>(state, "EndianSwapFilter", benchImage(CV_16UC1),
                                                       [](CPUEndianSwapFilter&) {});
}

BENCHMARK(conversionOurs)->Name("ConversionJfifToRgbVsBareDraw/ours");
BENCHMARK(conversionBare)->Name("ConversionJfifToRgbVsBareDraw/anchor");
BENCHMARK(conversionOurs)->Name("ConversionJfifToRgbVsCpuFilter/ours");
BENCHMARK(conversionCpu)->Name("ConversionJfifToRgbVsCpuFilter/anchor");
BENCHMARK(conversionOurs)->Name("ConversionJfifToRgbVsCvtColor/ours");
BENCHMARK(conversionOpenCv)->Name("ConversionJfifToRgbVsCvtColor/anchor");
BENCHMARK(blackAndWhiteOurs)->Name("BlackAndWhiteVsBareDraw/ours");
BENCHMARK(blackAndWhiteBare)->Name("BlackAndWhiteVsBareDraw/anchor");
BENCHMARK(blackAndWhiteOurs)->Name("BlackAndWhiteVsCpuFilter/ours");
BENCHMARK(blackAndWhiteCpu)->Name("BlackAndWhiteVsCpuFilter/anchor");
BENCHMARK(endianSwapOurs)->Name("EndianSwapVsBareDraw/ours");
BENCHMARK(endianSwapBare)->Name("EndianSwapVsBareDraw/anchor");
BENCHMARK(endianSwapOurs)->Name("EndianSwapVsCpuFilter/ours");
BENCHMARK(endianSwapCpu)->Name("EndianSwapVsCpuFilter/anchor");

// ---- compilation ----

void compileFiveFilters(benchmark::State& state) {
    if (!glFiltersContext()) return state.SkipWithError("no OpenGL ES context");
    for (auto _ : state) {
        // Pipeline and filters are created anew in each iteration, so no compiled filter carries
        // over to the next. Their construction and destruction are therefore part of the measured
        // time.
        GLPipeline pipeline("compile", glFiltersContext());
        // The pipeline takes ownership, and the returned reference is valid only while it does.
        // The explicit new is needed because std::make_unique would give the default deleter
        // instead of FilterRelease.
        auto& conversion = pipeline.addFilter(std::unique_ptr<GLConversionFilter, FilterRelease>(new GLConversionFilter()));
        // Set before compileShaders so that the choice is in place when the programs are built.
        conversion.setConversionType(ConversionType::ycbcrJfifToRgb);
        pipeline.addFilter(std::unique_ptr<GLIRColorizationFilter, FilterRelease>(new GLIRColorizationFilter()));
        pipeline.addFilter(std::unique_ptr<GLBlackAndWhiteFilter, FilterRelease>(new GLBlackAndWhiteFilter()));
        pipeline.addFilter(std::unique_ptr<GLEndianSwapFilter, FilterRelease>(new GLEndianSwapFilter()));
        pipeline.addFilter(std::unique_ptr<GLCustomFilter, FilterRelease>(
            new GLCustomFilter(vIdentityShaderStr, fSimpleFragment_8uC4)));
        if (!pipeline.compileShaders()) return state.SkipWithError("compilation failed");
    }
    // One iteration covers all five filters while the anchor builds a single program, so a ratio
    // of 5 means that each filter cost as much as one bare build on average.
    state.SetLabel("time per compilation of the five filters");
}

void compileOneProgram(benchmark::State& state) {
    if (!glFiltersContext()) return state.SkipWithError("no OpenGL ES context");
    for (auto _ : state) {
        // A fresh object per iteration, so each pass builds the program again; its sources are the
        // pair given to GLCustomFilter above.
        Shader shader;
        benchmark::DoNotOptimize(shader.createFromString(vIdentityShaderStr, fSimpleFragment_8uC4));
    }
}

BENCHMARK(compileFiveFilters)->Name("CompileFiveFilters/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(compileOneProgram)->Name("CompileFiveFilters/anchor")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quarn::filterChain
