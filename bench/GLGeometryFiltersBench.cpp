// The GL resampling, neighbourhood, arithmetic and reduction filters on Mesa's software
// renderer (llvmpipe), 640 × 480 unless said, every GL measurement ended with glFinish:
// - each filter against its program drawn with bare GL calls on the same textures (the
//   framework's overhead);
// - resize, rotate and convolution against the CPU (cv::resize, cv::warpAffine,
//   cv::filter2D; report); affine, box and constant addition against their CPU twins and
//   OpenCV (report);
// - the reduction against a full read-back and cv::sum / cv::minMaxLoc (does the GPU pay off).
// Single-threaded ratios: run with LP_NUM_THREADS=1 (cv::setNumThreads(1) is then set here).
#include <benchmark/benchmark.h>

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/GlFilterBenchContext.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/geometry/CPUAffineTransformFilter.h"
#include "core/filterchain/cpu/utility/CPUArithmeticConstantFilter.h"
#include "core/filterchain/cpu/utility/CPUBoxFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/filters/GLAffineTransformFilter.h"
#include "core/filterchain/gl/filters/GLArithmeticConstantFilter.h"
#include "core/filterchain/gl/filters/GLArithmeticFilter.h"
#include "core/filterchain/gl/filters/GLBoxFilter.h"
#include "core/filterchain/gl/filters/GLConvolutionFilter.h"
#include "core/filterchain/gl/filters/GLReductionFilter.h"
#include "core/filterchain/gl/filters/GLResizeFilter.h"
#include "core/filterchain/gl/filters/GLRotateFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

namespace quarn::filterChain {
namespace {

// Fills a repeatable random image per benchmark, then times either a filter fed through its input
// pin or an anchor doing matching work with bare draws or CPU calls. The GL functions first test
// the shared context and skip with an error when there is none, so the purely CPU anchors can
// still run without it. Matrices, records and constants that both sides of a pair need are held in
// small shared helpers, because a ratio means something only while both sides get the same work.
// The registrations at the end pair the functions by name. Being defined first, this object is
// constructed before those registrations run.
calvora_bench::GlFilterBenchSetup const geometryBenchSetup;

// The pointer can be null, so every GL benchmark tests it before it builds a buffer, a filter or a
// bare draw.
std::shared_ptr<GLContext> const& geometryContext() { return calvora_bench::glFilterBenchContext(); }

// A new generator with the fixed seed 7 on each call makes two calls with the same type return
// equal images, which gives both sides of a pair the same pixels.
cv::Mat geometryImage(int type) {
    cv::Mat image(480, 640, type);
    // The upper bound of a uniform fill is exclusive: 65536 gives 16-bit values 0 to 65535, and
    // 256 gives bytes 0 to 255. A float image takes the 256 branch too and holds fractional values
    // from 0 up to 256.
    cv::RNG(7).fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
    return image;
}

// Needs a non-null context, so callers check geometryContext() first. The image may be a
// temporary, as in most calls here: the view refers to it only during the upload statement, while
// the temporary is still alive.
std::unique_ptr<GLBuffer> geometryBuffer(cv::Mat const& image) {
    auto buffer = std::make_unique<GLBuffer>(geometryContext());
    buffer->upload(CPUBufferView(image));
    buffer->updateTimeStamp();
    return buffer;
}

// Runs the filter on the input, a fresh time stamp each iteration.
void runFilter(benchmark::State& state, Filter& filter, GLBuffer& input, char const* pin = "input") {
    // The context is set and the output connected before the first receive, because that receive
    // already runs the filter.
    filter.setGLContext(geometryContext());
    FakeSinkFilter sink(DeviceType::gpuOpengl);
    static_cast<OutputPin*>(filter.getPin("output"))->connect(*sink.getInputPin());
    auto* in = static_cast<InputPin*>(filter.getPin(pin));
    // The result of this warm-up run is not checked; a failure that persists is caught by the
    // check inside the loop.
    in->receive(input);  // the program is built outside the measurement, as the anchor's
    // Waits for the warm-up's rendering, which would otherwise spill into the first measured
    // iteration.
    glFinish();
    for (auto _ : state) {
        input.updateTimeStamp();
        // Leaving the function right after SkipWithError ends the measurement, and the benchmark
        // is reported as an error instead of as a misleadingly short time.
        if (!isSuccess(in->receive(input))) return state.SkipWithError("run failed");
        // GL calls may return before the rendering is done. Without this wait the loop would
        // mostly time the submission of commands, and work would pile up across iterations.
        glFinish();
    }
}

// Runs a CPU twin on the image, a fresh time stamp each iteration.
void runCpuTwin(benchmark::State& state, Filter& filter, cv::Mat const& image) {
    CPUBuffer input;
    input.upload(image);
    FakeSinkFilter sink;
    static_cast<OutputPin*>(filter.getPin("output"))->connect(*sink.getInputPin());
    auto* in = static_cast<InputPin*>(filter.getPin("input"));
    for (auto _ : state) {
        input.updateTimeStamp();
        if (!isSuccess(in->receive(input))) return state.SkipWithError("run failed");
    }
}

using calvora_bench::GlBareDraw;

using calvora_bench::glBareResamplingUniforms;

// ---- Resize ----

void resizeOurs(benchmark::State& state, int type, float factor) {
    // Returning here keeps the state loop from starting, so no GL call is made without a context.
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = geometryBuffer(geometryImage(type));
    GLResizeFilter filter;
    filter.setScaleFactor(factor, factor);
    runFilter(state, filter, *input);
}

// Draws the same resize straight from the input texture. The output size follows from the factor:
// 0.5 gives 320 × 240 and 2.0 gives 1280 × 960.
void resizeBare(benchmark::State& state, int type, float factor) {
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = geometryBuffer(geometryImage(type));
    bool const counts = type == CV_16UC1;
    // Program and texture setting are chosen together: u16c1 uses the bilinear program with the
    // texture's own interpolation off, u8c4 the simple program with it on. Changing one without
    // the other would change what is sampled.
    input->getRenderProperties()->setUseInterpolation(!counts);
    GlBareDraw bare(counts ? fBilinearFragment_16uC1 : fSimpleFragment_8uC4, static_cast<int>(640 * factor),
                          static_cast<int>(480 * factor), input->pixelType);
    for (auto _ : state) {
        // The uniforms are set in a callback given to draw because glUniform calls act on the
        // program in use at that moment. The matrix passed here is all zeros, not an identity;
        // only the rotation and affine draws pass a real mapping.
        bare.draw({input.get()}, [&] { glBareResamplingUniforms(bare, 640, 480, 0.0f, 0.0f, cv::Matx23d()); });
    }
}

void resizeCpu(benchmark::State& state, int type, float factor) {
    cv::Mat const image = geometryImage(type);
    cv::Mat out;
    for (auto _ : state) {
        // The empty size makes OpenCV derive the output size from the two factors, so 640 × 480 at
        // 0.5 becomes 320 × 240. The output matrix is allocated in the first iteration and reused
        // afterwards, since size and type stay the same.
        cv::resize(image, out, cv::Size(), factor, factor, cv::INTER_LINEAR);
        // Keeps the compiler from treating the result as unused; the other CPU loops do the same.
        benchmark::DoNotOptimize(out.data);
    }
}

// ---- Rotate 30 degrees, u8c3 ----

void rotateOurs(benchmark::State& state) {
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = geometryBuffer(geometryImage(CV_8UC3));
    GLRotateFilter filter;
    filter.setRotation(30.0f);
    // Both anchors produce a fixed 640 × 480 image, so the filter is told not to calculate
    // dimensions of its own.
    filter.setCalculateDimensions(false);
    runFilter(state, filter, *input);
}

// Returns the map from output to input pixels, which is what a resampler needs to look up each
// output pixel. OpenCV counts positive angles counter-clockwise, so −30 turns the picture
// clockwise, and the inversion then reverses the direction of the map. The centre (320, 240) maps
// to itself, while output pixel (420, 240) is read from about (406.6, 190).
cv::Matx23d rotateBenchMatrix() {
    cv::Mat forward = cv::getRotationMatrix2D(cv::Point2f(320, 240), -30.0, 1.0);
    cv::Mat inverse;
    cv::invertAffineTransform(forward, inverse);
    return cv::Matx23d(inverse);
}

void rotateBare(benchmark::State& state) {
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = geometryBuffer(geometryImage(CV_8UC3));
    GlBareDraw bare(fBilinearFragment_8uC4, 640, 480, PixelType::u8c3);
    // Built once ahead of the loop; the callback captures it by reference, so it must outlive the
    // draws.
    cv::Matx23d const mapping = rotateBenchMatrix();
    for (auto _ : state) {
        bare.draw({input.get()}, [&] { glBareResamplingUniforms(bare, 640, 480, 32.0f, 1.0f, mapping); });
    }
}

void rotateCpu(benchmark::State& state) {
    cv::Mat const image = geometryImage(CV_8UC3);
    cv::Mat out;
    for (auto _ : state) {
        // WARP_INVERSE_MAP says that the matrix already maps output to input. Without the flag
        // OpenCV would invert it again and turn the picture the other way.
        cv::warpAffine(image, out, rotateBenchMatrix(), image.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
        benchmark::DoNotOptimize(out.data);
    }
}

// ---- Affine transform of u8c3 with a typical fusion record ----

struct AffineBenchRecord {
    float angle = 2.0f;
    float zoom = 1.1f;
    float shiftX = 12.0f;
    float shiftY = -7.0f;
    // The output shrinks by the zoom and the cast truncates: 640 / 1.1 = 581.8 gives 581, and 480
    // / 1.1 = 436.4 gives 436. The 1.1 is written out here, so a change of zoom must be repeated
    // in both sizes.
    int width = static_cast<int>((1.0f / 1.1f) * 640);
    int height = static_cast<int>((1.0f / 1.1f) * 480);
};

// The record's output-to-input map in pixels: C + R(−θ) · (a · p − C) / zoom + R(−θ) · shift.
cv::Matx23d affineBenchMatrix() {
    AffineBenchRecord const r;
    double const theta = r.angle * CV_PI / 180.0;
    double const c = std::cos(theta);
    double const s = std::sin(theta);
    // Scales output pixels back to input pixels: 640 / 581 is about 1.1015. The ratio comes from
    // the width alone and is applied to both axes.
    double const a = 640.0 / r.width;
    // Gathers the parts that do not depend on the pixel, shift − C / zoom, so that one rotation
    // covers both: vx = 12 − 290.9 = −278.9 and vy = −7 − 218.2 = −225.2.
    double const vx = r.shiftX - 320.0 / r.zoom;
    double const vy = r.shiftY - 240.0 / r.zoom;
    // The linear part is R(−θ) · a / zoom, close to an identity here because a nearly cancels the
    // zoom: the diagonal is about 1.0008. The last column is C + R(−θ) · v, so output pixel (0, 0)
    // is read from about (33.4, 24.7).
    return {c * a / r.zoom, s * a / r.zoom, 320.0 + c * vx + s * vy,
            -s * a / r.zoom, c * a / r.zoom, 240.0 - s * vx + c * vy};
}

// A template, so that the GL filter and its CPU twin are configured by the very same call and
// cannot drift apart. The record's zoom is passed for two arguments in a row.
template <typename F>
void setAffineBenchRecord(F& filter) {
    AffineBenchRecord const r;
    filter.setAffineTransform(0.0f, 0.0f, r.angle, r.shiftX, r.shiftY, 0.0f, r.zoom, r.zoom, 1.0f);
}

void affineOurs(benchmark::State& state) {
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = geometryBuffer(geometryImage(CV_8UC3));
    GLAffineTransformFilter filter;
    setAffineBenchRecord(filter);
    runFilter(state, filter, *input);
}

void affineBare(benchmark::State& state) {
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = geometryBuffer(geometryImage(CV_8UC3));
    AffineBenchRecord const r;
    // The target has the record's reduced size, 581 × 436, while the uniforms below still carry
    // the 640 × 480 of the input.
    GlBareDraw bare(fBilinearFragment_8uC4, r.width, r.height, PixelType::u8c3);
    cv::Matx23d const mapping = affineBenchMatrix();
    for (auto _ : state) {
        bare.draw({input.get()}, [&] { glBareResamplingUniforms(bare, 640, 480, 32.0f, 1.0f, mapping); });
    }
}

void affineCpuTwin(benchmark::State& state) {
    CPUAffineTransformFilter filter;
    setAffineBenchRecord(filter);
    runCpuTwin(state, filter, geometryImage(CV_8UC3));
}

// ---- Box 7 × 7 of u8c3: a pass along the rows, then one along the columns ----

void boxOurs(benchmark::State& state) {
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = geometryBuffer(geometryImage(CV_8UC3));
    GLBoxFilter filter;
    filter.setKernelType(KernelType::kernel7x7);
    runFilter(state, filter, *input);
}

void boxBare(benchmark::State& state) {
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = geometryBuffer(geometryImage(CV_8UC3));
    // Each pass has its own draw object and so its own output, because the second pass samples the
    // result of the first and a texture cannot safely be read while it is being rendered to.
    GlBareDraw rows(fSeparableBoxFragment, 640, 480, PixelType::u8c3);
    GlBareDraw columns(fSeparableBoxFragment, 640, 480, PixelType::u8c3);
    // Both passes run the same program and differ only in the axis flags, exactly one of which is
    // 1. Anchor 3 is the middle of 7 taps, so the window reaches three pixels to either side. Two
    // passes of 7 taps stand in for the 49 of a full square.
    auto boxUniforms = [](GlBareDraw const& bare, bool alongRows) {
        glUniform1i(bare.uniform("s_inputImage"), 1);
        glUniform1i(bare.uniform("taps"), 7);
        glUniform1i(bare.uniform("anchor"), 3);
        glUniform1i(bare.uniform("axisX"), alongRows ? 1 : 0);
        glUniform1i(bare.uniform("axisY"), alongRows ? 0 : 1);
    };
    for (auto _ : state) {
        // The order matters: the columns pass takes rows.output() as its input, so the rows pass
        // must be drawn first in every iteration.
        rows.draw({input.get()}, [&] { boxUniforms(rows, true); }, false);
        columns.draw({&rows.output()}, [&] { boxUniforms(columns, false); });
    }
}

void boxCpuTwin(benchmark::State& state) {
    CPUBoxFilter filter;
    filter.setKernelType(KernelType::kernel7x7);
    runCpuTwin(state, filter, geometryImage(CV_8UC3));
}

void boxCvBlur(benchmark::State& state) {
    cv::Mat const image = geometryImage(CV_8UC3);
    cv::Mat out;
    for (auto _ : state) {
        // The point (−1, −1) asks for the centred anchor. BORDER_REFLECT_101 mirrors without
        // repeating the edge pixel, so column −1 is read from column 1.
        cv::blur(image, out, cv::Size(7, 7), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        benchmark::DoNotOptimize(out.data);
    }
}

// ---- Convolution of f32c1 ----

struct ConvolutionBenchForm {
    KernelType type;
    int taps;
    char const* const* vertex;
    char const* const* fragment;
};

// The 5 × 5 form takes its tap coordinates from its vertex program, the 15 × 15 form computes
// its offsets itself.
ConvolutionBenchForm convolutionBenchForm(int taps) {
    // Any value other than 5 selects the 15 × 15 form, so callers must pass 5 or 15. A 7, for
    // instance, would pair 49 weights with a program for 225.
    return taps == 5 ? ConvolutionBenchForm{KernelType::kernel5x5, 5, &vShaderStr5x5, &fConvolutionShaderStr5x5_32fC1}
                     : ConvolutionBenchForm{KernelType::kernel15x15, 15, &vIdentityShaderStr,
                                            &fConvolutionShaderStr15x15_32fC1};
}

void convolutionOurs(benchmark::State& state, int taps) {
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = geometryBuffer(geometryImage(CV_32FC1));
    GLConvolutionFilter filter;
    filter.setParameter(Parameter::fromEnum("kernelType", convolutionBenchForm(taps).type));
    // Equal weights that add up to 1: 25 times 0.04 for the 5 × 5 form, 225 times about 0.0044 for
    // the 15 × 15 one.
    std::vector<float> const weights(static_cast<std::size_t>(taps * taps), 1.0f / (taps * taps));
    // The blob's length is in bytes, not elements: 25 weights make 100 bytes and 225 make 900. The
    // vector stays alive until the runs are over, so the pointer holds throughout.
    filter.setParameter(Parameter::fromBlob("kernel", weights.data(),
                                            static_cast<unsigned long>(weights.size() * sizeof(float))));
    runFilter(state, filter, *input);
}

void convolutionBare(benchmark::State& state, int taps) {
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = geometryBuffer(geometryImage(CV_32FC1));
    ConvolutionBenchForm const form = convolutionBenchForm(taps);
    GlBareDraw bare(*form.fragment, 640, 480, PixelType::f32c1, *form.vertex);
    std::vector<float> const kernel(static_cast<std::size_t>(taps * taps), 1.0f / (taps * taps));
    for (auto _ : state) {
        bare.draw({input.get()}, [&] {
            glUniform1i(bare.uniform("s_inputImage"), 1);
            // Here the count is in floats, unlike the byte length the filter's blob takes.
            glUniform1fv(bare.uniform("kernel"), taps * taps, kernel.data());
            // One pixel expressed in texture coordinates, which run from 0 to 1 over the image.
            // Both values are tied to the 640 × 480 input and must change with it.
            glUniform1f(bare.uniform("texelWidth"), 1.0f / 640.0f);
            glUniform1f(bare.uniform("texelHeight"), 1.0f / 480.0f);
        });
    }
}

void convolutionCpu(benchmark::State& state, int taps) {
    cv::Mat const image = geometryImage(CV_32FC1);
    cv::Mat const kernel(taps, taps, CV_32FC1, cv::Scalar(1.0f / (taps * taps)));
    cv::Mat out;
    for (auto _ : state) {
        // The kernel is centred and border pixels are repeated outwards. All weights are equal, so
        // it makes no difference that filter2D correlates and does not flip the kernel.
        cv::filter2D(image, out, CV_32F, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
        benchmark::DoNotOptimize(out.data);
    }
}

// ---- Two-input subtraction of f32c1 ----

void subtractionOurs(benchmark::State& state) {
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto first = geometryBuffer(geometryImage(CV_32FC1));
    auto second = geometryBuffer(geometryImage(CV_32FC1));
    GLArithmeticFilter filter;
    filter.setGLContext(geometryContext());
    filter.setArithmeticOperation(ArithmeticOperationType::subtract);
    FakeSinkFilter sink(DeviceType::gpuOpengl);
    filter.getOutputPin()->connect(*sink.getInputPin());
    filter.getInputPin1()->receive(*first);  // the program is built outside the measurement
    filter.getInputPin2()->receive(*second);
    glFinish();
    for (auto _ : state) {
        // Both inputs get a new time stamp before either is delivered, so the pair is renewed as a
        // whole in each iteration.
        first->updateTimeStamp();
        second->updateTimeStamp();
        filter.getInputPin1()->receive(*first);
        // Only the result of the second delivery is checked, the point at which both inputs have
        // arrived.
        if (!isSuccess(filter.getInputPin2()->receive(*second))) return state.SkipWithError("run failed");
        glFinish();
    }
}

void subtractionBare(benchmark::State& state) {
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto first = geometryBuffer(geometryImage(CV_32FC1));
    auto second = geometryBuffer(geometryImage(CV_32FC1));
    GlBareDraw bare(fSub32fC1Fragment, 640, 480, PixelType::f32c1);
    for (auto _ : state) {
        bare.draw({first.get(), second.get()}, [&] {
            // The samplers name texture units: the first image is on unit 1 and the second on unit
            // 2, in the order of the list given to draw. For a subtraction that order decides the
            // sign.
            glUniform1i(bare.uniform("s_inputImage1"), 1);
            glUniform1i(bare.uniform("s_inputImage2"), 2);
        });
    }
}

// ---- Constant addition to u16c1 ----

constexpr float constantBenchValue = 1000.0f;

void constantAddOurs(benchmark::State& state) {
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = geometryBuffer(geometryImage(CV_16UC1));
    GLArithmeticConstantFilter filter;
    filter.setArithmeticOperation(ArithmeticOperationType::add);
    filter.setValue(constantBenchValue);
    runFilter(state, filter, *input);
}

void constantAddBare(benchmark::State& state) {
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = geometryBuffer(geometryImage(CV_16UC1));
    GlBareDraw bare(fAddC16uC1Fragment, 640, 480, PixelType::u16c1);
    for (auto _ : state) {
        bare.draw({input.get()}, [&] {
            glUniform1i(bare.uniform("s_inputImage"), 1);
            glUniform1f(bare.uniform("value"), constantBenchValue);
        });
    }
}

void constantAddCpuTwin(benchmark::State& state) {
    CPUArithmeticConstantFilter filter;
    filter.setArithmeticOperation(ArithmeticOperationType::add);
    filter.setValue(constantBenchValue);
    runCpuTwin(state, filter, geometryImage(CV_16UC1));
}

void constantAddCv(benchmark::State& state) {
    cv::Mat const image = geometryImage(CV_16UC1);
    cv::Mat out;
    for (auto _ : state) {
        // cv::add saturates, so 65000 + 1000 gives 65535 and does not wrap round to 464. The
        // scalar sets only its first channel, which is enough for a one-channel image.
        cv::add(image, cv::Scalar(constantBenchValue), out);
        benchmark::DoNotOptimize(out.data);
    }
}

// ---- Reduction of f32c1 ----

void reductionOurs(benchmark::State& state, ReductionType type) {
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = geometryBuffer(geometryImage(CV_32FC1));
    GLReductionFilter filter;
    filter.setReductionType(type);
    runFilter(state, filter, *input);
}

void reductionReadBack(benchmark::State& state, ReductionType type) {
    if (!geometryContext()) return state.SkipWithError("no OpenGL ES context");
    auto input = geometryBuffer(geometryImage(CV_32FC1));
    // Allocated once outside the loop, so the anchor pays for the transfer and the scan but not
    // for memory. Its row step is 640 × 4 = 2560 bytes.
    cv::Mat host(480, 640, CV_32FC1);
    for (auto _ : state) {
        input->download(host.data, static_cast<int>(host.step), 640, 480);
        // Every type other than sum takes the minimum and maximum path, so a further reduction
        // type needs its own branch here.
        if (type == ReductionType::sum) {
            benchmark::DoNotOptimize(cv::sum(host)[0]);
        } else {
            double low = 0.0;
            double high = 0.0;
            cv::minMaxLoc(host, &low, &high);
            // Adding the two values makes the result depend on both, so neither can be dropped as
            // unused.
            benchmark::DoNotOptimize(low + high);
        }
    }
}

// Registrations come in pairs that share a name up to the last slash, one ending in ours and one
// in anchor. Name replaces the generated name, so the capture labels such as down and up do not
// show in the report.
BENCHMARK_CAPTURE(resizeOurs, down, CV_8UC4, 0.5f)->Name("ResizeU8c4To320VsBareDraw/ours");
BENCHMARK_CAPTURE(resizeBare, down, CV_8UC4, 0.5f)->Name("ResizeU8c4To320VsBareDraw/anchor");
BENCHMARK_CAPTURE(resizeOurs, up, CV_8UC4, 2.0f)->Name("ResizeU8c4To1280VsBareDraw/ours");
BENCHMARK_CAPTURE(resizeBare, up, CV_8UC4, 2.0f)->Name("ResizeU8c4To1280VsBareDraw/anchor");
BENCHMARK_CAPTURE(resizeOurs, counts, CV_16UC1, 0.5f)->Name("ResizeU16c1To320VsBareDraw/ours");
BENCHMARK_CAPTURE(resizeBare, counts, CV_16UC1, 0.5f)->Name("ResizeU16c1To320VsBareDraw/anchor");
// The same filter run is registered again under another name, so that every anchor has a partner
// of its own; the later repeats of the other filters serve the same end.
BENCHMARK_CAPTURE(resizeOurs, down, CV_8UC4, 0.5f)->Name("ResizeU8c4To320VsCvResize/ours");
BENCHMARK_CAPTURE(resizeCpu, down, CV_8UC4, 0.5f)->Name("ResizeU8c4To320VsCvResize/anchor");
BENCHMARK(rotateOurs)->Name("Rotate30U8c3VsBareDraw/ours");
BENCHMARK(rotateBare)->Name("Rotate30U8c3VsBareDraw/anchor");
BENCHMARK(rotateOurs)->Name("Rotate30U8c3VsWarpAffine/ours");
BENCHMARK(rotateCpu)->Name("Rotate30U8c3VsWarpAffine/anchor");
BENCHMARK(affineOurs)->Name("AffineFusionU8c3VsBareDraw/ours");
BENCHMARK(affineBare)->Name("AffineFusionU8c3VsBareDraw/anchor");
BENCHMARK(affineOurs)->Name("AffineFusionU8c3VsCpuTwin/ours");
BENCHMARK(affineCpuTwin)->Name("AffineFusionU8c3VsCpuTwin/anchor");
// The box filter has three anchors, the two bare draws, the CPU twin and cv::blur, and is
// therefore registered three times.
BENCHMARK(boxOurs)->Name("Box7x7U8c3VsTwoBareDraws/ours");
BENCHMARK(boxBare)->Name("Box7x7U8c3VsTwoBareDraws/anchor");
BENCHMARK(boxOurs)->Name("Box7x7U8c3VsCpuTwin/ours");
BENCHMARK(boxCpuTwin)->Name("Box7x7U8c3VsCpuTwin/anchor");
BENCHMARK(boxOurs)->Name("Box7x7U8c3VsCvBlur/ours");
BENCHMARK(boxCvBlur)->Name("Box7x7U8c3VsCvBlur/anchor");
// The last argument is the kernel's side length and must be 5 or 15, the two sizes
// convolutionBenchForm can serve.
BENCHMARK_CAPTURE(convolutionOurs, five, 5)->Name("Convolution5x5VsBareDraw/ours");
BENCHMARK_CAPTURE(convolutionBare, five, 5)->Name("Convolution5x5VsBareDraw/anchor");
BENCHMARK_CAPTURE(convolutionOurs, fifteen, 15)->Name("Convolution15x15VsBareDraw/ours");
BENCHMARK_CAPTURE(convolutionBare, fifteen, 15)->Name("Convolution15x15VsBareDraw/anchor");
BENCHMARK_CAPTURE(convolutionOurs, five, 5)->Name("Convolution5x5VsFilter2D/ours");
BENCHMARK_CAPTURE(convolutionCpu, five, 5)->Name("Convolution5x5VsFilter2D/anchor");
BENCHMARK_CAPTURE(convolutionOurs, fifteen, 15)->Name("Convolution15x15VsFilter2D/ours");
BENCHMARK_CAPTURE(convolutionCpu, fifteen, 15)->Name("Convolution15x15VsFilter2D/anchor");
BENCHMARK(subtractionOurs)->Name("SubtractF32c1VsBareDraw/ours");
BENCHMARK(subtractionBare)->Name("SubtractF32c1VsBareDraw/anchor");
BENCHMARK(constantAddOurs)->Name("AddConstantU16c1VsBareDraw/ours");
BENCHMARK(constantAddBare)->Name("AddConstantU16c1VsBareDraw/anchor");
BENCHMARK(constantAddOurs)->Name("AddConstantU16c1VsCpuTwin/ours");
BENCHMARK(constantAddCpuTwin)->Name("AddConstantU16c1VsCpuTwin/anchor");
BENCHMARK(constantAddOurs)->Name("AddConstantU16c1VsCvAdd/ours");
BENCHMARK(constantAddCv)->Name("AddConstantU16c1VsCvAdd/anchor");
// Both halves of a pair must be given the same reduction type, otherwise the ratio would compare
// different work.
BENCHMARK_CAPTURE(reductionOurs, sum, ReductionType::sum)->Name("ReductionSumVsReadBackAndCvSum/ours");
BENCHMARK_CAPTURE(reductionReadBack, sum, ReductionType::sum)->Name("ReductionSumVsReadBackAndCvSum/anchor");
BENCHMARK_CAPTURE(reductionOurs, minMax, ReductionType::minMax)->Name("ReductionMinMaxVsReadBackAndMinMaxLoc/ours");
BENCHMARK_CAPTURE(reductionReadBack, minMax, ReductionType::minMax)
    ->Name("ReductionMinMaxVsReadBackAndMinMaxLoc/anchor");

}  // namespace
}  // namespace quarn::filterChain
