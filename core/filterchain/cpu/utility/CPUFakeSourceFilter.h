#pragma once

// A source for building and exercising pipelines without a camera: every source update
// delivers, in place on "output", one CPU buffer of the chosen width, height and pixel type.
// The buffer is zero-filled whenever it is allocated (the first update and after a change of
// size or type, which also give it a new time stamp); otherwise the same buffer goes out again
// with the same FrameId, so filters downstream compute once and then deliver again.
//
// Parameters (a hand-written table; setting one does not mark the filter dirty): "width"
// (int, 640), "height" (int, 480), "pixelType" (PixelType, u8c4).

#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/cpu/CPUFilter.h"

#include <memory>

namespace quarn::filterChain {

class CPUBuffer;

class CPUFakeSourceFilter : public CPUFilter {
public:
    static Filter* create();

    CPUFakeSourceFilter();
    ~CPUFakeSourceFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    // Allocates the buffer when needed and delivers it: errc 7 (logged) when the buffer cannot
    // be created at the set size and type, else the delivery's result.
    FilterResult updateFromSource() override;

    OutputPin* getOutputPin() const { return output_; }

    int getWidth() const { return width_; }
    void setWidth(int width) { width_ = width; }
    int getHeight() const { return height_; }
    void setHeight(int height) { height_ = height; }
    PixelType getPixelType() const { return pixelType_; }
    void setPixelType(PixelType pixelType) { pixelType_ = pixelType; }

protected:
    // A source is updated only through updateFromSource: errc 23, logged.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    static ParameterTable<CPUFakeSourceFilter> const& parameterTable();

    OutputPin* output_;
    std::unique_ptr<CPUBuffer> buffer_;  // absent until the first update
    int width_ = 640;
    int height_ = 480;
    PixelType pixelType_ = PixelType::u8c4;
};

}  // namespace quarn::filterChain
