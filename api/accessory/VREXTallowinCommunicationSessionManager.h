#pragma once

// The three channels of the accessory camera (configuration, file input/output, frame), wired
// together: opening the configuration channel opens the file channel; a failure on any channel
// closes all three and reopens configuration and file input/output with the same retriever; the
// frame channel opens only through the frame capture switch while configuration is open. Channel
// data goes to the connected LightningConnector (`lc`), or is discarded when there is none.
//
// Used through class methods only; the channels live for the rest of the process. connect,
// disconnect and the sends wait until the main thread has done their work; the frame capture
// switch is queued to the main queue.

#import <Foundation/Foundation.h>

#import "api/accessory/VREXTallowinCommunicationSessionController.h"
#import "api/accessory/VREXTallowinCommunicationSessionRetriever.h"

#include <cstdint>

namespace quarn::live {
class LightningConnector;
}

@interface VREXTallowinCommunicationSessionManager : NSObject

// Builds and wires the three channels, once, when the class is first used.
+ (void)initialize;

// Starts opening the configuration channel; the connector is unchanged.
+ (void)connectSessions:(id<VREXTallowinCommunicationSessionRetriever>)retriever;
// Makes the connector the receiver of channel data, then starts opening the configuration channel.
+ (void)connectSessions:(id<VREXTallowinCommunicationSessionRetriever>)retriever
           andCallbacks:(quarn::live::LightningConnector*)connector;
// Forgets the connector, then closes the configuration channel (and with it the others).
+ (void)disconnectSessions;
// disconnectSessions, when the connector is the one connected; nothing otherwise. Public for the
// connector's destructor, which must not close the channels of a connector that replaced it.
+ (void)disconnectSessionsOf:(quarn::live::LightningConnector*)connector;
+ (void)frameCaptureIsEnabledChangedTo:(BOOL)enabled;
// Bytes for the channel; dropped when it is closed.
+ (void)sendFileIo:(const void*)bytes withLength:(uint64_t)length;
+ (void)sendConfiguration:(const void*)bytes withLength:(uint64_t)length;

@end
