#import "api/VREXMeasurementDimensions.h"

@implementation VREXMeasurementDimensions

- (instancetype)initWithAreaDimensions:(quarn::image::AreaDimensions)dimensions {
    if ((self = [super init])) {
        dimensions_ = dimensions;
    }
    return self;
}

- (double)area {
    return dimensions_.area;
}

- (double)height {
    return dimensions_.height;
}

- (double)width {
    return dimensions_.width;
}

- (double)length {
    return dimensions_.length;
}

- (double)radius {
    return dimensions_.radius;
}

- (BOOL)valid {
    return dimensions_.valid ? YES : NO;
}

- (NSString*)description {
    if (!dimensions_.valid) {
        return @"VREXMeasurementDimensions not valid";
    }
    return [NSString stringWithFormat:@"VREXMeasurementDimensions area %g height %g width %g length %g radius %g",
                                      dimensions_.area, dimensions_.height, dimensions_.width, dimensions_.length,
                                      dimensions_.radius];
}

@end
