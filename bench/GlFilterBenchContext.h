#pragma once
// What the OpenGL ES filter benchmarks share: Mesa's software renderer, OpenCV on one thread
// when LP_NUM_THREADS=1 asks llvmpipe for one, and one GL context current on the benchmark
// thread for every run.

#include <opencv2/core.hpp>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/GLBuffer.h"
#include "core/filterchain/GLContextFactory.h"
#include "core/filterchain/gl/GLContext.h"

namespace calvora_bench {

// Call before the first context is made (a namespace-scope object of the benchmark file).
struct GlFilterBenchSetup {
    GlFilterBenchSetup() {
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        char const* threads = std::getenv("LP_NUM_THREADS");
        if (threads != nullptr && std::string(threads) == "1") cv::setNumThreads(1);
    }
};

inline std::shared_ptr<quarn::filterChain::GLContext> const& glFilterBenchContext() {
    static std::shared_ptr<quarn::filterChain::GLContext> const context = [] {
        auto made = quarn::filterChain::GLContextFactory::instance().create();
        if (made) made->setCurrent();
        return made;
    }();
    return context;
}

// A GL buffer of the benchmark context holding the image, with a fresh time stamp.
inline std::unique_ptr<quarn::filterChain::GLBuffer> glFilterBenchBuffer(cv::Mat const& image) {
    auto buffer = std::make_unique<quarn::filterChain::GLBuffer>(glFilterBenchContext());
    buffer->upload(quarn::filterChain::CPUBufferView(image));
    buffer->updateTimeStamp();
    return buffer;
}

}  // namespace calvora_bench
