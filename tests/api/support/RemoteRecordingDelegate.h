#pragma once

// Delegates of the remote-control tests: one that records every callback as a line of text, in
// the order received, with the thread it ran on; and one that answers only the stored-image
// and percentage callbacks.

#import <Foundation/Foundation.h>

#import "api/VREXRemoteDelegate.h"

@interface RemoteRecordingDelegate : NSObject <VREXRemoteDelegate> {
@private
    NSMutableArray* events_;
    NSMutableArray* storedImages_;
    int offMainThread_;
}

// "cameraStateChanged: 2", "PercentageChanged: 47", "LastStoredImageChanged: <path>" ...
- (NSArray*)events;
// The VREXStoredImage objects of LastStoredImageChanged:, in order.
- (NSArray*)storedImages;
// How many callbacks ran on another thread than the main one.
- (int)offMainThread;
- (BOOL)hasEvent:(NSString*)event;

@end

// Answers nothing but PercentageChanged:, which it counts.
@interface RemotePercentageOnlyDelegate : NSObject <VREXRemoteDelegate> {
@private
    int percentageCalls_;
}
- (int)percentageCalls;
@end
