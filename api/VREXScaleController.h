#pragma once

// The temperature scale of the image the camera renders: automatic adjustment (with a
// subscription) and the adjustment's on/off switch. Asks the remote control for its scale on
// every call; the remote control must outlive this object. Keeps its delegate strongly.

#import <Foundation/Foundation.h>

#import "api/VREXRemoteDelegate.h"
#import "api/VREXRemoteDelegateHolder.h"

#include "core/live/remote/RemoteControl.h"

@interface VREXScaleController : VREXRemoteDelegateHolder {
@private
    quarn::live::remote::RemoteControl* remoteControl_;
}

// nil when the remote control is null or has no scale service.
- (instancetype)initWithRemoteControl:(quarn::live::remote::RemoteControl*)remoteControl
                             Delegate:(id<VREXRemoteDelegate>)delegate;

- (BOOL)autoAdjustAvailable;
// NO when it cannot be read.
- (BOOL)getAutoAdjust;
- (BOOL)setAutoAdjust:(BOOL)autoAdjust error:(NSError**)error;
// Every change reaches autoAdjustChanged:.
- (BOOL)subscribeAutoAdjust:(NSError**)error;
- (void)unsubscribeAutoAdjust;
- (BOOL)activeAvailable;
// NO when it cannot be read.
- (BOOL)getActive;
- (BOOL)setActive:(BOOL)active error:(NSError**)error;

@end
