#pragma once

// How a camera is reached: a copy of a core identity (connection type, camera type, device
// identifier, network settings), made from an address, a resolved DNS-SD service or an
// accessory camera's serial number. Getters answer new objects; the identity changes only
// through setCameraIdentity:. One thread at a time.

#import <Foundation/Foundation.h>

#import "api/VREXIpSettings.h"

#include "core/live/Identity.h"

@interface VREXIdentity : NSObject {
@private
    quarn::live::Identity identity;
}

// An empty identity (no connection type, generic, no device identifier, no settings).
- (instancetype)init;
// A network camera at the address (not checked); nil gives an empty identity.
- (instancetype)initWithIpAddr:(NSString*)ipAddress;
// A network camera found by DNS-SD: the service's host name as device identifier, and its IPv4
// address (see getIPAddress:), asked once more after one second when the first answer is
// empty. Without a host name, or still without an address, the settings keep an empty address
// and are not valid, which connecting refuses. Blocks the calling thread for up to a second.
- (instancetype)initWithNSNetService:(NSNetService*)service;
// The phone-attached camera with this serial number; nil gives an empty identity.
- (instancetype)initWithKestroSerialNo:(NSString*)serialNumber;

// The connection type's value when it is a single known type up to lightning (128); else 0.
- (NSUInteger)communicationInterface;
// 1 for the phone-attached camera family, else 0.
- (NSInteger)cameraType;
- (NSString*)deviceId;
// A copy of the network settings; nil when the identity has none.
- (VREXIpSettings*)ipSettings;

// The wrapped identity, valid while this object lives.
- (const quarn::live::Identity*)getCameraIdentity;
- (void)setCameraIdentity:(const quarn::live::Identity*)source;

// The service's IPv4 address, from the first source that has one: its resolved addresses (the
// last IPv4 entry), then its host name through getaddrinfo, then through gethostbyname_r (the
// last address of each); nil when none has one.
- (NSString*)getIPAddress:(NSNetService*)service;

// "<" type "_" interface "_" "(address)" "_" device identifier ">", such as
// "<Vrex_x_network_(10.0.0.2)_?>"; an interface without a name shows "(null)".
- (NSString*)description;

@end
