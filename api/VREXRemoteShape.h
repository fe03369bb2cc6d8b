#pragma once

// A measurement tool placed on the camera: the base of the remote spot, rectangle, circle and
// line. It holds the camera's measurement service (kept alive by the engine it shares with the
// controller that made it) and, in each subclass, the tool's identity; every read and write goes to the camera. Once the tool
// is removed every member answers its failure value (and setters an error object).

#import <Foundation/Foundation.h>

#import "api/VREXThermalValue.h"
#import "api/VREXCoreOwnerHolder.h"
#import "api/platform/CGGeometry.h"

#include "core/live/remote/Measurements.h"

@interface VREXRemoteShape : VREXCoreOwnerHolder {
@protected
    quarn::live::remote::Measurements* measurements_;
}

- (instancetype)initWithMeasurements:(quarn::live::remote::Measurements*)measurements;

// The property's value; nil when it cannot be read.
- (VREXThermalValue*)getThermalValue:(quarn::live::remote::Property<quarn::image::ThermalValue> const&)property;
// The property's point; the zero point when it cannot be read.
- (CGPoint)getPoint:(quarn::live::remote::Property<quarn::Point> const&)property;
// The tool as the camera's remove command names it. The base class has no tool: it logs
// "subclass responsibility shape" and answers the spot with id 0.
- (quarn::live::remote::AnyShape)shape;

@end
