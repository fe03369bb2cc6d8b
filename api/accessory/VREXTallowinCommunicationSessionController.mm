#import "api/accessory/VREXTallowinCommunicationSessionController.h"

#import "api/VREXCamera.h"
#import "api/detail/Retained.h"
#import "api/platform/Dispatch.h"

#include <Block.h>

#include <memory>
#include <string>

#include "core/utilities/Logger.h"

namespace {

constexpr NSUInteger kSessionReadLength = 64000;
constexpr NSUInteger kSessionOutgoingCapacity = 64000;
constexpr NSTimeInterval kSessionRetryInterval = 1.0;
// A retry is scheduled while the counter is at most this: two retries after the first failure.
constexpr uint64_t kSessionLastRetryAttempt = 1;

// GNUstep's run loop does not count the default mode among the common modes, so streams are
// scheduled in both: they are served in whichever mode the main loop runs.
NSArray* sessionStreamModes() {
    return [NSArray arrayWithObjects:NSDefaultRunLoopMode, NSRunLoopCommonModes, nil];
}

void logSessionError(std::string const& text) {
    quarn::getLogger()->logWrite(quarn::LogLevel::error, text.c_str());
}

}  // namespace

@implementation VREXTallowinCommunicationSessionController

- (instancetype)init {
    [self release];
    return nil;
}

- (instancetype)initWithProtocol:(NSString*)givenProtocol
                withDataReceiver:(VREXSessionDataReceivedBlock)givenDataReceiver
                 withOnOpenBlock:(VREXSessionOpenedBlock)givenOpenBlock
                withOnCloseBlock:(VREXSessionClosedBlock)givenCloseBlock {
    if (givenProtocol == nil || givenDataReceiver == nil || givenOpenBlock == nil || givenCloseBlock == nil) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        protocolString = [givenProtocol copy];
        dataReceivedBlock = Block_copy(givenDataReceiver);
        streamOpenedBlock = Block_copy(givenOpenBlock);
        streamClosedBlock = Block_copy(givenCloseBlock);
        isOpen = NO;
        reconnectAttempts = 0;
        outgoingDataBuffer = [[NSMutableData alloc] initWithCapacity:kSessionOutgoingCapacity];
    }
    return self;
}

- (void)dealloc {
    [protocolString release];
    [currentSessionRetriever release];
    [session release];
    [outgoingDataBuffer release];
    Block_release(dataReceivedBlock);
    Block_release(streamOpenedBlock);
    Block_release(streamClosedBlock);
    if (openingAbandonedBlock != nil) {
        Block_release(openingAbandonedBlock);
    }
    [super dealloc];
}

- (void)setOpeningAbandonedBlock:(VREXVoidBlock)block {
    if (openingAbandonedBlock != nil) {
        Block_release(openingAbandonedBlock);
    }
    openingAbandonedBlock = nil;
    if (block != nil) {
        openingAbandonedBlock = Block_copy(block);
    }
}

- (void)attemptToOpenSessionWithRetriever:(id<VREXTallowinCommunicationSessionRetriever>)retriever {
    runOnMainQueueSafely(^{
        if (retriever == nil || isOpen) {
            return;
        }
        [retriever retain];
        [currentSessionRetriever release];
        currentSessionRetriever = retriever;
        [session release];
        session = [[retriever retrieveSessionWithProtocol:protocolString] retain];
        if (session != nil) {
            [self openStreamsOfSession];
            streamOpenedBlock(retriever);
            if (session != nil) {
                reconnectAttempts = 0;
            }
            return;
        }
        if (reconnectAttempts <= kSessionLastRetryAttempt) {
            ++reconnectAttempts;
            [NSTimer scheduledTimerWithTimeInterval:kSessionRetryInterval
                                             target:self
                                           selector:@selector(attemptToOpenSessionFromTimer:)
                                           userInfo:retriever
                                            repeats:NO];
            return;
        }
        reconnectAttempts = 0;
        if (openingAbandonedBlock != nil) {
            openingAbandonedBlock();
        }
    });
}

// Main thread.
- (void)openStreamsOfSession {
    isOpen = YES;
    [outgoingDataBuffer setLength:0];
    NSRunLoop* const runLoop = [NSRunLoop currentRunLoop];
    for (NSStream* stream in [NSArray arrayWithObjects:[session inputStream], [session outputStream], nil]) {
        [stream setDelegate:(id)self];
        for (NSString* mode in sessionStreamModes()) {
            [stream scheduleInRunLoop:runLoop forMode:mode];
        }
        [stream open];
    }
}

- (void)attemptToOpenSessionFromTimer:(NSTimer*)timer {
    [self attemptToOpenSessionFromTimer:timer withRetriever:nil];
}

- (void)attemptToOpenSessionFromTimer:(NSTimer*)timer
                        withRetriever:(id<VREXTallowinCommunicationSessionRetriever>)retriever {
    [self attemptToOpenSessionWithRetriever:retriever != nil ? retriever : [timer userInfo]];
}

- (void)closeSessionIfOpen {
    runOnMainQueueSafely(^{
        if (isOpen) {
            [self closeSessionWithBadState:NO];
        }
    });
}

- (void)closeSessionWithBadState:(BOOL)badState {
    runOnMainQueueSafely(^{
        if (!isOpen) {
            return;
        }
        isOpen = NO;
        NSRunLoop* const runLoop = [NSRunLoop currentRunLoop];
        for (NSStream* stream in [NSArray arrayWithObjects:[session inputStream], [session outputStream], nil]) {
            [stream close];
            for (NSString* mode in sessionStreamModes()) {
                [stream removeFromRunLoop:runLoop forMode:mode];
            }
            [stream setDelegate:nil];
        }
        [session autorelease];
        session = nil;
        id<VREXTallowinCommunicationSessionRetriever> const retriever = [currentSessionRetriever autorelease];
        currentSessionRetriever = nil;
        streamClosedBlock(badState, retriever);
    });
}

- (BOOL)isOpen {
    __block BOOL open = NO;
    runOnMainQueueSafely(^{ open = isOpen; });
    return open;
}

- (id<VREXTallowinCommunicationSessionRetriever>)currentSessionRetriever {
    __block id<VREXTallowinCommunicationSessionRetriever> retriever = nil;
    runOnMainQueueSafely(^{ retriever = [[currentSessionRetriever retain] autorelease]; });
    return retriever;
}

- (BOOL)sendData:(const void*)bytes withLength:(uint64_t)length {
    __block BOOL accepted = NO;
    runOnMainQueueSafely(^{
        if (!isOpen) {
            return;
        }
        // Bounded: an accessory that stops reading would otherwise make the buffer grow until
        // memory runs out. The channel is closed rather than the bytes merely dropped: the peer
        // would read the packets after the gap as if nothing were missing, and the framing of
        // the stream could no longer be trusted.
        if (length > kVREXSessionOutgoingLimit - [outgoingDataBuffer length]) {
            logSessionError(std::to_string(length) + " bytes for " + [protocolString UTF8String] +
                            " dropped: the channel's unsent bytes would pass " +
                            std::to_string(kVREXSessionOutgoingLimit) + "; the channel is closed");
            [self closeSessionWithBadState:YES];
            return;
        }
        [outgoingDataBuffer appendBytes:bytes length:static_cast<NSUInteger>(length)];
        quarn::api::detail::Retained<VREXTallowinCommunicationSessionController> const controller(self);
        dispatch_async(dispatch_get_main_queue(), ^{ [controller.get() sendOutgoingData]; });
        accepted = YES;
    });
    return accepted;
}

- (void)retrieveData {
    if (!isOpen) {
        return;
    }
    quarn::api::detail::Retained<VREXTallowinCommunicationSession> const reading(session);
    NSInputStream* const input = [reading.get() inputStream];
    auto const buffer = std::make_unique<uint8_t[]>(kSessionReadLength);
    // A close (here or in a callback) ends the loop: a reopened channel has another session.
    while (session == reading.get() && [input hasBytesAvailable]) {
        NSInteger const count = [input read:buffer.get() maxLength:kSessionReadLength];
        if (count >= 1) {
            if (!dataReceivedBlock(reinterpret_cast<const char*>(buffer.get()), static_cast<uint64_t>(count))) {
                [self closeSessionWithBadState:YES];
            }
        } else if (count == 0) {
            // A stream at its end may go on reporting bytes available: reading again would spin
            // the main thread for ever.
            if ([input streamStatus] == NSStreamStatusAtEnd) {
                [self closeSessionWithBadState:YES];
                return;
            }
        } else {
            // The stream answers -1 also when nothing is waiting; only its error state or its end
            // is a failure.
            if ([input streamStatus] == NSStreamStatusError || [input streamStatus] == NSStreamStatusAtEnd) {
                [self closeSessionWithBadState:YES];
            }
            return;
        }
    }
}

- (void)sendOutgoingData {
    if (session == nil) {
        return;
    }
    NSOutputStream* const output = [session outputStream];
    while ([output hasSpaceAvailable] && [outgoingDataBuffer length] > 0) {
        NSInteger const written = [output write:static_cast<const uint8_t*>([outgoingDataBuffer bytes])
                                      maxLength:[outgoingDataBuffer length]];
        if (written < 1) {
            return;
        }
        [outgoingDataBuffer replaceBytesInRange:NSMakeRange(0, static_cast<NSUInteger>(written)) withBytes:NULL length:0];
    }
}

- (void)stream:(NSStream*)stream handleEvent:(NSStreamEvent)event {
    switch (event) {
        case NSStreamEventHasSpaceAvailable:
            [self sendOutgoingData];
            break;
        case NSStreamEventHasBytesAvailable:
            [self retrieveData];
            break;
        case NSStreamEventErrorOccurred:
        case NSStreamEventEndEncountered:
            // The far end is gone: a read failure. Left open, the channel would accept bytes
            // (sendData: YES) that can never be written, and would never be opened again.
            if (session != nil && (stream == [session inputStream] || stream == [session outputStream])) {
                [self closeSessionWithBadState:YES];
            }
            break;
        default:
            break;
    }
}

@end
