#pragma once

// One channel of the accessory camera: opens a session through a retriever (with up to two
// retries, one second apart), schedules the session's two streams on the main run loop, hands
// every read to its data block, writes the bytes it is given in order, and closes.
//
// Threads: all state lives on the main thread. The public operations run their work there
// (at once on the main thread, otherwise waiting until the main run loop has run it), except
// sendOutgoingData, retrieveData and the stream events, which are main-thread only.
//
// Failures: a negative read from a stream in its error state or at its end, the stream's error
// or end event, and a read of nothing from a stream at its end all close the channel with bad
// state YES. Past 8 MiB of unsent bytes, further bytes are dropped with an error line and the channel
// closes with bad state YES. A write that takes nothing leaves the bytes for the next chance.

#import <Foundation/Foundation.h>

#import "api/accessory/VREXTallowinCommunicationSessionRetriever.h"
#import "api/platform/VREXBlockBox.h"

#include <cstdint>

// Takes the bytes of one read (valid during the call); YES when they were accepted.
typedef BOOL (^VREXSessionDataReceivedBlock)(const char* bytes, uint64_t length);
typedef void (^VREXSessionOpenedBlock)(id<VREXTallowinCommunicationSessionRetriever> retriever);
typedef void (^VREXSessionClosedBlock)(BOOL badState, id<VREXTallowinCommunicationSessionRetriever> retriever);

// Bytes a channel keeps for sending, at most.
inline constexpr uint64_t kVREXSessionOutgoingLimit = 8u << 20;

@interface VREXTallowinCommunicationSessionController : NSObject {
@private
    BOOL isOpen;
    NSString* protocolString;
    id<VREXTallowinCommunicationSessionRetriever> currentSessionRetriever;
    VREXTallowinCommunicationSession* session;
    NSMutableData* outgoingDataBuffer;
    VREXSessionDataReceivedBlock dataReceivedBlock;
    VREXSessionOpenedBlock streamOpenedBlock;
    VREXSessionClosedBlock streamClosedBlock;
    uint64_t reconnectAttempts;
    VREXVoidBlock openingAbandonedBlock;
}

// Refused: a controller needs its protocol and blocks (answers nil).
- (instancetype)init;
// nil when any argument is nil. The blocks are copied.
- (instancetype)initWithProtocol:(NSString*)protocolString
                withDataReceiver:(VREXSessionDataReceivedBlock)dataReceivedBlock
                 withOnOpenBlock:(VREXSessionOpenedBlock)streamOpenedBlock
                withOnCloseBlock:(VREXSessionClosedBlock)streamClosedBlock;

// Called on the main thread when an opening attempt finds no session and no retry is left; the
// retry counter then starts again, so a later attempt has its retries too. Copied; nil: none.
// Set it before the controller is first used.
- (void)setOpeningAbandonedBlock:(VREXVoidBlock)block;

// Opens a session unless the channel is open or the retriever is nil; without a session, retries
// after one second, twice at most.
- (void)attemptToOpenSessionWithRetriever:(id<VREXTallowinCommunicationSessionRetriever>)retriever;
// The retry timer's entry: an opening attempt with the retriever the timer carries. A timer
// hands its target the timer alone, so the timer targets this one-argument form.
- (void)attemptToOpenSessionFromTimer:(NSTimer*)timer;
// An opening attempt with the retriever, or with the one the timer carries when it is nil.
- (void)attemptToOpenSessionFromTimer:(NSTimer*)timer
                        withRetriever:(id<VREXTallowinCommunicationSessionRetriever>)retriever;
- (void)closeSessionIfOpen;
// Closes the streams, drops the session and retriever, and calls the close block with the flag
// and the retriever the session had. Nothing when closed.
- (void)closeSessionWithBadState:(BOOL)badState;

- (BOOL)isOpen;
- (id<VREXTallowinCommunicationSessionRetriever>)currentSessionRetriever;

// YES when the channel is open and took the bytes for sending (a write follows on the main
// queue); NO when closed (the bytes are dropped) or when they would pass the outgoing limit.
- (BOOL)sendData:(const void*)bytes withLength:(uint64_t)length;

// Main thread only.
- (void)retrieveData;
- (void)sendOutgoingData;
- (void)stream:(NSStream*)stream handleEvent:(NSStreamEvent)event;

@end
