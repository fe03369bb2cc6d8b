#pragma once

// The temperature scale of the image the camera renders.

#include "core/live/remote/Property.h"

namespace quarn::live::remote {

class Scale {
public:
    virtual ~Scale() = default;

    // Whether the camera adjusts its scale to the scene by itself.
    virtual Property<bool>& autoAdjust() = 0;
    // The on/off switch of the scale adjustment.
    virtual Property<bool>& active() = 0;
};

}  // namespace quarn::live::remote
