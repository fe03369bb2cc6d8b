#import "api/VREXRemoteMarker.h"

#import "api/detail/RemoteShapeMembers.h"

namespace detail = quarn::api::detail;
using quarn::live::remote::MarkerType;
using quarn::live::remote::MeasurementValueType;

@implementation VREXRemoteMarker

- (CGPoint)getHotSpotPosition {
    return detail::remotePointValue("VREXRemoteMarker getHotSpotPosition", [&]() -> auto const& {
        return std::as_const(*measurements_).position([self marker], MarkerType::hotSpot);
    });
}

- (CGPoint)getColdSpotPosition {
    return detail::remotePointValue("VREXRemoteMarker getColdSpotPosition", [&]() -> auto const& {
        return std::as_const(*measurements_).position([self marker], MarkerType::coldSpot);
    });
}

- (VREXThermalValue*)getHotSpotTemperature {
    return detail::remoteThermalValue("VREXRemoteMarker getHotSpotTemperature", [&]() -> auto const& {
        return std::as_const(*measurements_).value([self marker], MeasurementValueType::maximum);
    });
}

- (VREXThermalValue*)getColdSpotTemperature {
    return detail::remoteThermalValue("VREXRemoteMarker getColdSpotTemperature", [&]() -> auto const& {
        return std::as_const(*measurements_).value([self marker], MeasurementValueType::minimum);
    });
}

- (VREXThermalValue*)getAverageTemperature {
    return detail::remoteThermalValue("VREXRemoteMarker getAverageTemperature", [&]() -> auto const& {
        return std::as_const(*measurements_).value([self marker], MeasurementValueType::average);
    });
}

- (BOOL)isMarkersActive {
    return detail::getRemoteValueOr(
        "VREXRemoteMarker isMarkersActive", NO,
        [&]() -> auto const& { return measurements_->markersActive([self marker]); },
        [](bool active) { return active ? YES : NO; });
}

- (BOOL)setIsMarkersActive:(BOOL)active error:(NSError**)error {
    return detail::runRemote([&] { return measurements_->markersActive([self marker]).setSync(active != NO); },
                             error);
}

- (quarn::live::remote::MarkerShape)marker {
    return quarn::live::remote::MarkerShape(quarn::live::remote::MeasurementRectangle{0});
}

- (quarn::live::remote::AnyShape)shape {
    return quarn::live::remote::AnyShape([self marker]);
}

@end
