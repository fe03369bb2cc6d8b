#pragma once

// How the camera combines its thermal and visual images: the channel it shows, its display
// mode and span level, the picture-in-picture window, the temperature interval of thermal
// fusion and the fusion distance.

#include <cstdint>
#include <vector>

#include "core/image/ThermalValue.h"
#include "core/live/remote/ChannelType.h"
#include "core/live/remote/Property.h"
#include "core/live/remote/Range.h"
#include "quarn/tools/Rectangle.h"

namespace quarn::live::remote {

// The fusion display modes of a camera. The values are the camera's own fusion-mode numbers
// and pass unchanged in both directions.
enum class DisplayMode : std::int32_t {
    thermalOnly = 0,
    visualOnly = 1,
    blending = 2,
    vantix = 3,
    thermalFusion = 4,
    pictureInPicture = 5,
    colorNightVision = 6,
};

// The camera's fusion span level; the values are the camera's own level numbers.
enum class FusionSpanLevel : std::int32_t {
    level0 = 0,
    level1 = 1,
    level7 = 7,
};

class Fusion {
public:
    virtual ~Fusion() = default;

    virtual Property<ChannelType>& activeChannel() = 0;
    // The picture-in-picture window, in camera pixels.
    virtual Property<quarn::Rectangle>& pipWindow() = 0;
    virtual Property<bool> const& vantixSupported() const = 0;
    virtual Property<bool> const& fusionAlwaysOn() const = 0;
    // The display modes that the camera accepts.
    virtual Property<std::vector<DisplayMode>> const& validModes() const = 0;
    virtual Property<DisplayMode>& displayMode() = 0;
    virtual Property<FusionSpanLevel>& fusionSpanLevel() = 0;
    virtual Property<Range<quarn::image::ThermalValue>>& fusionTemperatureRange() = 0;
    virtual Property<double>& distance() = 0;
};

}  // namespace quarn::live::remote
