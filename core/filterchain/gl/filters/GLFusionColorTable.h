#pragma once

// The colour table of a GL fusion that colours a raw signal (thermal fusion, picture in
// picture): the table as a texture (ColorLutTexture: reachable entries, texelFetch, padded
// last row) and the uniforms that read it, uLUTShift and LUTWidth on texture unit 3 (s_LUT).
// The uniforms are sent with every draw, so a table of another shift or size renders with its
// own even when the filter is clean. The texture is uploaded only for a table with a new
// FrameId or shift and is never discarded: later frames read it again.

#include "core/filterchain/FilterResult.h"
#include "core/filterchain/gl/filters/ColorLutTexture.h"

namespace quarn::filterChain {

class ColorLut;
class GLBuffer;
class GLFilter;

class GLFusionColorTable {
public:
    // Makes the texture hold the table, with the owner's context current: errc 2 for a table
    // too short for its shift, errc 7 when the texture cannot be made (logged, owner as origin).
    FilterResult load(GLFilter& owner, ColorLut const& lut, char const* signature);
    // The uniform locations of the owner's program; after every build.
    void findUniforms(GLFilter const& owner);
    // Binds s_LUT to unit 3 and sends the shift and width of the table held.
    void sendUniforms() const;

    GLBuffer const& texture() const { return texture_.texture(); }

private:
    ColorLutTexture texture_;
    int samplerLocation_ = -1;
    int shiftLocation_ = -1;
    int widthLocation_ = -1;
};

}  // namespace quarn::filterChain
