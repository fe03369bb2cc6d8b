/*
 * Brings 16-bit counts onto [0, 1] and back with two shader passes, each fed one "affine" uniform
 * built from a stored minimum and maximum. measure() fills that pair through a min-max reduction
 * and must succeed before toUnit() or fromUnitToCounts(), which only read it. measure() and
 * toUnit() share one pass, so each sets the uniform anew before drawing.
 */
#include "core/filterchain/gl/filters/GLUnitRangeMap.h"

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/interfaces/utility/ReductionFilter.h"

#include <GLES3/gl3.h>

#include <memory>

namespace quarn::filterChain {

namespace {

bool glUnitRangeHalfFormat(unsigned int format) {
    return format == GL_R16F || format == GL_RG16F || format == GL_RGBA16F;
}

}  // namespace

GLUnitRangeMap::GLUnitRangeMap(FilterBufferSinkConnector* reduction)
    : reduction_(reduction),
      countsToUnit_(fCountsToUnitRange, "Normalization pass"),
      unitToCounts_(fUnitRangeToCounts, "Denormalization pass") {
    if (reduction_ == nullptr) {
        ownReduction_ = std::make_unique<FilterBufferSinkConnector>("GLReductionFilter");
        ownReduction_->setParameter(Parameter::fromEnum("reductionType", ReductionType::minMax));
        reduction_ = ownReduction_.get();
    }
}

std::vector<GLFilter*> GLUnitRangeMap::glStages() {
    std::vector<GLFilter*> stages;
    // A borrowed reduction is left out, so its owner has to list it for building.
    if (ownReduction_) stages.push_back(dynamic_cast<GLFilter*>(ownReduction_->getFilter()));
    stages.push_back(&countsToUnit_);
    stages.push_back(&unitToCounts_);
    return stages;
}

bool GLUnitRangeMap::halfFloatStorage(std::shared_ptr<GLContext> const& context) {
    for (PixelType const type : {PixelType::f32c1, PixelType::f32c2}) {
        // The storage format is known only once an image exists, so a 1×1 one is created per type;
        // a type that cannot be created counts as not half float.
        GLBuffer probe(context);
        if (probe.create(1, 1, type, {}) && glUnitRangeHalfFormat(probe.getInternalFormat())) return true;
    }
    return false;
}

// The result is read as a CPU buffer holding one float pair, minimum first. On failure both
// outputs keep their former values.
bool GLUnitRangeMap::reduce(GLBuffer const& floatImage, float& minimum, float& maximum) {
    auto const* extremes = dynamic_cast<CPUBuffer const*>(reduction_->update(floatImage));
    if (extremes == nullptr || extremes->pixelType != PixelType::f32c2) return false;
    auto const* pair = reinterpret_cast<float const*>(extremes->getData());
    minimum = pair[0];
    maximum = pair[1];
    return true;
}

bool GLUnitRangeMap::measure(GLBuffer const& image, GLBuffer const& floatForm,
                             std::shared_ptr<GLContext> const& context) {
    reduction_->getFilter()->setGLContext(context);
    if (!reduce(floatForm, minimum_, maximum_)) return false;
    if (image.pixelType != PixelType::u16c1 || !glUnitRangeHalfFormat(floatForm.getInternalFormat())) return true;
    // Half floats round counts above 2048: the offsets from the rounded minimum are exact
    // near it, and so is the minimum they give.
    countsToUnit_.setUniform("affine", -minimum_, 1.0f, 0.0f, 0.0f);
    GLBuffer const* offsets = countsToUnit_.draw(context, image.width, image.height, image);
    float low = 0.0f;
    float high = 0.0f;
    if (offsets == nullptr || !reduce(*offsets, low, high)) return false;
    float const base = minimum_;
    // With counts 40001 to 40050, half floats are 32 apart, so the first minimum is 40000; the
    // offsets 1 and 50 then restore 40001 and 40050. If the first minimum was rounded up, low is
    // negative and corrects it downwards.
    minimum_ = base + low;
    maximum_ = base + high;
    return true;
}

GLBuffer const* GLUnitRangeMap::toUnit(GLBuffer const& counts, std::shared_ptr<GLContext> const& context) {
    // A flat frame has no range to map onto [0, 1]: every value lies at its bottom.
    float const scale = range() > 0.0f ? 1.0f / range() : 0.0f;
    countsToUnit_.setUniform("affine", -minimum_, scale, 0.0f, 0.0f);
    return countsToUnit_.draw(context, counts.width, counts.height, counts);
}

GLBuffer const* GLUnitRangeMap::fromUnitToCounts(GLBuffer const& unit, std::shared_ptr<GLContext> const& context) {
    // For a range of 100 to 300, 0.5 becomes 0.5 × 200 + 100 = 200.
    unitToCounts_.setUniform("affine", 0.0f, range(), minimum_, 0.0f);
    return unitToCounts_.draw(context, unit.width, unit.height, unit, nullptr, PixelType::u16c1);
}

}  // namespace quarn::filterChain
