#pragma once

// The edge map of edge-stopped up-sampling: for every pixel of a u8c3 (its first channel,
// normalised) or f32c1 image, the sum of the absolute responses of four 3 × 3 Sobel kernels
// (vertical, diagonal, horizontal, anti-diagonal) as the edge strength, and exp(−alpha × edge)
// as its weight, in an f32c2 image of the input's size. Beyond the border the edge texel. The
// output carries no frame index and no colour space of its own.
//
// ES 3 only (errc 18 on ES 2); other pixel types or an empty buffer give errc 2; an unchanged
// frame with unchanged "alpha" delivers the previous output again without drawing.

#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/filters/GLFilter.h"

#include <cstdint>
#include <memory>

namespace quarn::filterChain {

class GLSuperResolutionSobelFilter : public GLFilter {
public:
    static Filter* create();

    GLSuperResolutionSobelFilter();
    ~GLSuperResolutionSobelFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    float getAlpha() const { return alpha_; }
    void setAlpha(float alpha);

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    static ParameterTable<GLSuperResolutionSobelFilter> const& parameterTable();

    FilterResult draw(GLBuffer& input);

    friend struct SobelLayoutTestAccess;

    // The locations of the program's uniforms, filled by init() before any pass sends a value;
    // an owned record, freed by the destructor.
    struct UniformLocations {
        std::int32_t inputImage = 0;
        std::int32_t alpha = 0;
        std::int32_t texelWidth = 0;
        std::int32_t texelHeight = 0;
    };

    std::unique_ptr<UniformLocations> locations_ = std::make_unique<UniformLocations>();
    float alpha_ = 1.0f;
    FrameId lastFrame_{};
};

#ifdef CALVORA_TEST_HOOKS
namespace detail {
// Test hook, process-wide: while set, every Sobel edge filter answers with success and
// delivers no edge image (an inner stage of the composite filters that yields nothing).
void setWithholdSobelEdgesForTesting(bool withhold);
}  // namespace detail
#endif

}  // namespace quarn::filterChain
