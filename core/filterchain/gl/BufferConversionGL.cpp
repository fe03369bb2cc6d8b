// The buffer conversion filter's copies between host and GL buffers: the upload into a GL buffer
// (in the context the filter shares with its pipeline, or one of the buffer's own) and the
// download into a host buffer.

#include "core/filterchain/BufferConversionFilter.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/detail/LoggedFailure.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"

namespace quarn::filterChain {

FilterResult BufferConversionFilter::uploadToGpu(Buffer const* input) {
    auto const* host = dynamic_cast<CPUBuffer const*>(input);
    if (host == nullptr) return detail::loggedFailure(this, errc::invalidInput);
    if (outputBuffer_ && dynamic_cast<GLBuffer*>(outputBuffer_.get()) == nullptr) outputBuffer_.reset();
    CPUBufferView const view = *host;
    if (!outputBuffer_) {
        std::shared_ptr<GLContext> context = getGLContext();
        if (!context) {
            // No context to share: the buffer gets one of its own and a plain upload.
            auto gpu = std::make_unique<GLBuffer>();
            if (!gpu->upload(view)) return detail::loggedFailure(this, errc::executionFailed);
            outputBuffer_ = std::move(gpu);
            return {};
        }
        outputBuffer_ = std::make_unique<GLBuffer>(std::move(context));
    }
    auto& gpu = static_cast<GLBuffer&>(*outputBuffer_);
    auto const async = createAsyncParameters(isBlocking_, numBuffers_);
    bool uploaded = false;
    if (!addBorder_) {
        uploaded = gpu.upload(view, async);
    } else {
        if (host->width < 3 || host->height < 3) return detail::loggedFailure(this, errc::invalidInput);
        uploaded = gpu.upload(host->getData(true), host->stride, 1, 1, host->width - 2, host->height - 2, host->width,
                              host->height, host->pixelType, async);
    }
    return uploaded ? FilterResult{} : detail::loggedFailure(this, errc::executionFailed);
}

FilterResult BufferConversionFilter::downloadToHost(Buffer const* input, bool& ready) {
    auto const* gpu = dynamic_cast<GLBuffer const*>(input);
    if (gpu == nullptr) return detail::loggedFailure(this, errc::invalidInput);
    if (outputBuffer_ && dynamic_cast<CPUBuffer*>(outputBuffer_.get()) == nullptr) outputBuffer_.reset();
    if (!outputBuffer_) outputBuffer_ = std::make_unique<CPUBuffer>();
    auto& host = static_cast<CPUBuffer&>(*outputBuffer_);
    if (!gpu->download(host, createAsyncParameters(isBlocking_, numBuffers_), ready)) {
        return detail::loggedFailure(this, errc::executionFailed);
    }
    return {};
}

}  // namespace quarn::filterChain
