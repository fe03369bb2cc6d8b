#pragma once

// How the measurement kinds reach their core shape: always after the wrapper's check that the
// collection still lists it (see VREXMeasurementShape.h), with refusals logged by the members
// that have no error argument.

#import "api/VREXMeasurementShape.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "api/detail/ListedShape.h"
#include "api/detail/Refusals.h"
#include "core/image/measurements/DeltaMemberValueType.h"

namespace quarn::image::measurements {
class MeasurementShape;
}

namespace quarn::api::detail {

// std::runtime_error "Measurement not found" unless the wrapper belongs to that collection, still
// valid, and the collection still lists its shape. (A shape the core made again when it rebuilt
// its collection may have the old one's address and id: only the wrapper's own collection tells
// them apart.)
inline void requireListedIn(image::measurements::Measurements* collection, VREXMeasurementShape* wrapper) {
    if (collection == nullptr || [wrapper measurements] != collection) {
        throw std::runtime_error("Measurement not found");
    }
    requireListedShape(collection, [wrapper shape], static_cast<std::int32_t>([wrapper identity]));
}

// requireListedIn the wrapper's own collection.
inline void requireListed(VREXMeasurementShape* wrapper) { requireListedIn([wrapper measurements], wrapper); }

// What `read` answers once the shape is found; `failure` (logged) otherwise.
template <typename T, typename Read>
T readListedShape(VREXMeasurementShape* wrapper, char const* member, T failure, Read&& read) {
    return valueOrLogRefusal(member, failure, [&] {
        requireListed(wrapper);
        return read();
    });
}

// Runs `change` once the shape is found, without a notification; logged otherwise.
template <typename Change>
void changeListedShape(VREXMeasurementShape* wrapper, char const* member, Change&& change) {
    runOrLogRefusal(member, [&] {
        requireListed(wrapper);
        change();
    });
}

// The shape behind a delta member's wrapper, once it is found listed in the delta's own
// collection; nil is refused. A delta names its members by kind and id, so a shape of another
// collection would silently stand for this collection's shape of the same id.
inline image::measurements::MeasurementShape const& listedDeltaMember(image::measurements::Measurements* collection,
                                                                       VREXMeasurementShape* member) {
    if (member == nil) {
        throw std::invalid_argument("No delta member given");
    }
    requireListedIn(collection, member);
    return *[member shape];
}

// The public delta value type as the core's. A number beyond the core's range stays beyond
// it, so that the core refuses it rather than seeing a wrapped-around valid type.
inline image::measurements::DeltaMemberValueType toDeltaMemberValueType(unsigned long long type) {
    constexpr unsigned long long beyond = std::numeric_limits<std::int32_t>::max();
    return static_cast<image::measurements::DeltaMemberValueType>(static_cast<std::int32_t>(std::min(type, beyond)));
}

}  // namespace quarn::api::detail
