#import "api/VREXRemoteLine.h"

#import "api/detail/RemoteShapeMembers.h"

#include "quarn/tools/Line.h"

namespace detail = quarn::api::detail;

@implementation VREXRemoteLine

- (instancetype)initWithLine:(quarn::live::remote::MeasurementLine)line
                measurements:(quarn::live::remote::Measurements*)measurements {
    if ((self = [super initWithMeasurements:measurements])) {
        line_ = line;
    }
    return self;
}

- (int)getCoordinate {
    return detail::getRemoteValueOr("VREXRemoteLine getCoordinate", -1,
                                    [&]() -> auto const& { return measurements_->shape(line_); },
                                    [](quarn::Line const& line) { return static_cast<int>(line.position); });
}

- (BOOL)getHorizontal {
    return detail::getRemoteValueOr("VREXRemoteLine getHorizontal", NO,
                                    [&]() -> auto const& { return measurements_->shape(line_); },
                                    [](quarn::Line const& line) { return line.orientation == 0 ? YES : NO; });
}

- (BOOL)setCoordinate:(int)coordinate horizontal:(BOOL)horizontal error:(NSError**)error {
    quarn::Line const line{coordinate, horizontal != NO ? 0 : 1};
    return detail::runRemote([&] { return measurements_->shape(line_).setSync(line); }, error);
}

- (quarn::live::remote::MarkerShape)marker {
    return quarn::live::remote::MarkerShape(line_);
}

- (NSString*)description {
    // Two reads, coordinate first, each in its own statement: the order of a call's arguments is
    // left to the compiler.
    int const coordinate = [self getCoordinate];
    BOOL const horizontal = [self getHorizontal];
    return [NSString stringWithFormat:@"remote line coord %d %@", coordinate, horizontal ? @"horz" : @"vert"];
}

@end
