/*
 * Exposes the super-resolution settings as named parameters and keeps the ring position at which
 * an implementation stores its next frame. The setters all go through updateRingParameter, so a
 * changed setting restarts the ring through reset(), while swap() moves it on after each stored
 * frame.
 */
#include "core/filterchain/interfaces/superresolution/VideoSuperresolutionFilter.h"

#include <stdexcept>

namespace quarn::filterChain {

char const* VideoSuperresolutionFilter::getInterfaceName() { return "VideoSuperresolutionFilter"; }

// Filter is a virtual base, so the most derived class constructs it before these initializers run;
// only then can pins be added to it.
VideoSuperresolutionFilter::VideoSuperresolutionFilter(EnumFlags<DeviceType> deviceTypes,
                                                       EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    setName(getInterfaceName());
    input_->forwardOnInactiveFilterTo(output_);
    using Self = VideoSuperresolutionFilter;
    auto& registry = getParameterRegistry();
    registry.registerParameter("maxFrames", this, &Self::getMaxFrames, &Self::setMaxFrames);
    registry.registerParameter("stepSize", this, &Self::getStepSize, &Self::setStepSize);
    registry.registerParameter("useDeblurring", this, &Self::getUseDeblurring, &Self::setUseDeblurring);
    registry.registerParameter("scaleFactor", this, &Self::getScaleFactor, &Self::setScaleFactor);
    registry.registerParameter("searchWinSize", this, &Self::getSearchWinSize, &Self::setSearchWinSize);
    registry.registerParameter("searchWinFactor", this, &Self::getSearchWinFactor, &Self::setSearchWinFactor);
    registry.registerParameter("fullComplexity", this, &Self::getFullComplexity, &Self::setFullComplexity);
    registry.registerParameter("extraSharp", this, &Self::getExtraSharp, &Self::setExtraSharp);
    registry.registerParameter("latency", this, &Self::getLatency, &Self::setLatency);
}

VideoSuperresolutionFilter::~VideoSuperresolutionFilter() = default;

char const* VideoSuperresolutionFilter::getDescription() const {
    return "A filter that performs denoising on noisy video input";
}

template <typename T>
void VideoSuperresolutionFilter::updateRingParameter(T& member, T value) {
    // reset() is virtual, so an implementation's override runs too, and it already sees the new
    // value. Setting an equal value skips it and keeps the ring.
    if (updateParameter(member, value)) reset();
}

void VideoSuperresolutionFilter::setMaxFrames(int maxFrames) {
    // The check comes before the store, so a rejected value leaves both the setting and the ring
    // as they were.
    if (maxFrames < 1 || maxFrames > 4) throw std::out_of_range("Value is out of range, must be within 1 - 4");
    updateRingParameter(maxFrames_, maxFrames);
}

void VideoSuperresolutionFilter::setStepSize(int stepSize) { updateRingParameter(stepSize_, stepSize); }

void VideoSuperresolutionFilter::setUseDeblurring(bool useDeblurring) {
    updateRingParameter(useDeblurring_, useDeblurring);
}

void VideoSuperresolutionFilter::setScaleFactor(float scaleFactor) { updateRingParameter(scaleFactor_, scaleFactor); }

void VideoSuperresolutionFilter::setSearchWinSize(float searchWinSize) {
    updateRingParameter(searchWinSize_, searchWinSize);
}

void VideoSuperresolutionFilter::setSearchWinFactor(float searchWinFactor) {
    updateRingParameter(searchWinFactor_, searchWinFactor);
}

void VideoSuperresolutionFilter::setFullComplexity(bool fullComplexity) {
    updateRingParameter(fullComplexity_, fullComplexity);
}

void VideoSuperresolutionFilter::setExtraSharp(bool extraSharp) { updateRingParameter(extraSharp_, extraSharp); }

void VideoSuperresolutionFilter::setLatency(int latency) {
    if (latency < 0 || latency > 7) throw std::out_of_range("Value is out of range, must be within 0 - 7");
    updateRingParameter(latency_, latency);
}

void VideoSuperresolutionFilter::reset() {
    initialized = false;
    // Needed when maxFrames shrinks: going from 4 to 2 with writeIndex at 3 would otherwise leave
    // the index outside the smaller ring.
    writeIndex = 0;
    setDirty(true);
}

// With maxFrames 4 the index runs 0, 1, 2, 3, 0; with 1 it stays 0. The lower limit in
// setMaxFrames keeps the divisor from being zero.
void VideoSuperresolutionFilter::swap() { writeIndex = (writeIndex + 1) % maxFrames_; }

}  // namespace quarn::filterChain
