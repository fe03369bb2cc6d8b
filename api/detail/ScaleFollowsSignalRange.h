#pragma once

// A colorizer reports the raw span it renders; a public image keeps its scale at the
// temperatures of that span, so that the scale the application reads matches the picture.

#include <functional>

#include "core/image/Scale.h"
#include "core/image/SignalRange.h"
#include "core/image/ThermalImage.h"

namespace quarn::api::detail {

// Sets the image's scale (when it has one) to the temperatures of each reported span. The image
// must outlive the callback's use.
inline std::function<void(image::SignalRange)> scaleFollowingSignalRange(image::ThermalImage& image) {
    return [&image](image::SignalRange range) {
        if (image::Scale* scale = image.getScale()) {
            scale->setScale(image.getValueFromSignal(range.low), image.getValueFromSignal(range.high));
        }
    };
}

}  // namespace quarn::api::detail
