#import "api/VREXIdentity.h"

#import "api/detail/Strings.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "api/detail/HostAddresses.h"

using quarn::api::detail::toNSString;
using quarn::api::detail::toStdString;
using quarn::live::CommunicationInterface;

namespace {

// The interface names of the description; nil for a value without one.
NSString* identityInterfaceName(NSUInteger value) {
    switch (value) {
        case 0:
            return @"none";
        case 2:
            return @"network";
        case 8:
            return @"emulator";
        case 128:
            return @"lightning";
        default:
            return nil;
    }
}

// The dotted text of an IPv4 socket address held in `data`; nil for a short entry or another
// family.
NSString* identityIpv4Text(NSData* data) {
    if (data == nil || [data length] < sizeof(sockaddr_in)) {
        return nil;
    }
    sockaddr_in address{};
    std::memcpy(&address, [data bytes], sizeof address);
    if (address.sin_family != AF_INET) {
        return nil;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) {
        return nil;
    }
    return @(text);
}

// The bytes of a TXT entry as C text, no further than its length; nil for a missing entry.
NSData* identityTxtBytes(NSData* entry) {
    if (entry == nil) {
        return nil;
    }
    NSMutableData* text = [NSMutableData dataWithData:entry];
    [text appendBytes:"" length:1];
    return text;
}

// A TXT entry decoded as UTF-8; nil for a missing entry or one that is not UTF-8.
NSString* identityTxtText(NSData* entry) {
    if (entry == nil) {
        return nil;
    }
    return [[[NSString alloc] initWithData:entry encoding:NSUTF8StringEncoding] autorelease];
}

}  // namespace

@implementation VREXIdentity

- (instancetype)init {
    return [super init];
}

- (instancetype)initWithIpAddr:(NSString*)ipAddress {
    if ((self = [super init]) && ipAddress != nil) {
        identity = quarn::live::Identity::fromIpAddress(toStdString(ipAddress));
    }
    return self;
}

- (instancetype)initWithNSNetService:(NSNetService*)service {
    if ((self = [super init]) == nil || service == nil) {
        return self;
    }
    NSData* txtRecord = [service TXTRecordData];
    if (txtRecord != nil) {
        NSDictionary* entries = [NSNetService dictionaryFromTXTRecordData:txtRecord];
        NSData* sslPort = identityTxtBytes([entries objectForKey:@"sslport"]);
        NSLog(@"dict = %@ %s", entries, sslPort != nil ? static_cast<char const*>([sslPort bytes]) : "(null)");
        NSLog(@"serNo %@", identityTxtText([entries objectForKey:@"SN"]));
    }
    NSString* hostName = [service hostName];
    identity.communicationInterface = CommunicationInterface::network;
    identity.deviceId = toStdString(hostName);
    quarn::live::IpSettings settings;
    NSString* address = nil;
    if (hostName != nil) {
        address = [self getIPAddress:service];
        if (address == nil) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            address = [self getIPAddress:service];
        }
        settings.hosttarget = toStdString(hostName);
    }
    NSLog(@"Camera IPAddress %@", address);
    settings.ipAddress = toStdString(address);
    settings.isValid = address != nil;
    identity.ipSettings = std::move(settings);
    identity.cameraType = quarn::live::CameraType::generic;
    return self;
}

- (instancetype)initWithKestroSerialNo:(NSString*)serialNumber {
    if ((self = [super init]) && serialNumber != nil) {
        identity.communicationInterface = CommunicationInterface::lightning;
        identity.deviceId = toStdString(serialNumber);
        identity.cameraType = quarn::live::CameraType::kestro;
    }
    return self;
}

- (NSUInteger)communicationInterface {
    auto const value = static_cast<NSUInteger>(identity.communicationInterface);
    bool const singleKnownType = value != 0 && value <= static_cast<NSUInteger>(CommunicationInterface::lightning) &&
                                 (value & (value - 1)) == 0;
    return singleKnownType ? value : 0;
}

- (NSInteger)cameraType {
    return identity.cameraType == quarn::live::CameraType::kestro ? 1 : 0;
}

- (NSString*)deviceId {
    return toNSString(identity.deviceId);
}

- (VREXIpSettings*)ipSettings {
    if (!identity.ipSettings.has_value()) {
        return nil;
    }
    VREXIpSettings* settings = [[[VREXIpSettings alloc] init] autorelease];
    [settings copyIpSettings:identity.ipSettings];
    return settings;
}

- (const quarn::live::Identity*)getCameraIdentity {
    return &identity;
}

- (void)setCameraIdentity:(const quarn::live::Identity*)source {
    if (source != nullptr) {
        identity = *source;
    }
}

- (NSString*)getIPAddress:(NSNetService*)service {
    NSString* found = nil;
    // One snapshot of the list: the service may resolve again meanwhile, and a list read afresh
    // for each index could have shrunk below the count that was checked, which throws.
    NSArray* addresses = [service addresses];
    for (NSUInteger index = 0; index < [addresses count]; ++index) {
        NSString* text = identityIpv4Text([addresses objectAtIndex:index]);
        if (text != nil) {
            found = text;
        }
    }
    NSString* hostName = [service hostName];
    if (found != nil || hostName == nil) {
        return found;
    }
    std::string address = quarn::api::detail::lastAddressByGetaddrinfo(toStdString(hostName));
    if (address.empty()) {
        address = quarn::api::detail::lastAddressByGethostbyname(toStdString(hostName));
    }
    return address.empty() ? nil : toNSString(address);
}

- (NSString*)description {
    NSString* label = [self cameraType] == 1 ? @"Kestro" : @"Vrex_x";
    NSString* interfaceName = identityInterfaceName([self communicationInterface]);
    NSString* address = identity.ipSettings.has_value()
                            ? [NSString stringWithFormat:@"(%@)", toNSString(identity.ipSettings->ipAddress)]
                            : @"";
    return [NSString stringWithFormat:@"<%@_%@_%@_%@>", label, interfaceName != nil ? interfaceName : @"(null)",
                                      address, [self deviceId]];
}

@end
