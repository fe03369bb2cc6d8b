/*
 * Turns the pointers a frame hands out into references, so that callers need no null checks: a
 * missing part ends in a std::logic_error that names it. Nothing is copied; a returned reference
 * is the frame's own part and is usable only while that part exists.
 */
#include "core/image/detail/FrameParts.h"

#include <stdexcept>

#include "core/formats/Frame.h"

namespace quarn::image::detail {

formats::BasicData& basicDataOf(formats::Frame& frame) {
    formats::BasicData* data = frame.getBasicData();
    if (data == nullptr) throw std::logic_error("Invalid Image, no basic data");
    return *data;
}

formats::Pixeldata const& pixelsOf(formats::Frame const& frame) {
    formats::Pixeldata const* pixels = frame.getPixeldata();
    if (pixels == nullptr) throw std::logic_error("Invalid Image, no pixel data");
    return *pixels;
}

formats::Pixeldata& pixelsOf(formats::Frame& frame) {
    formats::Pixeldata* pixels = frame.getPixeldata();
    if (pixels == nullptr) throw std::logic_error("Invalid Image, no pixel data");
    return *pixels;
}

formats::Measurement& measurementsOf(formats::Frame& frame) {
    formats::Measurement* store = frame.getMeasurement();
    if (store == nullptr) throw std::logic_error("Measurements are missing");
    return *store;
}

}  // namespace quarn::image::detail
