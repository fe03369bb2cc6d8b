#pragma once

// The retriever of accessory sessions with the attached Kestro camera: the first connected
// accessory, in the accessory manager's order, whose name and manufacturer are exactly the
// camera's. A process-wide object without state; any thread.

#import "api/accessory/VREXTallowinCommunicationSessionRetriever.h"
#import "api/platform/ExternalAccessory.h"

@interface VREXTallowinEACommunicationSessionRetriever : NSObject <VREXTallowinCommunicationSessionRetriever>

+ (VREXTallowinEACommunicationSessionRetriever*)sharedInstance;

// A new session on the attached camera for the protocol; nil when no camera is attached or the
// platform gives no session.
- (VREXTallowinCommunicationSession*)retrieveSessionWithProtocol:(NSString*)protocolString;
// The attached camera's accessory, or nil.
- (EAAccessory*)getConnectedAccessory;

@end
