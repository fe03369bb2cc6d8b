#pragma once

// A source for building and exercising GL pipelines without a camera: every source update
// delivers, in place on "output", the filter's GL output buffer at the chosen width, height
// and pixel type. A newly allocated buffer is cleared to zero; otherwise the same buffer goes
// out again unchanged. Nothing is drawn into it.
//
// Parameters (a hand-written table; setting one stores it without marking the filter dirty;
// it takes effect at the next update): "width" (int, 640), "height" (int, 480), "pixelType"
// (PixelType, u8c4).

#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/filters/GLFilter.h"

namespace quarn::filterChain {

class GLFakeSourceFilter : public GLFilter {
public:
    static Filter* create();

    GLFakeSourceFilter();
    ~GLFakeSourceFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    // errc 13 without a context, errc 7 (logged) when the buffer cannot be created at the set
    // size and type; else the delivery's result.
    FilterResult updateFromSource() override;

    bool compileShaders() override;
    void setOpenGLParameters() override;

protected:
    // A source is updated only through updateFromSource: errc 23, logged.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    static ParameterTable<GLFakeSourceFilter> const& parameterTable();

    // Reached through the parameter table ("width", "height", "pixelType").
    int getWidth() const { return width_; }
    void setWidth(int width) { width_ = width; }
    int getHeight() const { return height_; }
    void setHeight(int height) { height_ = height; }
    PixelType getPixelType() const { return pixelType_; }
    void setPixelType(PixelType pixelType) { pixelType_ = pixelType; }

    OutputPin* output_;
    int width_ = 640;
    int height_ = 480;
    PixelType pixelType_ = PixelType::u8c4;
};

}  // namespace quarn::filterChain
