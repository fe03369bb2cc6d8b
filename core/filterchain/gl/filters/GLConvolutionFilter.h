#pragma once

// The OpenGL ES convolution filter: an f32c1 image convolved with a square kernel of 3, 5, 7,
// 9, 11 or 15 taps a side ("kernelType"), whose weights ("kernel", floats as bytes, row-major)
// are used as given: row 0 weighs the texels r rows before the centre (the previous memory
// rows), column 0 those r columns left of it; beyond the edge the edge texel (as
// cv::filter2D with BORDER_REPLICATE). The output has the input's size.
//
// Refused frames (logged, nothing drawn): kernel types without a program (undefined, the
// 1 × N, N × 1 and 8-tap types) and a stored kernel shorter than the type's N × N floats give
// errc 3; an ES 2 context gives errc 18. A "kernel" blob keeps floor(size / 4) floats; reading
// "kernel" gives the type's N × N floats, or fewer when fewer are stored ("kernel is nullptr"
// when there are none, "Unsupported kernel type KernelType::…" for a type without a size).
// init() builds nothing and answers true while the type is undefined, false for any other
// type without a program.
//
// The 7 × 7 kernel computes its 49 tap coordinates in the vertex stage (vShaderStr7x7 with
// fOptimizedConvolutionShaderStr7x7_32fC1) where the context offers at least 49 varying
// vectors, else its offsets in the fragment stage; both give the same results.
// A filter given no context makes its own through the context factory at its first frame.

#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/filters/GLFilter.h"

#include <memory>
#include <vector>

namespace quarn::filterChain {

// The varying vectors the vertex-stage 7 × 7 form needs.
constexpr int glOptimizedConvolutionVaryings = 49;

struct GLConvolutionProgram {
    char const* vertex = nullptr;
    char const* fragment = nullptr;
};

// The program of the kernel type on a context offering that many varying vectors
// (GL_MAX_VARYING_VECTORS); both null for a type without a program.
GLConvolutionProgram glConvolutionProgramFor(KernelType type, int maxVaryingVectors);

class GLConvolutionFilter : public GLFilter {
public:
    static Filter* create();

    GLConvolutionFilter();
    ~GLConvolutionFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // The table's own accessors: callers give "kernelType" and "kernel" as parameters.
    static ParameterTable<GLConvolutionFilter> const& parameterTable();
    KernelType getKernelType() const { return kernelType_; }
    // A changed type builds its program at the next frame.
    void setKernelType(KernelType type);
    // New weights build the program again at the next frame, which uploads them.
    void setKernel(std::vector<float> kernel);

    // errc 3 for a kernel type without a program or a kernel shorter than its taps.
    FilterResult checkBeforeDraw();
    // errc 18 on ES 2: the programs are GLSL ES 3.00 only. The version is checked before the
    // upload, which an ES 2 context refuses for f32c1 and would answer as an invalid input.
    FilterResult checkVersion();
    // Every form samples at texel centres: nearest filtering reads them exactly.
    void sampleTexelCentres(GLBuffer& input);

    friend struct GLConvolutionFilterLayout;

    // Uniform locations, filled by init() before any pass sends a value.
    struct Locations {
        int inputImage = 0;
        int kernel = 0;
        int texelWidth = 0;
        int texelHeight = 0;
    };
    std::unique_ptr<Locations> locations_ = std::make_unique<Locations>();
    FrameId lastFrame_{};
    KernelType kernelType_ = KernelType::undefined;
    std::vector<float> kernel_;  // empty while no kernel is stored
};

#ifdef CALVORA_TEST_HOOKS
namespace detail {
// Test hook, process-wide: convolution filters initialised while it is above 0 take it as the
// context's varying vectors.
void setMaxVaryingVectorsForTesting(int vectors);
}  // namespace detail
#endif

}  // namespace quarn::filterChain
