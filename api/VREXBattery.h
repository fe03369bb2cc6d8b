#pragma once

// The camera's battery: its charge and its charging state, with subscriptions to both. Asks the
// remote control for its battery on every call; the remote control must outlive this object.
// Keeps its delegate strongly.

#import <Foundation/Foundation.h>

#import "api/VREXRemoteDelegate.h"
#import "api/VREXRemoteDelegateHolder.h"

#include "core/live/remote/RemoteControl.h"

@interface VREXBattery : VREXRemoteDelegateHolder {
@private
    quarn::live::remote::RemoteControl* remoteControl_;
}

- (instancetype)initWithRemoteControl:(quarn::live::remote::RemoteControl*)remoteControl
                             delegate:(id<VREXRemoteDelegate>)delegate;

// The charging state (developer 0 ... bad 10); bad (10), logged, when it cannot be read.
- (unsigned long long)getChargingState;
// The charge in percent; -1, logged, when it cannot be read.
- (int)getPercentage;

// Every change prints "Charging state changed: <state>" on standard output and reaches
// ChargingStateChanged:.
- (BOOL)subscribeChargingState:(NSError**)error;
// Every change reaches PercentageChanged:.
- (BOOL)subscribePercentage:(NSError**)error;
- (void)unsubscribeChargingState;
- (void)unsubscribePercentage;

@end
