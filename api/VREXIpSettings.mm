#import "api/VREXIpSettings.h"

#import "api/detail/Strings.h"

using quarn::api::detail::toNSString;

@implementation VREXIpSettings

- (void)copyIpSettings:(quarn::optional<quarn::live::IpSettings>)settings {
    if (settings.has_value()) {
        ipsettings = std::move(settings).value();
    }
}

- (NSString*)hosttarget {
    return ipsettings.hosttarget.has_value() ? toNSString(ipsettings.hosttarget.value()) : nil;
}

- (NSString*)ipAddress {
    return toNSString(ipsettings.ipAddress);
}

- (NSString*)macAddress {
    return toNSString(ipsettings.macAddress);
}

- (NSString*)defaultGateway {
    return toNSString(ipsettings.defaultGateway);
}

- (NSString*)subnetMask {
    return toNSString(ipsettings.subnetMask);
}

- (BOOL)isDhcpEnabled {
    return ipsettings.isDhcpEnabled;
}

- (BOOL)isValid {
    return ipsettings.isValid;
}

- (VREXAdapterInfo*)adapterInfo {
    return [[[VREXAdapterInfo alloc] initFromIpSettings:ipsettings] autorelease];
}

@end
