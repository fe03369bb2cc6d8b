#import "api/VREXIpSettings.h"

#import "api/detail/Strings.h"

using quarn::api::detail::toNSString;

@implementation VREXIpSettings

- (void)copyIpSettings:(quarn::optional<quarn::live::IpSettings>)settings {
    if (settings.has_value()) {
        ipsettings_ = std::move(settings).value();
    }
}

- (NSString*)hosttarget {
    return ipsettings_.hosttarget.has_value() ? toNSString(ipsettings_.hosttarget.value()) : nil;
}

- (NSString*)ipAddress {
    return toNSString(ipsettings_.ipAddress);
}

- (NSString*)macAddress {
    return toNSString(ipsettings_.macAddress);
}

- (NSString*)defaultGateway {
    return toNSString(ipsettings_.defaultGateway);
}

- (NSString*)subnetMask {
    return toNSString(ipsettings_.subnetMask);
}

- (BOOL)isDhcpEnabled {
    return ipsettings_.isDhcpEnabled;
}

- (BOOL)isValid {
    return ipsettings_.isValid;
}

- (VREXAdapterInfo*)adapterInfo {
    return [[[VREXAdapterInfo alloc] initFromIpSettings:ipsettings_] autorelease];
}

@end
