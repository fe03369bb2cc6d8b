/*
 * Uploads a fusion's colour table and feeds the uniforms that read it: load first, findUniforms
 * once the program is built, sendUniforms while that program is in use.
 */
#include "core/filterchain/gl/filters/GLFusionColorTable.h"

#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/filters/GLFilter.h"

#include <GLES3/gl3.h>

namespace quarn::filterChain {

FilterResult GLFusionColorTable::load(GLFilter& owner, ColorLut const& lut, char const* signature) {
    errc const uploaded = texture_.upload(lut, owner.getContext());
    if (uploaded == errc{}) return {};
    detail::logError(signature, uploaded == errc::invalidInput ? "The color table is too short for its shift"
                                                               : "The color table could not be uploaded");
    return owner.reportFailure(uploaded);
}

void GLFusionColorTable::findUniforms(GLFilter const& owner) {
    samplerLocation_ = owner.getUniformLocation("s_LUT");
    shiftLocation_ = owner.getUniformLocation("uLUTShift");
    widthLocation_ = owner.getUniformLocation("LUTWidth");
}

void GLFusionColorTable::sendUniforms() const {
    // The value is a texture unit, not a texture name: unit 3 is where a pass binds its third
    // input. GL ignores a location of -1, so a program lacking one of these uniforms is harmless.
    glUniform1i(samplerLocation_, 3);
    glUniform1i(shiftLocation_, texture_.shift());
    glUniform1i(widthLocation_, texture_.width());
}

}  // namespace quarn::filterChain
