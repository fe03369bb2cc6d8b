#pragma once

#include <cstdint>

namespace quarn::image {

// How an image is shown: its zoom and the pan of the zoomed view, in pixels.
struct DisplaySettings {
    float zoomFactor = 0.0f;
    std::int32_t zoomPanX = 0;
    std::int32_t zoomPanY = 0;
};

}  // namespace quarn::image
