#import "api/CameraInfo.h"

#import "api/detail/Strings.h"

using quarn::api::detail::toNSString;

@implementation CameraInfo

@synthesize filter = filter_;
@synthesize lens = lens_;
@synthesize modelName = modelName_;
@synthesize serialNumber = serialNumber_;
@synthesize rangeMin = rangeMin_;
@synthesize rangeMax = rangeMax_;

- (instancetype)initWithInfo:(const quarn::image::CameraInformation*)info {
    if ((self = [super init])) {
        quarn::image::CameraInformation const empty;
        quarn::image::CameraInformation const& record = info != nullptr ? *info : empty;
        filter_ = [toNSString(record.filter) copy];
        lens_ = [toNSString(record.lens) copy];
        modelName_ = [toNSString(record.modelName) copy];
        serialNumber_ = [toNSString(record.serialNumber) copy];
        rangeMin_ = [[VREXThermalValue alloc] initWithThermalValue:&record.rangeMin];
        rangeMax_ = [[VREXThermalValue alloc] initWithThermalValue:&record.rangeMax];
    }
    return self;
}

- (void)dealloc {
    [filter_ release];
    [lens_ release];
    [modelName_ release];
    [serialNumber_ release];
    [rangeMin_ release];
    [rangeMax_ release];
    [super dealloc];
}

@end
