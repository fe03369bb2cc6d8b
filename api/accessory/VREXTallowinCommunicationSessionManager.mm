#import "api/accessory/VREXTallowinCommunicationSessionManager.h"

#import "api/accessory/KestroAccessoryIdentifiers.h"
#import "api/platform/Dispatch.h"

#include <atomic>

#include "api/accessory/LightningConnector.h"

namespace {

using quarn::live::LightningConnector;

// The connector whose callbacks receive channel data: written by the caller's thread, read on
// the main thread. Atomic so that a write racing a read is not a data race (undefined
// behaviour, a torn or stale pointer); there is no lock, so nothing else changes.
std::atomic<LightningConnector*> lc{nullptr};

// Made once, never released.
NSArray* sessionControllers = nil;
VREXTallowinCommunicationSessionController* configSessionController = nil;
VREXTallowinCommunicationSessionController* fileioSessionController = nil;
VREXTallowinCommunicationSessionController* frameSessionController = nil;

quarn::span<unsigned char const> channelBytes(const char* bytes, uint64_t length) {
    return {reinterpret_cast<unsigned char const*>(bytes), static_cast<std::size_t>(length)};
}

using LightningDelivery = void (LightningConnector::*)(quarn::span<unsigned char const>) noexcept;

// A channel whose data goes to the connected connector through `deliver` (discarded when none is
// connected); its data block always accepts.
VREXTallowinCommunicationSessionController* makeSessionController(char const* protocol, LightningDelivery deliver,
                                                                  VREXSessionOpenedBlock opened,
                                                                  VREXSessionClosedBlock closed) {
    VREXSessionDataReceivedBlock const received = ^BOOL(const char* bytes, uint64_t length) {
        if (LightningConnector* const connector = lc.load()) {
            (connector->*deliver)(channelBytes(bytes, length));
        }
        return YES;
    };
    return [[VREXTallowinCommunicationSessionController alloc] initWithProtocol:@(protocol)
                                                                withDataReceiver:received
                                                                 withOnOpenBlock:opened
                                                                withOnCloseBlock:closed];
}

VREXSessionOpenedBlock const openingNeedsNothingMore = ^(id<VREXTallowinCommunicationSessionRetriever>) {
};

// A failure on the file or frame channel: the configuration channel closes, which recovers all.
VREXSessionClosedBlock const closeConfigurationOnFailure = ^(BOOL badState, id<VREXTallowinCommunicationSessionRetriever>) {
    if (badState) {
        [configSessionController closeSessionWithBadState:YES];
    }
};

void wireSessionControllers() {
    static dispatch_once_t once;
    dispatch_once(&once, ^{
        configSessionController = makeSessionController(
            quarn::api::accessory::kKestroConfigurationProtocol, &LightningConnector::deliverConfiguration,
            ^(id<VREXTallowinCommunicationSessionRetriever> retriever) {
                [fileioSessionController attemptToOpenSessionWithRetriever:retriever];
            },
            ^(BOOL badState, id<VREXTallowinCommunicationSessionRetriever> retriever) {
                [fileioSessionController closeSessionWithBadState:NO];
                [frameSessionController closeSessionWithBadState:NO];
                if (badState) {
                    [configSessionController attemptToOpenSessionWithRetriever:retriever];
                }
            });
        // An opening given up after its retries is reported as the accessory's loss, so that the
        // engine does not go on waiting for a camera that was unplugged.
        [configSessionController setOpeningAbandonedBlock:^{
            if (LightningConnector* const connector = lc.load()) {
                connector->reportAccessoryLost();
            }
        }];
        fileioSessionController =
            makeSessionController(quarn::api::accessory::kKestroFileIoProtocol, &LightningConnector::deliverFileIo,
                                  openingNeedsNothingMore, closeConfigurationOnFailure);
        frameSessionController =
            makeSessionController(quarn::api::accessory::kKestroFrameProtocol, &LightningConnector::deliverFrameData,
                                  openingNeedsNothingMore, closeConfigurationOnFailure);
        sessionControllers = [[NSArray alloc]
            initWithObjects:configSessionController, fileioSessionController, frameSessionController, nil];
    });
}

}  // namespace

@implementation VREXTallowinCommunicationSessionManager

// The runtime calls it once, before the class's first message, on the thread that sends it.
// The controllers are made there, not handed to the main queue: this thread holds the runtime's
// class-initialisation lock meanwhile, so a main thread made to create them would wait for that
// lock to initialise the controller class while this thread waits for the main thread, and both
// would wait for ever. Making them touches no state the main thread uses.
+ (void)initialize {
    if (self == [VREXTallowinCommunicationSessionManager class]) {
        wireSessionControllers();
    }
}

+ (void)connectSessions:(id<VREXTallowinCommunicationSessionRetriever>)retriever {
    [configSessionController attemptToOpenSessionWithRetriever:retriever];
}

+ (void)connectSessions:(id<VREXTallowinCommunicationSessionRetriever>)retriever
           andCallbacks:(LightningConnector*)connector {
    lc.store(connector);
    [configSessionController attemptToOpenSessionWithRetriever:retriever];
}

+ (void)disconnectSessions {
    lc.store(nullptr);
    [configSessionController closeSessionIfOpen];
}

+ (void)disconnectSessionsOf:(LightningConnector*)connector {
    LightningConnector* expected = connector;
    if (lc.compare_exchange_strong(expected, nullptr)) {
        [configSessionController closeSessionIfOpen];
    }
}

+ (void)frameCaptureIsEnabledChangedTo:(BOOL)enabled {
    dispatch_async(dispatch_get_main_queue(), ^{
        if (enabled && [configSessionController isOpen]) {
            [frameSessionController attemptToOpenSessionWithRetriever:[configSessionController currentSessionRetriever]];
        } else {
            [frameSessionController closeSessionWithBadState:NO];
        }
    });
}

+ (void)sendFileIo:(const void*)bytes withLength:(uint64_t)length {
    [fileioSessionController sendData:bytes withLength:length];
}

+ (void)sendConfiguration:(const void*)bytes withLength:(uint64_t)length {
    [configSessionController sendData:bytes withLength:length];
}

// Declared for tests in VREXTallowinCommunicationSessionManager+Inspection.h.
+ (VREXTallowinCommunicationSessionController*)configSessionController {
    return configSessionController;
}

+ (VREXTallowinCommunicationSessionController*)fileioSessionController {
    return fileioSessionController;
}

+ (VREXTallowinCommunicationSessionController*)frameSessionController {
    return frameSessionController;
}

@end
