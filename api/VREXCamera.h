#pragma once

// The camera of the public interface. This header holds what every public class shares:
// how core error codes and exceptions become error objects, how a method pairs its result
// with its error out-parameter, and on which thread a callback reaches the application.
//
// Error objects: a core error code of value 0 is success and never an error object; any other
// code gives the domain of its category's name, the code's value and the category's message,
// translated by the application's main bundle when it has a translation. A thrown
// std::system_error keeps its code the same way; any other std::exception gives domain
// "Calvora", code -1 and its text; anything else "Calvora", -1, "Unknown internal error".
//
// Out-parameters may be NULL; nothing is written through NULL. On failure a BOOL method
// answers NO and an object method nil, with the error object in the out-parameter.
//
// Callbacks (onMainAsync:): on the main thread, or while isTesting answers YES, a callback runs
// at once on the calling thread, under one process-wide recursive lock (so a callback may
// deliver another); from any other thread it is queued to the main queue and runs later, in
// the order queued, while the main loop runs.

#import <Foundation/Foundation.h>

#import "api/platform/VREXBlockBox.h"

#include <ctime>
#include <exception>
#include <system_error>

@interface VREXCamera : NSObject

// The error object of a core error code; nil when the code's value is 0.
+ (NSError*)fromStdErrorCode:(const std::error_code*)code;
// Domain "Calvora", code -1, the message (translated when the application has a translation).
+ (NSError*)errorFromDescription:(NSString*)message;
// errorFromDescription: with the exception's text.
+ (NSError*)fromStdException:(const std::exception*)exception;
// The error object of a captured exception (see above); nil for an empty capture.
+ (NSError*)fromCxxException:(const std::exception_ptr*)captured;

// NO with the code's error object in `error` for a non-zero code; YES with nil in `error` for 0.
+ (BOOL)returnAndSetError:(const std::error_code*)code error:(NSError**)error;
// Writes fromCxxException: of the capture into `error`.
+ (void)setFromException:(const std::exception_ptr*)captured error:(NSError**)error;
// Runs the block on the calling thread: YES when it returns (leaving `error` untouched), NO
// with the error object of what it threw.
+ (BOOL)executeWithCatch:(VREXVoidBlock)block error:(NSError**)error;

// Delivers a callback to the application (see above).
+ (void)onMainAsync:(VREXVoidBlock)block;
// YES when the class "XCTestProbe" exists and its value for "isTesting" is true.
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
