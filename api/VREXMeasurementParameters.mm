#import "api/VREXMeasurementParameters.h"

@implementation VREXMeasurementParameters

- (instancetype)initWithShape:(const quarn::image::measurements::MeasurementShape*)shape {
    if (shape == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        shape_ = shape;
    }
    return self;
}

- (const quarn::image::measurements::MeasurementShape*)shape {
    return shape_;
}

- (double)distance {
    return distance_;
}

- (void)setDistance:(double)distance {
    distance_ = distance;
}

- (double)emissivity {
    return emissivity_;
}

- (void)setEmissivity:(double)emissivity {
    emissivity_ = emissivity;
}

- (double)reflectedTemperature {
    return reflectedTemperature_;
}

- (void)setReflectedTemperature:(double)temperature {
    reflectedTemperature_ = temperature;
}

- (BOOL)useCustomObjectParameters {
    return useCustomObjectParameters_;
}

- (void)setUseCustomObjectParameters:(BOOL)use {
    useCustomObjectParameters_ = use;
}

@end
