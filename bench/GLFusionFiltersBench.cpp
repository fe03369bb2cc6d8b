// The GL fusion filters and the overlay on Mesa's software renderer (llvmpipe), every GL
// measurement ended with glFinish. IR 320 × 240 with a 640 × 480 visual image where a mode
// resizes (thermal, picture in picture and night vision at the visual size), both 640 × 480
// otherwise:
// - each fusion against its CPU twin;
// - each fusion against the bare GL draws of its passes (the framework's overhead): blending's
//   one pass, Vantix's box rows, box columns and detail, the cubic resize of thermal and
//   picture in picture (to float, cubic, to counts) with their lookup pass, and night vision's
//   bilinear resize, read-back with cv::minMaxLoc and fusion pass;
// - the transfers of a frame: the overlay's upload against memcpy of its bytes, night vision's
//   read-back of the resized IR with cv::minMaxLoc against memcpy of the IR bytes with
//   cv::minMaxLoc, and what a read-back of the input would have added to the overlay;
// - a repeated frame of each fusion (no GL call) against a bare call of a sink.
// Single-threaded ratios: run with LP_NUM_THREADS=1 (cv::setNumThreads(1) is then set here).
#include <benchmark/benchmark.h>

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <memory>
#include <vector>

#include "bench/GlFilterBenchContext.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/fusion/CPUBlendingFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUColorNightVisionFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUPipFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUThermalFusionFilter.h"
#include "core/filterchain/cpu/fusion/CPUVantixFusionFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/filters/GLBlendingFusionFilter.h"
#include "core/filterchain/gl/filters/GLColorNightVisionFusionFilter.h"
#include "core/filterchain/gl/filters/GLPipFusionFilter.h"
#include "core/filterchain/gl/filters/GLThermalFusionFilter.h"
#include "core/filterchain/gl/filters/GLVantixFusionFilter.h"
#include "core/filterchain/interfaces/fusion/detail/VantixBlur.h"
#include "quarn/tools/optional"
#include "tests/support/TestColorLut.h"

namespace quarn::filterChain {
namespace {

using calvora_bench::GlBareDraw;
using calvora_bench::glBareResamplingUniforms;

calvora_bench::GlFilterBenchSetup const fusionBenchSetup;

std::shared_ptr<GLContext> const& fusionContext() { return calvora_bench::glFilterBenchContext(); }

cv::Mat fusionImage(int rows, int cols, int type) {
    cv::Mat image(rows, cols, type);
    cv::RNG(11).fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
    return image;
}

std::unique_ptr<GLBuffer> fusionGlBuffer(cv::Mat const& image) {
    auto buffer = std::make_unique<GLBuffer>(fusionContext());
    buffer->upload(CPUBufferView(image));
    buffer->updateTimeStamp();
    return buffer;
}

// The inputs of one fusion: the IR image (signal or colour), the visual image, a table.
struct FusionBenchInputs {
    FusionBenchInputs(cv::Size irSize, int irType, cv::Size visualSize)
        : ir(fusionImage(irSize.height, irSize.width, irType)),
          visual(fusionImage(visualSize.height, visualSize.width, CV_8UC3)),
          lut(test::smoothTestColorLut()) {}
    cv::Mat ir;
    cv::Mat visual;
    std::unique_ptr<test::TestColorLut> lut;
};

// One fused frame per iteration through the filter's pins (fresh frame ids unless repeated).
template <typename In>
void runFusion(benchmark::State& state, Filter& filter, In& ir, In& visual, ColorLut* lut, bool gl,
               bool repeated = false) {
    FakeSinkFilter sink(gl ? DeviceType::gpuOpengl : DeviceType::cpu);
    static_cast<OutputPin*>(filter.getPin("output"))->connect(*sink.getInputPin());
    auto* irPin = static_cast<InputPin*>(filter.getPin("input IR"));
    auto* visualPin = static_cast<InputPin*>(filter.getPin("input Visual"));
    auto* lutPin = lut != nullptr ? static_cast<InputPin*>(filter.getPin("input LUT")) : nullptr;
    auto const once = [&] {
        if (!repeated) {
            ir.updateTimeStamp();
            visual.updateTimeStamp();
        }
        if (lutPin != nullptr && !isSuccess(lutPin->receive(*lut))) return false;
        return isSuccess(irPin->receive(ir)) && isSuccess(visualPin->receive(visual));
    };
    if (!once()) return state.SkipWithError("run failed");  // programs built outside the measurement
    if (gl) glFinish();
    for (auto _ : state) {
        if (!once()) return state.SkipWithError("run failed");
        if (gl && !repeated) glFinish();
    }
}

// A picture-in-picture filter in table mode needs its "input LUT" connected.
struct FusionBenchTableLink {
    explicit FusionBenchTableLink(Filter& filter) : pin(*static_cast<InputPin*>(filter.getPin("input LUT"))) {
        source.connect(&pin);
    }
    ~FusionBenchTableLink() { pin.disconnect(); }
    InputPin& pin;
    OutputPin source{"table", nullptr, {}, {}, DataType::colorLut};
};

template <typename F>
void glFusion(benchmark::State& state, FusionBenchInputs& inputs, bool useVisual, bool withLut,
              bool repeated = false) {
    F filter;
    filter.setGLContext(fusionContext());
    filter.setParameter(Parameter("useVisualDimensions", useVisual));
    quarn::optional<FusionBenchTableLink> link;
    if constexpr (std::is_same_v<F, GLPipFusionFilter>) {
        filter.setRoi(40, 30, 200, 150);
        if (withLut) link.emplace(filter);
    }
    auto ir = fusionGlBuffer(inputs.ir);
    auto visual = fusionGlBuffer(inputs.visual);
    runFusion(state, filter, *ir, *visual, withLut ? inputs.lut.get() : nullptr, true, repeated);
}

template <typename F>
void cpuFusion(benchmark::State& state, FusionBenchInputs& inputs, bool useVisual, bool withLut) {
    F filter;
    filter.setParameter(Parameter("useVisualDimensions", useVisual));
    if constexpr (std::is_same_v<F, CPUPipFusionFilter>) filter.setRoi(40, 30, 200, 150);
    CPUBuffer ir;
    ir.upload(inputs.ir);
    CPUBuffer visual;
    visual.upload(inputs.visual);
    runFusion(state, filter, ir, visual, withLut ? inputs.lut.get() : nullptr, false);
}

FusionBenchInputs& sameSizeColour() {
    static FusionBenchInputs inputs({640, 480}, CV_8UC3, {640, 480});
    return inputs;
}
FusionBenchInputs& resizedSignal() {
    static FusionBenchInputs inputs({320, 240}, CV_16UC1, {640, 480});
    return inputs;
}

void blendingGl(benchmark::State& s) { glFusion<GLBlendingFusionFilter>(s, sameSizeColour(), false, false); }
void blendingCpu(benchmark::State& s) { cpuFusion<CPUBlendingFusionFilter>(s, sameSizeColour(), false, false); }
void blendingRepeated(benchmark::State& s) { glFusion<GLBlendingFusionFilter>(s, sameSizeColour(), false, false, true); }
void vantixGl(benchmark::State& s) { glFusion<GLVantixFusionFilter>(s, sameSizeColour(), false, false); }
void vantixCpu(benchmark::State& s) { cpuFusion<CPUVantixFusionFilter>(s, sameSizeColour(), false, false); }
void thermalGl(benchmark::State& s) { glFusion<GLThermalFusionFilter>(s, resizedSignal(), true, true); }
void thermalCpu(benchmark::State& s) { cpuFusion<CPUThermalFusionFilter>(s, resizedSignal(), true, true); }
void thermalRepeated(benchmark::State& s) { glFusion<GLThermalFusionFilter>(s, resizedSignal(), true, true, true); }
void pipGl(benchmark::State& s) { glFusion<GLPipFusionFilter>(s, resizedSignal(), true, true); }
void pipCpu(benchmark::State& s) { cpuFusion<CPUPipFusionFilter>(s, resizedSignal(), true, true); }
void nightVisionGl(benchmark::State& s) { glFusion<GLColorNightVisionFusionFilter>(s, resizedSignal(), true, false); }
void nightVisionCpu(benchmark::State& s) {
    cpuFusion<CPUColorNightVisionFusionFilter>(s, resizedSignal(), true, false);
}

// The overlay's per-frame transfer: the upload of a 640 × 480 overlay against memcpy of its bytes.
void overlayUpload(benchmark::State& state) {
    cv::Mat const overlay = fusionImage(480, 640, CV_8UC4);
    GLBuffer texture(fusionContext());
    for (auto _ : state) {
        texture.upload(CPUBufferView(overlay));
        glFinish();
    }
}
void overlayMemcpy(benchmark::State& state) {
    cv::Mat const overlay = fusionImage(480, 640, CV_8UC4);
    std::vector<unsigned char> copy(overlay.total() * 4);
    for (auto _ : state) {
        std::memcpy(copy.data(), overlay.data, copy.size());
        benchmark::DoNotOptimize(copy.data());
    }
}
// What a read-back of the input would have added per frame.
void inputReadBack(benchmark::State& state) {
    auto input = fusionGlBuffer(fusionImage(480, 640, CV_8UC3));
    cv::Mat host;
    for (auto _ : state) input->download(host);
}

void vantixRepeated(benchmark::State& s) { glFusion<GLVantixFusionFilter>(s, sameSizeColour(), false, false, true); }
void pipRepeated(benchmark::State& s) { glFusion<GLPipFusionFilter>(s, resizedSignal(), true, true, true); }
void nightVisionRepeated(benchmark::State& s) {
    glFusion<GLColorNightVisionFusionFilter>(s, resizedSignal(), true, false, true);
}
// The anchor of a repeated frame: a bare call of a sink.
void sinkCall(benchmark::State& state) {
    FakeSinkFilter sink;
    CPUBuffer object;
    for (auto _ : state) benchmark::DoNotOptimize(sink.getInputPin()->receive(object));
}

// ---- the bare draws of the fusions' passes ----

// The table texture of the lookup passes: 65,536 entries, 4096 a row.
std::unique_ptr<GLBuffer> fusionTableTexture(ColorLut const& lut) {
    auto table = std::make_unique<GLBuffer>(fusionContext());
    table->upload(reinterpret_cast<std::uint8_t const*>(lut.getConstLut().data()), 4096 * 3, 4096, 16,
                  PixelType::u8c3);
    return table;
}

// The cubic resize of a u16c1 signal to the visual's size as the fusions run it: to float,
// cubic at the quad's positions, back to counts.
class BareCubicSignalResize {
public:
    BareCubicSignalResize(cv::Size from, cv::Size to)
        : from_(from),
          toFloat_(fConvert16uC1To32fC1Fragment, from.width, from.height, PixelType::f32c1),
          cubic_(fBiCubicFragment_8uC4, to.width, to.height, PixelType::f32c1),
          toCounts_(fConvert32fC1To16uC1Fragment, to.width, to.height, PixelType::u16c1) {}

    GLBuffer const& run(GLBuffer const& signal) {
        toFloat_.draw({&signal}, [&] { glUniform1i(toFloat_.uniform("s_inputImage"), 1); }, false);
        cubic_.draw({&toFloat_.output()},
                    [&] { glBareResamplingUniforms(cubic_, from_.width, from_.height, 0.0f, 0.0f, cv::Matx23d()); },
                    false);
        toCounts_.draw({&cubic_.output()}, [&] { glUniform1i(toCounts_.uniform("s_inputImage"), 1); }, false);
        return toCounts_.output();
    }

private:
    cv::Size from_;
    GlBareDraw toFloat_;
    GlBareDraw cubic_;
    GlBareDraw toCounts_;
};

void blendingBare(benchmark::State& state) {
    FusionBenchInputs& inputs = sameSizeColour();
    auto ir = fusionGlBuffer(inputs.ir);
    auto visual = fusionGlBuffer(inputs.visual);
    GlBareDraw bare(fBlendingFusionFragment, 640, 480, PixelType::u8c3);
    for (auto _ : state) {
        bare.draw({ir.get(), visual.get()}, [&] {
            glUniform1i(bare.uniform("s_inputImage"), 1);
            glUniform1i(bare.uniform("s_visualImage"), 2);
            glUniform1f(bare.uniform("blend"), 0.5f);
        });
    }
}

void vantixBare(benchmark::State& state) {
    FusionBenchInputs& inputs = sameSizeColour();
    auto ir = fusionGlBuffer(inputs.ir);
    auto visual = fusionGlBuffer(inputs.visual);
    int const taps = detail::vantixBlurSize(GLVantixFusionFilter().getKernelType());
    GlBareDraw rows(fSeparableBoxFragment, 640, 480, PixelType::u8c3);
    GlBareDraw columns(fSeparableBoxFragment, 640, 480, PixelType::u8c3);
    GlBareDraw detail(fVantixFusionFragment, 640, 480, PixelType::u8c3);
    auto const boxUniforms = [taps](GlBareDraw const& bare, bool alongRows) {
        glUniform1i(bare.uniform("s_inputImage"), 1);
        glUniform1i(bare.uniform("taps"), taps);
        glUniform1i(bare.uniform("anchor"), taps / 2);
        glUniform1i(bare.uniform("axisX"), alongRows ? 1 : 0);
        glUniform1i(bare.uniform("axisY"), alongRows ? 0 : 1);
    };
    for (auto _ : state) {
        rows.draw({visual.get()}, [&] { boxUniforms(rows, true); }, false);
        columns.draw({&rows.output()}, [&] { boxUniforms(columns, false); }, false);
        detail.draw({ir.get(), visual.get(), &columns.output()}, [&] {
            glUniform1i(detail.uniform("s_inputImage"), 1);
            glUniform1i(detail.uniform("s_visualImage"), 2);
            glUniform1i(detail.uniform("s_convolvedVisualImage"), 3);
            glUniform1f(detail.uniform("alpha"), 1.0f);
            glUniform1f(detail.uniform("minY"), 16.0f);
            glUniform1f(detail.uniform("maxY"), 235.0f);
            glUniform1f(detail.uniform("minValue"), -128.0f);
            glUniform1f(detail.uniform("maxValue"), 127.0f);
        });
    }
}

// The resize and lookup passes of the thermal (pip false) or picture-in-picture fusion.
void lookupFusionBare(benchmark::State& state, bool pip) {
    FusionBenchInputs& inputs = resizedSignal();
    auto ir = fusionGlBuffer(inputs.ir);
    auto visual = fusionGlBuffer(inputs.visual);
    auto table = fusionTableTexture(*inputs.lut);
    BareCubicSignalResize resize(inputs.ir.size(), inputs.visual.size());
    GlBareDraw lookup(pip ? fPipFusionLutFragment : fThermalFusionFragment, 640, 480, PixelType::u8c3);
    for (auto _ : state) {
        GLBuffer const& signal = resize.run(*ir);
        lookup.draw({&signal, visual.get(), table.get()}, [&] {
            glUniform1i(lookup.uniform("s_inputImage1"), 1);
            glUniform1i(lookup.uniform("s_inputImage2"), 2);
            glUniform1i(lookup.uniform("s_LUT"), 3);
            glUniform1i(lookup.uniform("uLUTShift"), 0);
            glUniform1i(lookup.uniform("LUTWidth"), 4096);
            if (pip) {
                glUniform1f(lookup.uniform("roiFirstX"), 40.0f);
                glUniform1f(lookup.uniform("roiFirstY"), 30.0f);
                glUniform1f(lookup.uniform("roiLastX"), 200.0f);
                glUniform1f(lookup.uniform("roiLastY"), 150.0f);
            } else {
                glUniform1i(lookup.uniform("fusionLow"), 0);
                glUniform1i(lookup.uniform("fusionHigh"), 65535);
            }
        });
    }
}
void thermalBare(benchmark::State& s) { lookupFusionBare(s, false); }
void pipBare(benchmark::State& s) { lookupFusionBare(s, true); }

void nightVisionBare(benchmark::State& state) {
    FusionBenchInputs& inputs = resizedSignal();
    auto ir = fusionGlBuffer(inputs.ir);
    auto visual = fusionGlBuffer(inputs.visual);
    GlBareDraw resize(fBilinearFragment_16uC1, 640, 480, PixelType::u16c1);
    // The IR image enlarged to the visual size is drawn by the bilinear program, as the filter does.
    GlBareDraw fuse(fColorNightVisionBilinearFragment, 640, 480, PixelType::u8c3);
    cv::Mat host;
    for (auto _ : state) {
        resize.draw({ir.get()}, [&] { glBareResamplingUniforms(resize, 320, 240, 0.0f, 0.0f, cv::Matx23d()); });
        resize.output().download(host);
        double smallest = 0.0;
        double largest = 0.0;
        cv::minMaxLoc(host, &smallest, &largest);
        fuse.draw({&resize.output(), visual.get()}, [&] {
            glUniform1i(fuse.uniform("s_inputImage"), 1);
            glUniform1i(fuse.uniform("s_visualImage"), 2);
            glUniform1f(fuse.uniform("blend"), 0.5f);
            glUniform1f(fuse.uniform("minSignal"), static_cast<float>(smallest));
            glUniform1f(fuse.uniform("factor"), largest > smallest ? 255.0f / static_cast<float>(largest - smallest) : 0.0f);
            glUniform1f(fuse.uniform("textureWidth"), 640.0f);
            glUniform1f(fuse.uniform("textureHeight"), 480.0f);
            glUniform1f(fuse.uniform("texelW"), 1.0f / 640.0f);
            glUniform1f(fuse.uniform("texelH"), 1.0f / 480.0f);
        });
    }
}

// ---- night vision's per-frame transfer ----

// The resized IR read back and measured, as the filter does each frame.
void nightVisionReadBack(benchmark::State& state) {
    auto resized = fusionGlBuffer(fusionImage(480, 640, CV_16UC1));
    cv::Mat host;
    for (auto _ : state) {
        resized->download(host);
        double smallest = 0.0;
        double largest = 0.0;
        cv::minMaxLoc(host, &smallest, &largest);
        benchmark::DoNotOptimize(largest);
    }
}
void nightVisionMemcpy(benchmark::State& state) {
    cv::Mat const ir = fusionImage(480, 640, CV_16UC1);
    cv::Mat host(ir.size(), ir.type());
    for (auto _ : state) {
        std::memcpy(host.data, ir.data, ir.total() * ir.elemSize());
        double smallest = 0.0;
        double largest = 0.0;
        cv::minMaxLoc(host, &smallest, &largest);
        benchmark::DoNotOptimize(largest);
    }
}

BENCHMARK(blendingGl)->Name("BlendingVsCpuTwin/ours");
BENCHMARK(blendingCpu)->Name("BlendingVsCpuTwin/anchor");
BENCHMARK(vantixGl)->Name("VantixVsCpuTwin/ours");
BENCHMARK(vantixCpu)->Name("VantixVsCpuTwin/anchor");
BENCHMARK(thermalGl)->Name("ThermalResizedVsCpuTwin/ours");
BENCHMARK(thermalCpu)->Name("ThermalResizedVsCpuTwin/anchor");
BENCHMARK(pipGl)->Name("PipResizedVsCpuTwin/ours");
BENCHMARK(pipCpu)->Name("PipResizedVsCpuTwin/anchor");
BENCHMARK(nightVisionGl)->Name("NightVisionResizedVsCpuTwin/ours");
BENCHMARK(nightVisionCpu)->Name("NightVisionResizedVsCpuTwin/anchor");
BENCHMARK(blendingGl)->Name("BlendingVsBareDraw/ours");
BENCHMARK(blendingBare)->Name("BlendingVsBareDraw/anchor");
BENCHMARK(vantixGl)->Name("VantixVsBarePasses/ours");
BENCHMARK(vantixBare)->Name("VantixVsBarePasses/anchor");
BENCHMARK(thermalGl)->Name("ThermalResizedVsBarePasses/ours");
BENCHMARK(thermalBare)->Name("ThermalResizedVsBarePasses/anchor");
BENCHMARK(pipGl)->Name("PipResizedVsBarePasses/ours");
BENCHMARK(pipBare)->Name("PipResizedVsBarePasses/anchor");
BENCHMARK(nightVisionGl)->Name("NightVisionResizedVsBarePasses/ours");
BENCHMARK(nightVisionBare)->Name("NightVisionResizedVsBarePasses/anchor");
BENCHMARK(blendingRepeated)->Name("BlendingRepeatedFrame/ours");
BENCHMARK(sinkCall)->Name("BlendingRepeatedFrame/anchor");
BENCHMARK(vantixRepeated)->Name("VantixRepeatedFrame/ours");
BENCHMARK(sinkCall)->Name("VantixRepeatedFrame/anchor");
BENCHMARK(thermalRepeated)->Name("ThermalRepeatedFrame/ours");
BENCHMARK(sinkCall)->Name("ThermalRepeatedFrame/anchor");
BENCHMARK(pipRepeated)->Name("PipRepeatedFrame/ours");
BENCHMARK(sinkCall)->Name("PipRepeatedFrame/anchor");
BENCHMARK(nightVisionRepeated)->Name("NightVisionRepeatedFrame/ours");
BENCHMARK(sinkCall)->Name("NightVisionRepeatedFrame/anchor");
BENCHMARK(overlayUpload)->Name("OverlayUploadVsMemcpy/ours");
BENCHMARK(overlayMemcpy)->Name("OverlayUploadVsMemcpy/anchor");
BENCHMARK(inputReadBack)->Name("InputReadBackAvoided");
BENCHMARK(nightVisionReadBack)->Name("NightVisionReadBackVsMemcpy/ours");
BENCHMARK(nightVisionMemcpy)->Name("NightVisionReadBackVsMemcpy/anchor");

}  // namespace
}  // namespace quarn::filterChain
