#pragma once

// The phone's list of connected accessories, in the small accessory layer of this platform. The
// layer has no hardware back end: an accessory is connected by attaching it and disconnected by
// detaching it (a simulated accessory, a test fixture).
//
// Notifications: attaching posts EAAccessoryDidConnectNotification and detaching
// EAAccessoryDidDisconnectNotification through the default notification center, with the
// accessory under EAAccessoryKey in the user information. They are posted on the main thread: at
// once when the caller is the main thread, otherwise queued to the main queue, so they arrive
// while the main run loop runs. The list itself changes at once, before the call returns.
//
// Thread-safe; the shared manager lives for the rest of the process.

#import <Foundation/Foundation.h>

#import "api/platform/EAAccessory.h"

#include <mutex>

extern NSString* const EAAccessoryDidConnectNotification;
extern NSString* const EAAccessoryDidDisconnectNotification;
extern NSString* const EAAccessoryKey;

@interface EAAccessoryManager : NSObject {
@private
    std::mutex mutex_;
    NSMutableArray* accessories_;  // guarded by mutex_
}

+ (EAAccessoryManager*)sharedAccessoryManager;
// Asks for the connect and disconnect notifications. This layer posts them always; the call
// is kept so that callers ask as they must on a platform that posts them only on request.
- (void)registerForLocalNotifications;

// The connected accessories (EAAccessory), in the order they were attached.
- (NSArray*)connectedAccessories;

// Adds the accessory at the end of the list and posts the connect notification; an accessory
// that is already attached (or nil) changes nothing.
- (void)attachAccessory:(EAAccessory*)accessory;
// Removes the accessory and posts the disconnect notification; an accessory that is not attached
// (or nil) changes nothing. Sessions already open keep their streams: the accessory's endpoints
// decide when those end.
- (void)detachAccessory:(EAAccessory*)accessory;

@end
