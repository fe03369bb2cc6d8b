#pragma once

// Maps a u16c1 frame onto the unit range by its minimum and maximum, and back to counts. The
// super-resolution filters use it where a context keeps its 32-bit float images in 16-bit
// floats: raw 16-bit counts would there lose integer steps above 2048 and turn into +∞ above
// 65,504, and their edge strengths would overflow. (count − min) / (max − min) is read from the
// integer texture, so only the result carries half-float rounding (about 2⁻¹¹ of the frame's
// range).
//
// min and max come from a min-max reduction of a float image of the frame; where that image
// holds 16-bit floats, a second reduction of count − min, whose small values half floats hold
// exactly, gives the counts' own minimum (and their maximum within a half-float step of the
// range). A flat frame (max = min) maps to 0 and back to its value.

#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/filterchain/gl/filters/GLPlanePass.h"

#include <memory>
#include <vector>

namespace quarn::filterChain {

class GLBuffer;
class GLContext;

class GLUnitRangeMap {
public:
    // Measures with the given min-max reduction stage (a reduction filter set to minMax, which
    // the caller keeps alive beyond the map), or with one of its own when given none.
    explicit GLUnitRangeMap(FilterBufferSinkConnector* reduction = nullptr);

    // Whether the context stores f32c1 or f32c2 images in 16-bit floats.
    static bool halfFloatStorage(std::shared_ptr<GLContext> const& context);

    // Takes min and max of an image (u16c1 or f32c1) from its float form; false when a
    // reduction yields none (the caller reports the failure).
    bool measure(GLBuffer const& image, GLBuffer const& floatForm, std::shared_ptr<GLContext> const& context);
    float minimum() const { return minimum_; }
    float maximum() const { return maximum_; }
    // max − min of the last measure.
    float range() const { return maximum_ - minimum_; }

    // The f32c1 image (count − min) / (max − min) of a u16c1 image; null on failure.
    GLBuffer const* toUnit(GLBuffer const& counts, std::shared_ptr<GLContext> const& context);
    // min + (max − min) × value as u16c1, held to 0 … 65535 and truncated.
    GLBuffer const* fromUnitToCounts(GLBuffer const& unit, std::shared_ptr<GLContext> const& context);

    // Its GL stages (its own reduction, when it has one, and its two passes), to be built ahead
    // (compileVectorShaders).
    std::vector<GLFilter*> glStages();

private:
    bool reduce(GLBuffer const& floatImage, float& minimum, float& maximum);

    std::unique_ptr<FilterBufferSinkConnector> ownReduction_;
    FilterBufferSinkConnector* reduction_;
    GLPlanePass countsToUnit_;
    GLPlanePass unitToCounts_;
    float minimum_ = 0.0f;
    float maximum_ = 0.0f;
};

}  // namespace quarn::filterChain
