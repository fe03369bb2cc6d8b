#pragma once

// The OpenGL ES replacement of dead pixels: "input IR" (u16c1) and "input DeadPixelMap" (u8c1,
// as GLDeadPixelMapFilter makes it, the IR image's size) give "output" (u16c1), where every
// pixel whose map byte exceeds "deadPixelValue" becomes the truncated mean of its left and
// right neighbours in the row; at the first and the last column the missing neighbour is the
// pixel itself (inside the image the CPU replacement kernel's result, bit for bit; at those
// columns the kernel takes the one existing neighbour on both sides).
//
// The pair is kept as pending pointers (not owned): a pass runs when both have arrived and
// consumes them; a second arrival on one input replaces the first. An in-place delivery on
// "input IR" writes the result back into the image the filter reads (the caller's GL u16c1
// buffer itself, or the converted image of another buffer) and delivers that image.
// Refused (errc 2, logged): a non-u16c1 image, a non-u8c1 map, and a map of another size than
// the image. "replaceType" is read when the program is
// built (the first pass): a later change leaves that program in use. A filter whose type was
// other than average at its first pass has no program and draws nothing: the output is a copy
// of the image and one line is logged. Needs ES 3 (integer
// textures): on an ES 2 context every delivery gets errc 18. While the filter is inactive an
// arriving object passes on at "output". A filter given no context makes its own through the
// context factory at its first delivery.

#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/interfaces/correction/ReplaceDeadPixelsFilter.h"

#include <cstdint>

namespace quarn::filterChain {

class GLReplaceDeadPixelsFilter : public GLFilter {
public:
    static Filter* create();

    GLReplaceDeadPixelsFilter();
    ~GLReplaceDeadPixelsFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    PixelReplacementType getReplaceType() const { return replaceType_; }
    void setReplaceType(PixelReplacementType replaceType);
    std::uint8_t getDeadPixelValue() const { return deadPixelValue_; }
    void setDeadPixelValue(std::uint8_t deadPixelValue);

    bool compileShaders() override;
    // False without building anything for a replacement type other than average.
    bool init() override;
    void setOpenGLParameters() override;

    // One pass over a matched pair; writeBack (may be null) receives the result in place.
    FilterResult update(GLBuffer const& ir, GLBuffer* writeBack, GLBuffer const& map);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    static ParameterTable<GLReplaceDeadPixelsFilter> const& parameterTable();

    FilterResult receive(Object const& object, Object* writable, InputPin const& pin);
    FilterResult replace(GLBuffer const& ir, GLBuffer* writeBack, GLBuffer const& map);

    PixelReplacementType replaceType_ = PixelReplacementType::average;
    std::uint8_t deadPixelValue_ = 205;
    friend struct DeadPixelsLayoutTestAccess;

    std::int32_t inputLocation_ = 0;
    std::int32_t mapLocation_ = 0;
    std::int32_t texelWidthLocation_ = 0;
    std::int32_t deadPixelValueLocation_ = 0;
    GLBuffer const* pendingIr_ = nullptr;
    GLBuffer const* pendingMap_ = nullptr;
    GLBuffer* pendingWriteBack_ = nullptr;
    FrameId lastIrFrame_{};
    FrameId lastMapFrame_{};
};

}  // namespace quarn::filterChain
