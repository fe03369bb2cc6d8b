/*
 * Subtracts a shading estimate from each frame while a background task refreshes that estimate, so
 * a run does not wait for the demixing. Both forms of the run go through prepare, which sizes the
 * estimate and starts a task when none is running, and then subtract whatever estimate is there.
 * The task works on frameCopy_ and demixing_ without a lock, so prepare replaces frameCopy_ only
 * after the previous task has ended. The estimate is shared by both threads and is read and
 * written under estimateLock_.
 */
#include "core/filterchain/cpu/CPULfsrFilter.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <string>
#include <utility>

#include "core/filterchain/FilterBufferSinkConnector.h"
#include "core/filterchain/Parameter.h"
#include "core/utilities/Logger.h"

namespace quarn::filterChain {

struct CPULfsrFilter::Impl {
    std::future<void> task;

    // Collects a finished or running task; an exception it ended with is logged.
    void collect() {
        // The future is invalid before the first task and again after get, so collecting twice
        // does nothing.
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
        // A deadline of now makes this a poll that does not block. A finished task that has not
        // been collected counts as not running.
        return task.valid() && task.wait_until(std::chrono::steady_clock::now()) != std::future_status::ready;
    }
};

// pixel − estimate rounded half away from zero and clamped to 0 … 65535, four pixels a step
// so that the compiler vectorises it.
void CPULfsrFilter::subtractRow(std::uint16_t const* in, float const* estimate, std::uint16_t* out, int width) {
    auto const one = [](std::uint16_t pixel, float shading) {
        // Clamping first keeps the conversion to int in range. A pixel of 100 less 37.5 gives
        // 62.5, so whole is 62, rest 0.5 and the result 63; 10 less 20 is held at -1 and ends at
        // 0.
        float const v = std::min(std::max(static_cast<float>(pixel) - shading, -1.0f), 65536.0f);
        int whole = static_cast<int>(v);
        float const rest = v - static_cast<float>(whole);
        whole += (rest >= 0.5f ? 1 : 0) - (rest <= -0.5f ? 1 : 0);
        return static_cast<std::uint16_t>(std::min(std::max(whole, 0), 65535));
    };
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        std::uint16_t result[4];
        for (int k = 0; k < 4; ++k) result[k] = one(in[x + k], estimate[x + k]);
        for (int k = 0; k < 4; ++k) out[x + k] = result[k];
    }
    for (; x < width; ++x) out[x] = one(in[x], estimate[x]);
}

// Float frames are neither rounded nor clamped, so values below zero stay.
void CPULfsrFilter::subtractRow(float const* in, float const* estimate, float* out, int width) {
    for (int x = 0; x < width; ++x) out[x] = in[x] - estimate[x];
}

Filter* CPULfsrFilter::create() { return new CPULfsrFilter(); }

CPULfsrFilter::CPULfsrFilter()
    : LfsrFilter(EnumFlags<DeviceType>(DeviceType::cpu), EnumFlags<PixelType>(PixelType::u16c1, PixelType::f32c1)),
      Impl_(std::make_unique<Impl>()),
      demixing_(std::make_unique<FilterBufferSinkConnector>("CPUDemixingFilter")) {}

// The task uses this object's members, so it has to end before they are destroyed.
CPULfsrFilter::~CPULfsrFilter() { Impl_->collect(); }

void CPULfsrFilter::release() { delete this; }

// The estimate itself is zeroed by the next prepare, which does it under the lock.
void CPULfsrFilter::reset() { hasRun_ = false; }

bool CPULfsrFilter::isTaskRunning() const { return Impl_->running(); }

void CPULfsrFilter::waitForTask() { Impl_->collect(); }

CPUBuffer CPULfsrFilter::estimate() const {
    std::lock_guard<std::mutex> lock(estimateLock_);
    CPUBuffer copy;
    if (!estimate_.isEmpty()) copy = estimate_;
    return copy;
}

FilterResult CPULfsrFilter::updateImpl(Object const& object, InputPin const& /*pin*/) { return run(object, *this); }

FilterResult CPULfsrFilter::updateInlineImpl(Object& object, InputPin const& /*pin*/) {
    return runInPlace(object, *this);
}

FilterResult CPULfsrFilter::prepare(CPUBuffer const& frame) {
    {
        std::lock_guard<std::mutex> lock(estimateLock_);
        // Compared before create, which gives estimate_ the new size.
        bool const resized = estimate_.width != frame.width || estimate_.height != frame.height;
        if (!estimate_.create(frame.width, frame.height, PixelType::f32c1, {})) {
            return reportFailure(errc::cpuBufferCreationFailed);
        }
        if (!hasRun_ || resized) estimate_.zero();
    }
    // Frames that arrive while a task runs are not demixed; they are corrected with the estimate
    // already there.
    if (!Impl_->running()) {
        // Ends the finished task and logs its failure, if any, before its input is overwritten.
        Impl_->collect();
        frameCopy_ = frame;
        // Read on the calling thread and handed over by value, so a parameter changed later
        // applies from the next task on.
        TaskSettings const settings{getNumIterations(), getLambda1(), getLambda2(), getDampeningFactor()};
        Impl_->task = std::async(std::launch::async, [this, settings] { runDemixing(frameCopy_, settings); });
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
    // Set only after a complete run, so after a failed first run the next prepare zeroes the
    // estimate again.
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
    // A failed demixing or a result of the wrong size or type leaves the estimate as it was.
    if (result == nullptr || result->width != frame.width || result->height != frame.height ||
        result->pixelType != PixelType::f32c1) {
        return;
    }
    std::lock_guard<std::mutex> lock(estimateLock_);
    // A frame of another size arrived meanwhile: this result belongs to the old size.
    if (estimate_.width != frame.width || estimate_.height != frame.height) return;
    // The larger the factor, the slower the estimate follows: with 0.9, an old value of 10 and a
    // fresh one of 20 give 11.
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
    // Held for the whole frame, so that every row is corrected with the same estimate.
    std::lock_guard<std::mutex> lock(estimateLock_);
    bool const matches =
        estimate_.width == input.width && estimate_.height == input.height && estimate_.pixelType == PixelType::f32c1;
    for (int y = 0; y < input.height; ++y) {
        std::uint8_t const* in = input.getData() + static_cast<std::size_t>(y) * input.stride;
        std::uint8_t* out = output.getData() + static_cast<std::size_t>(y) * output.stride;
        // Without a fitting estimate the pixels pass unchanged; in place they are already there,
        // and nothing is copied.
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

void CPULfsrFilter::subtract(CPUBuffer const& input, CPUBuffer& output) { subtractRows(input, output); }

void CPULfsrFilter::subtract(CPUBuffer& frame) { subtractRows(frame, frame); }

}  // namespace quarn::filterChain
