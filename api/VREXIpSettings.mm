#import "api/VREXIpSettings.h"

#import "api/detail/Strings.h"

using quarn::api::detail::toNSString;

namespace {

// The member read as a C string of UTF-8: up to its first zero byte; nil when not UTF-8.
NSString* cStringText(std::string const& member) {
    return [NSString stringWithUTF8String:member.c_str()];
}

}  // namespace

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
    return cStringText(ipsettings.ipAddress);
}

- (NSString*)macAddress {
    return cStringText(ipsettings.macAddress);
}

- (NSString*)defaultGateway {
    return cStringText(ipsettings.defaultGateway);
}

- (NSString*)subnetMask {
    return cStringText(ipsettings.subnetMask);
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
