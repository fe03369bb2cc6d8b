// The GL super-resolution family on Mesa's software renderer (llvmpipe) against OpenCV and the
// CPU twins, every GL measurement ended with glFinish: the Sobel edge map (640 × 480 f32c1),
// the visual-aided sharpening (640 × 480), the trilateral up-sampling (320 × 240 u16c1; mode 0
// → 640 × 480, mode 2 with one level → 1280 × 960), the visual-aided super-resolution (160 × 120 IR, 640 × 480 visual; GL
// path and CPU path) and the back-projection (320 × 240 f32c1, two iterations, scales 1 and 2).
// The filters are also measured against their bare passes: the same programs drawn with bare
// GL calls into buffers made once, the inner filters, pins and sinks left out; the GL path of
// the visual-aided super-resolution is timed stage by stage.
// Single-threaded ratios: run with LP_NUM_THREADS=1 (cv::setNumThreads(1) is then set here).
#include <benchmark/benchmark.h>

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/GlFilterBenchContext.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/kernels/ParallelFor.h"
#include "core/filterchain/cpu/kernels/ParallelTrilateralKernels.h"
#include "core/filterchain/cpu/superresolution/CPUIbpFilter.h"
#include "core/filterchain/cpu/superresolution/CPUTrilateralFilter.h"
#include "core/filterchain/cpu/superresolution/CPUVisualAidedSuperresolutionFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLArithmeticStage.h"
#include "core/filterchain/gl/filters/GLIbpFilter.h"
#include "core/filterchain/gl/filters/GLInnerPass.h"
#include "core/filterchain/gl/filters/GLSuperResolutionSobelFilter.h"
#include "core/filterchain/gl/filters/GLTrilateralFilter.h"
#include "core/filterchain/gl/filters/GLVisAidedTrilateralSharpFilter.h"
#include "core/filterchain/gl/filters/GLVisualAidedSuperresolutionFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/imageprocessing/InterpolationType.h"

namespace quarn::filterChain {
namespace {

using calvora_bench::GlBareDraw;

// A namespace-scope object defined above the BENCHMARK registrations. Objects in one translation
// unit are initialised in order of definition, so its constructor has run before the benchmarks
// below are registered. Nothing else here refers to it by name.
calvora_bench::GlFilterBenchSetup const superResolutionBenchSetup;

std::shared_ptr<GLContext> const& superResolutionContext() { return calvora_bench::glFilterBenchContext(); }

// The generator is seeded with rows + cols, so equal arguments give equal pixels: the GL and bare
// sharpening runs build their images separately (seed 480 + 640 = 1120) and still work on the same
// data. The upper bound is exclusive, so 256.0 fills 8-bit channels with 0 to 255. The blur then
// ties neighbouring pixels together, which leaves gradients instead of pure noise.
cv::Mat superResolutionImage(int rows, int cols, int type, double high) {
    cv::Mat image(rows, cols, type);
    cv::RNG(rows + cols).fill(image, cv::RNG::UNIFORM, 0.0, high);
    cv::GaussianBlur(image, image, cv::Size(5, 5), 0.0);
    return image;
}

// The caller owns the buffer and must keep it alive for as long as a filter or a bare pass reads
// it.
std::unique_ptr<GLBuffer> superResolutionGlBuffer(cv::Mat const& image) {
    return calvora_bench::glFilterBenchBuffer(image);
}

CPUBuffer superResolutionHostBuffer(cv::Mat const& image) {
    CPUBuffer buffer;
    buffer.upload(image);
    buffer.updateTimeStamp();
    return buffer;
}

// One run per iteration through the named pins (fresh frame ids); the first run, which builds
// the programs, stays outside the measurement.
void runSuperResolution(benchmark::State& state, Filter& filter, Buffer& first, char const* firstPin,
                        Buffer* second, char const* secondPin, bool gl) {
    // The sink's device type follows the filter's side, so a GL filter delivers to a GL sink and a
    // CPU filter to a CPU one.
    FakeSinkFilter sink(gl ? DeviceType::gpuOpengl : DeviceType::cpu);
    static_cast<OutputPin*>(filter.getPin("output"))->connect(*sink.getInputPin());
    // The first pin is fed before the second. A failure on the first ends the round at once, and
    // the second buffer is then neither stamped nor delivered. With no second buffer, the result
    // of the first receive decides alone.
    auto const once = [&] {
        first.updateTimeStamp();
        if (!isSuccess(static_cast<InputPin*>(filter.getPin(firstPin))->receive(first))) return false;
        if (second == nullptr) return true;
        second->updateTimeStamp();
        return isSuccess(static_cast<InputPin*>(filter.getPin(secondPin))->receive(*second));
    };
    if (!once()) return state.SkipWithError("run failed");
    // Waits for the GL work of the warm-up run; otherwise its remainder would be charged to the
    // first timed iteration.
    if (gl) glFinish();
    for (auto _ : state) {
        if (!once()) return state.SkipWithError("run failed");
        // GL calls may return before their work is done. Without this wait the loop would time the
        // submission of commands, and unfinished draws would spill into later iterations.
        if (gl) glFinish();
    }
}

// One image through "input": uploaded for a GL filter, in host memory for a CPU one.
template <typename F>
void runSingleInput(benchmark::State& state, F& filter, cv::Mat const& image) {
    // The branch not taken is discarded at compile time, so a CPU filter type needs no
    // setGLContext. A GL filter gets its context before the first buffer reaches it.
    if constexpr (std::is_base_of_v<GLFilter, F>) {
        filter.setGLContext(superResolutionContext());
        auto input = superResolutionGlBuffer(image);
        runSuperResolution(state, filter, *input, "input", nullptr, nullptr, true);
    } else {
        CPUBuffer input = superResolutionHostBuffer(image);
        runSuperResolution(state, filter, input, "input", nullptr, nullptr, false);
    }
}

// Sobel edges and their weights.
cv::Mat const& sobelBenchImage() {
    // Built on the first call and shared from then on, so the GL filter, the OpenCV loop and the
    // bare pass read the same pixels.
    static cv::Mat const image = superResolutionImage(480, 640, CV_32FC1, 1.0);
    return image;
}

void sobelGl(benchmark::State& state) {
    GLSuperResolutionSobelFilter filter;
    runSingleInput(state, filter, sobelBenchImage());
}

void sobelOpenCv(benchmark::State& state) {
    // Four directions: differences between rows, along one diagonal, between columns and along the
    // other diagonal. Each kernel's entries sum to zero, so a flat area gives no response in any
    // of them.
    cv::Mat const kernels[4] = {
        (cv::Mat_<float>(3, 3) << -1, -2, -1, 0, 0, 0, 1, 2, 1),
        (cv::Mat_<float>(3, 3) << -2, -1, 0, -1, 0, 1, 0, 1, 2),
        (cv::Mat_<float>(3, 3) << -1, 0, 1, -2, 0, 2, -1, 0, 1),
        (cv::Mat_<float>(3, 3) << 0, 1, 2, -1, 0, 1, -2, -1, 0),
    };
    cv::Mat response;
    cv::Mat edge;
    cv::Mat weight;
    for (auto _ : state) {
        // Reset for each iteration because the loop below adds to it; otherwise the edges of
        // earlier iterations would pile up.
        edge = cv::Mat::zeros(sobelBenchImage().size(), CV_32F);
        for (auto const& kernel : kernels) {
            // The border pixel is repeated outside the image, so the frame itself adds no edge.
            // The anchor (-1, -1) stands for the kernel's centre.
            cv::filter2D(sobelBenchImage(), response, CV_32F, kernel, cv::Point(-1, -1), 0.0, cv::BORDER_REPLICATE);
            edge += cv::abs(response);
        }
        // The edge sum is never negative, so the weight lies between 0 and 1: a flat area gives
        // exp(0) = 1, an edge sum of 2 gives about 0.135. No alpha factor appears here, which
        // corresponds to the alpha of 1 that sobelBare passes.
        cv::exp(-edge, weight);
        benchmark::DoNotOptimize(weight.data);
    }
}

// The bare Sobel pass: the edge program over the 3 × 3 window of each texel.
class SuperResolutionBareSobel {
public:
    // The size given here fixes both the output and the texel steps used in run, which are not
    // taken from the input. The input passed to run should therefore have this same size.
    SuperResolutionBareSobel(int width, int height)
        : draw_(fSuperResSobelStr3x3, width, height, PixelType::f32c2, vShaderStr3x3), width_(width),
          height_(height) {}

    // Returns the buffer held by draw_, which the next run draws into again, so a caller has to
    // use the result before calling run a second time. A caller that adds another pass gives
    // finish = false, so that the wait comes once, after its last draw.
    GLBuffer& run(GLBuffer& input, float alpha, bool finish) {
        // Reads single texels without blending neighbours. The setting belongs to the buffer and
        // stays on it after this call.
        input.getRenderProperties()->setUseInterpolation(false);
        draw_.draw(
            {&input},
            [&] {
                // The buffers in a draw's list are on texture units from 1 upwards in list order:
                // a single input is on unit 1, and a second one, as in the sharpening draw, on
                // unit 2.
                glUniform1i(draw_.uniform("s_inputImage"), 1);
                glUniform1f(draw_.uniform("alpha"), alpha);
                // One texel in normalised texture coordinates: for a width of 640 the step is 1 /
                // 640 = 0.0015625.
                glUniform1f(draw_.uniform("texelWidth"), 1.0f / static_cast<float>(width_));
                glUniform1f(draw_.uniform("texelHeight"), 1.0f / static_cast<float>(height_));
            },
            finish);
        return draw_.output();
    }

private:
    GlBareDraw draw_;
    int width_;
    int height_;
};

void sobelBare(benchmark::State& state) {
    auto input = superResolutionGlBuffer(sobelBenchImage());
    SuperResolutionBareSobel sobel(input->width, input->height);
    sobel.run(*input, 1.0f, true);  // the programs' first draw, as the filter's first run, stays outside
    for (auto _ : state) sobel.run(*input, 1.0f, true);
}

// The visual-aided sharpening of a float IR image with a colour visual image.
constexpr float sharpenBenchAlpha = 7.0f;

void sharpenGl(benchmark::State& state) {
    GLVisAidedTrilateralSharpFilter filter;
    filter.setGLContext(superResolutionContext());
    filter.setAlpha(sharpenBenchAlpha);
    auto ir = superResolutionGlBuffer(superResolutionImage(480, 640, CV_32FC1, 60000.0));
    auto visual = superResolutionGlBuffer(superResolutionImage(480, 640, CV_8UC3, 256.0));
    runSuperResolution(state, filter, *ir, "input IR", visual.get(), "input Visual", true);
}

void sharpenBare(benchmark::State& state) {
    auto ir = superResolutionGlBuffer(superResolutionImage(480, 640, CV_32FC1, 60000.0));
    auto visual = superResolutionGlBuffer(superResolutionImage(480, 640, CV_8UC3, 256.0));
    // Set once, outside the loop, since nothing in the loop changes this buffer's setting.
    ir->getRenderProperties()->setUseInterpolation(false);
    SuperResolutionBareSobel sobel(640, 480);
    // The size here, in the Sobel pass above and in the texel steps below is written out, and must
    // be changed together with the 480 × 640 images.
    GlBareDraw sharpen(fVisAidedTrilateralSharpCalcExpStr3x3, 640, 480, PixelType::f32c1, vShaderStr3x3);
    auto const once = [&] {
        // The same alpha goes into the edge pass and into the sharpening draw, as the GL filter
        // has just one alpha to set. No finish is asked for here, because the sharpening draw
        // follows and reads this output.
        GLBuffer& edges = sobel.run(*visual, sharpenBenchAlpha, false);
        edges.getRenderProperties()->setUseInterpolation(false);
        sharpen.draw({ir.get(), &edges}, [&] {
            glUniform1i(sharpen.uniform("s_inputImageIR"), 1);
            glUniform1i(sharpen.uniform("s_inputImageVisExp"), 2);
            glUniform1f(sharpen.uniform("texelWidth"), 1.0f / 640.0f);
            glUniform1f(sharpen.uniform("texelHeight"), 1.0f / 480.0f);
            glUniform1f(sharpen.uniform("alpha"), sharpenBenchAlpha);
        });
    };
    once();
    for (auto _ : state) once();
}

// Times the CPU sharpening kernel alone. The weights are a prepared image with values below 1
// instead of the result of a Sobel step, so the ratio to sharpenGl, which starts from the visual
// image, compares different amounts of work and is meant as a relative figure.
void sharpenCpuRelative(benchmark::State& state) {
    cv::Mat const image = superResolutionImage(480, 640, CV_32FC1, 60000.0);
    cv::Mat const weights = superResolutionImage(480, 640, CV_32FC1, 1.0);
    // Allocated once before the loop, which keeps the allocation out of the measurement. The
    // result is 16-bit, while the bare GL pass writes floats.
    cv::Mat out(480, 640, CV_16UC1);
    for (auto _ : state) {
        // The span takes the row step in bytes, which is how cv::Mat keeps it: 640 pixels of 2
        // bytes make 1280 when the rows have no padding.
        parallelFor<ParallelVisAidedTrilateralSharp>(out.rows, CPUBufferView(image), CPUBufferView(weights),
                                                     CPUBufferSpan(out.data, static_cast<int>(out.step), out.cols,
                                                                   out.rows, PixelType::u16c1));
        // The kernel writes through a raw pointer and nobody reads the result; this makes the
        // compiler treat the written memory as observed.
        benchmark::ClobberMemory();
    }
}

// The trilateral up-sampling, 320 × 240 → 640 × 480.
cv::Mat const& trilateralBenchImage() {
    static cv::Mat const image = superResolutionImage(240, 320, CV_16UC1, 65535.0);
    return image;
}

// F is the GL filter or its CPU twin. Both get their settings from this one body, so the two sides
// of a comparison cannot drift apart, and runSingleInput picks the matching kind of buffer from
// the type.
template <typename F>
void trilateral(benchmark::State& state, TrilateralFilter::TrilateralMode mode) {
    F filter;
    filter.setTrilateralMode(mode);
    // Mode 0: twice the size; mode 2: one trilateral level and the last linear doubling (4× per
    // side).
    filter.setScaleFactor(2.0f);
    filter.setNumIterations(1);
    runSingleInput(state, filter, trilateralBenchImage());
}

void trilateralGl(benchmark::State& s) { trilateral<GLTrilateralFilter>(s, TrilateralFilter::TrilateralMode::trilateral); }
void trilateralCpu(benchmark::State& s) { trilateral<CPUTrilateralFilter>(s, TrilateralFilter::TrilateralMode::trilateral); }
void iterativeGl(benchmark::State& s) { trilateral<GLTrilateralFilter>(s, TrilateralFilter::TrilateralMode::iterative); }
void iterativeCpu(benchmark::State& s) { trilateral<CPUTrilateralFilter>(s, TrilateralFilter::TrilateralMode::iterative); }

// The bare min-max reduction of a float image: pairs of its 2 × 2 blocks, halvings while both
// sides are even, the rest read back and finished here.
class TrilateralBareMinMax {
public:
    // For 320 × 240 the pairs are 160 × 120, and the halvings write 80 × 60, 40 × 30 and 20 × 15.
    // There the loop stops, because 15 is odd and a further step of 2 × 2 blocks would leave a row
    // without a partner.
    TrilateralBareMinMax(int width, int height)
        : pairs_(fMinMaxReductionFirstStage32fC1Fragment, width / 2, height / 2, PixelType::f32c2) {
        for (int w = width / 2, h = height / 2; w % 2 == 0 && h % 2 == 0; w /= 2, h /= 2) {
            halvings_.push_back(std::make_unique<GlBareDraw>(fMinMaxReduction32fC1Fragment, w / 2, h / 2,
                                                             PixelType::f32c2));
        }
    }

    // Returns the minimum and the maximum of the image. From the first pass on, each texel carries
    // the minimum in its first channel and the maximum in its second, so every later level reduces
    // the two side by side.
    std::pair<float, float> run(GLBuffer& image) {
        image.getRenderProperties()->setUseInterpolation(false);
        pairs_.draw({&image}, [&] { setReductionUniforms(pairs_, image); }, false);
        GLBuffer* level = &pairs_.output();
        for (auto const& halving : halvings_) {
            // While the uniforms are set, level still names the source of this draw, so the texel
            // steps fit the image being read. It moves on to the output only after the draw.
            halving->draw({level}, [&] { setReductionUniforms(*halving, *level); }, false);
            level = &halving->output();
        }
        // Two floats per texel: a last level of 20 × 15 gives 600 values, with a row stride of 20
        // × 2 × 4 = 160 bytes in the download.
        std::vector<float> rest(static_cast<std::size_t>(level->width * level->height * 2));
        // The draws above ask for no finish, but this read-back needs their results and so waits
        // for them. That wait is part of what the normalised variant measures.
        level->download(reinterpret_cast<std::uint8_t*>(rest.data()), level->width * 2 * static_cast<int>(sizeof(float)),
                        level->width, level->height);
        // Starts from the first texel's own values, so no artificial limits are needed. Even
        // indices hold minima and odd ones maxima, hence the step of 2 below.
        std::pair<float, float> extremes{rest[0], rest[1]};
        for (std::size_t i = 0; i < rest.size(); i += 2) {
            extremes.first = std::min(extremes.first, rest[i]);
            extremes.second = std::max(extremes.second, rest[i + 1]);
        }
        return extremes;
    }

private:
    // The source on unit 1 and one of its texels, the step between the block's reads.
    static void setReductionUniforms(GlBareDraw& draw, GLBuffer const& source) {
        glUniform1i(draw.uniform("s_inputImage"), 1);
        glUniform1f(draw.uniform("texelWidth"), 1.0f / static_cast<float>(source.width));
        glUniform1f(draw.uniform("texelHeight"), 1.0f / static_cast<float>(source.height));
    }

    GlBareDraw pairs_;
    std::vector<std::unique_ptr<GlBareDraw>> halvings_;
};

// Mode 0's bare passes (best quality): the counts to float, with normalisation their min-max
// reduction and the counts on the unit range, the edges, and the trilateral draw at twice the
// size.
class TrilateralBarePasses {
public:
    // Keeps a reference to the input, which has to outlive this object. The choice of normalize
    // picks the up-sampling program here and the branch in run, and the two have to agree.
    TrilateralBarePasses(GLBuffer& input, bool normalize)
        : input_(input),
          normalize_(normalize),
          toFloat_(fConvert16uC1To32fC1Fragment, input.width, input.height, PixelType::f32c1),
          minMax_(input.width, input.height),
          toUnit_(fCountsToUnitRange, input.width, input.height, PixelType::f32c1),
          sobel_(input.width, input.height),
          upSample_(normalize ? fSuperResUpSampleBestQualityNormalizedStr : fSuperResUpSampleBestQualityStr,
                    2 * input.width, 2 * input.height, PixelType::u16c1) {
        // A default filter is made only to read its parameters, so the bare passes follow the
        // filter's defaults without repeating the numbers here.
        GLTrilateralFilter const defaults;
        alpha_ = defaults.getAlpha();
        beta_ = defaults.getBeta();
        dynamicRange_ = defaults.getDynamicRange();
    }

    void run() {
        // Work on copies: the branch without normalisation divides both values, and dividing the
        // members would shrink them further with each run.
        float alpha = alpha_;
        float beta = beta_;
        float minimum = 0.0f;
        float range = 0.0f;
        toFloat_.draw({&input_}, [&] { glUniform1i(toFloat_.uniform("s_inputImage"), 1); }, false);
        GLBuffer* source = &toFloat_.output();
        if (normalize_) {
            // The extremes come from the float copy of the counts, which serves no other purpose
            // when normalising.
            auto const [low, high] = minMax_.run(toFloat_.output());
            minimum = low;
            range = high - low;
            // Reads the original counts again, not the float copy. The uniform holds an offset and
            // a scale: with a minimum of 1000 and a maximum of 61000 they are −1000 and 1 / 60000,
            // which puts a count of 31000 at 0.5.
            toUnit_.draw({&input_}, [&] {
                glUniform1i(toUnit_.uniform("s_inputImage1"), 1);
                glUniform4f(toUnit_.uniform("affine"), -minimum, 1.0f / range, 0.0f, 0.0f);
            }, false);
            source = &toUnit_.output();
        } else {
            // Here the source stays in counts, so the parameters are scaled by the dynamic range
            // instead of the image. The normalised branch uses them as they are, because its
            // values already lie on the unit range.
            alpha /= dynamicRange_;
            beta /= dynamicRange_ * dynamicRange_ * dynamicRange_;
        }
        GLBuffer& edges = sobel_.run(*source, alpha, false);
        // The order of the list matters: the image goes to unit 1 and its edges to unit 2. For an
        // input width of 320 the grid step set below is 319 / 640, about 0.498 source texels per
        // output pixel.
        upSample_.draw({source, &edges}, [&] {
            glUniform1i(upSample_.uniform("s_inputImage1"), 1);
            glUniform1i(upSample_.uniform("s_inputImage2"), 2);
            // The CPU twin's grid: step (w − 1) / W, shifted by a quarter texel.
            glUniform4f(upSample_.uniform("grid"), static_cast<float>(input_.width - 1) / (2.0f * input_.width),
                        static_cast<float>(input_.height - 1) / (2.0f * input_.height), 0.25f, 0.0f);
            // Range and minimum are the values that undo the mapping to the unit range. Both are
            // still 0 when the run does not normalise.
            glUniform4f(upSample_.uniform("factor"), beta, range, minimum, 0.0f);
        });
    }

private:
    GLBuffer& input_;
    bool normalize_;
    GlBareDraw toFloat_;
    TrilateralBareMinMax minMax_;
    GlBareDraw toUnit_;
    SuperResolutionBareSobel sobel_;
    GlBareDraw upSample_;
    float alpha_ = 0.0f;
    float beta_ = 0.0f;
    float dynamicRange_ = 0.0f;
};

// The input is declared before the passes, so it is destroyed after them; they hold a reference to
// it.
void trilateralBare(benchmark::State& state, bool normalize) {
    auto input = superResolutionGlBuffer(trilateralBenchImage());
    TrilateralBarePasses passes(*input, normalize);
    passes.run();  // the programs' first draw, as the filter's first run, stays outside
    for (auto _ : state) passes.run();
}

// Mode, iterations, alpha and beta are left at the filter's defaults; the bare counterpart reads
// alpha, beta and the dynamic range from a default filter too.
void trilateralNormalizedGl(benchmark::State& state) {
    GLTrilateralFilter filter;
    filter.setScaleFactor(2.0f);
    filter.setNormalizeImage(true);
    runSingleInput(state, filter, trilateralBenchImage());
}

void trilateralDefaultsBare(benchmark::State& s) { trilateralBare(s, false); }
void trilateralNormalizedBare(benchmark::State& s) { trilateralBare(s, true); }

// The visual-aided super-resolution, 160 × 120 IR with a 640 × 480 visual frame.
cv::Mat const& visualAidedIr() {
    static cv::Mat const image = superResolutionImage(120, 160, CV_16UC1, 65535.0);
    return image;
}
cv::Mat const& visualAidedVisual() {
    static cv::Mat const image = superResolutionImage(480, 640, CV_8UC3, 256.0);
    return image;
}

void visualAidedGlPath(benchmark::State& state) {
    GLVisualAidedSuperresolutionFilter filter;
    filter.setGLContext(superResolutionContext());
    // Selects the GL path. The two iterations below double 160 × 120 to 320 × 240 and then to 640
    // × 480, the size of the visual frame.
    filter.setParameter(Parameter("useTrilateral", true));
    filter.setParameter(Parameter("numIterations", 2));
    auto ir = superResolutionGlBuffer(visualAidedIr());
    auto visual = superResolutionGlBuffer(visualAidedVisual());
    runSuperResolution(state, filter, *ir, "input IR", visual.get(), "input Visual", true);
}

// The CPU twin with the same two settings as visualAidedGlPath, but with its inputs already in
// host memory, so no transfer is timed.
void visualAidedCpuTrilateral(benchmark::State& state) {
    CPUVisualAidedSuperresolutionFilter filter;
    filter.setUseTrilateral(true);
    filter.setNumIterations(2);
    CPUBuffer ir = superResolutionHostBuffer(visualAidedIr());
    CPUBuffer visual = superResolutionHostBuffer(visualAidedVisual());
    runSuperResolution(state, filter, ir, "input IR", &visual, "input Visual", false);
}

// Leaves useTrilateral and numIterations at their defaults, which leads to the CPU path. Inputs
// and sink are still on the GL side, so the transfers between GL and host memory count in the
// time.
void visualAidedCpuPath(benchmark::State& state) {
    GLVisualAidedSuperresolutionFilter filter;
    filter.setGLContext(superResolutionContext());
    auto ir = superResolutionGlBuffer(visualAidedIr());
    auto visual = superResolutionGlBuffer(visualAidedVisual());
    runSuperResolution(state, filter, *ir, "input IR", visual.get(), "input Visual", true);
}

// The GL path's time split over its stages: the inner filters the GL path runs, one set per
// doubling as the filter keeps them, each stage timed to its glFinish. Report only: counters
// give milliseconds per run and stage, summed over the doublings.
class VisualAidedStageClock {
public:
    template <typename Run>
    GLBuffer const* time(char const* stage, Run const& run) {
        auto const start = std::chrono::steady_clock::now();
        GLBuffer const* result = run();
        glFinish();
        // A new stage name starts at 0, and later calls with the same name add to it. That is how
        // the two doublings end up in one figure.
        totals_[stage] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return result;
    }
    void report(benchmark::State& state, double runs) const {
        for (auto const& [stage, total] : totals_) state.counters[stage] = total / runs;
    }

private:
    std::map<std::string, double> totals_;
};

struct VisualAidedDoublingStages {
    // Sets only what stays the same from run to run. Scale factors and the reciprocal image sizes
    // depend on the source, and visualAidedResized and visualAidedSmoothed set them before each
    // use.
    VisualAidedDoublingStages() {
        for (auto* resize : {&upscale, &visualResize, &downscale, &residualUpscale}) {
            resize->setParameter(Parameter::fromEnum("interpolation", InterpolationType::linear));
        }
        for (auto* pass : {&visualAntialias, &estimateAntialias}) {
            pass->filter().setParameter(Parameter("FXAA_SUBPIX_SHIFT", 0.25f));
            pass->filter().setParameter(Parameter("FXAA_SPAN_MAX", 8.0f));
            pass->filter().setParameter(Parameter("FXAA_REDUCE_MUL", 0.125f));
        }
        // Equal to sharpenBenchAlpha but written separately, so a change to one does not reach the
        // other.
        sharpen.getFilter()->setParameter(Parameter("alpha", 7.0f));
    }

    // The filter class is named by a string, so the compiler does not notice a misspelled name.
    FilterBufferSinkConnector upscale{"GLResizeFilter"};
    FilterBufferSinkConnector visualResize{"GLResizeFilter"};
    FilterBufferSinkConnector downscale{"GLResizeFilter"};
    FilterBufferSinkConnector residualUpscale{"GLResizeFilter"};
    FilterBufferSinkConnector sharpen{"GLVisAidedTrilateralSharpFilter"};
    GLArithmeticStage subtraction{ArithmeticOperationType::subtract, "Subtraction filter"};
    GLArithmeticStage addition{ArithmeticOperationType::add, "Addition filter"};
    GLInnerPass visualAntialias{vAntiAliasingShaderStr, fAntiAliasingShaderStr, "Antialiasing filter"};
    GLInnerPass estimateAntialias{vAntiAliasingShaderStr, fAntiAliasingShaderStr, "Antialiasing filter"};
};

// Computes the factors anew from the wanted size and the current source, so one helper serves both
// directions: 160 to 320 is a factor of about 2, 640 to 160 about 0.25. The cast gives null when
// the stage does not deliver a GL buffer.
GLBuffer const* visualAidedResized(FilterBufferSinkConnector& stage, GLBuffer const& source, int width, int height) {
    stage.setParameter(Parameter("scaleFactorX", glResizeFactorFor(width, source.width)));
    stage.setParameter(Parameter("scaleFactorY", glResizeFactorFor(height, source.height)));
    return dynamic_cast<GLBuffer const*>(stage.update(source));
}

GLBuffer const* visualAidedSmoothed(GLInnerPass& pass, GLBuffer const& source) {
    pass.filter().setParameter(Parameter("rt_w", 1.0f / static_cast<float>(source.width)));
    pass.filter().setParameter(Parameter("rt_h", 1.0f / static_cast<float>(source.height)));
    return pass.run(source, superResolutionContext());
}

void visualAidedGlStages(benchmark::State& state) {
    auto const& context = superResolutionContext();
    auto ir = superResolutionGlBuffer(visualAidedIr());
    auto visual = superResolutionGlBuffer(visualAidedVisual());
    FilterBufferSinkConnector toFloat("GLConversionFilter");
    FilterBufferSinkConnector toCounts("GLConversionFilter");
    toFloat.setParameter(Parameter::fromEnum("conversionType", ConversionType::ushortToFloat));
    toCounts.setParameter(Parameter::fromEnum("conversionType", ConversionType::floatToUshort));
    // Two sets for the two doublings, matching the numIterations of 2 in visualAidedGlPath. The
    // first works towards 320 × 240 and the second towards 640 × 480, so neither has to change its
    // sizes during a run.
    std::array<VisualAidedDoublingStages, 2> doublings;
    // The connectors' filters need their context before the first update. The arithmetic stages
    // and the anti-aliasing passes are missing here because they receive it with each run.
    for (auto* stage : {&toFloat, &toCounts}) stage->getFilter()->setGLContext(context);
    for (auto& d : doublings) {
        for (auto* stage : {&d.upscale, &d.visualResize, &d.downscale, &d.residualUpscale, &d.sharpen}) {
            stage->getFilter()->setGLContext(context);
        }
    }
    VisualAidedStageClock clock;
    // The clock is a parameter so that the warm-up can write into one that is thrown away.
    auto const once = [&](VisualAidedStageClock& c) {
        ir->updateTimeStamp();
        visual->updateTimeStamp();
        // The float observation keeps its 160 × 120 size for the whole run, and both doublings
        // measure their error against it.
        GLBuffer const* observation =
            c.time("to float", [&] { return dynamic_cast<GLBuffer const*>(toFloat.update(*ir)); });
        GLBuffer const* estimate = observation;
        for (auto& d : doublings) {
            int const width = 2 * estimate->width;
            int const height = 2 * estimate->height;
            GLBuffer const* upscaled =
                c.time("doubling", [&] { return visualAidedResized(d.upscale, *estimate, width, height); });
            // Repeated in both doublings on the full 640 × 480 frame; only the resize after it
            // depends on the size of the current estimate.
            GLBuffer const* smoothVisual =
                c.time("visual anti-aliasing", [&] { return visualAidedSmoothed(d.visualAntialias, *visual); });
            GLBuffer const* guide = c.time(
                "visual resize", [&] { return visualAidedResized(d.visualResize, *smoothVisual, width, height); });
            GLBuffer const* sharpened = c.time("Sobel and sharpening", [&] {
                // The filter has two inputs, so the pin must be named. The result of this first
                // update is dropped; the one for the visual input below delivers the sharpened
                // image.
                d.sharpen.update(*upscaled, *static_cast<InputPin*>(d.sharpen.getFilter()->getPin("input IR")));
                return dynamic_cast<GLBuffer const*>(
                    d.sharpen.update(*guide, *static_cast<InputPin*>(d.sharpen.getFilter()->getPin("input Visual"))));
            });
            GLBuffer const* smooth =
                c.time("estimate anti-aliasing", [&] { return visualAidedSmoothed(d.estimateAntialias, *sharpened); });
            // Goes straight back to the observation's size, so the second doubling reduces 640 ×
            // 480 to 160 × 120 in one step.
            GLBuffer const* reduced = c.time("reduction", [&] {
                return visualAidedResized(d.downscale, *smooth, observation->width, observation->height);
            });
            GLBuffer const* residual = c.time("subtraction", [&] {
                GLBuffer const* out = nullptr;
                // The observation is the first operand and the reduced estimate the second;
                // swapping them would turn the correction's sign around. The output pointer is
                // null until the stage fills it in.
                d.subtraction.run(*observation, *reduced, context, out);
                return out;
            });
            GLBuffer const* spread = c.time(
                "residual enlargement", [&] { return visualAidedResized(d.residualUpscale, *residual, width, height); });
            // The correction is added to the sharpened image, not to the anti-aliased one, which
            // serves only to find the residual. The sum becomes the input of the next doubling.
            estimate = c.time("addition", [&] {
                GLBuffer const* out = nullptr;
                d.addition.run(*sharpened, *spread, context, out);
                return out;
            });
        }
        return c.time("to counts", [&] { return dynamic_cast<GLBuffer const*>(toCounts.update(*estimate)); });
    };
    // Takes the times of the first run, which includes one-time set-up, so they stay out of the
    // reported averages.
    VisualAidedStageClock warmUp;
    if (once(warmUp) == nullptr) return state.SkipWithError("a stage failed");
    double runs = 0.0;
    for (auto _ : state) {
        if (once(clock) == nullptr) return state.SkipWithError("a stage failed");
        // Counts finished runs, by which report divides the totals: 30 ms over 10 runs becomes 3
        // ms.
        ++runs;
    }
    clock.report(state, runs);
}

// The CPU filter alone, with the two read-backs and the upload that the CPU path adds.
void visualAidedCpuFilterAndTransfers(benchmark::State& state) {
    CPUVisualAidedSuperresolutionFilter filter;
    FakeSinkFilter sink(DeviceType::cpu);
    static_cast<OutputPin*>(filter.getPin("output"))->connect(*sink.getInputPin());
    auto ir = superResolutionGlBuffer(visualAidedIr());
    auto visual = superResolutionGlBuffer(visualAidedVisual());
    CPUBuffer irHost;
    CPUBuffer visualHost;
    // One GL buffer receives the upload of each run, so its creation is not timed.
    GLBuffer output(superResolutionContext());
    auto const once = [&] {
        ir->download(irHost);
        visual->download(visualHost);
        irHost.updateTimeStamp();
        visualHost.updateTimeStamp();
        static_cast<InputPin*>(filter.getPin("input IR"))->receive(irHost);
        static_cast<InputPin*>(filter.getPin("input Visual"))->receive(visualHost);
        // The sink may hold its result in either of two places, and the inline one is preferred.
        // If neither holds a CPU buffer, the cast gives null and the run counts as failed.
        Object const* delivered = sink.getInlineData() != nullptr ? sink.getInlineData() : sink.getData();
        auto const* result = dynamic_cast<CPUBuffer const*>(delivered);
        if (result == nullptr) return false;
        output.upload(CPUBufferView(*result));
        // Keeps the upload inside the iteration that started it.
        glFinish();
        return true;
    };
    // The first run, which builds the filter's tables, stays outside the measurement, as for ours.
    if (!once()) return state.SkipWithError("CPU filter failed");
    for (auto _ : state) {
        if (!once()) return state.SkipWithError("CPU filter failed");
    }
}

// The back-projection, 320 × 240 f32c1, two iterations.
cv::Mat const& ibpBenchImage() {
    static cv::Mat const image = superResolutionImage(240, 320, CV_32FC1, 1000.0);
    return image;
}

// Two iterations for the GL filter and its CPU twin alike; ibpBare passes the same number to run,
// so a change belongs in both places.
template <typename F>
void backProjection(benchmark::State& state, float scale) {
    F filter;
    filter.setScaleFactor(scale);
    filter.setNumIterations(2);
    runSingleInput(state, filter, ibpBenchImage());
}

// The back-projection's bare passes, as the filter draws them: per iteration the forward
// convolution, at scale 2 its reduction (one bilinear sample per pixel where float textures
// are filtered bilinearly, else the area pass) and the residual's enlargement, the subtraction,
// the back-projection convolution and the addition; the estimate alternates between two
// buffers.
class IbpBarePasses {
public:
    // Members are initialised in the order of their declaration, so the sizes must stay declared
    // ahead of the draws that use them. At scale 2 an observation of 320 × 240 gives 640 × 480.
    // The extension query needs a current GL context already at construction.
    IbpBarePasses(GLBuffer& observation, float scale)
        : observation_(observation),
          width_(static_cast<int>(static_cast<float>(observation.width) * scale)),
          height_(static_cast<int>(static_cast<float>(observation.height) * scale)),
          enlarge_(fSimpleFragment_8uC4, width_, height_, PixelType::f32c1),
          forward_(fConvolutionShaderStr7x7_32fC1, width_, height_, PixelType::f32c1),
          blockMeans_(floatLinearFiltering() && width_ == 2 * observation.width && height_ == 2 * observation.height),
          reduce_(blockMeans_ ? fBoxFilter_32fC1 : fIbpAreaReduction32fC1, observation.width, observation.height,
                  PixelType::f32c1),
          subtraction_(fSub32fC1Fragment, observation.width, observation.height, PixelType::f32c1),
          residualEnlarge_(fSimpleFragment_8uC4, width_, height_, PixelType::f32c1),
          inverse_(fConvolutionShaderStr7x7_32fC1, width_, height_, PixelType::f32c1),
          sums_{{{fAdd32fC1Fragment, width_, height_, PixelType::f32c1},
                 {fAdd32fC1Fragment, width_, height_, PixelType::f32c1}}} {
        // A default CPU filter supplies the kernels. The coefficients are copied into vectors,
        // since that filter ends with the constructor.
        CPUIbpFilter const kernels;
        auto const forward = kernels.getForwardKernel();
        auto const inverse = kernels.getInverseKernel();
        forwardKernel_.assign(forward.begin(), forward.end());
        inverseKernel_.assign(inverse.begin(), inverse.end());
    }

    void run(int iterations) {
        // At equal sizes the enlargement, the reduction and the residual's enlargement all drop
        // out, and the observation itself is the first estimate.
        bool const sameSize = width_ == observation_.width && height_ == observation_.height;
        GLBuffer* estimate = &observation_;
        if (!sameSize) {
            observation_.getRenderProperties()->setUseInterpolation(true);
            enlarge_.draw({&observation_}, [&] { resampling(enlarge_, observation_); }, false);
            estimate = &enlarge_.output();
        }
        for (int i = 0; i < iterations; ++i) {
            convolve(forward_, *estimate, forwardKernel_);
            GLBuffer* projected = &forward_.output();
            if (!sameSize) {
                reduce(*projected);
                projected = &reduce_.output();
            }
            // Both inputs have the observation's size here, either from the start or through the
            // reduction just above.
            subtraction_.draw({&observation_, projected}, [&] { planeInputs(subtraction_); }, false);
            GLBuffer* residual = &subtraction_.output();
            if (!sameSize) {
                // The residual is spread over the larger grid with linear blending, so the
                // correction has no blocks of equal values.
                residual->getRenderProperties()->setUseInterpolation(true);
                residualEnlarge_.draw({residual}, [&] { resampling(residualEnlarge_, *residual); }, false);
                residual = &residualEnlarge_.output();
            }
            convolve(inverse_, *residual, inverseKernel_);
            GLBuffer* correction = &inverse_.output();
            // A draw must not write to a texture it is reading. Iteration 0 writes sums_[0];
            // iteration 1 reads that as its estimate and writes sums_[1]; iteration 2 may then
            // overwrite sums_[0].
            GlBareDraw& sum = sums_[static_cast<std::size_t>(i % 2)];
            sum.draw({estimate, correction}, [&] { planeInputs(sum); }, false);
            estimate = &sum.output();
        }
        // The draws above all pass finish = false, so this one wait covers the whole run.
        glFinish();
    }

private:
    static void planeInputs(GlBareDraw const& draw) {
        glUniform1i(draw.uniform("s_inputImage1"), 1);
        glUniform1i(draw.uniform("s_inputImage2"), 2);
    }
    static void resampling(GlBareDraw const& draw, GLBuffer const& source) {
        calvora_bench::glBareResamplingUniforms(draw, source.width, source.height, 0.0f, 0.0f, cv::Matx23d());
    }
    static void convolve(GlBareDraw& draw, GLBuffer const& source, std::vector<float> const& kernel) {
        draw.draw({&source}, [&] {
            glUniform1i(draw.uniform("s_inputImage"), 1);
            // The count is the number of floats, not bytes.
            glUniform1fv(draw.uniform("kernel"), static_cast<GLsizei>(kernel.size()), kernel.data());
        }, false);
    }
    // In OpenGL ES, 32-bit float textures can be filtered linearly only with this extension.
    // Without it a linear read would not give the blended values that the block-mean pass relies
    // on.
    static bool floatLinearFiltering() {
        return hasExtensionName(reinterpret_cast<char const*>(glGetString(GL_EXTENSIONS)), "GL_OES_texture_float_linear");
    }
    void reduce(GLBuffer& blurred) {
        if (blockMeans_) {
            // Texel steps 0: one bilinear sample at the corner of each 2 × 2 block.
            blurred.getRenderProperties()->setUseInterpolation(true);
            // A sample at the corner shared by four texels weighs each by a quarter: 1, 2, 3 and 6
            // give 3, the block's mean. The texel steps are not set here, and uniforms start at 0
            // once a program is linked.
            reduce_.draw({&blurred}, [&] { glUniform1i(reduce_.uniform("s_inputImage"), 1); }, false);
            return;
        }
        // The general case, for other ratios or without linear float filtering. The uniform holds
        // the size of the blurred image and the ratio per side: at scale 2 that is 640, 480, 2 and
        // 2.
        reduce_.draw({&blurred}, [&] {
            planeInputs(reduce_);
            glUniform4f(reduce_.uniform("area"), static_cast<float>(width_), static_cast<float>(height_),
                        static_cast<float>(width_) / static_cast<float>(observation_.width),
                        static_cast<float>(height_) / static_cast<float>(observation_.height));
        }, false);
    }

    GLBuffer& observation_;
    int width_;
    int height_;
    GlBareDraw enlarge_;
    GlBareDraw forward_;
    // Has to stay declared before reduce_, whose program is chosen by this flag. The same flag
    // picks the matching uniforms in reduce.
    bool blockMeans_;
    GlBareDraw reduce_;
    GlBareDraw subtraction_;
    GlBareDraw residualEnlarge_;
    GlBareDraw inverse_;
    std::array<GlBareDraw, 2> sums_;
    std::vector<float> forwardKernel_;
    std::vector<float> inverseKernel_;
};

void ibpBare(benchmark::State& state, float scale) {
    auto input = superResolutionGlBuffer(ibpBenchImage());
    IbpBarePasses passes(*input, scale);
    // The first run stays outside the measurement, as it does for the filters.
    passes.run(2);
    for (auto _ : state) passes.run(2);
}

void ibpSameSizeBare(benchmark::State& s) { ibpBare(s, 1.0f); }
void ibpDoubleBare(benchmark::State& s) { ibpBare(s, 2.0f); }
void ibpSameSizeGl(benchmark::State& s) { backProjection<GLIbpFilter>(s, 1.0f); }
void ibpSameSizeCpu(benchmark::State& s) { backProjection<CPUIbpFilter>(s, 1.0f); }
void ibpDoubleGl(benchmark::State& s) { backProjection<GLIbpFilter>(s, 2.0f); }
void ibpDoubleCpu(benchmark::State& s) { backProjection<CPUIbpFilter>(s, 2.0f); }

// The two sides of a comparison share the name before the slash and differ in "ours" and "anchor".
// A function that takes part in two comparisons is registered once for each, so it runs next to
// its own anchor.
BENCHMARK(sobelGl)->Name("SuperResolutionSobelVsOpenCv/ours");
BENCHMARK(sobelOpenCv)->Name("SuperResolutionSobelVsOpenCv/anchor");
BENCHMARK(sobelGl)->Name("SuperResolutionSobelVsBarePass/ours");
BENCHMARK(sobelBare)->Name("SuperResolutionSobelVsBarePass/anchor");
BENCHMARK(sharpenGl)->Name("VisAidedSharpeningVsCpuRelative/ours");
BENCHMARK(sharpenCpuRelative)->Name("VisAidedSharpeningVsCpuRelative/anchor");
BENCHMARK(sharpenGl)->Name("VisAidedSharpeningVsBarePasses/ours");
BENCHMARK(sharpenBare)->Name("VisAidedSharpeningVsBarePasses/anchor");
BENCHMARK(trilateralGl)->Name("TrilateralMode0VsCpuTwin/ours");
BENCHMARK(trilateralCpu)->Name("TrilateralMode0VsCpuTwin/anchor");
BENCHMARK(trilateralGl)->Name("TrilateralMode0VsBarePasses/ours");
BENCHMARK(trilateralDefaultsBare)->Name("TrilateralMode0VsBarePasses/anchor");
BENCHMARK(trilateralNormalizedGl)->Name("TrilateralMode0NormalizedVsBarePasses/ours");
BENCHMARK(trilateralNormalizedBare)->Name("TrilateralMode0NormalizedVsBarePasses/anchor");
BENCHMARK(iterativeGl)->Name("TrilateralMode2VsCpuTwin/ours");
BENCHMARK(iterativeCpu)->Name("TrilateralMode2VsCpuTwin/anchor");
BENCHMARK(visualAidedGlPath)->Name("VisualAidedGlPathVsCpuTrilateral/ours");
BENCHMARK(visualAidedCpuTrilateral)->Name("VisualAidedGlPathVsCpuTrilateral/anchor");
// Has no anchor: its result is the set of stage counters, not a ratio.
BENCHMARK(visualAidedGlStages)->Name("VisualAidedGlPathStages");
BENCHMARK(visualAidedCpuPath)->Name("VisualAidedCpuPathVsCpuFilterAndTransfers/ours");
// The anchor does the transfers by hand around the CPU filter, so the ratio shows what the GL
// filter adds on its CPU path beyond the computation and the copies.
BENCHMARK(visualAidedCpuFilterAndTransfers)->Name("VisualAidedCpuPathVsCpuFilterAndTransfers/anchor");
BENCHMARK(ibpSameSizeGl)->Name("BackProjectionScale1VsCpuTwin/ours");
BENCHMARK(ibpSameSizeCpu)->Name("BackProjectionScale1VsCpuTwin/anchor");
BENCHMARK(ibpSameSizeGl)->Name("BackProjectionScale1VsBarePasses/ours");
BENCHMARK(ibpSameSizeBare)->Name("BackProjectionScale1VsBarePasses/anchor");
BENCHMARK(ibpDoubleGl)->Name("BackProjectionScale2VsCpuTwin/ours");
BENCHMARK(ibpDoubleCpu)->Name("BackProjectionScale2VsCpuTwin/anchor");
BENCHMARK(ibpDoubleGl)->Name("BackProjectionScale2VsBarePasses/ours");
BENCHMARK(ibpDoubleBare)->Name("BackProjectionScale2VsBarePasses/anchor");

}  // namespace
}  // namespace quarn::filterChain
