/*
 * Draws each accepted GL buffer into a screen framebuffer, either directly or by way of the
 * filter's own back buffer. A frame passes from updateImpl, which checks the context and the pixel
 * type, to render, which settles sampling, target and size, then through drawInto to finishDraw.
 * The setters touch no GL state: they store a value and raise marks, the dirty mark for values to
 * be sent again and the reinitialize mark for a different program. The dirty mark has to stay up
 * until finishDraw, because setOpenGLParameters reads it during every draw of the frame.
 */
#include "core/filterchain/gl/filters/GLSinkFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <fmt/format.h>

#include <cmath>

namespace quarn::filterChain {

namespace {

// Names the setter in its log warning. Nothing ties the text to the real signature, so a change to
// setInterpolation has to be repeated here by hand.
constexpr char sinkSetInterpolationSignature[] =
    "void quarn::filterChain::GLSinkFilter::setInterpolation(const quarn::InterpolationType)";

// Used for the warning only. Storing and drawing do not depend on it: render tests for linear and
// cubic itself and lets everything else fall to nearest.
bool sinkInterpolationSupported(InterpolationType interpolation) {
    return interpolation == InterpolationType::nearest || interpolation == InterpolationType::linear ||
           interpolation == InterpolationType::cubic;
}

}  // namespace

// The object must come from new, because release() ends its life with delete this; the pointer is
// dead after that call.
Filter* GLSinkFilter::create() { return new GLSinkFilter(); }

char const* GLSinkFilter::getInterfaceName() { return "GLSinkFilter"; }

// The input pin sets no pixel type, so updateImpl has to refuse unsuitable buffers itself. Each
// parameter is registered with this filter's own getter and setter, so a change by name raises the
// same marks as a direct call.
GLSinkFilter::GLSinkFilter()
    : GLFilter("GLSinkFilter"),
      impl_(std::make_unique<Impl_>()),
      input_(addInputPin("input", this, DeviceType::gpuOpengl, {}, {})) {
    setType(FilterType::sink);
    auto& registry = getParameterRegistry();
    registry.registerParameter<int, GLSinkFilter>("viewportX", this, &GLSinkFilter::getViewportX,
                                                  &GLSinkFilter::setViewportX);
    registry.registerParameter<int, GLSinkFilter>("viewportY", this, &GLSinkFilter::getViewportY,
                                                  &GLSinkFilter::setViewportY);
    registry.registerParameter<int, GLSinkFilter>("viewportWidth", this, &GLSinkFilter::getViewportWidth,
                                                  &GLSinkFilter::setViewportWidth);
    registry.registerParameter<int, GLSinkFilter>("viewportHeight", this, &GLSinkFilter::getViewportHeight,
                                                  &GLSinkFilter::setViewportHeight);
    registry.registerParameter<bool, GLSinkFilter>("useBackBuffer", this, &GLSinkFilter::getUseBackBuffer,
                                                   &GLSinkFilter::setUseBackBuffer);
    registry.registerParameter<InterpolationType, GLSinkFilter>("interpolation", this, &GLSinkFilter::getInterpolation,
                                                                &GLSinkFilter::setInterpolation);
    registry.registerParameter<int, GLSinkFilter>("screenFBO", this, &GLSinkFilter::getScreenFBO,
                                                  &GLSinkFilter::setScreenFBO);
    registry.registerParameter<bool, GLSinkFilter>("clearFramebuffer", this, &GLSinkFilter::getClearFramebuffer,
                                                   &GLSinkFilter::setClearFramebuffer);
    registry.registerParameter<float, GLSinkFilter>("rotationAngle", this, &GLSinkFilter::getRotationAngle,
                                                    &GLSinkFilter::setRotationAngle);
}

GLSinkFilter::~GLSinkFilter() = default;

char const* GLSinkFilter::getDescription() const {
    return "A filter that receives the result of the entire filter chain and display it using OpenGL ES";
}

void GLSinkFilter::release() { delete this; }

void GLSinkFilter::setInterpolation(InterpolationType interpolation) {
    // Every unsupported value given is reported, the stored one too; only a new value is stored.
    if (!sinkInterpolationSupported(interpolation)) {
        detail::logWarning(sinkSetInterpolationSignature,
                           fmt::format("Unsupported interpolation type: {}", static_cast<int>(interpolation)));
    }
    // The early return comes after the warning and before the marks, so setting the stored value
    // again costs no redraw state and no new program.
    if (interpolation == interpolation_) return;
    // The program depends on whether the sampling is cubic.
    if ((interpolation == InterpolationType::cubic) != (interpolation_ == InterpolationType::cubic)) {
        setReinitialize(true);
    }
    // Must come after the cubic comparison, which needs the old value. Going from linear to
    // nearest only raises the dirty mark, as render sets the sampling on the input for every
    // frame; going from linear to cubic also asks for another program.
    interpolation_ = interpolation;
    setDirty(true);
}

// Only marks the corners as outdated; the sine and cosine are computed once, at the next
// calculateTextureCoordinates, however often the angle was set in between.
void GLSinkFilter::setRotationAngle(float angle) {
    if (angle == rotationAngle_) return;
    rotationAngle_ = angle;
    rotationChanged_ = true;
    setDirty(true);
}

bool GLSinkFilter::compileShaders() { return compileShadersInContext(); }

// Picks one of eight fragment programs from three facts: cubic or not, three channels or four, ES
// 3 or ES 2. It reads interpolation_ and lastPixelType_, so both must hold the new values before
// the program is rebuilt. An exception from any step becomes false.
bool GLSinkFilter::init() {
    try {
        GLFilter::init();
        bool const cubic = interpolation_ == InterpolationType::cubic;
        // Until a first frame has set lastPixelType_ it is undefined, which selects the
        // four-channel program. A first u8c3 frame then differs from it, and render asks for the
        // program again.
        bool const threeChannels = lastPixelType_ == PixelType::u8c3;
        char const* es3 = cubic ? (threeChannels ? fBiCubicFragment_8uC3 : fSinkSplineFragment_8uC4)
                                : (threeChannels ? fSimpleFragment_8uC3 : fSimpleFragment_8uC4);
        char const* es2 = cubic ? (threeChannels ? fBiCubicFragment_8uC3_ES2 : fSinkSplineFragment_8uC4_ES2)
                                : (threeChannels ? fSimpleFragment_8uC3_ES2 : fSimpleFragment_8uC4_ES2);
        bool const es3Context = getContextRef().getMajorVersion() > 2;
        return buildProgram(es3Context ? vIdentityShaderStr : vIdentityShader_ES2, es3Context ? es3 : es2,
                               [this, cubic] {
                                   // The locations belong to one program and are looked up again
                                   // with each build. The non-cubic programs get -1 for the two
                                   // size uniforms, a location that glUniform calls silently
                                   // ignore.
                                   Impl_& impl = *impl_;
                                   impl.inputLocation = getUniformLocation("s_inputImage");
                                   impl.textureWidthLocation = cubic ? getUniformLocation("textureWidth") : -1;
                                   impl.textureHeightLocation = cubic ? getUniformLocation("textureHeight") : -1;
                               });
    } catch (...) {
        return false;
    }
}

void GLSinkFilter::setOpenGLParameters() {
    // Uniform values stay with the program object, so a clean frame can skip sending them.
    // Whatever changes one of these values has to raise the dirty or the vertex refresh mark, or
    // the old value keeps being drawn with.
    if (!isDirty() && !isVertexRefresh()) return;
    Impl_ const& impl = *impl_;
    // The sampler reads texture unit 1, the unit on which drawInto binds the input. The two must
    // be changed together.
    glUniform1i(impl.inputLocation, 1);
    if (interpolation_ == InterpolationType::cubic) {
        // The input's size, as last given to createVertexBuffers.
        glUniform1f(impl.textureWidthLocation, static_cast<float>(inputWidth()));
        glUniform1f(impl.textureHeightLocation, static_cast<float>(inputHeight()));
    }
}

// The four sizes are ignored: the turn takes place in the unit square of texture coordinates,
// whatever the proportions of image and viewport. The corners are kept between calls, and their
// initial values already fit an angle of 0.
void GLSinkFilter::calculateTextureCoordinates(int, int, int, int, float& u0, float& v0, float& u1, float& v1,
                                               float& u2, float& v2, float& u3, float& v3) {
    if (rotationChanged_) {
        // The flipped corners turned about the centre: θ = 90 maps (u, v) to (v, 1 − u).
        constexpr float flipped[8] = {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f};
        double const radians = static_cast<double>(rotationAngle_) * 3.14159265358979323846 / 180.0;
        auto const c = static_cast<float>(std::cos(radians));
        auto const s = static_cast<float>(std::sin(radians));
        for (int k = 0; k < 4; ++k) {
            float const u = flipped[2 * k] - 0.5f;
            float const v = flipped[2 * k + 1] - 0.5f;
            // For 90 degrees c is about 0 and s is 1, so the corner (0, 1), centred to (-0.5,
            // 0.5), becomes (1, 1). For 45 degrees the same corner becomes about (0.5, 1.21):
            // angles between the quarter turns reach outside the range 0 to 1.
            textureCoordinates_[2 * k] = 0.5f + c * u + s * v;
            textureCoordinates_[2 * k + 1] = 0.5f - s * u + c * v;
        }
        rotationChanged_ = false;
    }
    u0 = textureCoordinates_[0], v0 = textureCoordinates_[1];
    u1 = textureCoordinates_[2], v1 = textureCoordinates_[3];
    u2 = textureCoordinates_[4], v2 = textureCoordinates_[5];
    u3 = textureCoordinates_[6], v3 = textureCoordinates_[7];
}

FilterResult GLSinkFilter::updateImpl(Object const& object, InputPin const&) {
    // An inactive sink answers with success and draws nothing, so the sender sees no error.
    if (!isActive()) return {};
    return guarded([&]() -> FilterResult {
        // A sink without a context makes its own (every context of the factory shares one
        // group, so the input's texture is read in it too).
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        // The type is checked on the converted buffer, not on the object passed in. Past this test
        // render can rely on a non-empty buffer with either three or four channels, the two cases
        // init tells apart.
        GLBuffer const* converted = convertBuffer(object, PixelType::undefined);
        if (converted == nullptr || converted->isEmpty() ||
            (converted->pixelType != PixelType::u8c3 && converted->pixelType != PixelType::u8c4)) {
            return reportFailure(errc::invalidInput);
        }
        // The sink samples the input with its own filtering; the buffer stays the sender's.
        return render(*const_cast<GLBuffer*>(converted));
    });
}

FilterResult GLSinkFilter::render(GLBuffer& input) {
    // Has to happen before prepareProgram, since init chooses the program by lastPixelType_.
    // Frames of an unchanged type keep the program they have.
    if (input.pixelType != lastPixelType_) {
        lastPixelType_ = input.pixelType;
        setDirty(true);
        setReinitialize(true);
    }
    // Held to the end of the function, so that program, draws, copy and presentation all run with
    // this filter's context current.
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return reportFailure(errc::noOpenGlContext);
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    // Linear and cubic sample linearly; nearest and any unsupported value, nearest.
    input.getRenderProperties()->setUseInterpolation(interpolation_ == InterpolationType::linear ||
                                                     interpolation_ == InterpolationType::cubic);
    // The surface is the bound renderbuffer: read before anything else binds one.
    GLContext& context = getContextRef();
    // Width and height fall back separately: with viewportWidth 640 and viewportHeight 0 the image
    // is 640 wide and as high as the surface.
    int const width = viewportWidth_ != 0 ? viewportWidth_ : context.getSurfaceWidth();
    int const height = viewportHeight_ != 0 ? viewportHeight_ : context.getSurfaceHeight();
    auto const screen = static_cast<GLuint>(impl_->screenFramebuffer);
    // The direct path ends without swapBuffers; only the back buffer path presents the frame
    // itself.
    if (!useBackBuffer_) {
        drawInto(nullptr, input, viewportX_, viewportY_, width, height);
        finishDraw();
        return {};
    }
    GLBuffer& back = getOutputBuffer();
    FilterResult const created = createOutput(width, height, input.pixelType);
    if (!isSuccess(created)) return created;
    back.colorSpace = input.colorSpace;
    back.setFrameIndex(input.getFrameIndex());
    // The back buffer has the viewport's size: the image goes to its origin, where no part of
    // it falls outside, and the copy below puts it into the viewport.
    drawInto(&back, input, 0, 0, width, height);
    if (context.getMajorVersion() >= 3) {
        // Read and draw targets are bound separately, so the clear below reaches the screen
        // framebuffer and leaves the freshly drawn back buffer alone.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, back.getFramebufferHandle());
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, screen);
        if (clearFramebuffer_) glClear(GL_COLOR_BUFFER_BIT);
        // The destination is given by its corners, not by its size: viewportX 10 and width 640
        // cover 10 to 650. Both rectangles are equally large, so nearest filtering copies pixel
        // for pixel.
        glBlitFramebuffer(0, 0, width, height, viewportX_, viewportY_, viewportX_ + width, viewportY_ + height,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, screen);
    } else {
        // No blit below ES 3: the same draw goes to the screen as well.
        drawInto(nullptr, input, viewportX_, viewportY_, width, height);
    }
    context.swapBuffers();
    finishDraw();
    return {};
}

// The order matters: the target is bound and cleared first, the program is made current before
// setOpenGLParameters, because glUniform calls write to the current program, and the input is
// bound last, just before the draw.
void GLSinkFilter::drawInto(GLBuffer* back, GLBuffer const& input, int x, int y, int width, int height) {
    createVertexBuffers(input.width, input.height, width, height);
    // The back buffer's own texture goes to unit 0, away from unit 1 where the sampler finds the
    // input.
    glActiveTexture(GL_TEXTURE0);
    if (back == nullptr) {
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(impl_->screenFramebuffer));
        // A clear is not limited by the viewport, so the area around the image is wiped as well,
        // not just the rectangle drawn into.
        if (clearFramebuffer_) glClear(GL_COLOR_BUFFER_BIT);
    } else {
        back->bindTexture();
        back->bindFramebuffer();
        if (clearFramebuffer_) glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    getShader()->begin();
    setViewport(x, y, width, height);
    setHint();
    setOpenGLParameters();
    glActiveTexture(GL_TEXTURE1);
    input.bindTexture();
    runShaders();
    // Unit 1 is still the active one here, so this releases the input's texture and leaves unit 0
    // as it was.
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Runs once per frame, after the last draw. A frame that fails earlier never gets here, so its
// marks stay up and the next frame sends its values again.
void GLSinkFilter::finishDraw() {
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(impl_->screenFramebuffer));
    if (getContextRef().getMajorVersion() <= 2) glFlush();
    getShader()->end();
    setVertexRefresh(false);
    setDirty(false);
}

}  // namespace quarn::filterChain

#undef CALVORA_SINK_ES3_HEAD
#undef CALVORA_SINK_ES2_HEAD
#undef CALVORA_SINK_INPUT
#undef CALVORA_SINK_BSPLINE
