#pragma once

// A measurement wrapper of the interface is a view of a shape that its collection owns and
// destroys on removal. Before it touches the shape, the wrapper looks it up, by pointer, in the
// collection's list of the shape's kind: a removed shape is then never read, and a shape made
// later at the same address is told apart by its id.

#include <cstdint>

namespace quarn::image::measurements {
class Measurements;
class MeasurementShape;
}  // namespace quarn::image::measurements

namespace quarn::api::detail {

// Whether the collection lists this very shape, with that id, among the shapes of its kind.
bool isListedShape(image::measurements::Measurements* measurements, image::measurements::MeasurementShape const* shape,
                   std::int32_t id);

// std::runtime_error "Measurement not found" unless isListedShape.
void requireListedShape(image::measurements::Measurements* measurements,
                        image::measurements::MeasurementShape const* shape, std::int32_t id);

}  // namespace quarn::api::detail
