#pragma once

// Where a channel controller gets its sessions: one new session for a protocol identifier, or
// nil when none can be had now.

#import "api/accessory/VREXTallowinCommunicationSession.h"

@protocol VREXTallowinCommunicationSessionRetriever <NSObject>
- (VREXTallowinCommunicationSession*)retrieveSessionWithProtocol:(NSString*)protocolString;
@end
