#import "api/VREXDisplaySettings.h"

#include <cmath>
#include <limits>

#include "core/image/ThermalImage.h"

@implementation VREXDisplaySettings

- (instancetype)initWithImage:(const quarn::image::ThermalImage*)image {
    auto const settings = image != nullptr ? image->getDisplaySettings() : quarn::optional<quarn::image::DisplaySettings>();
    if (!settings) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        settings_ = *settings;
    }
    return self;
}

- (instancetype)initWithZoomFactor:(float)zoomFactor zoomPanX:(std::int32_t)panX zoomPanY:(std::int32_t)panY {
    if ((self = [super init])) {
        settings_ = {zoomFactor, panX, panY};
    }
    return self;
}

- (float)zoomFactor {
    return settings_.zoomFactor;
}

- (std::int32_t)zoomPanX {
    return settings_.zoomPanX;
}

- (std::int32_t)zoomPanY {
    return settings_.zoomPanY;
}

- (const quarn::image::DisplaySettings*)getDisplaySettings {
    return &settings_;
}

- (NSString*)description {
    return [NSString stringWithFormat:@"<%@: %p> factor %g pan x %d y %d", [self class], self,
                                      static_cast<double>(settings_.zoomFactor), settings_.zoomPanX, settings_.zoomPanY];
}

- (BOOL)isEqual:(id)other {
    if (other == self) {
        return YES;
    }
    if (![other isKindOfClass:[VREXDisplaySettings class]]) {
        return NO;
    }
    quarn::image::DisplaySettings const* theirs = [(VREXDisplaySettings*)other getDisplaySettings];
    return settings_.zoomFactor == theirs->zoomFactor && settings_.zoomPanX == theirs->zoomPanX &&
                   settings_.zoomPanY == theirs->zoomPanY
               ? YES
               : NO;
}

- (NSUInteger)hash {
    float const product = settings_.zoomFactor * static_cast<float>(settings_.zoomPanX) *
                          static_cast<float>(settings_.zoomPanY);
    // Truncation of a value outside the unsigned range would be undefined: such products hash as 0
    // when negative or NaN, and as the largest number when too large.
    if (!(product > 0.0f)) {
        return 0;
    }
    if (product >= static_cast<float>(std::numeric_limits<NSUInteger>::max())) {
        return std::numeric_limits<NSUInteger>::max();
    }
    return static_cast<NSUInteger>(product);
}

@end
