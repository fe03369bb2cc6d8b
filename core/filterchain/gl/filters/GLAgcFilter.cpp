/*
 * Runs automatic gain control for OpenGL images by reading each image back to host memory and
 * letting an inner CPU AGC filter do the computation. The inner filter holds the parameters; the
 * accessors here only pass calls on to it. A run moves in one direction: the GL image is
 * downloaded into host_, host_ and then the Frame go into agc_, and the results caught by sinks
 * are sent out through this filter's own pins. The constructor wires agc_ to its sinks and to
 * internalFrame_, and updateAgc depends on those connections being in place.
 */
#include "core/filterchain/gl/filters/GLAgcFilter.h"

#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/formats/Frame.h"

#include <stdexcept>

namespace quarn::filterChain {

namespace {

// Makes one sink that holds a result of the inner filter until deliverCaught fetches it. A sink
// the factory cannot make ends construction with an exception, so the callers never get a null
// pointer.
std::unique_ptr<FakeSinkFilter, FilterRelease> createAgcSink(char const* name) {
    auto sink = FilterFactory::instance().create<FakeSinkFilter>(DeviceType::undefined, name);
    if (!sink) throw std::logic_error("GLAgcFilter internal error");
    // Inline mode matches the inline delivery of the image in updateAgc; deliverCaught looks for
    // the inline data first.
    sink->setInline(true);
    return sink;
}

}  // namespace

Filter* GLAgcFilter::create() { return new GLAgcFilter(); }

// Builds the inner CPU filter, one sink for each of its four outputs, and the internal pin that
// feeds it Frames. If anything is missing or does not connect, the constructor throws, so an
// existing object is always fully wired.
GLAgcFilter::GLAgcFilter()
    : AgcFilter(DeviceType::gpuOpengl, DeviceType::gpuOpengl),
      agc_(FilterFactory::instance().create<AgcFilter>(DeviceType::cpu, "AGC filter")),
      lutSink_(createAgcSink("AGC LUT sink filter")),
      irSink_(createAgcSink("AGC IR sink filter")),
      scaleSink_(createAgcSink("AGC Scale sink filter")),
      scaleParamsSink_(createAgcSink("AGC ScaleParams sink filter")),
      internalFrame_("internal output Frame", this, {}, {}, DataType::frameObject) {
    // The null test must stay first: the || chain stops there, before agc_ is dereferenced. The
    // last connection runs the other way, from this filter's internal pin into the inner filter.
    if (!agc_ || !agc_->getOutputLutPin()->connect(*lutSink_->getInputPin()) ||
        !agc_->getOutputIrPin()->connect(*irSink_->getInputPin()) ||
        !agc_->getOutputScalePin()->connect(*scaleSink_->getInputPin()) ||
        !agc_->getOutputScaleParamsPin()->connect(*scaleParamsSink_->getInputPin()) ||
        !internalFrame_.connect(*agc_->getInputFramePin())) {
        throw std::logic_error("GLAgcFilter internal error");
    }
}

GLAgcFilter::~GLAgcFilter() = default;

// The object deletes itself, which suits the plain new in create(). It must not be touched after
// this call.
void GLAgcFilter::release() { delete this; }

// Only the inner filter's state is reset. host_ and lastFrame_ stay, so the same frame arriving
// again is processed from the existing host copy without another download.
void GLAgcFilter::reset() { agc_->reset(); }

// The inner filter is not added to a pipeline itself, so it is handed this filter's pipeline here
// and has it taken away again in removedFromPipeline.
void GLAgcFilter::addedToPipeline() { agc_->setPipeline(getPipelinePtr()); }

void GLAgcFilter::removedFromPipeline() { agc_->setPipeline(nullptr); }

// Count, indices and names are all those of the inner filter's parameter table, so an index
// obtained here is valid for getParameter below.
int GLAgcFilter::getParameterCount() const { return agc_->getParameterCount(); }

void GLAgcFilter::getParameter(int index, Parameter& parameter) const { agc_->getParameter(index, parameter); }

void GLAgcFilter::getParameter(char const* name, Parameter& parameter) const { agc_->getParameter(name, parameter); }

void GLAgcFilter::setParameter(Parameter const& parameter) { agc_->setParameter(parameter); }

// From here on, each typed accessor reads or writes agc_ directly. No value is copied into this
// class, so settings made by name through setParameter and those made by these setters cannot
// drift apart.
float GLAgcFilter::getNumBins() const { return agc_->getNumBins(); }
void GLAgcFilter::setNumBins(float numBins) { agc_->setNumBins(numBins); }
float GLAgcFilter::getBinWidth() const { return agc_->getBinWidth(); }
void GLAgcFilter::setBinWidth(float binWidth) { agc_->setBinWidth(binWidth); }
float GLAgcFilter::getBinDepth() const { return agc_->getBinDepth(); }
void GLAgcFilter::setBinDepth(float binDepth) { agc_->setBinDepth(binDepth); }
float GLAgcFilter::getDetailHeadroom() const { return agc_->getDetailHeadroom(); }
void GLAgcFilter::setDetailHeadroom(float headroom) { agc_->setDetailHeadroom(headroom); }
float GLAgcFilter::getMaxDrOut() const { return agc_->getMaxDrOut(); }
void GLAgcFilter::setMaxDrOut(float maxDrOut) { agc_->setMaxDrOut(maxDrOut); }
float GLAgcFilter::getDrOut() const { return agc_->getDrOut(); }
void GLAgcFilter::setDrOut(float drOut) { agc_->setDrOut(drOut); }
float GLAgcFilter::getMaxGain() const { return agc_->getMaxGain(); }
void GLAgcFilter::setMaxGain(float maxGain) { agc_->setMaxGain(maxGain); }
float GLAgcFilter::getPercentPerBin() const { return agc_->getPercentPerBin(); }
void GLAgcFilter::setPercentPerBin(float percent) { agc_->setPercentPerBin(percent); }
float GLAgcFilter::getLinearPercent() const { return agc_->getLinearPercent(); }
void GLAgcFilter::setLinearPercent(float percent) { agc_->setLinearPercent(percent); }
float GLAgcFilter::getDf() const { return agc_->getDf(); }
void GLAgcFilter::setDf(float df) { agc_->setDf(df); }
float GLAgcFilter::getHistSum() const { return agc_->getHistSum(); }
void GLAgcFilter::setHistSum(float histSum) { agc_->setHistSum(histSum); }
float GLAgcFilter::getGamma() const { return agc_->getGamma(); }
void GLAgcFilter::setGamma(float gamma) { agc_->setGamma(gamma); }
float GLAgcFilter::getOutlierPercent() const { return agc_->getOutlierPercent(); }
void GLAgcFilter::setOutlierPercent(float percent) { agc_->setOutlierPercent(percent); }
float GLAgcFilter::getFirstBin() const { return agc_->getFirstBin(); }
void GLAgcFilter::setFirstBin(float firstBin) { agc_->setFirstBin(firstBin); }
float GLAgcFilter::getLastBin() const { return agc_->getLastBin(); }
void GLAgcFilter::setLastBin(float lastBin) { agc_->setLastBin(lastBin); }
float GLAgcFilter::getSaturationLev() const { return agc_->getSaturationLev(); }
void GLAgcFilter::setSaturationLev(float level) { agc_->setSaturationLev(level); }
bool GLAgcFilter::isStreaming() const { return agc_->isStreaming(); }
void GLAgcFilter::setIsStreaming(bool streaming) { agc_->setIsStreaming(streaming); }
bool GLAgcFilter::getUseEntireSpan() const { return agc_->getUseEntireSpan(); }
void GLAgcFilter::setUseEntireSpan(bool useEntireSpan) { agc_->setUseEntireSpan(useEntireSpan); }
bool GLAgcFilter::getUseDDE() const { return agc_->getUseDDE(); }
void GLAgcFilter::setUseDDE(bool useDde) { agc_->setUseDDE(useDde); }
float GLAgcFilter::getD2br() const { return agc_->getD2br(); }
void GLAgcFilter::setD2br(float d2br) { agc_->setD2br(d2br); }
bool GLAgcFilter::getUseMultiFrameHistogram() const { return agc_->getUseMultiFrameHistogram(); }
void GLAgcFilter::setUseMultiFrameHistogram(bool useMultiFrame) { agc_->setUseMultiFrameHistogram(useMultiFrame); }
int GLAgcFilter::getFrameDepth() const { return agc_->getFrameDepth(); }
void GLAgcFilter::setFrameDepth(int frameDepth) { agc_->setFrameDepth(frameDepth); }
bool GLAgcFilter::getCreateLUT() const { return agc_->getCreateLUT(); }
void GLAgcFilter::setCreateLUT(bool createLut) { agc_->setCreateLUT(createLut); }
float GLAgcFilter::getSmoothingFactor() const { return agc_->getSmoothingFactor(); }
void GLAgcFilter::setSmoothingFactor(float factor) { agc_->setSmoothingFactor(factor); }
int GLAgcFilter::getRoiX() const { return agc_->getRoiX(); }
void GLAgcFilter::setRoiX(int x) { agc_->setRoiX(x); }
int GLAgcFilter::getRoiY() const { return agc_->getRoiY(); }
void GLAgcFilter::setRoiY(int y) { agc_->setRoiY(y); }
int GLAgcFilter::getRoiWidth() const { return agc_->getRoiWidth(); }
void GLAgcFilter::setRoiWidth(int width) { agc_->setRoiWidth(width); }
int GLAgcFilter::getRoiHeight() const { return agc_->getRoiHeight(); }
void GLAgcFilter::setRoiHeight(int height) { agc_->setRoiHeight(height); }
float GLAgcFilter::getGuidedFilterDownscaleFactor() const { return agc_->getGuidedFilterDownscaleFactor(); }
void GLAgcFilter::setGuidedFilterDownscaleFactor(float factor) { agc_->setGuidedFilterDownscaleFactor(factor); }
bool GLAgcFilter::getUseEntropy() const { return agc_->getUseEntropy(); }
void GLAgcFilter::setUseEntropy(bool useEntropy) { agc_->setUseEntropy(useEntropy); }
ColorSpaceType GLAgcFilter::getOutputColorSpace() const { return agc_->getOutputColorSpace(); }
void GLAgcFilter::setOutputColorSpace(ColorSpaceType colorSpace) { agc_->setOutputColorSpace(colorSpace); }
AgcFilter::AgcMode GLAgcFilter::getAgcMode() const { return agc_->getAgcMode(); }
void GLAgcFilter::setAgcMode(AgcMode mode) { agc_->setAgcMode(mode); }
bool GLAgcFilter::isAutoAdjust() const { return agc_->isAutoAdjust(); }
void GLAgcFilter::setAutoAdjust(bool autoAdjust) { agc_->setAutoAdjust(autoAdjust); }

// Works in three stages: read back, run the inner filter, deliver. The first failure ends the run
// and is returned, so later stages and pins get nothing. For example, if the IR delivery fails,
// the LUT is not sent in that run.
FilterResult GLAgcFilter::updateAgc(Buffer const& image, formats::Frame const& frame) {
    // Declared outside the lambda because the converted image is delivered again after the
    // read-back.
    GLBuffer const* ir = nullptr;
    FilterResult const readBack = guarded([&]() -> FilterResult {
        ir = convertBuffer(image, PixelType::undefined);
        // Null is tested before the image is dereferenced. Only u16c1 and f32c1 pass; a u8c4
        // image, for example, is refused with invalidInput before any context check or download.
        if (ir == nullptr || ir->isEmpty() ||
            (ir->pixelType != PixelType::u16c1 && ir->pixelType != PixelType::f32c1)) {
            return reportFailure(errc::invalidInput);
        }
        // The read-back runs in the image's context, which a filter without one adopts.
        if (!isSuccess(verifyGlContext(ir))) return reportFailure(errc::noOpenGlContext);
        // A repeated frame skips the costly download, yet the inner filter still runs below on the
        // kept host copy, so changed settings take effect on it.
        if (ir->getFrameId() != lastFrame_) {
            // Synchronous, so that the table is made from the frame it colours.
            if (!ir->download(host_)) return reportFailure(errc::executionFailed);
            // Recorded only after a successful download. If frame 7 fails while lastFrame_ holds
            // 6, the next run with frame 7 tries the download again instead of using stale pixels.
            lastFrame_ = ir->getFrameId();
            host_.setFrameIndex(ir->getFrameIndex());
        }
        return {};
    });
    if (!isSuccess(readBack)) return readBack;

    // The active state is copied on every run, before any data goes in, so the inner filter
    // follows this one.
    agc_->setActive(isActive());
    // The image goes in before the Frame, so that the inner filter already holds the matching
    // pixels when the Frame reaches it.
    FilterResult const received = agc_->getInputPin()->receiveInline(host_);
    if (!isSuccess(received)) return received;
    FilterResult const ran = internalFrame_.deliver(frame);
    if (!isSuccess(ran)) return ran;

    // The IR output is the GL image itself, not the host copy caught by irSink_, so downstream
    // filters need no new upload.
    FilterResult const irDelivered = getOutputIrPin()->deliver(*ir);
    if (!isSuccess(irDelivered)) return irDelivered;
    FilterResult const lut = deliverCaught(*getOutputLutPin(), *lutSink_);
    if (!isSuccess(lut)) return lut;
    // Unlike the LUT, the two scale outputs are sent only when their pins are available.
    if (getOutputScalePin()->isAvailable()) {
        FilterResult const scale = deliverCaught(*getOutputScalePin(), *scaleSink_);
        if (!isSuccess(scale)) return scale;
    }
    if (getOutputScaleParamsPin()->isAvailable()) {
        FilterResult const parameters = deliverCaught(*getOutputScaleParamsPin(), *scaleParamsSink_);
        if (!isSuccess(parameters)) return parameters;
    }
    return {};
}

// Sends on what a sink holds, preferring inline data over the sink's ordinary data. An empty sink
// counts as success, so updateAgc goes on to the remaining pins.
FilterResult GLAgcFilter::deliverCaught(OutputPin& pin, FakeSinkFilter const& sink) {
    Object const* caught = sink.getInlineData() != nullptr ? sink.getInlineData() : sink.getData();
    if (caught == nullptr) return {};  // nothing made yet: nothing null goes downstream
    return pin.deliver(*caught);
}

}  // namespace quarn::filterChain
