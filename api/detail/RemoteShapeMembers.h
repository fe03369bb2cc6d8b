#pragma once

// The readings that every remote measurement tool shares, over an accessor of the tool's core
// property (which throws for a tool the camera no longer knows). Objective-C++ only.

#import "api/VREXThermalValue.h"
#import "api/detail/RemoteMembers.h"

#include "api/detail/PixelCoordinates.h"
#include "core/image/ThermalValue.h"

namespace quarn::api::detail {

// A new value object; nil when the value cannot be read.
template <typename Access>
VREXThermalValue* remoteThermalValue(char const* member, Access&& property) {
    return getRemoteValueOr(member, static_cast<VREXThermalValue*>(nil), std::forward<Access>(property),
                            [](quarn::image::ThermalValue const& value) {
                                return [[[VREXThermalValue alloc] initWithThermalValue:&value] autorelease];
                            });
}

// The point; the zero point when it cannot be read.
template <typename Access>
CGPoint remotePointValue(char const* member, Access&& property) {
    return getRemoteValueOr(member, CGPoint{0, 0}, std::forward<Access>(property),
                            [](quarn::Point const& point) { return toCGPoint(point); });
}

}  // namespace quarn::api::detail
