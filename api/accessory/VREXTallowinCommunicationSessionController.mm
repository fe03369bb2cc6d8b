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

- (instancetype)initWithProtocol:(NSString*)protocolString
                withDataReceiver:(VREXSessionDataReceivedBlock)dataReceivedBlock
                 withOnOpenBlock:(VREXSessionOpenedBlock)streamOpenedBlock
                withOnCloseBlock:(VREXSessionClosedBlock)streamClosedBlock {
    if (protocolString == nil || dataReceivedBlock == nil || streamOpenedBlock == nil || streamClosedBlock == nil) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        protocolString_ = [protocolString copy];
        dataReceivedBlock_ = Block_copy(dataReceivedBlock);
        streamOpenedBlock_ = Block_copy(streamOpenedBlock);
        streamClosedBlock_ = Block_copy(streamClosedBlock);
        isOpen_ = NO;
        reconnectAttempts_ = 0;
        outgoingDataBuffer_ = [[NSMutableData alloc] initWithCapacity:kSessionOutgoingCapacity];
    }
    return self;
}

- (void)dealloc {
    [protocolString_ release];
    [currentSessionRetriever_ release];
    [session_ release];
    [outgoingDataBuffer_ release];
    Block_release(dataReceivedBlock_);
    Block_release(streamOpenedBlock_);
    Block_release(streamClosedBlock_);
    if (openingAbandonedBlock_ != nil) {
        Block_release(openingAbandonedBlock_);
    }
    [super dealloc];
}

- (void)setOpeningAbandonedBlock:(VREXVoidBlock)block {
    if (openingAbandonedBlock_ != nil) {
        Block_release(openingAbandonedBlock_);
    }
    openingAbandonedBlock_ = nil;
    if (block != nil) {
        openingAbandonedBlock_ = Block_copy(block);
    }
}

- (void)attemptToOpenSessionWithRetriever:(id<VREXTallowinCommunicationSessionRetriever>)retriever {
    runOnMainQueueSafely(^{
        if (retriever == nil || isOpen_) {
            return;
        }
        [retriever retain];
        [currentSessionRetriever_ release];
        currentSessionRetriever_ = retriever;
        [session_ release];
        session_ = [[retriever retrieveSessionWithProtocol:protocolString_] retain];
        if (session_ != nil) {
            [self openStreamsOfSession];
            streamOpenedBlock_(retriever);
            if (session_ != nil) {
                reconnectAttempts_ = 0;
            }
            return;
        }
        if (reconnectAttempts_ <= kSessionLastRetryAttempt) {
            ++reconnectAttempts_;
            [NSTimer scheduledTimerWithTimeInterval:kSessionRetryInterval
                                             target:self
                                           selector:@selector(attemptToOpenSessionFromTimer:)
                                           userInfo:retriever
                                            repeats:NO];
            return;
        }
        reconnectAttempts_ = 0;
        if (openingAbandonedBlock_ != nil) {
            openingAbandonedBlock_();
        }
    });
}

// Main thread.
- (void)openStreamsOfSession {
    isOpen_ = YES;
    [outgoingDataBuffer_ setLength:0];
    NSRunLoop* const runLoop = [NSRunLoop currentRunLoop];
    for (NSStream* stream in [NSArray arrayWithObjects:[session_ inputStream], [session_ outputStream], nil]) {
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
        if (isOpen_) {
            [self closeSessionWithBadState:NO];
        }
    });
}

- (void)closeSessionWithBadState:(BOOL)badState {
    runOnMainQueueSafely(^{
        if (!isOpen_) {
            return;
        }
        isOpen_ = NO;
        NSRunLoop* const runLoop = [NSRunLoop currentRunLoop];
        for (NSStream* stream in [NSArray arrayWithObjects:[session_ inputStream], [session_ outputStream], nil]) {
            [stream close];
            for (NSString* mode in sessionStreamModes()) {
                [stream removeFromRunLoop:runLoop forMode:mode];
            }
            [stream setDelegate:nil];
        }
        [session_ autorelease];
        session_ = nil;
        id<VREXTallowinCommunicationSessionRetriever> const retriever = [currentSessionRetriever_ autorelease];
        currentSessionRetriever_ = nil;
        streamClosedBlock_(badState, retriever);
    });
}

- (BOOL)isOpen {
    __block BOOL open = NO;
    runOnMainQueueSafely(^{ open = isOpen_; });
    return open;
}

- (id<VREXTallowinCommunicationSessionRetriever>)currentSessionRetriever {
    __block id<VREXTallowinCommunicationSessionRetriever> retriever = nil;
    runOnMainQueueSafely(^{ retriever = [[currentSessionRetriever_ retain] autorelease]; });
    return retriever;
}

- (NSString*)protocolString {
    return protocolString_;
}

- (BOOL)sendData:(const void*)bytes withLength:(uint64_t)length {
    __block BOOL accepted = NO;
    runOnMainQueueSafely(^{
        if (!isOpen_) {
            return;
        }
        // Bounded: an accessory that stops reading would otherwise make the buffer grow until
        // memory runs out.
        if (length > kVREXSessionOutgoingLimit - [outgoingDataBuffer_ length]) {
            logSessionError(std::to_string(length) + " bytes for " + [protocolString_ UTF8String] +
                            " dropped: the channel's unsent bytes would pass " +
                            std::to_string(kVREXSessionOutgoingLimit) + "; the channel is closed");
            [self closeSessionWithBadState:YES];
            return;
        }
        [outgoingDataBuffer_ appendBytes:bytes length:static_cast<NSUInteger>(length)];
        quarn::api::detail::Retained<VREXTallowinCommunicationSessionController> const controller(self);
        dispatch_async(dispatch_get_main_queue(), ^{ [controller.get() sendOutgoingData]; });
        accepted = YES;
    });
    return accepted;
}

- (void)retrieveData {
    if (!isOpen_) {
        return;
    }
    quarn::api::detail::Retained<VREXTallowinCommunicationSession> const session(session_);
    NSInputStream* const input = [session.get() inputStream];
    auto const buffer = std::make_unique<uint8_t[]>(kSessionReadLength);
    // A close (here or in a callback) ends the loop: a reopened channel has another session.
    while (session_ == session.get() && [input hasBytesAvailable]) {
        NSInteger const count = [input read:buffer.get() maxLength:kSessionReadLength];
        if (count >= 1) {
            if (!dataReceivedBlock_(reinterpret_cast<const char*>(buffer.get()), static_cast<uint64_t>(count))) {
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
            // The stream answers -1 also when nothing is waiting; only its error state is a failure.
            if ([input streamStatus] == NSStreamStatusError || [input streamStatus] == NSStreamStatusAtEnd) {
                [self closeSessionWithBadState:YES];
            }
            return;
        }
    }
}

- (void)sendOutgoingData {
    if (session_ == nil) {
        return;
    }
    NSOutputStream* const output = [session_ outputStream];
    while ([output hasSpaceAvailable] && [outgoingDataBuffer_ length] > 0) {
        NSInteger const written = [output write:static_cast<const uint8_t*>([outgoingDataBuffer_ bytes])
                                      maxLength:[outgoingDataBuffer_ length]];
        if (written < 1) {
            return;
        }
        [outgoingDataBuffer_ replaceBytesInRange:NSMakeRange(0, static_cast<NSUInteger>(written)) withBytes:NULL length:0];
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
            if (session_ != nil && (stream == [session_ inputStream] || stream == [session_ outputStream])) {
                [self closeSessionWithBadState:YES];
            }
            break;
        default:
            break;
    }
}

@end
