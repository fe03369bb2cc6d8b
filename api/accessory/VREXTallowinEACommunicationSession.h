#pragma once

// A channel session on an accessory: the platform's session for the accessory and protocol,
// whose streams it offers. It keeps the platform session referenced for as long as it lives, so
// that the streams stay valid while they are in use.

#import "api/accessory/VREXTallowinCommunicationSession.h"
#import "api/platform/ExternalAccessory.h"

@interface VREXTallowinEACommunicationSession : VREXTallowinCommunicationSession <VREXTallowinCommunicationSession> {
@private
    EAAccessory* associatedAccessory_;
    EASession* platformSession_;
}

@property(nonatomic, readonly) EAAccessory* associatedAccessory;

// nil when the platform gives no session for the accessory and protocol.
- (instancetype)initWithEAAccessory:(EAAccessory*)accessory withProtocol:(NSString*)protocolString;

// Whether the shared accessory manager lists the accessory among the connected ones.
- (BOOL)associatedAccessoryIsConnected;

@end
