// The GL sensor corrections and endpoints on Mesa's software renderer (llvmpipe), 640 × 480,
// every GL measurement ended with glFinish:
// - gain control against the CPU gain control (its scale outputs caught, as the GL filter's
//   internal one has them) on the same frame plus a bare glReadPixels of it;
// - lens correction against the CPU lens filter (report) and against its program drawn with bare
//   GL calls; a map rebuild with one corrected frame against the CPU expansion (report);
// - dead-pixel map against the CPU map filter (report) and against a bare draw plus a bare blit
//   (the previous-map copy); replacement against the CPU filter (report) and a bare draw;
// - the sink, 640 × 480 bicubic into a 1280 × 960 renderbuffer, against a bare draw;
// - the pixel-buffer filter's downloads ("numBuffers" 2) against GLBuffer::download with the
//   same ring.
// The bare draws use the filter's own compiled program. Single-threaded ratios: run with
// LP_NUM_THREADS=1 (cv::setNumThreads(1) is then set here).
#include <benchmark/benchmark.h>

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/GlBareQuad.h"
#include "bench/GlFilterBenchContext.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/colour/CPUAgcFilter.h"
#include "core/filterchain/cpu/correction/CPUDeadPixelMapFilter.h"
#include "core/filterchain/cpu/correction/CPULensCorrectionFilter.h"
#include "core/filterchain/cpu/correction/CPUReplaceDeadPixelsFilter.h"
#include "core/filterchain/cpu/kernels/ParallelCorrectionKernels.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/filters/GLAgcFilter.h"
#include "core/filterchain/gl/filters/GLDeadPixelMapFilter.h"
#include "core/filterchain/gl/filters/GLLensCorrectionFilter.h"
#include "core/filterchain/gl/filters/GLPBOFilter.h"
#include "core/filterchain/gl/filters/GLReplaceDeadPixelsFilter.h"
#include "core/filterchain/gl/filters/GLSinkFilter.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "tests/support/FrameFeeder.h"

namespace quarn::filterChain {
namespace {

constexpr int correctionsWidth = 640;
constexpr int correctionsHeight = 480;

// A namespace-scope object, so its constructor runs before main and before a benchmark here asks
// for the context.
calvora_bench::GlFilterBenchSetup const correctionsBenchSetup;

// Null when there is no context. The GL benchmarks test this before they build buffers or filters
// on it.
std::shared_ptr<GLContext> const& correctionsContext() { return calvora_bench::glFilterBenchContext(); }

// A noisy scene of counts around 30,000 with a few pixels far above it.
cv::Mat correctionsScene() {
    cv::Mat image(correctionsHeight, correctionsWidth, CV_16UC1);
    // The fixed seed gives every benchmark the same scene, so ours and anchor work on equal
    // pixels.
    cv::RNG(13).fill(image, cv::RNG::NORMAL, 30000.0, 400.0);
    // The outliers lie 10,000 counts above the mean, 25 times the noise deviation of 400. As 37
    // and 480 share no factor, the 200 pixels fall in 200 different rows; k = 13, for example,
    // gives row 481 % 480 = 1 and column 1313 % 640 = 33.
    for (int k = 0; k < 200; ++k) image.at<std::uint16_t>((k * 37) % correctionsHeight, (k * 101) % correctionsWidth) = 40000;
    return image;
}

std::unique_ptr<GLBuffer> correctionsGlBuffer(cv::Mat const& image) { return calvora_bench::glFilterBenchBuffer(image); }

// A smooth 20 × 15 grid of displacement words (10 fraction bits, a few pixels at most).
std::vector<std::uint16_t> correctionsLensMap(int cells, int rows) {
    // Two words a cell: 20 × 2 × 15 = 600 words for the map used here.
    std::vector<std::uint16_t> map(static_cast<std::size_t>(cells * 2 * rows));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cells; ++c) {
            // With 10 fraction bits 1024 is one pixel. For 20 columns dx runs from -600 to 540,
            // about -0.59 to 0.53 pixels, and for 15 rows dy runs from -315 to 315, about 0.31
            // pixels either way.
            auto const dx = static_cast<std::int16_t>((c - cells / 2) * 60);
            auto const dy = static_cast<std::int16_t>((r - rows / 2) * 45);
            // The x and y words of a cell lie side by side: row 1, column 2 of a 20-cell map uses
            // words 44 and 45. Negative values keep their 16-bit pattern in the unsigned word, so
            // -600 is stored as 64936 and the reader must treat it as signed.
            map[static_cast<std::size_t>((r * cells + c) * 2)] = static_cast<std::uint16_t>(dx);
            map[static_cast<std::size_t>((r * cells + c) * 2 + 1)] = static_cast<std::uint16_t>(dy);
        }
    }
    return map;
}
// The width handed to the filters is counted in words, lensCells * 2 = 40, not in cells.
constexpr int lensCells = 20;
constexpr int lensRows = 15;

// The same map as the filters hold it: u16c1, two words a cell.
CPUBuffer correctionsRawMap() {
    auto const map = correctionsLensMap(lensCells, lensRows);
    CPUBuffer raw(lensCells * 2, lensRows, PixelType::u16c1, Buffer::Flag::noPadding);
    // Copied row by row through the buffer's own row pointers, so the copy does not depend on its
    // stride.
    for (int r = 0; r < lensRows; ++r) {
        std::copy_n(map.data() + r * lensCells * 2, lensCells * 2,
                    reinterpret_cast<std::uint16_t*>(raw.getData(0, r, true)));
    }
    return raw;
}

// A filter's input pin fed a fresh time stamp each iteration; its output caught by a fake sink
// (on the GPU for a GL filter unless the output is a host buffer).
void correctionsRun(benchmark::State& state, Filter& filter, Buffer& input, bool gl, bool hostOutput = false) {
    // The sink's device has to follow where the output lives, not where the filter runs: a GL
    // filter that downloads still delivers a host buffer.
    FakeSinkFilter sink(gl && !hostOutput ? DeviceType::gpuOpengl : DeviceType::cpu);
    // The casts are unchecked, so this helper is only for filters whose pins are named "input" and
    // "output".
    static_cast<OutputPin*>(filter.getPin("output"))->connect(*sink.getInputPin());
    auto* in = static_cast<InputPin*>(filter.getPin("input"));
    input.updateTimeStamp();
    if (!isSuccess(in->receive(input))) return state.SkipWithError("run failed");  // programs built before timing
    // Waits for the untimed first run, so none of its GL work is charged to the first iteration.
    if (gl) glFinish();
    for (auto _ : state) {
        input.updateTimeStamp();
        if (!isSuccess(in->receive(input))) return state.SkipWithError("run failed");
        // GL calls may only queue work. Without the wait the loop would time the submission
        // instead of the rendering.
        if (gl) glFinish();
    }
}

// A GL filter, configured by setup, on the scene per iteration.
template <typename F, typename Setup>
void glCorrectionOurs(benchmark::State& state, Setup setup, bool hostOutput = false) {
    if (!correctionsContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = correctionsGlBuffer(correctionsScene());
    F filter;
    filter.setGLContext(correctionsContext());
    // Setup runs once, after the context is set and before the first frame, so configuration stays
    // out of the timing.
    setup(filter);
    correctionsRun(state, filter, *input, true, hostOutput);
}

// ---- gain control ----

// A gain control fed a frame of the default format before each image; table and IR caught,
// and with withScale the scale image and the scale parameters too (as the GL gain control's
// internal CPU filter has them caught).
struct AgcCorrectionsRig {
    AgcCorrectionsRig(DeviceType device, bool withScale)
        : format(formats::FormatFactory::instance().createDefault()),
          lutSink(device),
          irSink(device),
          scaleSink(DeviceType::cpu),
          scaleParamsSink(device) {
        // Gives the format a frame of the scene's size; run delivers this frame ahead of the
        // image.
        format->loadNOP(quarn::Size{correctionsWidth, correctionsHeight}, {});
        FilterPtr made = FilterFactory::instance().create(device, "AgcFilter", nullptr);
        // If the factory gives nothing, or a filter of another type, agc stays empty and the
        // constructor stops before connecting pins. Callers must test agc before calling run.
        agc.reset(dynamic_cast<AgcFilter*>(made.release()));
        if (!agc) return;
        feeder.output().connect(*agc->getInputFramePin());
        agc->getOutputLutPin()->connect(*lutSink.getInputPin());
        agc->getOutputIrPin()->connect(*irSink.getInputPin());
        // The scale image is caught on the CPU whatever the device, while the scale parameters are
        // caught on the filter's own device.
        if (withScale) {
            agc->getOutputScalePin()->connect(*scaleSink.getInputPin());
            agc->getOutputScaleParamsPin()->connect(*scaleParamsSink.getInputPin());
        }
    }
    bool run(Buffer& image) {
        image.updateTimeStamp();
        // The frame goes first, and the image is sent only if the frame was accepted. A failure of
        // either ends the benchmark.
        return isSuccess(feeder.output().deliver(*format->getFrame())) && isSuccess(agc->getInputPin()->receive(image));
    }
    std::unique_ptr<formats::Format> format;
    test::FrameFeeder feeder;
    FakeSinkFilter lutSink;
    FakeSinkFilter irSink;
    FakeSinkFilter scaleSink;
    FakeSinkFilter scaleParamsSink;
    // Declared last so that it is destroyed first, while the feeder and the sinks its pins are
    // connected to still exist.
    std::unique_ptr<AgcFilter, FilterRelease> agc;
};

void agcOurs(benchmark::State& state) {
    if (!correctionsContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = correctionsGlBuffer(correctionsScene());
    AgcCorrectionsRig rig(DeviceType::gpuOpengl, false);
    if (!rig.agc) return state.SkipWithError("no GL gain control");
    // Set after the pins are connected but before the first frame, which is when the filter needs
    // it.
    rig.agc->setGLContext(correctionsContext());
    for (auto _ : state) {
        if (!rig.run(*input)) return state.SkipWithError("run failed");
        glFinish();
    }
}

void agcCpuAndReadBack(benchmark::State& state) {
    if (!correctionsContext()) return state.SkipWithError("no OpenGL ES context");
    cv::Mat const scene = correctionsScene();
    auto input = correctionsGlBuffer(scene);
    // The same scene in host memory. The CPU gain control works on this copy, not on the pixels
    // read back in the loop, so the anchor's time is the bare transfer plus the filter, with no
    // further copy between them.
    CPUBuffer host;
    host.upload(scene);
    std::vector<std::uint16_t> read(scene.total());
    // The GL gain control's internal CPU filter has its scale outputs caught whether or not the
    // GL filter's own are connected: the anchor's CPU filter does the same work.
    AgcCorrectionsRig rig(DeviceType::cpu, true);
    if (!rig.agc) return state.SkipWithError("no CPU gain control");
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (auto _ : state) {
        // glReadPixels takes its pixels from the bound framebuffer, so the input's must be bound
        // around the call.
        input->bindFramebuffer();
        glReadPixels(0, 0, correctionsWidth, correctionsHeight, GL_RED_INTEGER, GL_UNSIGNED_SHORT, read.data());
        input->unbindFramebuffer();
        benchmark::DoNotOptimize(read.data());
        // No glFinish is needed here: the read-back into client memory has already waited for GL,
        // and the rest runs on the CPU.
        if (!rig.run(host)) return state.SkipWithError("run failed");
    }
}

BENCHMARK(agcOurs)->Name("AgcVsCpuAgcAndReadPixels/ours");
BENCHMARK(agcCpuAndReadBack)->Name("AgcVsCpuAgcAndReadPixels/anchor");

// ---- lens correction ----

void lensOurs(benchmark::State& state) {
    // The lambda captures the map by reference, which holds because the helper calls it before
    // returning.
    auto const map = correctionsLensMap(lensCells, lensRows);
    glCorrectionOurs<GLLensCorrectionFilter>(
        state, [&](GLLensCorrectionFilter& filter) { filter.setLcfMap(map.data(), lensCells * 2, lensRows, 10); });
}

void lensCpu(benchmark::State& state) {
    CPUBuffer input;
    input.upload(correctionsScene());
    auto const map = correctionsLensMap(lensCells, lensRows);
    CPULensCorrectionFilter filter;
    filter.setLcfMap(map.data(), lensCells * 2, lensRows, 10);
    // The false selects a CPU sink and leaves out glFinish, so this path needs no GL context.
    correctionsRun(state, filter, input, false);
}

void lensBare(benchmark::State& state) {
    if (!correctionsContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = correctionsGlBuffer(correctionsScene());
    auto const map = correctionsLensMap(lensCells, lensRows);
    GLLensCorrectionFilter filter;
    filter.setGLContext(correctionsContext());
    filter.setLcfMap(map.data(), lensCells * 2, lensRows, 10);
    FakeSinkFilter sink(DeviceType::gpuOpengl);
    filter.getOutputPin()->connect(*sink.getInputPin());
    // One frame through the filter makes its compiled program available to getShader below. The
    // filter's own output is not used after this.
    if (!isSuccess(filter.getInputPin()->receive(*input))) return state.SkipWithError("run failed");
    // The displacements as the filter uploads them: f32c2, in texture units.
    CPUBuffer const rawMap = correctionsRawMap();
    CPUBuffer dx;
    CPUBuffer dy;
    // The fifth argument picks the component: 0 expands the x words into dx and 1 the y words into
    // dy, giving one displacement per image pixel.
    GLLensCorrectionFilter::expandMap(correctionsWidth, correctionsHeight, rawMap, 10, 0, dx);
    GLLensCorrectionFilter::expandMap(correctionsWidth, correctionsHeight, rawMap, 10, 1, dy);
    // The inner matrices are headers over the memory of dx and dy, which is only read; the
    // divisions write new matrices. Dividing by the image size turns pixels into texture units:
    // half a pixel in x becomes 0.5 / 640, about 0.00078.
    std::vector<cv::Mat> planes{cv::Mat(correctionsHeight, correctionsWidth, CV_32FC1,
                                        const_cast<std::uint8_t*>(std::as_const(dx).getData(0, 0)),
                                        static_cast<std::size_t>(dx.stride)) /
                                    correctionsWidth,
                                cv::Mat(correctionsHeight, correctionsWidth, CV_32FC1,
                                        const_cast<std::uint8_t*>(std::as_const(dy).getData(0, 0)),
                                        static_cast<std::size_t>(dy.stride)) /
                                    correctionsHeight};
    cv::Mat deltas;
    // Interleaves the planes into one two-channel float image, x first, so that a single texture
    // carries both displacements.
    cv::merge(planes, deltas);
    GLBuffer delta(correctionsContext());
    delta.upload(CPUBufferView(deltas));
    // The texture already has one displacement per output pixel, so there is nothing to
    // interpolate between.
    delta.getRenderProperties()->setUseInterpolation(false);
    GLBuffer output(correctionsContext());
    output.create(correctionsWidth, correctionsHeight, PixelType::u16c1, {});
    // A reference into the filter, which must therefore outlive the loop.
    Shader const& program = *filter.getShader();
    calvora_bench::GlBareQuad const quad;
    for (auto _ : state) {
        quad.draw(program, output.getFramebufferHandle(), correctionsWidth, correctionsHeight, {input.get(), &delta},
                  [&] {
                      // Sampler numbers follow the order of the texture list, counted from 1: the
                      // input is 1 and the displacements are 2. A uniform name that the program
                      // lacks yields location -1, which GL ignores without an error, so a renamed
                      // uniform would go unnoticed here.
                      glUniform1i(program.getUniformLocation("s_inputImage"), 1);
                      glUniform1i(program.getUniformLocation("s_delta"), 2);
                      glUniform1f(program.getUniformLocation("textureWidth"), correctionsWidth);
                      glUniform1f(program.getUniformLocation("textureHeight"), correctionsHeight);
                  });
        glFinish();
    }
}

// A new map each iteration: its expansion and upload with one corrected frame.
void lensRebuildOurs(benchmark::State& state) {
    if (!correctionsContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = correctionsGlBuffer(correctionsScene());
    auto const map = correctionsLensMap(lensCells, lensRows);
    GLLensCorrectionFilter filter;
    filter.setGLContext(correctionsContext());
    FakeSinkFilter sink(DeviceType::gpuOpengl);
    filter.getOutputPin()->connect(*sink.getInputPin());
    for (auto _ : state) {
        // Set inside the loop so that the map's preparation is part of the measured time. The
        // words are the same each time, which keeps the iterations comparable.
        filter.setLcfMap(map.data(), lensCells * 2, lensRows, 10);
        input->updateTimeStamp();
        if (!isSuccess(filter.getInputPin()->receive(*input))) return state.SkipWithError("run failed");
        glFinish();
    }
}

void lensRebuildCpuExpansion(benchmark::State& state) {
    CPUBuffer const rawMap = correctionsRawMap();
    // Its pixels are never filled in; it is passed to the kernel along with the map. All three
    // buffers are made before the loop, so their allocation is not timed.
    CPUBuffer image(correctionsWidth, correctionsHeight, PixelType::u16c1, {});
    CPUBuffer xMap(correctionsWidth, correctionsHeight, PixelType::f32c1, {});
    CPUBuffer yMap(correctionsWidth, correctionsHeight, PixelType::f32c1, {});
    for (auto _ : state) {
        // One pass over the 480 rows per component, 0 for x and 1 for y.
        parallelFor<Parallel_ExpandLcfMap>(correctionsHeight, image, rawMap, std::uint8_t{10}, 0, xMap);
        parallelFor<Parallel_ExpandLcfMap>(correctionsHeight, image, rawMap, std::uint8_t{10}, 1, yMap);
        benchmark::DoNotOptimize(std::as_const(yMap).getData(0, 0));
    }
}

// lensOurs is registered twice, so that the CPU filter and the bare draw each have a measurement
// to be paired with.
BENCHMARK(lensOurs)->Name("LensCorrectionVsCpuTwin/ours");
BENCHMARK(lensCpu)->Name("LensCorrectionVsCpuTwin/anchor");
BENCHMARK(lensOurs)->Name("LensCorrectionVsBareDraw/ours");
BENCHMARK(lensBare)->Name("LensCorrectionVsBareDraw/anchor");
BENCHMARK(lensRebuildOurs)->Name("LensMapRebuildVsCpuExpansion/ours");
BENCHMARK(lensRebuildCpuExpansion)->Name("LensMapRebuildVsCpuExpansion/anchor");

// ---- dead-pixel map and replacement ----

void deadPixelMapOurs(benchmark::State& state) {
    // The empty setup leaves the filter at its default settings.
    glCorrectionOurs<GLDeadPixelMapFilter>(state, [](GLDeadPixelMapFilter&) {});
}

void deadPixelMapCpu(benchmark::State& state) {
    CPUBuffer input;
    input.upload(correctionsScene());
    CPUDeadPixelMapFilter filter;
    correctionsRun(state, filter, input, false);
}

void deadPixelMapBare(benchmark::State& state) {
    if (!correctionsContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = correctionsGlBuffer(correctionsScene());
    GLDeadPixelMapFilter filter;
    filter.setGLContext(correctionsContext());
    FakeSinkFilter sink(DeviceType::gpuOpengl);
    static_cast<OutputPin*>(filter.getPin("output"))->connect(*sink.getInputPin());
    // Sent once so that the program exists before getShader is called; the bare draw then works on
    // its own two buffers.
    if (!isSuccess(static_cast<InputPin*>(filter.getPin("input"))->receive(*input))) return state.SkipWithError("run failed");
    GLBuffer map(correctionsContext());
    map.create(correctionsWidth, correctionsHeight, PixelType::u8c1, {});
    GLBuffer previous(correctionsContext());
    previous.create(correctionsWidth, correctionsHeight, PixelType::u8c1, {});
    // The first draw already samples the previous map, so it needs defined contents.
    previous.zero();
    Shader const& program = *filter.getShader();
    calvora_bench::GlBareQuad const quad;
    for (auto _ : state) {
        quad.draw(program, map.getFramebufferHandle(), correctionsWidth, correctionsHeight, {input.get(), &previous},
                  [&] {
                      // The size of one texel in texture units: 1 / 640 = 0.0015625 across and 1 /
                      // 480, about 0.00208, down.
                      glUniform1f(program.getUniformLocation("texelWidth"), 1.0f / correctionsWidth);
                      glUniform1f(program.getUniformLocation("texelHeight"), 1.0f / correctionsHeight);
                      glUniform1i(program.getUniformLocation("s_irImage"), 1);
                      glUniform1i(program.getUniformLocation("s_prevPixelMap"), 2);
                      glUniform4i(program.getUniformLocation("dampings"), 6, 19, 26, 24);
                      glUniform3i(program.getUniformLocation("thresholds"), 20, 40, 200);
                  });
        // The new map becomes the previous map of the next iteration. Two buffers are needed
        // because sampling a texture while rendering into it is undefined in GL. Both have the
        // same size and type, so the blit copies texel for texel.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, map.getFramebufferHandle());
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, previous.getFramebufferHandle());
        glBlitFramebuffer(0, 0, correctionsWidth, correctionsHeight, 0, 0, correctionsWidth, correctionsHeight,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // GL_FRAMEBUFFER resets the read and the draw binding together.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
    }
}

// A map with a few hundred dead pixels among live ones.
cv::Mat correctionsDeadMap() {
    cv::Mat map(correctionsHeight, correctionsWidth, CV_8UC1);
    // The upper bound is exclusive, so live pixels hold 0 to 199. That keeps them below the 205
    // that replaceBare passes as deadPixelValue, while the 230 written next lies above it.
    cv::RNG(17).fill(map, cv::RNG::UNIFORM, 0, 200);
    // As 53 and 480 share no factor, the 300 pixels fall in 300 different rows and none is written
    // twice.
    for (int k = 0; k < 300; ++k) map.at<std::uint8_t>((k * 53) % correctionsHeight, (k * 89) % correctionsWidth) = 230;
    return map;
}

// The map, then the IR image, each with a fresh time stamp, every iteration.
void replaceRun(benchmark::State& state, Filter& filter, Buffer& ir, Buffer& map, bool gl) {
    FakeSinkFilter sink(gl ? DeviceType::gpuOpengl : DeviceType::cpu);
    static_cast<OutputPin*>(filter.getPin("output"))->connect(*sink.getInputPin());
    auto* irPin = static_cast<InputPin*>(filter.getPin("input IR"));
    auto* mapPin = static_cast<InputPin*>(filter.getPin("input DeadPixelMap"));
    // The map is delivered first so that it is in place when the image arrives. If the map is
    // refused, the image is not sent.
    auto const once = [&] {
        map.updateTimeStamp();
        ir.updateTimeStamp();
        return isSuccess(mapPin->receive(map)) && isSuccess(irPin->receive(ir));
    };
    // An untimed first pass, so that one-off work such as building the program is done before the
    // loop.
    if (!once()) return state.SkipWithError("run failed");
    if (gl) glFinish();
    for (auto _ : state) {
        if (!once()) return state.SkipWithError("run failed");
        if (gl) glFinish();
    }
}

void replaceOurs(benchmark::State& state) {
    if (!correctionsContext()) return state.SkipWithError("no OpenGL ES context");
    auto ir = correctionsGlBuffer(correctionsScene());
    auto map = correctionsGlBuffer(correctionsDeadMap());
    GLReplaceDeadPixelsFilter filter;
    filter.setGLContext(correctionsContext());
    replaceRun(state, filter, *ir, *map, true);
}

void replaceCpu(benchmark::State& state) {
    CPUBuffer ir;
    ir.upload(correctionsScene());
    CPUBuffer map;
    map.upload(correctionsDeadMap());
    CPUReplaceDeadPixelsFilter filter;
    replaceRun(state, filter, ir, map, false);
}

void replaceBare(benchmark::State& state) {
    if (!correctionsContext()) return state.SkipWithError("no OpenGL ES context");
    auto ir = correctionsGlBuffer(correctionsScene());
    auto map = correctionsGlBuffer(correctionsDeadMap());
    GLReplaceDeadPixelsFilter filter;
    filter.setGLContext(correctionsContext());
    FakeSinkFilter sink(DeviceType::gpuOpengl);
    static_cast<OutputPin*>(filter.getPin("output"))->connect(*sink.getInputPin());
    // Calls the filter's update with both buffers directly instead of going through the two input
    // pins; it is needed only to have the program built.
    if (!isSuccess(filter.update(*ir, nullptr, *map))) return state.SkipWithError("run failed");
    GLBuffer output(correctionsContext());
    output.create(correctionsWidth, correctionsHeight, PixelType::u16c1, {});
    Shader const& program = *filter.getShader();
    calvora_bench::GlBareQuad const quad;
    for (auto _ : state) {
        quad.draw(program, output.getFramebufferHandle(), correctionsWidth, correctionsHeight, {ir.get(), map.get()},
                  [&] {
                      glUniform1i(program.getUniformLocation("s_inputImage"), 1);
                      glUniform1i(program.getUniformLocation("s_deadPixelMap"), 2);
                      // Lies between the live values, at most 199, and the dead value 230 of
                      // correctionsDeadMap.
                      glUniform1i(program.getUniformLocation("deadPixelValue"), 205);
                  });
        glFinish();
    }
}

BENCHMARK(deadPixelMapOurs)->Name("DeadPixelMapVsCpuTwin/ours");
BENCHMARK(deadPixelMapCpu)->Name("DeadPixelMapVsCpuTwin/anchor");
BENCHMARK(deadPixelMapOurs)->Name("DeadPixelMapVsBareDrawAndBlit/ours");
BENCHMARK(deadPixelMapBare)->Name("DeadPixelMapVsBareDrawAndBlit/anchor");
BENCHMARK(replaceOurs)->Name("ReplaceDeadPixelsVsCpuTwin/ours");
BENCHMARK(replaceCpu)->Name("ReplaceDeadPixelsVsCpuTwin/anchor");
BENCHMARK(replaceOurs)->Name("ReplaceDeadPixelsVsBareDraw/ours");
BENCHMARK(replaceBare)->Name("ReplaceDeadPixelsVsBareDraw/anchor");

// ---- sink ----

constexpr int sinkScreenWidth = 2 * correctionsWidth;
// Twice the input in each direction, so four output pixels are drawn for each input pixel: 1280 ×
// 960 = 1,228,800.
constexpr int sinkScreenHeight = 2 * correctionsHeight;

cv::Mat correctionsColourImage() {
    cv::Mat image(correctionsHeight, correctionsWidth, CV_8UC4);
    // The upper bound 256 is exclusive, so the channels, the fourth included, take values from 0
    // to 255.
    cv::RNG(19).fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

// A bicubic sink drawing into a renderbuffer framebuffer standing for the application's screen.
struct SinkCorrectionsRig {
    // Builds GL objects at once, so the context must be checked before a rig is constructed.
    SinkCorrectionsRig() : screen(correctionsContext()), input(correctionsGlBuffer(correctionsColourImage())) {
        screen.createRenderBuffer(sinkScreenWidth, sinkScreenHeight);
        sink.setGLContext(correctionsContext());
        // The sink takes the handle as an int. It is read after createRenderBuffer, once the
        // framebuffer has its storage.
        sink.setScreenFBO(static_cast<int>(screen.getFramebufferHandle()));
        sink.setViewportWidth(sinkScreenWidth);
        sink.setViewportHeight(sinkScreenHeight);
        sink.setInterpolation(InterpolationType::cubic);
    }
    bool draw() {
        input->updateTimeStamp();
        return isSuccess(sink.getInputPin()->receive(*input));
    }
    GLBuffer screen;
    std::unique_ptr<GLBuffer> input;
    // Declared after the screen and the input, so it is destroyed before the framebuffer it draws
    // into.
    GLSinkFilter sink;
};

void sinkOurs(benchmark::State& state) {
    if (!correctionsContext()) return state.SkipWithError("no OpenGL ES context");
    SinkCorrectionsRig rig;
    if (!rig.draw()) return state.SkipWithError("run failed");
    glFinish();
    for (auto _ : state) {
        if (!rig.draw()) return state.SkipWithError("run failed");
        glFinish();
    }
}

void sinkBare(benchmark::State& state) {
    if (!correctionsContext()) return state.SkipWithError("no OpenGL ES context");
    SinkCorrectionsRig rig;
    // The interpolation is already set to cubic, so the program fetched next is the bicubic one.
    if (!rig.draw()) return state.SkipWithError("run failed");
    Shader const& program = *rig.sink.getShader();
    calvora_bench::GlBareQuad const quad;
    for (auto _ : state) {
        // glClear acts on the bound framebuffer, so the screen is bound before it, although the
        // draw is given the handle as well. The clear is part of the anchor's time.
        glBindFramebuffer(GL_FRAMEBUFFER, rig.screen.getFramebufferHandle());
        glClear(GL_COLOR_BUFFER_BIT);
        quad.draw(program, rig.screen.getFramebufferHandle(), sinkScreenWidth, sinkScreenHeight, {rig.input.get()},
                  [&] {
                      glUniform1i(program.getUniformLocation("s_inputImage"), 1);
                      glUniform1f(program.getUniformLocation("textureWidth"), correctionsWidth);
                      glUniform1f(program.getUniformLocation("textureHeight"), correctionsHeight);
                  });
        glFinish();
    }
}

BENCHMARK(sinkOurs)->Name("SinkBicubic2xVsBareDraw/ours");
BENCHMARK(sinkBare)->Name("SinkBicubic2xVsBareDraw/anchor");

// ---- pixel-buffer transfer ----

void pboDownloadsOurs(benchmark::State& state) {
    glCorrectionOurs<GLPBOFilter>(
        state,
        [](GLPBOFilter& filter) {
            // With uploading off the filter turns a GL buffer into a host buffer, hence the final
            // true, which gives it a CPU sink. The 2 buffers match the AsyncParameters{2} of the
            // anchor.
            filter.setParameter(Parameter("isUploading", false));
            filter.setParameter(Parameter("numBuffers", 2));
        },
        true);
}

void pboDownloadsBare(benchmark::State& state) {
    if (!correctionsContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = correctionsGlBuffer(correctionsScene());
    CPUBuffer host;
    if (!input->download(host, Buffer::AsyncParameters{2})) return state.SkipWithError("download failed");
    glFinish();  // the ring is made before timing, as the filter's
    for (auto _ : state) {
        // Keeps the anchor in step with correctionsRun, which also renews the time stamp before
        // each frame and ends it with glFinish.
        input->updateTimeStamp();
        if (!input->download(host, Buffer::AsyncParameters{2})) return state.SkipWithError("download failed");
        glFinish();
    }
}

BENCHMARK(pboDownloadsOurs)->Name("PboDownloadsRing2VsGLBufferDownload/ours");
BENCHMARK(pboDownloadsBare)->Name("PboDownloadsRing2VsGLBufferDownload/anchor");

}  // namespace
}  // namespace quarn::filterChain
