#include "core/filterchain/cpu/correction/CPULfsrFilter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <future>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/filterchain/Parameter.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/utilities/Logger.h"

namespace quarn::filterChain {

struct CPULfsrFilter::Impl_ {
    std::future<void> task;

    // Collects a finished or running task; an exception it ended with is logged, since
    // otherwise a demixing run that keeps failing would leave the estimate frozen unseen.
    void collect() {
        if (!task.valid()) return;
        try {
            task.get();
        } catch (std::exception const& e) {
            getLogger()->logWrite(
                LogLevel::error,
                (std::string("[CPULfsrFilter]: the demixing task failed: ") + e.what() + "\n").c_str());
        } catch (...) {
            getLogger()->logWrite(LogLevel::error, "[CPULfsrFilter]: the demixing task failed\n");
        }
    }
    bool running() const {
        return task.valid() && task.wait_until(std::chrono::steady_clock::now()) != std::future_status::ready;
    }
};

// pixel − estimate rounded half away from zero and clamped to 0 … 65535. With SSE2 eight
// pixels a step (two four-pixel vectors), then a four-pixel step, then one pixel at a time for
// the rest; without SSE2 every pixel takes the one-pixel loop.
void CPULfsrFilter::subtractRow(std::uint16_t const* in, float const* estimate, std::uint16_t* out, int width) {
    int x = 0;
#if defined(__SSE2__)
    // Four pixels a vector, two vectors a step, with the scalar rule below: clamp to
    // [−1, 65536], truncate, move a remainder of at least one half away from zero, clamp to
    // 0 … 65535.
    __m128i const zero = _mm_setzero_si128();
    __m128 const low = _mm_set1_ps(-1.0f);
    __m128 const high = _mm_set1_ps(65536.0f);
    __m128 const half = _mm_set1_ps(0.5f);
    __m128 const minusHalf = _mm_set1_ps(-0.5f);
    __m128i const bias = _mm_set1_epi32(32768);
    __m128i const flip = _mm_set1_epi16(static_cast<short>(0x8000));
    auto const four = [&](__m128i pixels, float const* shading) {
        __m128 v = _mm_sub_ps(_mm_cvtepi32_ps(pixels), _mm_loadu_ps(shading));
        v = _mm_min_ps(_mm_max_ps(v, low), high);
        __m128i whole = _mm_cvttps_epi32(v);
        __m128 const rest = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
        whole = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(rest, half)));
        whole = _mm_add_epi32(whole, _mm_castps_si128(_mm_cmple_ps(rest, minusHalf)));
        // −1 … 65536 shifted by 32768: the signed saturation of the pack clamps to 0 … 65535.
        return _mm_sub_epi32(whole, bias);
    };
    for (; x + 8 <= width; x += 8) {
        __m128i const pixels = _mm_loadu_si128(reinterpret_cast<__m128i const*>(in + x));
        __m128i const first = four(_mm_unpacklo_epi16(pixels, zero), estimate + x);
        __m128i const second = four(_mm_unpackhi_epi16(pixels, zero), estimate + x + 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_xor_si128(_mm_packs_epi32(first, second), flip));
    }
    for (; x + 4 <= width; x += 4) {
        __m128i const pixels = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<__m128i const*>(in + x)), zero);
        __m128i const packed = _mm_xor_si128(_mm_packs_epi32(four(pixels, estimate + x), zero), flip);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), packed);
    }
#endif
    for (; x < width; ++x) {
        float const difference = static_cast<float>(in[x]) - estimate[x];
        // A NaN estimate (a frame with NaN pixels fed to the demixing run) gives 0, as in the
        // vector path: converting a NaN to int is undefined behaviour.
        float const v = std::isnan(difference) ? -1.0f : std::min(std::max(difference, -1.0f), 65536.0f);
        int whole = static_cast<int>(v);
        float const rest = v - static_cast<float>(whole);
        whole += (rest >= 0.5f ? 1 : 0) - (rest <= -0.5f ? 1 : 0);
        out[x] = static_cast<std::uint16_t>(std::min(std::max(whole, 0), 65535));
    }
}

void CPULfsrFilter::subtractRow(float const* in, float const* estimate, float* out, int width) {
    for (int x = 0; x < width; ++x) out[x] = in[x] - estimate[x];
}

Filter* CPULfsrFilter::create() { return new CPULfsrFilter(); }

CPULfsrFilter::CPULfsrFilter()
    : LfsrFilter(EnumFlags<DeviceType>(DeviceType::cpu), EnumFlags<PixelType>(PixelType::u16c1, PixelType::f32c1)),
      impl_(std::make_unique<Impl_>()),
      demixing_(std::make_unique<FilterBufferSinkConnector>("CPUDemixingFilter")) {}

CPULfsrFilter::~CPULfsrFilter() { impl_->collect(); }

void CPULfsrFilter::release() { delete this; }

void CPULfsrFilter::reset() { hasRun_ = false; }

bool CPULfsrFilter::isTaskRunning() const { return impl_->running(); }

void CPULfsrFilter::waitForTask() { impl_->collect(); }

CPUBuffer CPULfsrFilter::estimate() const {
    std::lock_guard<std::mutex> lock(estimateLock_);
    CPUBuffer copy;
    if (!estimate_.isEmpty()) copy = estimate_;
    return copy;
}

// The filter's part in the common run of CPUFilter, made for each run.
CPURunSteps<CPULfsrFilter> CPULfsrFilter::steps() {
    return CPURunSteps(*this, output_, *getOutputPin())
        .readsAlongPin(*getInputPin(), {PixelType::u16c1, PixelType::f32c1})
        .computes<&CPULfsrFilter::compute>()
        .inPlace<&CPULfsrFilter::computeInPlace>();
}

FilterResult CPULfsrFilter::updateImpl(Object const& object, InputPin const& /*pin*/) {
    return run(object, steps());
}

FilterResult CPULfsrFilter::updateInlineImpl(Object& object, InputPin const& /*pin*/) {
    return runInPlace(object, steps());
}

FilterResult CPULfsrFilter::prepare(CPUBuffer const& frame) {
    {
        std::lock_guard<std::mutex> lock(estimateLock_);
        bool const resized = estimate_.width != frame.width || estimate_.height != frame.height;
        if (!estimate_.create(frame.width, frame.height, PixelType::f32c1, {})) {
            return reportFailure(errc::cpuBufferCreationFailed);
        }
        if (!hasRun_ || resized) estimate_.zero();
    }
    if (!impl_->running()) {
        impl_->collect();
        frameCopy_ = frame;
        TaskSettings const settings{getNumIterations(), getLambda1(), getLambda2(), getDampeningFactor()};
        impl_->task = std::async(std::launch::async, [this, settings] { runDemixing(frameCopy_, settings); });
    }
    return {};
}

FilterResult CPULfsrFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    FilterResult const prepared = prepare(input);
    if (!isSuccess(prepared)) return prepared;
    if (!output.create(input.width, input.height, input.pixelType, {})) {
        return reportFailure(errc::cpuBufferCreationFailed);
    }
    subtract(input, output);
    hasRun_ = true;
    return {};
}

FilterResult CPULfsrFilter::computeInPlace(CPUBuffer& input) {
    FilterResult const prepared = prepare(input);
    if (!isSuccess(prepared)) return prepared;
    subtract(input);
    hasRun_ = true;
    return {};
}

void CPULfsrFilter::runDemixing(CPUBuffer const& frame, TaskSettings const& settings) {
    demixing_->setParameter(Parameter("numIterations", settings.numIterations));
    demixing_->setParameter(Parameter("lambda1", settings.lambda1));
    demixing_->setParameter(Parameter("lambda2", settings.lambda2));
    auto const* result = dynamic_cast<CPUBuffer const*>(demixing_->update(frame));
    if (result == nullptr || result->width != frame.width || result->height != frame.height ||
        result->pixelType != PixelType::f32c1) {
        return;
    }
    std::lock_guard<std::mutex> lock(estimateLock_);
    // A frame of another size arrived meanwhile: this result belongs to the old size.
    if (estimate_.width != frame.width || estimate_.height != frame.height) return;
    float const d = settings.dampeningFactor;
    float const rest = 1.0f - d;
    for (int y = 0; y < frame.height; ++y) {
        auto* shading = reinterpret_cast<float*>(estimate_.getData() + static_cast<std::size_t>(y) * estimate_.stride);
        auto const* fresh =
            reinterpret_cast<float const*>(result->getData() + static_cast<std::size_t>(y) * result->stride);
        for (int x = 0; x < frame.width; ++x) shading[x] = d * shading[x] + rest * fresh[x];
    }
}

void CPULfsrFilter::subtractRows(CPUBuffer const& input, CPUBuffer& output) {
    std::lock_guard<std::mutex> lock(estimateLock_);
    // An estimate not made yet (empty) or made for another size counts as zero, so the frame goes
    // out unchanged: reading it against this frame would read past its rows.
    bool const matches =
        estimate_.width == input.width && estimate_.height == input.height && estimate_.pixelType == PixelType::f32c1;
    for (int y = 0; y < input.height; ++y) {
        std::uint8_t const* in = input.getData() + static_cast<std::size_t>(y) * input.stride;
        std::uint8_t* out = output.getData() + static_cast<std::size_t>(y) * output.stride;
        if (!matches) {
            if (in != out)
                std::copy(in, in + static_cast<std::size_t>(input.width) * Buffer::getBytesPerPixel(input.pixelType),
                          out);
            continue;
        }
        auto const* shading = reinterpret_cast<float const*>(std::as_const(estimate_).getData() +
                                                             static_cast<std::size_t>(y) * estimate_.stride);
        if (input.pixelType == PixelType::u16c1) {
            subtractRow(reinterpret_cast<std::uint16_t const*>(in), shading, reinterpret_cast<std::uint16_t*>(out),
                        input.width);
        } else {
            subtractRow(reinterpret_cast<float const*>(in), shading, reinterpret_cast<float*>(out), input.width);
        }
    }
}

namespace {

// The rows are read as the input's pixel type and written as the same type, input.width
// pixels each: any other input type, or an output of another type or size, would be read or
// written past its rows.
void checkSubtraction(CPUBuffer const& input, CPUBuffer const& output) {
    if (input.pixelType != PixelType::u16c1 && input.pixelType != PixelType::f32c1) {
        throw std::invalid_argument("[CPULfsrFilter]: subtract takes u16c1 or f32c1 frames");
    }
    if (output.pixelType != input.pixelType || output.width != input.width || output.height != input.height ||
        (output.getData() == nullptr && input.height > 0 && input.width > 0)) {
        throw std::invalid_argument("[CPULfsrFilter]: subtract needs an output of the frame's size and type");
    }
}

}  // namespace

void CPULfsrFilter::subtract(CPUBuffer const& input, CPUBuffer& output) {
    checkSubtraction(input, output);
    subtractRows(input, output);
}

void CPULfsrFilter::subtract(CPUBuffer& frame) {
    checkSubtraction(frame, frame);
    subtractRows(frame, frame);
}

}  // namespace quarn::filterChain
