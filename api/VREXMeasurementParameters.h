#pragma once

// Object parameters an application keeps beside one measurement shape: distance, emissivity,
// reflected temperature and whether to use them. Plain values, 0 and NO at first; they stay in
// this object and change no measurement result.

#import <Foundation/Foundation.h>

namespace quarn::image::measurements {
class MeasurementShape;
}

@interface VREXMeasurementParameters : NSObject {
@private
    const quarn::image::measurements::MeasurementShape* shape_;
    double distance_;
    double emissivity_;
    double reflectedTemperature_;
    BOOL useCustomObjectParameters_;
}

// nil for a null shape.
- (instancetype)initWithShape:(const quarn::image::measurements::MeasurementShape*)shape;

- (const quarn::image::measurements::MeasurementShape*)shape;
- (double)distance;
- (void)setDistance:(double)distance;
- (double)emissivity;
- (void)setEmissivity:(double)emissivity;
- (double)reflectedTemperature;
- (void)setReflectedTemperature:(double)temperature;
- (BOOL)useCustomObjectParameters;
- (void)setUseCustomObjectParameters:(BOOL)use;

@end
