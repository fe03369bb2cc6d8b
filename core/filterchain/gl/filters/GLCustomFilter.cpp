/*
 * Runs one OpenGL pass built from two shader texts and a set of named values that callers change
 * between frames. The setters record state and raise flags: dirty asks for the uniform values to
 * be sent again, reinitialize for the program to be built again. At the next frame updateImpl
 * gives GLRunSteps the callbacks that settle the output format and the input's sampling. The
 * uniform map in Impl links the stages: setParameter fills it, init writes the locations into it,
 * and setOpenGLParameters sends each numeric value to its location.
 */
#include "core/filterchain/gl/filters/GLCustomFilter.h"

#include "core/filterchain/Parameter.h"
#include "core/filterchain/ParameterTraits.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLRunSteps.h"

#include <GLES3/gl3.h>

#include <map>
#include <stdexcept>

namespace quarn::filterChain {

struct GLCustomFilter::Impl {
    // The location belongs to the program built last, so it has to be looked up again after every
    // build, while the parameter outlives rebuilds.
    struct Uniform {
        Parameter parameter;
        // Zero only fills the field until init looks the name up; setParameter requests a rebuild
        // whenever it adds an entry, so that lookup follows.
        int location = 0;
    };
    // OpenGL silently ignores a glUniform call on location -1, so a program without the sampler
    // raises no error here.
    int inputLocation = -1;
    std::string vertexSource;
    std::string fragmentSource;
    // The key serves both as the parameter's name and as the uniform's name in the shader text.
    std::map<std::string, Uniform> uniforms;
};

Filter* GLCustomFilter::create() { return new GLCustomFilter(); }

GLCustomFilter::GLCustomFilter()
    : Impl_(std::make_unique<Impl>()),
      input_(addInputPin("input", this, DeviceType::gpuOpengl, {}, {})),
      output_(addOutputPin("output", this, DeviceType::gpuOpengl, {}, {})) {
    setName("CustomFilter");
}

GLCustomFilter::GLCustomFilter(char const* vertexSource, char const* fragmentSource) : GLCustomFilter() {
    // A null text leaves the empty string in place, because assigning a null pointer to
    // std::string is undefined.
    if (vertexSource != nullptr) Impl_->vertexSource = vertexSource;
    if (fragmentSource != nullptr) Impl_->fragmentSource = fragmentSource;
}

GLCustomFilter::~GLCustomFilter() = default;

char const* GLCustomFilter::getDescription() const { return "A custom made OpenGL filter"; }

// The filter deletes itself, so it must have been made with new, as create does, and must not be
// touched afterwards.
void GLCustomFilter::release() { delete this; }

int GLCustomFilter::getParameterCount() const { return static_cast<int>(Impl_->uniforms.size()) + 3; }

void GLCustomFilter::getParameter(int, Parameter&) const { throw std::logic_error("Not implemented"); }

void GLCustomFilter::getParameter(char const* name, Parameter& parameter) const {
    // This test has to come before the std::string below, which may not be built from a null
    // pointer.
    if (name == nullptr) throw std::invalid_argument("Parameter name is empty");
    std::string const key(name);
    auto const uniform = Impl_->uniforms.find(key);
    // Searching the uniforms first cannot hide a built-in parameter: setParameter handles those
    // five names before it reaches the map, so none of them is ever stored there.
    if (uniform != Impl_->uniforms.end()) {
        parameter = uniform->second.parameter;
    } else if (key == "vertexShader") {
        parameter = Parameter(key, Impl_->vertexSource);
    } else if (key == "fragmentShader") {
        parameter = Parameter(key, Impl_->fragmentSource);
    } else if (key == "useInterpolation") {
        parameter = Parameter(key, useInterpolation_);
    } else if (key == "scaleFactor") {
        parameter = Parameter(key, scaleFactor_);
    } else if (key == "outputPixelType") {
        parameter = ParameterTraits<PixelType>::set(name, outputPixelType_);
    } else {
        throw std::invalid_argument("Unsupported parameter name: " + key);
    }
}

void GLCustomFilter::setParameter(Parameter const& parameter) {
    std::string const& name = parameter.getName();
    if (name == "vertexShader") {
        setVertexShader(parameter.getAsString());
    } else if (name == "fragmentShader") {
        setFragmentShader(parameter.getAsString());
    } else if (name == "useInterpolation") {
        setUseInterpolation(parameter.getAsBoolean());
    } else if (name == "scaleFactor") {
        float const factor = parameter.getAsFloat();
        // A NaN never equals the stored factor: setting it marks the filter dirty every time.
        if (!(factor == scaleFactor_)) {
            // The factor is stored unchecked; outputFormat rejects an unusable one when a frame
            // arrives. The program does not depend on it, so no rebuild is requested.
            scaleFactor_ = factor;
            setDirty(true);
        }
    } else if (name == "outputPixelType") {
        auto const type = static_cast<PixelType>(static_cast<std::uint32_t>(parameter.getAsInteger()));
        if (type != outputPixelType_) {
            outputPixelType_ = type;
            setReinitialize(true);
            setDirty(true);
        }
    } else {
        // A new name needs a location, hence a rebuild; a known one keeps its location and only
        // has its value replaced. Setting "gain" to 0.5 for the first time rebuilds the program,
        // and setting it to 0.7 later just sends the new number.
        auto const found = Impl_->uniforms.find(name);
        if (found == Impl_->uniforms.end()) {
            Impl_->uniforms.emplace(name, Impl::Uniform{parameter, 0});
            setReinitialize(true);
        } else {
            found->second.parameter = parameter;
        }
        // Raised even when the value is the same as before, since the uniform branch makes no
        // comparison.
        setDirty(true);
    }
}

void GLCustomFilter::setVertexShader(char const* source) {
    std::string const text = source != nullptr ? source : "";
    // An unchanged text returns early, which spares a shader build when a caller sets the same
    // source repeatedly.
    if (text == Impl_->vertexSource) return;
    Impl_->vertexSource = text;
    setReinitialize(true);
    setDirty(true);
}

void GLCustomFilter::setFragmentShader(char const* source) {
    std::string const text = source != nullptr ? source : "";
    if (text == Impl_->fragmentSource) return;
    Impl_->fragmentSource = text;
    setReinitialize(true);
    setDirty(true);
}

void GLCustomFilter::setUseInterpolation(bool use) {
    if (use == useInterpolation_) return;
    useInterpolation_ = use;
    // Interpolation is a property of the input buffer, applied by prepareInput, so the program can
    // stay as it is.
    setDirty(true);
}

bool GLCustomFilter::compileShaders() { return compileShadersInContext(); }

bool GLCustomFilter::init() {
    // The lookups sit in a callback because uniform locations exist only once the program has been
    // linked.
    return initWithProgram(Impl_->vertexSource.c_str(), Impl_->fragmentSource.c_str(), [this] {
        Impl_->inputLocation = getUniformLocation("s_inputImage");
        for (auto& [name, uniform] : Impl_->uniforms) uniform.location = getUniformLocation(name.c_str());
    });
}

void GLCustomFilter::setOpenGLParameters() {
    // Uniform values stay in the program object between draws, so they are sent again only after a
    // change or a vertex refresh.
    if (!isDirty() && !isVertexRefresh()) return;
    // The value is the number of a texture unit, not the name of a texture.
    glUniform1i(Impl_->inputLocation, 1);
    for (auto const& [name, uniform] : Impl_->uniforms) {
        Parameter const& value = uniform.parameter;
        switch (value.getType()) {
            case Parameter::TYPE_CHAR:
            case Parameter::TYPE_UNSIGNED_CHAR:
            case Parameter::TYPE_SHORT:
            case Parameter::TYPE_UNSIGNED_SHORT:
            case Parameter::TYPE_INTEGER:
            case Parameter::TYPE_UNSIGNED_INTEGER:
                // OpenGL refuses glUniform1i on a float uniform, so the parameter's type must
                // match the declaration in the shader text.
                glUniform1i(uniform.location, value.getAsInteger());
                break;
            case Parameter::TYPE_FLOAT:
                glUniform1f(uniform.location, value.getAsFloat());
                break;
            case Parameter::TYPE_DOUBLE:
                // GLSL ES has no double uniforms, so the value is narrowed and loses precision
                // beyond that of a float.
                glUniform1f(uniform.location, static_cast<float>(value.getAsDouble()));
                break;
            default:
                break;  // stored, not sent
        }
    }
}

FilterResult GLCustomFilter::outputFormat(GLBuffer const& input, OutputFormat& format) {
    // scaledSize writes the size straight into format. With factor 0.5, a 641 x 480 input gives
    // 320 x 240, the half pixel being cut off.
    if (!scaledSize(scaleFactor_, input.width, input.height, format.width, format.height)) {
        return reportFailure(errc::invalidParameter);
    }
    // Undefined means "follow the input": the output type then changes along with the type of the
    // arriving frames.
    format.pixelType = outputPixelType_ != PixelType::undefined ? outputPixelType_ : input.pixelType;
    format.colorSpace = input.colorSpace;
    return {};
}

void GLCustomFilter::prepareInput(GLBuffer& input) {
    // Integer textures keep their own (nearest) sampling.
    if (input.pixelType == PixelType::u16c1) return;
    // A buffer without render properties is left as it is.
    if (auto* properties = input.getRenderProperties()) properties->setUseInterpolation(useInterpolation_);
}

FilterResult GLCustomFilter::updateImpl(Object const& object, InputPin const&) {
    return runSingleInput(object, GLRunSteps(*this, lastFrame_, *output_)
                                      .outputs<&GLCustomFilter::outputFormat>()
                                      .preparesBeforeInit<&GLCustomFilter::prepareInput>());
}

}  // namespace quarn::filterChain
