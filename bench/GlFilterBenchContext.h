#pragma once
// What the OpenGL ES filter benchmarks share: Mesa's software renderer, OpenCV on one thread
// when LP_NUM_THREADS=1 asks llvmpipe for one, one GL context current on the benchmark thread
// for every run, and the bare-GL anchor of a filter's pass.

#include <GLES3/gl3.h>

#include <opencv2/core.hpp>
#include <opencv2/core/matx.hpp>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/GlBareQuad.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/GLContextFactory.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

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

// The anchor of a GL filter's pass: its program drawn with bare GL calls on a full-screen quad
// into an output of its own.
class GlBareDraw {
public:
    GlBareDraw(char const* fragment, int width, int height, quarn::filterChain::PixelType type,
               char const* vertex = quarn::filterChain::vIdentityShaderStr)
        : output_(glFilterBenchContext()) {
        output_.create(width, height, type, {});
        shader_.createFromString(vertex, fragment);
    }
    GlBareDraw(GlBareDraw const&) = delete;
    GlBareDraw& operator=(GlBareDraw const&) = delete;

    GLint uniform(char const* name) const { return shader_.getUniformLocation(name); }
    quarn::filterChain::GLBuffer& output() { return output_; }

    // One pass from the inputs (units 1, 2, ...); finish: wait for it.
    void draw(std::vector<quarn::filterChain::GLBuffer const*> const& inputs, std::function<void()> const& uniforms,
              bool finish = true) {
        quad_.draw(shader_, output_.getFramebufferHandle(), output_.width, output_.height, inputs, uniforms);
        if (finish) glFinish();
    }

private:
    quarn::filterChain::GLBuffer output_;
    quarn::filterChain::Shader shader_;
    GlBareQuad quad_;
};

// The resampling programs' uniforms for a pass over an input of that size: edge texels
// repeated, positions exact from the quad (steps 0) or by the mapping in that many steps.
inline void glBareResamplingUniforms(GlBareDraw const& bare, int width, int height, float steps, float border,
                                     cv::Matx23d const& mapping) {
    glUniform1i(bare.uniform("s_inputImage"), 1);
    glUniform1f(bare.uniform("textureWidth"), static_cast<float>(width));
    glUniform1f(bare.uniform("textureHeight"), static_cast<float>(height));
    // One texel's step, as the filters send it to the programs that read their neighbours by it.
    glUniform1f(bare.uniform("texelWidth"), 1.0f / static_cast<float>(width));
    glUniform1f(bare.uniform("texelHeight"), 1.0f / static_cast<float>(height));
    glUniform1f(bare.uniform("borderMode"), border);
    glUniform4f(bare.uniform("borderColor"), 0, 0, 0, 0);
    glUniform1f(bare.uniform("positionSteps"), steps);
    glUniform3f(bare.uniform("mapX"), static_cast<float>(mapping(0, 0)), static_cast<float>(mapping(0, 1)),
                static_cast<float>(mapping(0, 2)));
    glUniform3f(bare.uniform("mapY"), static_cast<float>(mapping(1, 0)), static_cast<float>(mapping(1, 1)),
                static_cast<float>(mapping(1, 2)));
}

// The image as a texture of the benchmark context, with a fresh time stamp.
inline std::unique_ptr<quarn::filterChain::GLBuffer> glFilterBenchBuffer(cv::Mat const& image) {
    auto buffer = std::make_unique<quarn::filterChain::GLBuffer>(glFilterBenchContext());
    buffer->upload(quarn::filterChain::CPUBufferView(image));
    buffer->updateTimeStamp();
    return buffer;
}

}  // namespace calvora_bench
