#pragma once

// The manager's three channels, for tests that look at their state. Kept out of the manager's own
// interface: nothing in the product reaches the channels but the manager.

#import "api/accessory/VREXTallowinCommunicationSessionController.h"
#import "api/accessory/VREXTallowinCommunicationSessionManager.h"

@interface VREXTallowinCommunicationSessionManager (Inspection)

+ (VREXTallowinCommunicationSessionController*)configSessionController;
+ (VREXTallowinCommunicationSessionController*)fileioSessionController;
+ (VREXTallowinCommunicationSessionController*)frameSessionController;

@end
