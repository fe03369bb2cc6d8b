// The GL fusion filters and the overlay on Mesa's software renderer (llvmpipe) against their
// CPU twins, every GL measurement ended with glFinish. IR 320 × 240 with a 640 × 480 visual
// image where a mode resizes (thermal, picture in picture and night vision at the visual
// size), both 640 × 480 otherwise. Also: a repeated frame of a clean filter (no GL call) and
// the overlay's upload against memcpy of the overlay bytes.
// Single-threaded ratios: run with LP_NUM_THREADS=1 (cv::setNumThreads(1) is then set here).
#include <benchmark/benchmark.h>

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>

#include <cstring>
#include <type_traits>
#include <memory>
#include <vector>

#include "bench/GlFilterBenchContext.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/FakeSinkFilter.h"
#include "core/filterchain/GLBuffer.h"
#include "core/filterchain/GLContextFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/CPUBlendingFusionFilter.h"
#include "core/filterchain/cpu/CPUColorNightVisionFusionFilter.h"
#include "core/filterchain/cpu/CPUPipFusionFilter.h"
#include "core/filterchain/cpu/CPUThermalFusionFilter.h"
#include "core/filterchain/cpu/CPUVantixFusionFilter.h"
#include "core/filterchain/gl/GLBlendingFusionFilter.h"
#include "core/filterchain/gl/GLColorNightVisionFusionFilter.h"
#include "core/filterchain/gl/GLPipFusionFilter.h"
#include "core/filterchain/gl/GLThermalFusionFilter.h"
#include "core/filterchain/gl/GLVantixFusionFilter.h"
#include "quarn/tools/optional"
#include "tests/support/TestColorLut.h"

namespace quarn::filterChain {
namespace {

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
BENCHMARK(blendingRepeated)->Name("BlendingRepeatedFrame");
BENCHMARK(thermalRepeated)->Name("ThermalRepeatedFrame");
BENCHMARK(overlayUpload)->Name("OverlayUploadVsMemcpy/ours");
BENCHMARK(overlayMemcpy)->Name("OverlayUploadVsMemcpy/anchor");
BENCHMARK(inputReadBack)->Name("InputReadBackAvoided");

}  // namespace
}  // namespace quarn::filterChain
