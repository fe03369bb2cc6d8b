#pragma once

// A gain-control device double: it records the gain-control runs and the transfer-function
// hooks with their arguments, answers countBins with set values and stores a set offset from
// convertToBinIndex. It counts reset() calls (noting the dirty flag) and still runs the base's
// reset.

#include <string>
#include <vector>

#include "core/filterchain/Buffer.h"
#include "core/filterchain/interfaces/colour/AgcFilterBase.h"
#include "tests/support/FilterInterfaceDouble.h"

namespace quarn::filterChain::test {

// The arguments of one convertToBinIndex call.
struct BinIndexCall {
    int first;
    int last;
    float slopeAboveKnee;
    float slopeBelowKnee;
    int kneeBin;
    float linearShare;
    float linearSlope;
    float outputPerCount;
    float damping;
    float gainLimit;
    float outputRange;
    float detailHeadroom;
    float d2br;
    float binWidth;
    int bins;
};

// The arguments of one countBins call.
struct CountBinsCall {
    int plateau;
    int outliers;
    int total;
    int bins;
};

class AgcDouble : public AgcFilterBase, public InterfaceDoubleRecord {
public:
    explicit AgcDouble(EnumFlags<DeviceType> devices = DeviceType::gpuCuda)
        : AgcFilterBase(devices, devices) {}

    DeviceType getDeviceType() const override { return DeviceType::gpuCuda; }
    void release() override { delete this; }
    void reset() override {
        dirtyAtReset.push_back(isDirty());
        AgcFilterBase::reset();
    }

    // What the gain control saw: "agc <image frame index>" per run, and the frame.
    std::vector<std::string> runs;
    std::vector<formats::Frame const*> frames;
    FilterResult agcResult;

    // The hooks' calls in order: "pre <reset>", "count", "convert", "post".
    std::vector<std::string> hooks;
    std::vector<CountBinsCall> countCalls;
    std::vector<BinIndexCall> convertCalls;
    float measuredFirst = 0.0f;
    float measuredLast = 0.0f;
    int measuredCount = 0;
    float offsetToStore = 0.0f;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override {
        updatedPins.emplace_back(pin.getName());
        return AgcFilter::updateImpl(object, pin);
    }
    FilterResult updateAgc(Buffer const& image, formats::Frame const& frame) override {
        runs.push_back("agc " + std::to_string(image.getFrameIndex()));
        frames.push_back(&frame);
        return agcResult;
    }
    void transferFunctionPreProcessing(bool reset) override {
        hooks.push_back(std::string("pre ") + (reset ? "reset" : "keep"));
    }
    void countBins(float& first, float& last, int& count, int plateau, int outliers, int total,
                   int bins) override {
        hooks.emplace_back("count");
        countCalls.push_back({plateau, outliers, total, bins});
        first = measuredFirst;
        last = measuredLast;
        count = measuredCount;
    }
    void convertToBinIndex(int first, int last, float slopeAboveKnee, float slopeBelowKnee, int kneeBin,
                           float linearShare, float linearSlope, float outputPerCount, float damping,
                           float gainLimit, float outputRange, float detailHeadroom, float d2br, float binWidth,
                           int bins) override {
        hooks.emplace_back("convert");
        convertCalls.push_back({first, last, slopeAboveKnee, slopeBelowKnee, kneeBin, linearShare, linearSlope,
                                outputPerCount, damping, gainLimit, outputRange, detailHeadroom, d2br, binWidth,
                                bins});
        setOffset(offsetToStore);
    }
    void transferFunctionPostProcessing() override { hooks.emplace_back("post"); }
};

}  // namespace quarn::filterChain::test
