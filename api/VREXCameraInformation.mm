#import "api/VREXCameraInformation.h"

#import "api/detail/Strings.h"

using quarn::api::detail::toNSString;

@implementation VREXCameraInformation

- (instancetype)initWithCameraInformation:(quarn::live::CameraInformation)information {
    if ((self = [super init])) {
        info = std::move(information);
    }
    return self;
}

- (NSString*)modelName {
    return toNSString(info.modelName.value_or("Unknown"));
}

- (NSString*)name {
    return toNSString(info.name);
}

- (NSString*)displayName {
    return toNSString(info.displayName);
}

- (NSString*)description {
    return toNSString(info.description);
}

- (NSString*)serialNumber {
    return toNSString(info.serialNumber);
}

- (NSString*)osImageKitName {
    return toNSString(info.osImageKitName);
}

- (NSString*)osImagekitName {
    return [self osImageKitName];
}

- (NSString*)swCombinationVersion {
    return toNSString(info.swCombinationVersion);
}

- (NSString*)confKitName {
    return toNSString(info.confKitName);
}

- (NSString*)article {
    return toNSString(info.article);
}

- (NSString*)date {
    return toNSString(info.date);
}

- (long long)width {
    return info.resolution.width;
}

- (long long)height {
    return info.resolution.height;
}

- (NSString*)firmwareRevision {
    return toNSString(info.firmwareRevision);
}

- (NSString*)hwType {
    return toNSString(info.hwType.value_or("Unknown"));
}

@end
