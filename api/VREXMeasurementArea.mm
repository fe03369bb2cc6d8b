#import "api/VREXMeasurementArea.h"

#include "api/detail/ShapeAccess.h"
#include "core/image/measurements/MeasurementShapes.h"
#include "quarn/tools/optional"

using quarn::api::detail::readListedShape;
using quarn::image::measurements::MeasurementArea;

@implementation VREXMeasurementArea

- (instancetype)initWithArea:(MeasurementArea*)area
              inMeasurements:(quarn::image::measurements::Measurements*)measurements {
    if ((self = [super initWithMarker:area inMeasurements:measurements])) {
        area_ = area;
    }
    return self;
}

- (std::int32_t)width {
    auto* area = area_;
    return readListedShape(self, "VREXMeasurementArea width", std::int32_t{0}, [area] { return area->getWidth(); });
}

- (std::int32_t)height {
    auto* area = area_;
    return readListedShape(self, "VREXMeasurementArea height", std::int32_t{0}, [area] { return area->getHeight(); });
}

- (VREXMeasurementDimensions*)getMeasurementDimensions {
    auto* area = area_;
    auto const dimensions =
        readListedShape(self, "VREXMeasurementArea getMeasurementDimensions", quarn::optional<quarn::image::AreaDimensions>(),
                        [area] { return quarn::optional<quarn::image::AreaDimensions>(area->getAreaDimensions()); });
    return dimensions ? [[[VREXMeasurementDimensions alloc] initWithAreaDimensions:*dimensions] autorelease] : nil;
}

- (BOOL)areaCalc {
    auto* area = area_;
    return readListedShape(self, "VREXMeasurementArea areaCalc", false, [area] { return area->getAreaCalc(); }) ? YES
                                                                                                                  : NO;
}

- (void)setAreaCalc:(BOOL)on {
    auto* area = area_;
    quarn::api::detail::changeListedShape(self, "VREXMeasurementArea setAreaCalc",
                                          [area, on] { area->setAreaCalc(on != NO); });
}

@end
