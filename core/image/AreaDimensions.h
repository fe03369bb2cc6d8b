#pragma once

namespace quarn::image {

// The size of a measurement area as the image's measurement functions compute it (in the
// image's distance units); valid tells whether they did.
struct AreaDimensions {
    double area = 0.0;
    double height = 0.0;
    double width = 0.0;
    double length = 0.0;
    double radius = 0.0;
    bool valid = false;
};

}  // namespace quarn::image
