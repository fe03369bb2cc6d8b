#pragma once

// The drawing state of the overlay interface, shared by its settings and its drawing.

#include "core/filterchain/interfaces/utility/OverlayFilter.h"
#include "core/imageprocessing/PixelTypes.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <map>
#include <string>

namespace quarn::formats {
struct InfoMeasure;
}

namespace quarn::filterChain {

// The settings of the measurements of one kind, by identifier; a missing entry means the
// default colour, drawn, and the average.
struct MeasurementLooks {
    std::map<int, Rgb> colors;
    std::map<int, bool> enabled;
    std::map<int, TemperatureOutputType> outputTypes;

    Rgb colorOf(int id) const {
        auto const found = colors.find(id);
        return found != colors.end() ? found->second : OverlayFilter::defaultColor;
    }
    bool isEnabled(int id) const {
        auto const found = enabled.find(id);
        return found == enabled.end() || found->second;
    }
    TemperatureOutputType outputTypeOf(int id) const {
        auto const found = outputTypes.find(id);
        return found != outputTypes.end() ? found->second : TemperatureOutputType::avg;
    }
};

struct OverlayFilter::Impl_ {
    cv::Mat overlay;                     // 8-bit, four channels; reused by every overlay
    bool reversedChannelOrder = false;   // the image overlaid is bgr or bgra
    unsigned char alpha = 128;           // copies of the drawing parameters
    int labelOrientation = 0;
    int labelFlip = 0;
    MeasurementLooks rectangles;
    MeasurementLooks spots;
    MeasurementLooks lines;
    MeasurementLooks ellipses;
    MeasurementLooks circles;

    // The drawing, into `overlay` unless an image is given. Coordinates and sizes are overlay
    // pixels; whatever falls outside the overlay is clipped. A label is written whole, then
    // cut, unless it is more than four times the overlay's area.

    // The logo, white with its shape as opacity, in the top-left corner as seen with the
    // labels' turn and mirror.
    void drawLogo(cv::Mat& image) const;
    // The logo image (43 x 123, four channels): white, the mask times opacity as alpha.
    static cv::Mat makeLogo(double opacity);
    // The text, turned and mirrored like the labels, beside the point at a distance of about
    // offset, kept inside the image where it fits and clipped where it does not.
    void drawLabel(cv::Mat& image, std::string const& text, double scale, cv::Point const& point, int offset,
                   int thickness, cv::Scalar color) const;
    // A diamond of half-diagonal size around (x, y) with four ticks reaching out to reach.
    void drawSpot(int x, int y, int thickness, int size, int reach, cv::Scalar color);
    // The markers of an area's hottest and coldest pixels, where the item asks for them;
    // std::logic_error "Bad variant access" unless the item is an area.
    void drawHotColdSpot(formats::InfoMeasure const& item, int thickness, unsigned displayDpi, float scaleX,
                         float scaleY, float displayFactor);

    // A colour given red, green, blue in the overlay's channel order, with the alpha.
    cv::Scalar colorOf(Rgb const& color, unsigned char alphaValue) const;
};

}  // namespace quarn::filterChain
