#pragma once

// A measurement wrapper of the interface is a view of a shape that its collection owns and
// destroys on removal. Before it touches the shape, the wrapper looks it up, by pointer, in the
// collection's list of the shape's kind: a removed shape is then never read, and a shape made
// later at the same address is told apart by its id.

#include <cstdint>
#include <memory>

namespace quarn::image::measurements {
class Measurements;
class MeasurementShape;
}  // namespace quarn::image::measurements

namespace quarn::api::detail {

// Whether a collection the interface handed out still stands for its image's core collection.
// The image clears it when it rebuilds its collection (another image attached, a file opened:
// the core then frees the old one) or detaches; the collection and its wrappers read it before
// they touch the core collection.
using CollectionValidity = std::shared_ptr<bool const>;

// A validity that never ends, for a collection whose owner keeps it alive.
inline CollectionValidity lastingCollectionValidity() { return std::make_shared<bool const>(true); }

// Whether the collection lists this very shape, with that id, among the shapes of its kind.
bool isListedShape(image::measurements::Measurements* measurements, image::measurements::MeasurementShape const* shape,
                   std::int32_t id);

// std::runtime_error "Measurement not found" unless isListedShape.
void requireListedShape(image::measurements::Measurements* measurements,
                        image::measurements::MeasurementShape const* shape, std::int32_t id);

}  // namespace quarn::api::detail
