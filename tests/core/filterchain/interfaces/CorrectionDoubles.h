#pragma once

// Device doubles of the correction and denoising interfaces, registered for gpuCuda: the
// dead-pixel stages (which note their destruction and deliver what the composite's inner
// pipeline needs), a lens-correction device that keeps its map in a CPUBuffer, and doubles
// that run the interfaces' own reset() and open their between-frame state to the tests.

#include <cstdint>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/interfaces/correction/DeadPixelMapFilter.h"
#include "core/filterchain/interfaces/correction/DeadPixelRemovalFilter.h"
#include "core/filterchain/interfaces/correction/LensCorrectionFilter.h"
#include "core/filterchain/interfaces/correction/ReplaceDeadPixelsFilter.h"
#include "core/filterchain/interfaces/denoise/VBM4DDenoiseFilter.h"
#include "core/filterchain/interfaces/superresolution/VideoSuperresolutionFilter.h"
#include "tests/support/FilterInterfaceDouble.h"

namespace quarn::filterChain::test {

inline constexpr auto kCorrectionDevice = DeviceType::gpuCuda;
inline EnumFlags<PixelType> const kIrPixelTypes{PixelType::u16c1, PixelType::f32c1};

// What the dead-pixel stage doubles note as they end: "<stage> destroyed" with
// " in a pipeline" when a pipeline still held them.
inline std::vector<std::string>& deadPixelStageEvents() {
    static std::vector<std::string> events;
    return events;
}

// The stage doubles alive now.
inline int& liveDeadPixelStages() {
    static int count = 0;
    return count;
}

template <typename Interface>
class DeadPixelStageDouble : public InterfaceDouble<Interface> {
public:
    explicit DeadPixelStageDouble(char const* stage, EnumFlags<DeviceType> devices = kCorrectionDevice)
        : InterfaceDouble<Interface>(devices, kIrPixelTypes), stage_(stage) {
        ++liveDeadPixelStages();
    }
    ~DeadPixelStageDouble() override {
        --liveDeadPixelStages();
        deadPixelStageEvents().push_back(stage_ + " destroyed" +
                                         (this->getPipelinePtr() != nullptr ? " in a pipeline" : ""));
    }

private:
    std::string stage_;
};

// A map filter that, while active, answers every input with a 2 × 2 map on "output".
class MapStageDouble : public DeadPixelStageDouble<DeadPixelMapFilter> {
public:
    MapStageDouble() : DeadPixelStageDouble("map"), map(2, 2, PixelType::u8c1) {}

    CPUBuffer map;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override {
        FilterResult const recorded = DeadPixelStageDouble::updateImpl(object, pin);
        if (!isActive()) return recorded;
        return getOutputPin()->deliver(map);
    }
};

// A replace filter that passes the image arriving at "input IR" on at "output".
class ReplaceStageDouble : public DeadPixelStageDouble<ReplaceDeadPixelsFilter> {
public:
    ReplaceStageDouble() : DeadPixelStageDouble("replace") {}

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override {
        (void)DeadPixelStageDouble::updateImpl(object, pin);
        if (&pin != getInputPinIR()) return {};
        return getOutputPin()->deliver(object);
    }
};

// Registers the map and replace stages and the removal filter for gpuCuda.
inline void registerDeadPixelDoubles() {
    registerInterfaceDouble<DeadPixelMapFilter>([]() -> Filter* { return new MapStageDouble(); });
    registerInterfaceDouble<ReplaceDeadPixelsFilter>([]() -> Filter* { return new ReplaceStageDouble(); });
    registerInterfaceDouble<DeadPixelRemovalFilter>(
        []() -> Filter* { return new InterfaceDouble<DeadPixelRemovalFilter>(kCorrectionDevice, kIrPixelTypes); });
}

// A lens-correction device holding its map as a u16c1 CPUBuffer.
class LensCorrectionDouble : public InterfaceDouble<LensCorrectionFilter> {
public:
    LensCorrectionDouble() : InterfaceDouble(kCorrectionDevice, EnumFlags<PixelType>(PixelType::u16c1)) {}

    int mapWrites = 0;

    Buffer const* getLcfMap() const override { return map_.getData() != nullptr ? &map_ : nullptr; }

protected:
    void setLcfMapImpl(std::uint16_t const* map, int width, int height, std::uint8_t nbrFractionBits) override {
        ++mapWrites;
        (void)map_.upload(reinterpret_cast<std::uint8_t const*>(map), width * 2, width, height, PixelType::u16c1);
        setNbrFractionBits(nbrFractionBits);
        setDirty(true);
    }

private:
    CPUBuffer map_;
};

// Runs the interface's own reset() besides noting the call, and opens the state the
// implementation keeps to the tests.
class Vbm4dDouble : public InterfaceDouble<VBM4DDenoiseFilter> {
public:
    Vbm4dDouble() : InterfaceDouble(kCorrectionDevice, kIrPixelTypes) {}
    void reset() override {
        InterfaceDouble::reset();
        VBM4DDenoiseFilter::reset();
    }
    using VBM4DDenoiseFilter::initialized;
    using VBM4DDenoiseFilter::futureFrames;
    using VBM4DDenoiseFilter::pastFrames;
    using VBM4DDenoiseFilter::stepWorkArrays;
    using VBM4DDenoiseFilter::userSigmaFpn;
    using VBM4DDenoiseFilter::userSigmaRnd;
};

class SuperresolutionDouble : public InterfaceDouble<VideoSuperresolutionFilter> {
public:
    SuperresolutionDouble() : InterfaceDouble(kCorrectionDevice, kIrPixelTypes) {}
    void reset() override {
        InterfaceDouble::reset();
        VideoSuperresolutionFilter::reset();
    }
    using VideoSuperresolutionFilter::initialized;
    using VideoSuperresolutionFilter::writeIndex;
};

}  // namespace quarn::filterChain::test
