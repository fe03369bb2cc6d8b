#pragma once

// The graphics that the camera draws over its image.

#include "core/live/remote/Property.h"

namespace quarn::live::remote {

class Overlay {
public:
    virtual ~Overlay() = default;

    // True hides the overlay graphics.
    virtual Property<bool>& hide() = 0;
};

}  // namespace quarn::live::remote
