#pragma once

// The parts of a frame that the settings objects reach on every call, each with the report of
// a frame that lacks it.

namespace quarn::formats {
class BasicData;
class Frame;
class Measurement;
class Pixeldata;
}  // namespace quarn::formats

namespace quarn::image::detail {

// std::logic_error "Invalid Image, no basic data".
formats::BasicData& basicDataOf(formats::Frame& frame);
// std::logic_error "Invalid Image, no pixel data".
formats::Pixeldata const& pixelsOf(formats::Frame const& frame);
formats::Pixeldata& pixelsOf(formats::Frame& frame);
// std::logic_error "Measurements are missing".
formats::Measurement& measurementsOf(formats::Frame& frame);

}  // namespace quarn::image::detail
