#pragma once

// The base of every filter that runs on the GPU through OpenGL ES. A GL filter holds the
// shared context it renders in, one shader program, one output buffer that each pass renders
// into, and one full-screen quad. A pass is always preProcessing (bind the output and the
// program, set the uniforms, bind up to three inputs on texture units 1 to 3), runShaders
// (draw the quad) and postProcessing (discard the target's depth, unbind the texture of the
// active unit: the last input's, while the output stays bound on unit 0).
//
// Rules every GL filter inherits from this base:
// - a pass never invalidates an input: inputs may be read again (composites, one buffer
//   feeding two filters); only the target's depth attachment is discarded;
// - the derivative hint is issued on every pass, so every context gets it and no
//   process-wide flag is shared between threads;
// - a program that failed to compile or link is never drawn with: the frame is refused with
//   errc 16 (logged), nothing is delivered, the remembered FrameId and the dirty flag stay,
//   and the next frame tries init() again;
// - no exception leaves an update: a missing context gives errc 13, any other exception of a
//   run is logged with its text and answered with errc 7;
// - an output size below 1, above the context's largest texture size, or computed from a
//   factor that is not finite and positive gives errc 3 before anything is allocated; an
//   output buffer that cannot be created gives errc 7 and nothing is drawn.
//
// Held inputs are not owned: a buffer delivered to a GL filter must live until the filter's
// pass that uses it has run.

#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/Span.h"
#include "quarn/tools/optional"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quarn::filterChain {

class OutputPin;
class Pin;
class Shader;

class GLFilter : public virtual Filter {
    // The virtual operations are declared in the order of the filter's table of virtual
    // operations: the destructor, the context, the filter's own compilation, the device, the
    // uniforms, then the rest.
protected:
    ~GLFilter() override;

public:
    // Context: replacing it (an empty pointer clears it) also hands it to the output buffer.
    std::shared_ptr<GLContext> getGLContext() const override;
    void setGLContext(std::shared_ptr<GLContext> const& context) override;
    void setGLContext(std::shared_ptr<GLContext>&& context) override;
    // Each filter's own compilation (GLPipeline::compileShaders): false without a context;
    // else runs init() when it is due, with the context current, and returns its result.
    virtual bool compileShaders() = 0;
    // The device GL filters are registered under: gpuOpengl.
    static DeviceType deviceType() { return DeviceType::gpuOpengl; }
    DeviceType getDeviceType() const override;
    // Sets the filter's uniforms; called by preProcessing with the program bound.
    virtual void setOpenGLParameters() = 0;

    void setContext(std::shared_ptr<GLContext> context);
    std::shared_ptr<GLContext> getContext() const;
    GLContext* getContextPtr() const;
    // std::logic_error "No OpenGL context" when there is none.
    GLContext& getContextRef() const;

    // The base part of every filter's init: clear colour, extension flags, attribute
    // locations. A filter's init calls it first, then compiles its program.
    virtual bool init();
    // Compiles and links the pair into the filter's shader (a new one when it has none); on
    // an ES 2 context looks up vPosition and vTex. False on failure (no exception leaves).
    virtual bool compileShaders(char const* vertexSource, char const* fragmentSource);
    // Uses a program made elsewhere, without owning it.
    virtual void attachShader(Shader* shader);
    // Releases the output buffer, the owned shader, the quad and the context reference.
    virtual void cleanup();

    // The quad.
    virtual void calculateTextureCoordinates(int inWidth, int inHeight, int outWidth, int outHeight, float& u0,
                                             float& v0, float& u1, float& v1, float& u2, float& v2, float& u3,
                                             float& v3);
    virtual void createVBO(int inWidth, int inHeight, int outWidth, int outHeight);
    virtual void createVAO(int inWidth, int inHeight, int outWidth, int outHeight);
    virtual void createVertices(int inWidth, int inHeight, int outWidth, int outHeight);
    virtual void createVertexBuffers(int inWidth, int inHeight, int outWidth, int outHeight);
    virtual void setViewport(int x, int y, int width, int height);
    virtual void setHint();

    // The pass; the context must be current.
    virtual void preProcessing(GLBuffer const* in1, GLBuffer const* in2, GLBuffer const* in3);
    virtual void runShaders();
    virtual void postProcessing(GLBuffer const* in1, GLBuffer const* in2, GLBuffer const* in3);

    // Success when the filter has a context; else it adopts the buffer's context (when one is
    // given and has one) or asks the context factory for a new one; errc 13 when still none.
    virtual FilterResult verifyGlContext();
    virtual FilterResult verifyGlContext(GLBuffer const* buffer);
    virtual int getUniformLocation(char const* name) const;

    // The ES 3.00 pair on a context above ES 2, else the ES 1.00 pair (NUL-terminated texts);
    // std::logic_error "No OpenGL context" without a context.
    bool compileShaders(quarn::span<unsigned char const> vertexEs3, quarn::span<unsigned char const> vertexEs1,
                        quarn::span<unsigned char const> fragmentEs3, quarn::span<unsigned char const> fragmentEs1);

    // The object as a GL buffer of the pixel type (undefined: its own), through the filter's
    // first (convertBuffer) or second (convertSecondBuffer) conversion stage; null when the
    // object is no buffer or cannot be converted.
    GLBuffer* convertBuffer(Buffer& buffer, PixelType pixelType);
    GLBuffer const* convertBuffer(Buffer const& buffer, PixelType pixelType);
    GLBuffer* convertBuffer(Object& object, PixelType pixelType);
    GLBuffer const* convertBuffer(Object const& object, PixelType pixelType);
    GLBuffer* convertSecondBuffer(Buffer& buffer, PixelType pixelType);
    GLBuffer const* convertSecondBuffer(Buffer const& buffer, PixelType pixelType);
    GLBuffer* convertSecondBuffer(Object& object, PixelType pixelType);
    GLBuffer const* convertSecondBuffer(Object const& object, PixelType pixelType);
    using Filter::convertBuffer;
    using Filter::convertSecondBuffer;

    // The buffer each pass renders into.
    GLBuffer& getOutputBuffer();
    GLBuffer const& getOutputBuffer() const;
    Shader* getShader() const;

    // The GL names of the quad (0 = none).
    unsigned int getVertexBufferName() const;
    unsigned int getIndexBufferName() const;
    unsigned int getVertexArrayName() const;

    // A failure with this filter as origin, logged.
    FilterResult reportFailure(errc code);

protected:
    GLFilter();
    explicit GLFilter(char const* name);

    bool isInitialized() const;
    void setInitialized(bool initialized);
    bool isReinitializeRequested() const;
    void setReinitialize(bool reinitialize);
    bool isVertexRefresh() const;
    void setVertexRefresh(bool refresh);
    bool hasVertexArrayExtension() const;
    bool hasFloatLinearFiltering() const;
    int majorVersion() const;
    // The input size last given to createVertexBuffers.
    int inputWidth() const;
    int inputHeight() const;

    // The standard compileShaders(): init() when due, in the filter's context.
    bool compileShadersInContext();
    // The usual body of a filter's init: the base init, the program of the pair, then
    // lookUpUniforms (the filter reads its uniform locations from the new program); only then
    // is the filter initialised (vertex refresh set, re-initialise cleared). False, leaving the
    // flags, when the program does not build.
    bool initWithProgram(char const* vertexSource, char const* fragmentSource,
                         std::function<void()> const& lookUpUniforms = {});
    // initWithProgram without the base init, for an init that has run it already.
    bool buildProgram(char const* vertexSource, char const* fragmentSource,
                      std::function<void()> const& lookUpUniforms = {});
    // init() when it is due; errc 16 (logged) when the filter's program is not built after it.
    FilterResult prepareProgram();
    // errc 16 (logged) when the filter's program is not built.
    FilterResult requireProgram();
    // Sizes the output buffer in the filter's context: errc 3 for a size below 1 or above the
    // largest texture size, errc 7 when the buffer cannot be created (both logged).
    FilterResult createOutput(int width, int height, PixelType pixelType);
    // width × factor and height × factor, truncated; false for a factor that is not finite
    // and positive or a result outside int.
    static bool scaledSize(float factor, int width, int height, int& outWidth, int& outHeight);
    // One pass from in1 (and in2, in3) into the output buffer, after sizing the quad.
    void drawPass(int inWidth, int inHeight, GLBuffer const* in1, GLBuffer const* in2 = nullptr,
                  GLBuffer const* in3 = nullptr);
    // Runs the body; an exception leaving it is logged with its text and answered with
    // errc 7 (this filter as origin).
    template <typename Body>
    FilterResult guarded(Body&& body) noexcept;
    FilterResult answerException(std::exception const* error) noexcept;

public:
    // What a filter with one buffer input and one output pin gives runSingleInput. Public, so
    // that clang as well as gcc accepts the steps as a private base in a filter's base list.
    struct OutputFormat {
        int width = 0;
        int height = 0;
        PixelType pixelType = PixelType::undefined;
        quarn::optional<ColorSpaceType> colorSpace;  // empty: the output's stays as it is
    };
    class SingleInputSteps {
    public:
        // errc 2 unless accepted: the default takes a non-empty buffer of acceptedPixelTypes()
        // (an empty set takes any type).
        virtual bool accepts(GLBuffer const& input) const;
        virtual EnumFlags<PixelType> acceptedPixelTypes() const;
        // For an accepts() that follows the input pin: a non-empty buffer whose type the pin
        // takes at the time of the run and that is among the types the filter can read, so a
        // pin widened to another type cannot make the filter draw a buffer it has no program for.
        static bool acceptedByPin(Buffer const& input, Pin const& pin, EnumFlags<PixelType> readable);
        // Whether a filter without a context adopts the input buffer's (true) or asks the
        // context factory for a new one (false, the default; as verifyGlContext() does).
        virtual bool adoptsInputContext() const;
        // Checks of the context alone (errc 18 for a filter that has no ES 2 form), run as
        // soon as the context is known, before the arriving object is looked at.
        virtual FilterResult checkContext();
        // Checks of the arriving buffer before it is converted (the context known).
        virtual FilterResult checkInput(Buffer const& input);
        // What the filter notes of every accepted frame, also of a repeated one: a new pixel
        // type chooses its program again.
        virtual FilterResult noteInput(GLBuffer const& input);
        // Checks of a frame about to be drawn (colour space, settings).
        virtual FilterResult checkBeforeDraw(GLBuffer const& input);
        // The output of this input; errc 3 for settings that give none.
        virtual FilterResult outputFormat(GLBuffer const& input, OutputFormat& format) = 0;
        // Called with the context current, before init() when preparesBeforeInit(), else after
        // init() and before the output is made (the sender's sampling, a second target).
        virtual void prepareInput(GLBuffer& input);
        virtual bool preparesBeforeInit() const;
        virtual FrameId previousFrame() const = 0;
        virtual void setPreviousFrame(FrameId frame) = 0;
        virtual OutputPin& outputPin() = 0;

    protected:
        ~SingleInputSteps() = default;
    };

protected:
    // The common run of a single-input filter: errc 6 when inactive; the context (when the
    // filter has none: a new one from the factory, or a GL input's where the steps say so;
    // errc 13) and its checks; the input as a GL buffer (errc 2) and its checks; what is
    // noted of every frame; a repeated frame on a clean filter delivers the previous output;
    // else the context made current, the input prepared before or after the program
    // (errc 16), the output (errc 3, 7), the pass, the bookkeeping, and the delivery in place.
    FilterResult runSingleInput(Object const& object, SingleInputSteps& steps);

private:
    friend struct GLFilterLayoutTestAccess;

    // Deletes the quad's vertex array (the OES call on ES 2).
    void deleteVertexArray();

    // The context and the quad's GL names and attribute locations.
    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
    bool initialized_ = false;
    bool vertexRefresh_ = false;   // the quad must be rebuilt
    bool reinitialize_ = true;     // init() is due
    bool vertexArrayExtension_ = false;
    std::int32_t inWidth_ = 0;  // the sizes last given to createVertexBuffers
    std::int32_t inHeight_ = 0;
    std::int32_t outWidth_ = 0;
    std::int32_t outHeight_ = 0;
    bool shaderAttached_ = false;  // the shader was handed in by attachShader and is not owned
    bool floatLinear_ = true;
    Shader* shader_ = nullptr;
    GLBuffer output_;
};

template <typename Body>
FilterResult GLFilter::guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (std::exception const& error) {
        return answerException(&error);
    } catch (...) {
        return answerException(nullptr);
    }
}

// Hands each filter of the list (null entries skipped) the context and builds its programs
// now (compileShaders()), so that a composite's inner stages are ready before its first frame;
// the results are not collected: a stage that did not build tries again at its frame.
void compileVectorShaders(std::vector<GLFilter*> const& filters, std::shared_ptr<GLContext> const& context);

namespace detail {
// Test hooks, process-wide: hide GL_OES_vertex_array_object from the filters' init (plain
// vertex buffers on ES 2), draw every quad from client memory (createVertices), and hide
// GL_OES_texture_float_linear (float textures interpolated in the shader).
void setHideVertexArrayExtensionForTesting(bool hide);
void setForceClientVerticesForTesting(bool force);
void setHideFloatLinearFilteringForTesting(bool hide);
// How many programs the GL filters of this process have compiled (compileShaders with two
// sources, successful or not): lets a test see that a frame built nothing.
unsigned long programCompilationsForTesting();
// While recording, the name of every GL filter that compiles a program (as counted above) is
// kept in the order of the compilations; starting a recording forgets the previous one.
void setRecordProgramCompilationsForTesting(bool record);
std::vector<std::string> recordedProgramCompilationsForTesting();
}  // namespace detail

}  // namespace quarn::filterChain
