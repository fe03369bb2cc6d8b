/*
 * Convolves a single-channel float texture with a square weight kernel on the GPU. Setting the
 * kernel type or the weights only stores them and flags the filter; init() then picks a shader
 * pair, builds it and looks up its uniforms, and setOpenGLParameters() sends the weights and texel
 * size. updateImpl() hands the version check, kernel check and sampling setup to a shared run
 * sequence. One table of kernel forms decides which types have a program and how many weights they
 * take, so building, checking, uploading and reading back agree.
 */
#include "core/filterchain/gl/filters/GLConvolutionFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/filters/GLRunSteps.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quarn::filterChain {

namespace {

constexpr char glConvolutionSignature[] = "GLConvolutionFilter::updateImpl";

// The fragment member points at the shader string variable, not at its text, so the text is read
// when a program is chosen and not when the table is initialised.
struct GlConvolutionForm {
    KernelType type;
    int taps;  // a side
    char const* const* fragment;
};

// A row here is what makes a kernel type usable. Its taps value must match the shader's weight
// array, because taps × taps floats are sent: 15 gives 225.
GlConvolutionForm const glConvolutionForms[] = {
    {KernelType::kernel3x3, 3, &fConvolutionShaderStr3x3_32fC1},
    {KernelType::kernel5x5, 5, &fConvolutionShaderStr5x5_32fC1},
    {KernelType::kernel7x7, 7, &fConvolutionShaderStr7x7_32fC1},
    {KernelType::kernel9x9, 9, &fConvolutionShaderStr9x9_32fC1},
    {KernelType::kernel11x11, 11, &fConvolutionShaderStr11x11_32fC1},
    {KernelType::kernel15x15, 15, &fConvolutionShaderStr15x15_32fC1},
};

// Null means the type has no row, as with undefined; callers test for it before they read taps or
// the shader.
GlConvolutionForm const* glConvolutionFormOf(KernelType type) {
    for (auto const& form : glConvolutionForms) {
        if (form.type == type) return &form;
    }
    return nullptr;
}

// Zero or less leaves the context's own figure in force. It is atomic so that a test may set it
// while another thread initialises a filter.
std::atomic<int> maxVaryingVectorsOverride{0};

// The varying vectors the current context offers (or the test's figure).
int glConvolutionVaryingVectors() {
    int const forced = maxVaryingVectorsOverride.load();
    if (forced > 0) return forced;
    // Starts at 0 because a failing query writes nothing; 0 then selects the fragment-stage 7 × 7
    // form, which needs no extra varyings. The query needs a current context.
    GLint vectors = 0;
    glGetIntegerv(GL_MAX_VARYING_VECTORS, &vectors);
    return vectors;
}

}  // namespace

#ifdef CALVORA_TEST_HOOKS
namespace detail {
void setMaxVaryingVectorsForTesting(int vectors) { maxVaryingVectorsOverride.store(vectors); }
}  // namespace detail
#endif

GLConvolutionProgram glConvolutionProgramFor(KernelType type, int maxVaryingVectors) {
    // With 60 vectors the 7 × 7 kernel takes the vertex-stage pair, with 31 it falls through to
    // its table row. Passing 0 therefore forces the table form, which init() relies on for its
    // second attempt.
    if (type == KernelType::kernel7x7 && maxVaryingVectors >= glOptimizedConvolutionVaryings) {
        return {vShaderStr7x7, fOptimizedConvolutionShaderStr7x7_32fC1};
    }
    GlConvolutionForm const* form = glConvolutionFormOf(type);
    if (form == nullptr) return {};
    // The 3 × 3 and 5 × 5 tap coordinates come from the vertex stage.
    if (type == KernelType::kernel3x3) return {vShaderStr3x3, *form->fragment};
    if (type == KernelType::kernel5x5) return {vShaderStr5x5, *form->fragment};
    return {vIdentityShaderStr, *form->fragment};
}

Filter* GLConvolutionFilter::create() { return new GLConvolutionFilter(); }

GLConvolutionFilter::GLConvolutionFilter() {
    setName("ConvolutionFilter");
    InputPin* input = addInputPin("input", this, DeviceType::gpuOpengl, PixelType::f32c1, {});
    input->forwardOnInactiveFilterTo(addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::f32c1, {}));
}

GLConvolutionFilter::~GLConvolutionFilter() = default;

char const* GLConvolutionFilter::getDescription() const {
    return "A filter that will apply a convolution kernel on the image";
}

void GLConvolutionFilter::release() { delete this; }

ParameterTable<GLConvolutionFilter> const& GLConvolutionFilter::parameterTable() {
    using F = GLConvolutionFilter;
    using T = ParameterTable<F>;
    // Built once on first use and shared by every filter, so the accessors capture nothing and get
    // the filter as an argument.
    static T const table{
        T::entry<&F::getKernelType, &F::setKernelType>("kernelType"),
        {"kernel",
         [](F const& filter, char const* name) {
             // Tested before the type, so a filter with neither weights nor a type reports the
             // missing kernel.
             if (filter.kernel_.empty()) throw std::invalid_argument("kernel is nullptr");
             if (glConvolutionFormOf(filter.kernelType_) == nullptr) {
                 std::ostringstream text;
                 text << "Unsupported kernel type " << filter.kernelType_;
                 throw std::invalid_argument(text.str());
             }
             // The type's n × n weights, never more than are stored.
             auto const side = static_cast<std::size_t>(glConvolutionFormOf(filter.kernelType_)->taps);
             // For a 5 × 5 type, 30 stored weights give 25 floats (100 bytes) and 9 stored weights
             // give 9 floats (36 bytes).
             std::vector<char> bytes(std::min(side * side, filter.kernel_.size()) * sizeof(float));
             std::memcpy(bytes.data(), filter.kernel_.data(), bytes.size());
             return Parameter(name, std::move(bytes));
         },
         [](F& filter, Parameter const& parameter) {
             auto const* data = static_cast<char const*>(parameter.getAsPointer());
             if (data == nullptr) return;
             // The division drops a trailing partial float: 38 bytes give 9 weights. A null
             // pointer keeps the old kernel, while a non-null blob under four bytes clears it.
             std::vector<float> weights(static_cast<std::size_t>(parameter.getSize()) / sizeof(float));
             // Fewer than four bytes hold no weight (and an empty vector has no storage to copy to).
             if (!weights.empty()) std::memcpy(weights.data(), data, weights.size() * sizeof(float));
             filter.setKernel(std::move(weights));
         }},
    };
    return table;
}

int GLConvolutionFilter::getParameterCount() const { return parameterTable().count(); }

void GLConvolutionFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void GLConvolutionFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void GLConvolutionFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

void GLConvolutionFilter::setKernelType(KernelType type) {
    if (type == kernelType_) return;
    kernelType_ = type;
    setReinitialize(true);
    setDirty(true);
}

void GLConvolutionFilter::setKernel(std::vector<float> kernel) {
    // The length is not checked here because the type may still change afterwards;
    // checkBeforeDraw() compares the two.
    kernel_ = std::move(kernel);
    setReinitialize(true);
    setDirty(true);
}

bool GLConvolutionFilter::compileShaders() { return compileShadersInContext(); }

bool GLConvolutionFilter::init() {
    try {
        GLFilter::init();
        GlConvolutionForm const* form = glConvolutionFormOf(kernelType_);
        // Without a type nothing is built yet; a type without a program cannot be built (the
        // frames are refused).
        if (form == nullptr) return kernelType_ == KernelType::undefined;
        GLConvolutionProgram const program = glConvolutionProgramFor(kernelType_, glConvolutionVaryingVectors());
        // Uniform locations belong to one linked program, so the lookup is passed to each build
        // attempt instead of running once.
        auto const lookUpUniforms = [this] {
            locations_->inputImage = getUniformLocation("s_inputImage");
            locations_->kernel = getUniformLocation("kernel");
            locations_->texelWidth = getUniformLocation("texelWidth");
            locations_->texelHeight = getUniformLocation("texelHeight");
        };
        if (buildProgram(program.vertex, program.fragment, lookUpUniforms)) return true;
        // A context may count its varyings differently from what a link needs: the 7 × 7 kernel
        // then takes the form that computes its offsets in the fragment stage.
        GLConvolutionProgram const fallback = glConvolutionProgramFor(kernelType_, 0);
        // Comparing the shader pointers limits the retry to the vertex-stage 7 × 7 form. For 9 × 9
        // both choices are the same program, so the first failure is final.
        return fallback.fragment != program.fragment &&
               buildProgram(fallback.vertex, fallback.fragment, lookUpUniforms);
    } catch (...) {
        return false;
    }
}

void GLConvolutionFilter::setOpenGLParameters() {
    // Uniform values stay with the program between draws, so an unchanged filter need not send
    // them again.
    if (!isDirty() && !isVertexRefresh()) return;
    glUniform1i(locations_->inputImage, 1);
    GlConvolutionForm const* form = glConvolutionFormOf(kernelType_);
    if (kernel_.empty() || form == nullptr) return;
    // The run refuses kernels shorter than the type's taps, so the first N × N weights exist.
    glUniform1fv(locations_->kernel, form->taps * form->taps, kernel_.data());
    auto const& output = getOutputBuffer();
    // One texel's step in normalised coordinates: an output 640 wide gives 1/640 = 0.0015625. The
    // output must already have its size here.
    glUniform1f(locations_->texelWidth, 1.0f / static_cast<float>(output.width));
    glUniform1f(locations_->texelHeight, 1.0f / static_cast<float>(output.height));
}

FilterResult GLConvolutionFilter::checkBeforeDraw() {
    GlConvolutionForm const* form = glConvolutionFormOf(kernelType_);
    if (form == nullptr) {
        // An undefined kernel type is refused with the failure line alone; a type that has no
        // program is named first.
        if (kernelType_ != KernelType::undefined) {
            std::ostringstream text;
            text << "Unsupported kernel type " << kernelType_;
            detail::logError(glConvolutionSignature, text.str());
        }
        return reportFailure(errc::invalidParameter);
    }
    // Switching from 5 × 5 to 7 × 7 while 25 weights are stored is refused, since the upload would
    // read 49 floats from them. A longer kernel passes and its surplus is ignored.
    auto const needed = static_cast<std::size_t>(form->taps * form->taps);
    if (kernel_.size() < needed) {
        detail::logError(glConvolutionSignature, "The kernel holds " + std::to_string(kernel_.size()) + " of " +
                                                     std::to_string(needed) + " weights");
        return reportFailure(errc::invalidParameter);
    }
    return {};
}

FilterResult GLConvolutionFilter::checkVersion() {
    if (getContextRef().getMajorVersion() > 2) return {};
    return reportFailure(errc::unsupportedOpenGlVersion);
}

void GLConvolutionFilter::sampleTexelCentres(GLBuffer& input) {
    // Without an extension, ES 3.0 cannot filter 32-bit float textures linearly, and sampling one
    // that way gives no usable texels.
    input.getRenderProperties()->setUseInterpolation(false);
}

FilterResult GLConvolutionFilter::updateImpl(Object const& object, InputPin const&) {
    // The cast relies on the constructor having added "output" as an output pin; the name must
    // stay the same in both places.
    return runSingleInput(object, GLRunSteps(*this, lastFrame_, *static_cast<OutputPin*>(getPin("output")))
                                      .reads(PixelType::f32c1)
                                      .checksInput<&GLConvolutionFilter::checkVersion>()
                                      .checksBeforeDraw<&GLConvolutionFilter::checkBeforeDraw>()
                                      .outputs(PixelType::f32c1)
                                      .prepares<&GLConvolutionFilter::sampleTexelCentres>());
}

}  // namespace quarn::filterChain
