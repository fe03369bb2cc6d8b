#import "api/VREXMeasurementRectangle.h"

#include "api/detail/PixelCoordinates.h"
#include "api/detail/ShapeAccess.h"
#include "core/image/measurements/Measurements.h"
#include "quarn/tools/optional"

using quarn::api::detail::readListedShape;
using quarn::api::detail::requireListed;
using quarn::image::measurements::MeasurementRectangle;

namespace {

void moveRectangleKeepingSize(MeasurementRectangle& rectangle, double x, double y) {
    std::int32_t const width = rectangle.getWidth();
    std::int32_t const height = rectangle.getHeight();
    quarn::Point const moved = quarn::api::detail::toPixelPoint(x, y);
    rectangle.setRectangle(moved.x, moved.y, width, height);
}

}  // namespace

@implementation VREXMeasurementRectangle

- (instancetype)initWithRectangle:(MeasurementRectangle*)rectangle
                   inMeasurements:(quarn::image::measurements::Measurements*)measurements {
    if ((self = [super initWithArea:rectangle inMeasurements:measurements])) {
        rect_ = rectangle;
    }
    return self;
}

- (CGPoint)getPosition {
    auto* rectangle = rect_;
    return quarn::api::detail::toCGPoint(readListedShape(self, "VREXMeasurementRectangle getPosition", quarn::Point{},
                                                         [rectangle] { return rectangle->getPosition(); }));
}

- (BOOL)setPosition:(CGPoint)position error:(NSError**)error {
    auto* rectangle = rect_;
    return [self executeAndNotify:^{
        requireListed(self);
        moveRectangleKeepingSize(*rectangle, position.x, position.y);
    }
                            error:error];
}

- (CGRect)getRectangle {
    auto* rectangle = rect_;
    auto const area = readListedShape(self, "VREXMeasurementRectangle getRectangle", quarn::optional<quarn::Rectangle>(),
                                      [rectangle] {
                                          quarn::Point const corner = rectangle->getPosition();
                                          return quarn::optional<quarn::Rectangle>(quarn::Rectangle{
                                              corner.x, corner.y, rectangle->getWidth(), rectangle->getHeight()});
                                      });
    if (!area) {
        return CGRectNull;
    }
    return CGRect{{static_cast<CGFloat>(area->x), static_cast<CGFloat>(area->y)},
                  {static_cast<CGFloat>(area->width), static_cast<CGFloat>(area->height)}};
}

- (BOOL)setRectangle:(CGRect)area error:(NSError**)error {
    auto* rectangle = rect_;
    return [self executeAndNotify:^{
        requireListed(self);
        quarn::Rectangle const placed = quarn::api::detail::toPixelRectangle(area.origin.x, area.origin.y,
                                                                             area.size.width, area.size.height);
        rectangle->setRectangle(placed.x, placed.y, placed.width, placed.height);
    }
                            error:error];
}

- (BOOL)offset:(CGPoint)offset error:(NSError**)error {
    auto* rectangle = rect_;
    return [self executeAndNotify:^{
        requireListed(self);
        quarn::Point const corner = rectangle->getPosition();
        moveRectangleKeepingSize(*rectangle, corner.x + offset.x, corner.y + offset.y);
    }
                            error:error];
}

- (BOOL)moveTo:(CGPoint)position error:(NSError**)error {
    return [self setPosition:position error:error];
}

- (BOOL)removeFrom:(quarn::image::measurements::Measurements*)measurements error:(NSError**)error {
    return [self removeFrom:measurements
                withRemover:&quarn::image::measurements::Measurements::removeRectangle
                      error:error];
}

@end
