#pragma once

// The camera of the public interface: one camera found by discovery, connected, authenticated
// and streamed. Frames reach the delegate's imageReceived on the stream's thread; withImage:
// lends the newest frame as a thermal image for the length of a block. The delegate is held
// unretained (this runtime has no zeroing weak references): set it to nil before releasing
// it, after which no further frame or disconnection reaches it (a frame already in its call
// holds the delegate retained until the call returns). The disconnection is told at most once
// in the camera object's life, even across reconnects.
//
// This header also holds what every public class shares:
// how core error codes and exceptions become error objects, how a method pairs its result
// with its error out-parameter, and on which thread a callback reaches the application.
//
// Error objects: a core error code of value 0 is success and never an error object; any other
// code gives the domain of its category's name, the code's value and the category's message,
// translated by the application's main bundle when it has a translation. A thrown
// std::system_error keeps its code the same way; one thrown with the code 0, and any other
// std::exception, gives domain "Calvora", code -1 and its text; anything else "Calvora", -1,
// "Unknown internal error".
//
// Out-parameters may be NULL; nothing is written through NULL. On failure a BOOL method
// answers NO and an object method nil, with the error object in the out-parameter.
//
// Callbacks (onMainAsync:): on the main thread, or while isTesting answers YES, a callback runs
// at once on the calling thread, under one process-wide recursive lock (so a callback may
// deliver another); from any other thread it is queued to the main queue and runs later, in
// the order queued, while the main loop runs. What a callback run at once throws is logged at
// error level and goes no further.

#import <Foundation/Foundation.h>

#import "api/platform/VREXBlockBox.h"

#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <system_error>

@class VREXCamera;
@class VREXCameraImport;
@class VREXIdentity;
@class VREXRemoteControl;
@class VREXThermalImage;

namespace quarn::api::detail {
class CameraSession;
}

@protocol VREXCameraDelegate <NSObject>
// At most once in the camera object's life, on the thread that reports the loss; the error is
// nil when the core reported none. A delegate without it cannot connect.
- (void)onDisconnected:(VREXCamera*)camera withError:(NSError*)error;
// Once per frame while streaming, on the stream's thread, outside the camera's locks: the
// camera and the delegate stay alive for the call, also when the application releases the
// camera meanwhile (the camera then ends on the main queue).
- (void)imageReceived;
@end

// Bit of streamingOptions: render the live stream on the CPU whatever the hardware default.
constexpr unsigned long long VREXStreamingOptionRenderOnCpu = 1;

@interface VREXCamera : NSObject {
@private
    std::unique_ptr<quarn::api::detail::CameraSession> session_;
    VREXThermalImage* thermalImage_;
    VREXIdentity* identity_;
    id<VREXCameraDelegate> delegate_;
    unsigned long long streamingOptions_;
}

// Blocks until connected or failed (30 s at most). Refuses with "Calvora" 1 "Camera delegate
// not set" without a delegate that answers onDisconnected:withError:.
- (BOOL)connect:(VREXIdentity*)identity error:(NSError**)error;
// The status of the request (0 pending, 1 approved, 2 unknown); a client name of nil uses the
// device's name. The credentials are kept in the application's library folder and passed to
// every later connect. Any failure answers 2 at once; any other status than approved answers
// after a pause of one second.
- (unsigned long long)authenticate:(VREXIdentity*)identity trustedConnectionName:(NSString*)name;
- (void)disconnect;
- (BOOL)isConnected;
// The identity of the last successful connect; nil before it.
- (VREXIdentity*)getIdentity;
// New objects over the engine's remote control and importer; nil when it has none. Each keeps
// the engine alive: used after this camera was released (which disconnects the engine) it
// answers as over a disconnected camera.
- (VREXRemoteControl*)getRemoteControl;
- (VREXCameraImport*)getImport;
// Starts the default thermal stream. Refuses with NSPOSIXErrorDomain 45 "Streaming not
// supported" without one, and "Streaming already active" while it streams. A stream error
// while streaming is not reported.
- (BOOL)subscribeStream:(NSError**)error;
- (void)unsubscribeStream;
// Calls the block with the newest frame on the calling thread; the image is valid only inside
// it. Without a subscription the block is not called. A colorizer over any other source than
// the camera's stream is a logic error ("Unexpected source type").
- (void)withImage:(void (^)(VREXThermalImage* image))block;
- (BOOL)isGrabbing;
- (id<VREXCameraDelegate>)delegate;
- (void)setDelegate:(id<VREXCameraDelegate>)delegate;
// Read at the next subscription.
- (unsigned long long)streamingOptions;
- (void)setStreamingOptions:(unsigned long long)options;

// Tells the first camera object, in the order made, whose last successful connect was to that
// device and that has not heard of a disconnection yet, with the generic error 19 (an
// accessory camera was unplugged); nothing when there is none.
+ (void)cameraLost:(VREXIdentity*)identity;

// The error object of a core error code; nil when the code's value is 0.
+ (NSError*)fromStdErrorCode:(const std::error_code*)code;
// Domain "Calvora", code -1, the message (translated when the application has a translation).
+ (NSError*)errorFromDescription:(NSString*)message;
// errorFromDescription: with the exception's text.
+ (NSError*)fromStdException:(const std::exception*)exception;
// The error object of a captured exception (see above); nil for an empty capture.
+ (NSError*)fromCxxException:(const std::exception_ptr*)captured;

// NO with the code's error object in `error` for a non-zero code; YES with nil in `error` for 0.
// No code (NULL) is refused: NO with the generic error 22.
+ (BOOL)returnAndSetError:(const std::error_code*)code error:(NSError**)error;
// Writes fromCxxException: of the capture into `error`.
+ (void)setFromException:(const std::exception_ptr*)captured error:(NSError**)error;
// Runs the block on the calling thread: YES when it returns (leaving `error` untouched), NO
// with the error object of what it threw. A nil block is refused: NO with the generic error 22.
+ (BOOL)executeWithCatch:(VREXVoidBlock)block error:(NSError**)error;

// Delivers a callback to the application (see above).
+ (void)onMainAsync:(VREXVoidBlock)block;
// YES when the class "XCTestProbe" exists and answers any value for "isTesting" (its truth value
// is not consulted).
+ (BOOL)isTesting;

// Gregorian date components of a broken-down time; its time zone only when the record names
// one by abbreviation (nil for an abbreviation the platform does not know).
+ (NSDateComponents*)dateComponentsFromTM:(const struct tm*)time;

@end

// On the main thread runs the block at once; on any other thread runs it on the main queue and
// returns when it has finished (never call it from a thread the main thread waits for).
void runOnMainQueueSafely(VREXVoidBlock block);
// Queues the block on the global queue of default priority and returns at once.
void runOnBackgroundQueue(VREXVoidBlock block);
