#import "api/VREXAdapterInfo.h"

#import "api/detail/Strings.h"

using quarn::api::detail::toNSString;

@implementation VREXAdapterInfo

- (instancetype)initFromIpSettings:(quarn::live::IpSettings)settings {
    if ((self = [super init])) {
        info_ = std::move(settings.adapterInfo);
    }
    return self;
}

- (NSString*)name {
    return toNSString(info_.name);
}

- (BOOL)isWireless {
    return info_.isWireless;
}

- (NSString*)macAddress {
    return toNSString(info_.macAddress);
}

- (NSString*)ipAddress {
    return toNSString(info_.ipAddress);
}

- (NSString*)mask {
    return toNSString(info_.mask);
}

@end
