#pragma once

// The end of a GL pipeline on screen: draws its u8c3 or u8c4 input into the application's
// framebuffer ("screenFBO", 0 by default) inside a viewport ("viewportX", "viewportY",
// "viewportWidth", "viewportHeight"; a width or height of 0 takes the bound renderbuffer's),
// flipped vertically, turned by "rotationAngle" degrees about the image centre, and sampled
// nearest (1), linearly (2) or with a cubic B-spline (3) ("interpolation"). "clearFramebuffer"
// clears the framebuffer first. With "useBackBuffer" the image is drawn into the filter's own
// back buffer of the viewport's size, which is then copied into the viewport of the screen
// framebuffer before the context presents it. The filter renders on every update. A sink given
// no context makes its own through the context factory at its first frame. A three-channel
// input is drawn by programs that write three components: the target's fourth is not written.
//
// Refused frames (logged, nothing drawn): an input that is not a non-empty u8c3 or u8c4 buffer
// gives errc 2. An interpolation outside 1 … 3 (stored by the setter with a warning) draws
// with nearest sampling and the non-cubic program. Presenting the screen framebuffer is otherwise left to the application.

#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/imageprocessing/InterpolationType.h"
#include "quarn/tools/PropagateConst.h"

#include <array>
#include <memory>

namespace quarn::filterChain {

class GLSinkFilter : public GLFilter {
public:
    static Filter* create();
    static char const* getInterfaceName();

    GLSinkFilter();
    ~GLSinkFilter() override;

    char const* getDescription() const override;
    void release() override;

    int getViewportX() const { return viewportX_; }
    void setViewportX(int x) { store(viewportX_, x); }
    int getViewportY() const { return viewportY_; }
    void setViewportY(int y) { store(viewportY_, y); }
    int getViewportWidth() const { return viewportWidth_; }
    void setViewportWidth(int width) { store(viewportWidth_, width); }
    int getViewportHeight() const { return viewportHeight_; }
    void setViewportHeight(int height) { store(viewportHeight_, height); }
    bool getUseBackBuffer() const { return useBackBuffer_; }
    void setUseBackBuffer(bool use) { store(useBackBuffer_, use); }
    InterpolationType getInterpolation() const { return interpolation_; }
    // A value outside 1 … 3 is logged as unsupported and stored; frames then sample nearest.
    void setInterpolation(InterpolationType interpolation);
    int getScreenFBO() const { return impl_->screenFramebuffer; }
    void setScreenFBO(int framebuffer) { store(impl_->screenFramebuffer, framebuffer); }
    bool getClearFramebuffer() const { return clearFramebuffer_; }
    void setClearFramebuffer(bool clear) { store(clearFramebuffer_, clear); }
    float getRotationAngle() const { return rotationAngle_; }
    void setRotationAngle(float angle);

    InputPin* getInputPin() const { return input_; }

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;
    // The flipped corners, turned by the rotation angle about (0.5, 0.5).
    void calculateTextureCoordinates(int inWidth, int inHeight, int outWidth, int outHeight, float& u0, float& v0,
                                     float& u1, float& v1, float& u2, float& v2, float& u3, float& v3) override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    friend struct GLSinkFilterLayout;

    // The program's uniform locations (the texture size only for the bicubic programs) and the
    // framebuffer the filter draws into.
    struct Impl_ {
        int inputLocation = 0;
        int textureWidthLocation = 0;
        int textureHeightLocation = 0;
        int screenFramebuffer = 0;
    };

    template <typename T>
    void store(T& field, T value) {
        if (field == value) return;
        field = value;
        setDirty(true);
    }
    FilterResult render(GLBuffer& input);
    // One draw of the input into the rectangle (x, y, width, height) of the screen framebuffer,
    // or of the back buffer when one is given (its texture then bound on unit 0 as well).
    void drawInto(GLBuffer* back, GLBuffer const& input, int x, int y, int width, int height);
    void finishDraw();

    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    InputPin* input_;
    PixelType lastPixelType_ = PixelType::undefined;
    int viewportX_ = 0;
    int viewportY_ = 0;
    int viewportWidth_ = 0;
    int viewportHeight_ = 0;
    bool useBackBuffer_ = false;
    InterpolationType interpolation_ = InterpolationType::linear;
    bool clearFramebuffer_ = true;
    bool rotationChanged_ = false;
    float rotationAngle_ = 0.0f;
    // (u, v) of bottom-left, top-left, top-right and bottom-right.
    std::array<float, 8> textureCoordinates_{0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f};
};

}  // namespace quarn::filterChain
