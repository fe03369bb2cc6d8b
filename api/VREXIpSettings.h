#pragma once

// A camera's network settings: a copy of the core record, each field converted when it is read
// (a new object on every call). Changed only through copyIpSettings:.

#import <Foundation/Foundation.h>

#import "api/VREXAdapterInfo.h"

#include "core/live/Identity.h"

@interface VREXIpSettings : NSObject {
@private
    quarn::live::IpSettings ipsettings;
}

// Absent settings change nothing; present ones replace every member (an absent host target
// included).
- (void)copyIpSettings:(quarn::optional<quarn::live::IpSettings>)settings;

// nil when the settings have no host target.
- (NSString*)hosttarget;
// The texts up to their first zero byte; nil for a text that is not UTF-8.
- (NSString*)ipAddress;
- (NSString*)macAddress;
- (NSString*)defaultGateway;
- (NSString*)subnetMask;
- (BOOL)isDhcpEnabled;
- (BOOL)isValid;
- (VREXAdapterInfo*)adapterInfo;

@end
