#import "api/VREXCameraInformation.h"

#import "api/detail/Strings.h"

using quarn::api::detail::toNSString;

@implementation VREXCameraInformation

- (instancetype)initWithCameraInformation:(quarn::live::CameraInformation)information {
    if ((self = [super init])) {
        info_ = std::move(information);
    }
    return self;
}

- (NSString*)modelName {
    return toNSString(info_.modelName.value_or("Unknown"));
}

- (NSString*)name {
    return toNSString(info_.name);
}

- (NSString*)displayName {
    return toNSString(info_.displayName);
}

- (NSString*)description {
    return toNSString(info_.description);
}

- (NSString*)serialNumber {
    return toNSString(info_.serialNumber);
}

- (NSString*)osImageKitName {
    return toNSString(info_.osImageKitName);
}

- (NSString*)osImagekitName {
    return [self osImageKitName];
}

- (NSString*)swCombinationVersion {
    return toNSString(info_.swCombinationVersion);
}

- (NSString*)confKitName {
    return toNSString(info_.confKitName);
}

- (NSString*)article {
    return toNSString(info_.article);
}

- (NSString*)date {
    return toNSString(info_.date);
}

- (long long)width {
    return info_.resolution.width;
}

- (long long)height {
    return info_.resolution.height;
}

- (NSString*)firmwareRevision {
    return toNSString(info_.firmwareRevision);
}

- (NSString*)hwType {
    return toNSString(info_.hwType.value_or("Unknown"));
}

@end
