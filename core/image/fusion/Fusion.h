#pragma once

// The fusion settings of a thermal image's frame: the fusion mode, the parameters of each mode,
// the alignment of the visual image to the infrared one, and the visual pixels. Nothing is kept
// here: every call asks the frame for its fusion data (and basic data), so the object stays
// valid while the frame's content is replaced in place, and a frame without fusion data gives
// "Frame does not have any fusion data".

#include <cstdint>
#include <vector>

#include "core/image/SignalRange.h"
#include "core/image/ThermalValue.h"
#include "core/image/fusion/FusionMode.h"
#include "quarn/tools/Rectangle.h"

namespace quarn::filterChain {
class CPUBufferSpan;
class CPUBufferView;
}  // namespace quarn::filterChain

namespace quarn::formats {
class BasicData;
class Frame;
class Fusiondata;
}  // namespace quarn::formats

namespace quarn::image::fusion {

struct VantixSettings {
    double alpha = 0.0;  // 0.0 to 100.0
};

// Picture in picture, visual only and blending share one colour mode; picture in picture and
// blending share one blending level.
struct PipSettings {
    Rectangle area;
    ColorMode colorMode = ColorMode::color;
    double blendingLevel = 0.0;
};

struct VisualOnlySettings {
    ColorMode colorMode = ColorMode::color;
};

struct BlendingSettings {
    double level = 0.0;
    ColorMode colorMode = ColorMode::color;
};

// The temperature interval shown in thermal colours; stored as a raw signal level and span.
struct ThermalFusionSettings {
    ThermalValue min;
    ThermalValue max;
};

// The alignment of the visual image: pan in pixels (-32768 to 32767), scale and rotation.
struct Transformation {
    std::int32_t panX = 0;
    std::int32_t panY = 0;
    float scale = 1.0f;
    float rotation = 0.0f;
};

// The raw signals the colorize filter fuses between: level - floor(span / 2) and
// level + floor(span / 2), so an odd span loses its last signal at the high end. Each end is
// limited to 0..65535 after the sum, so that the interval never wraps round.
SignalRange thermalFusionSignals(formats::Fusiondata const& data);

class Fusion {
public:
    explicit Fusion(formats::Frame& frame) noexcept : frame_(frame) {}

    formats::Fusiondata const& getFusionData() const;
    formats::Fusiondata& getFusionData();
    formats::BasicData const& getBasicData() const;

    FusionMode getCurrentFusionMode() const;
    // Writes only when the mode changes.
    void setFusionMode(FusionMode mode);

    void setVantix(VantixSettings const& settings);
    VantixSettings getVantix() const;
    // Writes area, colour mode and level in that order; a refusal keeps what was written before.
    void setPictureInPicture(PipSettings const& settings);
    PipSettings getPictureInPicture() const;
    void setVisualOnly(VisualOnlySettings const& settings);
    VisualOnlySettings getVisualOnly() const;
    // Writes level, then colour mode.
    void setBlending(BlendingSettings const& settings);
    BlendingSettings getBlending() const;

    void setThermalFusion(ThermalFusionSettings const& settings);
    void setThermalFusionAbove(ThermalValue const& value);
    void setThermalFusionBelow(ThermalValue const& value);
    // Stores level = minSignal + span / 2 (truncated) and span = maxSignal - minSignal.
    void setThermalFusionMinMax(int minSignal, int maxSignal);
    // Reads low = level - span / 2 and high = level + span / 2, each truncated toward zero, in
    // the image's temperature unit. An odd span reads back one signal lower at both ends:
    // (1000, 1001) is stored as level 1000, span 1 and reads back as 999 and 1000.
    ThermalFusionSettings getThermalFusion() const;

    // std::invalid_argument for a pan outside -32768..32767; nothing is written then.
    void setTransformation(Transformation const& transformation);
    Transformation getTransformation() const;

    filterChain::CPUBufferView getVisualData() const;
    filterChain::CPUBufferSpan getVisualData();
    std::uint8_t const* getVisualPixeldata() const;
    std::uint8_t* getVisualPixeldata();
    int getVisualWidth() const;
    int getVisualHeight() const;
    int getVisualStride() const;
    bool getJpegCompressedVisualPixelData(std::vector<char>& bytes) const;
    // std::system_error with the fusion data's code when it refuses.
    void setVisualData(filterChain::CPUBufferView const& pixels);
    void setVisualData(unsigned char const* data, int width, int height, int stride);

private:
    formats::Frame& frame_;
};

}  // namespace quarn::image::fusion
