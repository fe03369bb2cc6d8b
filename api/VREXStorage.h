#pragma once

// Where the camera keeps its images and which image it stored last, with a subscription to new
// ones. Asks the remote control for its storage on every call; the remote control must
// outlive this object. Keeps its delegate strongly.

#import <Foundation/Foundation.h>

#import "api/VREXRemoteDelegate.h"
#import "api/VREXRemoteDelegateHolder.h"
#import "api/VREXStoredImage.h"

#include "core/live/remote/RemoteControl.h"

@interface VREXStorage : VREXRemoteDelegateHolder {
@private
    quarn::live::remote::RemoteControl* remoteControl_;
}

// nil when the remote control is null or has no storage service.
- (instancetype)initWithRemoteControl:(quarn::live::remote::RemoteControl*)remoteControl
                             Delegate:(id<VREXRemoteDelegate>)delegate;

// The URL of the camera's image storage; nil, logged, when it cannot be read, and nil for a
// text that is no URL.
- (NSURL*)getImagesStorage;
// nil with the error object when it cannot be read; nil in the error argument on success.
- (VREXStoredImage*)getLastStoredImage:(NSError**)error;
// Every new image prints "storedImage changed: <thermal file>" on standard output and reaches
// LastStoredImageChanged:.
- (BOOL)subscribeLastStoredImage:(NSError**)error;
- (void)unsubscribeLastStoredImag;

@end
