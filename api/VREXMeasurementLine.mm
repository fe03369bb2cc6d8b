#import "api/VREXMeasurementLine.h"

#include "api/detail/PixelCoordinates.h"
#include "api/detail/ShapeAccess.h"
#include "core/image/measurements/Measurements.h"

using quarn::api::detail::readListedShape;
using quarn::api::detail::requireListed;
using quarn::image::measurements::MeasurementLine;

namespace {

bool lineIsHorizontal(MeasurementLine const& line) {
    return line.getStartPosition().y == line.getEndPosition().y;
}

// A horizontal line to row y, a vertical one to column x.
void moveLineAcross(MeasurementLine& line, double x, double y) {
    if (lineIsHorizontal(line)) {
        line.setHorizontalLine(quarn::api::detail::toPixelCoordinate(y));
    } else {
        line.setVerticalLine(quarn::api::detail::toPixelCoordinate(x));
    }
}

}  // namespace

@implementation VREXMeasurementLine

- (instancetype)initWithLine:(MeasurementLine*)line
              inMeasurements:(quarn::image::measurements::Measurements*)measurements {
    if ((self = [super initWithArea:line inMeasurements:measurements])) {
        line_ = line;
    }
    return self;
}

- (CGPoint)getStartPosition {
    auto* line = line_;
    return quarn::api::detail::toCGPoint(readListedShape(self, "VREXMeasurementLine getStartPosition", quarn::Point{},
                                                         [line] { return line->getStartPosition(); }));
}

- (CGPoint)getEndPosition {
    auto* line = line_;
    return quarn::api::detail::toCGPoint(readListedShape(self, "VREXMeasurementLine getEndPosition", quarn::Point{},
                                                         [line] { return line->getEndPosition(); }));
}

- (BOOL)isHorizontal {
    auto* line = line_;
    return readListedShape(self, "VREXMeasurementLine isHorizontal", false, [line] { return lineIsHorizontal(*line); })
               ? YES
               : NO;
}

- (BOOL)setHorizontalLine:(std::int32_t)row error:(NSError**)error {
    auto* line = line_;
    return [self executeAndNotify:^{
        requireListed(self);
        line->setHorizontalLine(row);
    }
                            error:error];
}

- (BOOL)setVerticalLine:(std::int32_t)column error:(NSError**)error {
    auto* line = line_;
    return [self executeAndNotify:^{
        requireListed(self);
        line->setVerticalLine(column);
    }
                            error:error];
}

- (BOOL)offset:(CGPoint)offset error:(NSError**)error {
    auto* line = line_;
    return [self executeAndNotify:^{
        requireListed(self);
        quarn::Point const start = line->getStartPosition();
        moveLineAcross(*line, start.x + offset.x, start.y + offset.y);
    }
                            error:error];
}

- (BOOL)moveTo:(CGPoint)position error:(NSError**)error {
    auto* line = line_;
    return [self executeAndNotify:^{
        requireListed(self);
        moveLineAcross(*line, position.x, position.y);
    }
                            error:error];
}

- (BOOL)removeFrom:(quarn::image::measurements::Measurements*)measurements error:(NSError**)error {
    return [self removeFrom:measurements withRemover:&quarn::image::measurements::Measurements::removeLine error:error];
}

@end
