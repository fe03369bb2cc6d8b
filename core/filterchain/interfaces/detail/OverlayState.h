#pragma once

// The drawing state of the overlay interface, shared by its settings and its drawing.

#include "core/filterchain/interfaces/OverlayFilter.h"
#include "core/imageprocessing/PixelTypes.h"

#include <opencv2/core/mat.hpp>

#include <map>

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

struct OverlayFilter::Impl {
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
};

}  // namespace quarn::filterChain
