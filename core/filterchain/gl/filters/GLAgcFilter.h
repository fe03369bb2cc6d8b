#pragma once

// The OpenGL ES gain control: the CPU gain control on a read-back copy of the GL IR image. Each
// new IR frame is read back synchronously into a host copy (a repeated frame reuses it), which
// goes with the frame to an internal CPU gain-control filter; its colour table, scale image and
// scale parameters, caught by inline sinks, leave on "output LUT", "output Scale" and "output
// ScaleParams" as the internal filter made them, while the GL IR image itself leaves on
// "output IR", so it stays on the GPU. An output whose sink has received nothing yet is not
// delivered; "output Scale" and "output ScaleParams" are delivered only while connected.
//
// Every setting and parameter (33) is the internal filter's; the internal filter takes this
// filter's active state at every run and this filter's pipeline (for the frame of its format).
// Refused (errc 2, logged): an IR image that is not a non-empty u16c1 or f32c1 buffer.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/interfaces/colour/AgcFilter.h"

#include <memory>

namespace quarn::filterChain {

class GLAgcFilter : public GLFilter, public AgcFilter {
public:
    static Filter* create();

    // std::logic_error "GLAgcFilter internal error" when the factory gives no CPU gain control
    // or fake sink, or their pins do not connect.
    GLAgcFilter();
    ~GLAgcFilter() override;

    void release() override;
    void reset() override;
    void addedToPipeline() override;
    void removedFromPipeline() override;

    using Filter::getParameter;
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;

    bool compileShaders() override { return true; }
    void setOpenGLParameters() override {}

    float getNumBins() const override;
    void setNumBins(float numBins) override;
    float getBinWidth() const override;
    void setBinWidth(float binWidth) override;
    float getBinDepth() const override;
    void setBinDepth(float binDepth) override;
    float getDetailHeadroom() const override;
    void setDetailHeadroom(float headroom) override;
    float getMaxDrOut() const override;
    void setMaxDrOut(float maxDrOut) override;
    float getDrOut() const override;
    void setDrOut(float drOut) override;
    float getMaxGain() const override;
    void setMaxGain(float maxGain) override;
    float getPercentPerBin() const override;
    void setPercentPerBin(float percent) override;
    float getLinearPercent() const override;
    void setLinearPercent(float percent) override;
    float getDf() const override;
    void setDf(float df) override;
    float getHistSum() const override;
    void setHistSum(float histSum) override;
    float getGamma() const override;
    void setGamma(float gamma) override;
    float getOutlierPercent() const override;
    void setOutlierPercent(float percent) override;
    float getFirstBin() const override;
    void setFirstBin(float firstBin) override;
    float getLastBin() const override;
    void setLastBin(float lastBin) override;
    float getSaturationLev() const override;
    void setSaturationLev(float level) override;
    bool isStreaming() const override;
    void setIsStreaming(bool streaming) override;
    bool getUseEntireSpan() const override;
    void setUseEntireSpan(bool useEntireSpan) override;
    bool getUseDDE() const override;
    void setUseDDE(bool useDde) override;
    float getD2br() const override;
    void setD2br(float d2br) override;
    bool getUseMultiFrameHistogram() const override;
    void setUseMultiFrameHistogram(bool useMultiFrame) override;
    int getFrameDepth() const override;
    void setFrameDepth(int frameDepth) override;
    bool getCreateLUT() const override;
    void setCreateLUT(bool createLut) override;
    float getSmoothingFactor() const override;
    void setSmoothingFactor(float factor) override;
    int getRoiX() const override;
    void setRoiX(int x) override;
    int getRoiY() const override;
    void setRoiY(int y) override;
    int getRoiWidth() const override;
    void setRoiWidth(int width) override;
    int getRoiHeight() const override;
    void setRoiHeight(int height) override;
    float getGuidedFilterDownscaleFactor() const override;
    void setGuidedFilterDownscaleFactor(float factor) override;
    bool getUseEntropy() const override;
    void setUseEntropy(bool useEntropy) override;
    ColorSpaceType getOutputColorSpace() const override;
    void setOutputColorSpace(ColorSpaceType colorSpace) override;
    AgcMode getAgcMode() const override;
    void setAgcMode(AgcMode mode) override;
    bool isAutoAdjust() const override;
    void setAutoAdjust(bool autoAdjust) override;

protected:
    FilterResult updateAgc(Buffer const& image, formats::Frame const& frame) override;

private:
    friend struct GLAgcFilterTestAccess;  // reads the host copy of the last IR frame read back

    FilterResult deliverCaught(OutputPin& pin, FakeSinkFilter const& sink);

    FrameId lastFrame_{};
    CPUBuffer host_;
    std::unique_ptr<AgcFilter, FilterRelease> agc_;
    std::unique_ptr<FakeSinkFilter, FilterRelease> lutSink_;
    std::unique_ptr<FakeSinkFilter, FilterRelease> irSink_;
    std::unique_ptr<FakeSinkFilter, FilterRelease> scaleSink_;
    std::unique_ptr<FakeSinkFilter, FilterRelease> scaleParamsSink_;
    OutputPin internalFrame_;
};

}  // namespace quarn::filterChain
