#pragma once

// The OpenGL ES IR colorization: colours a u16c1 IR buffer through a colour table into a u8c3
// GL buffer in the table's colour space, at the IR size or, with "dstWidth"/"dstHeight", at
// another size with the signal resampled bilinearly (at pixel centres) before the lookup.
// Needs ES 3 (integer textures): on an ES 2 context every IR frame gets errc 18.
// A filter given no context makes its own through the context factory at its first frame.
//
// It colours exactly as the CPU colorization does: table[v >> shift] for every IR value v; a
// table shorter than the (65535 >> shift) + 1 entries a signal can reach is refused with
// errc 2 before anything is drawn.
//
// Parameters (a hand-written table): "dstWidth" and "dstHeight" (int, 0 = the IR size; a
// non-zero width with a zero height keeps the IR height), "useInterpolation" (bool, stored
// only). A changed value re-selects the program and marks the filter dirty.
//
// The IR buffer is held as a pointer, not a copy: a delivered buffer must stay alive until
// the pair it belongs to is coloured.

#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/interfaces/colour/IRColorizationFilter.h"

#include <memory>

namespace quarn::filterChain {

class GLIRColorizationFilter : public GLFilter, public IRColorizationFilter {
public:
    static Filter* create();

    GLIRColorizationFilter();
    ~GLIRColorizationFilter() override;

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
    // errc 13 without a context, 18 on ES 2, 2 unless a non-empty u16c1 buffer (logged).
    FilterResult setIrPixels(Buffer const& irPixels) override;
    // errc 2 for an unusable table, 7 when it cannot be uploaded, 16 for a program that is not
    // built, 3 or 7 for the output (all logged); nothing is drawn then.
    FilterResult applyLUT(ColorLut const& lut) override;
    Buffer* getResult() override;

private:
    static ParameterTable<GLIRColorizationFilter> const& parameterTable();
    // The parameter table's getters and setters; the parameters are reached by name or index.
    int getDstWidth() const { return dstWidth_; }
    void setDstWidth(int width);
    int getDstHeight() const { return dstHeight_; }
    void setDstHeight(int height);
    bool getUseInterpolation() const { return useInterpolation_; }
    void setUseInterpolation(bool use);

    void setSizeParameter(int& stored, int value);
    // Stores the table's shift and makes the colour texture hold the table: errc 2 for a table
    // too short for its shift, errc 7 when the texture cannot be made (logged).
    FilterResult createLUT(ColorLut const& lut);

    friend struct GLIRColorizationFilterLayout;

    // Uniform locations, filled by init() before any pass sends a value. The table is read
    // with texelFetch at integer positions, so it has no texel-step uniforms.
    struct Locations {
        int inputImage = 0;
        int lut = 0;
        int shift = 0;  // -1 in the forms without a shift
        int textureWidth = 0;
        int textureHeight = 0;
        int texelW = 0;
        int texelH = 0;
        int width = 0;
    };
    std::unique_ptr<Locations> locations_ = std::make_unique<Locations>();
    GLBuffer const* ir_ = nullptr;  // not owned: the buffer setIrPixels accepted
    // The colour table as a texture (nearest sampling, clamped), uploaded by createLUT.
    GLBuffer lutTexture_;
    int lutShift_ = 0;  // the shift of the table last applied
    // The size of the uploaded colour texture.
    int lutTextureWidth_ = 0;
    int lutTextureHeight_ = 0;
    int dstWidth_ = 0;
    int dstHeight_ = 0;
    bool useInterpolation_ = false;
    bool uniformsDirty_ = true;
};

}  // namespace quarn::filterChain
