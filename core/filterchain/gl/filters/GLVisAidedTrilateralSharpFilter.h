#pragma once

// Sharpens an IR image (f32c1) enlarged to the size of a visual image of the same scene: every
// output pixel is the mean of the IR image's 3 × 3 window, each neighbour weighted with
// exp(−alpha × (E − E_min)), E the visual image's edge strength at that neighbour (an inner
// GLSuperResolutionSobelFilter on the visual image's first channel, u8c3 or f32c1) and E_min
// the window's smallest. The weights relative to the smallest edge give the plain
// exp(−alpha × E) mean wherever its weight sum is not zero, and stay finite on strong edges.
//
// The IR image arrives on "input IR", the visual one on "input Visual"; each waits for the
// other, and a pair runs when both frames are new (or a parameter changed), else the previous
// output is delivered again. "input Visual" declares u8c3 (only an output offering colour images
// connects to it); an f32c1 visual image delivered to it is taken as well. "scaleFactor" is
// stored and reported only. While inactive, an arriving object is passed on unchanged.
//
// The filter works in the context it was given (by its pipeline or the filter it serves); it
// neither adopts an input buffer's context nor makes one.
//
// Refusals, logged, nothing delivered: errc 13 without a context, errc 18 on ES 2, errc 2 for
// a buffer its pin does not take or a pair of different sizes, errc 4 for another pin; a
// failure of the inner Sobel pass is returned as it is.

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/gl/filters/GLFilter.h"

#include <memory>

namespace quarn::filterChain {

class GLVisAidedTrilateralSharpFilter : public GLFilter {
public:
    static Filter* create();

    GLVisAidedTrilateralSharpFilter();
    ~GLVisAidedTrilateralSharpFilter() override;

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

    // The pass on a pair of one size, delivered through "output".
    FilterResult trilateral(GLBuffer const* ir, GLBuffer const* visual);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    static ParameterTable<GLVisAidedTrilateralSharpFilter> const& parameterTable();
    // "scaleFactor" is reached through the parameter table only.
    static float scaleFactorOf(GLVisAidedTrilateralSharpFilter const& filter);
    static void storeScaleFactor(GLVisAidedTrilateralSharpFilter& filter, float scaleFactor);

    friend struct GLVisAidedTrilateralSharpFilterTestAccess;

    // The locations of the program's uniforms, filled by init() before any pass sends a value.
    struct UniformLocations {
        int inputImageIR = 0;
        int inputImageVisExp = 0;
        int texelWidth = 0;
        int texelHeight = 0;
        int alpha = 0;
    };

    FilterResult draw(GLBuffer const& ir, GLBuffer const& visual);
    // Keeps the buffer arriving on pin as the one waiting there; errc 2 (logged) for a buffer
    // the pin does not take, which empties that pin's slot; errc 4 (logged) for another pin.
    FilterResult take(Object const& object, InputPin const& pin);

    // The destructor releases the Sobel filter, then its edge sink; the locations go last.
    std::unique_ptr<UniformLocations> locations_ = std::make_unique<UniformLocations>();
    InputPin* irPin_ = nullptr;
    InputPin* visualPin_ = nullptr;
    OutputPin* output_ = nullptr;
    FilterPtr sobel_;
    FilterPtr edgeSink_;  // a BufferSinkFilter
    // The IR and visual images waiting for their partners: the senders' buffers, not copies.
    GLBuffer* pendingIr_ = nullptr;
    GLBuffer* pendingVisual_ = nullptr;
    float alpha_ = 7.0f;
    float scaleFactor_ = 1.0f;
    FrameId lastIrFrame_{};
    FrameId lastVisualFrame_{};
};

}  // namespace quarn::filterChain
