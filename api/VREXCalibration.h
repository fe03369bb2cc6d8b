#pragma once

// The camera's calibration: the non-uniformity correction (NUC), its state and interval, and
// the shutter state, with subscriptions to the two states. Asks the remote control for its
// calibration on every call; the remote control must outlive this object. Keeps its delegate
// strongly.

#import <Foundation/Foundation.h>

#import "api/VREXRemoteDelegate.h"
#import "api/VREXRemoteDelegateHolder.h"

#include "core/live/remote/RemoteControl.h"

@interface VREXCalibration : VREXRemoteDelegateHolder {
@private
    quarn::live::remote::RemoteControl* remoteControl_;
}

// nil when the remote control is null or has no calibration service.
- (instancetype)initWithRemoteControl:(quarn::live::remote::RemoteControl*)remoteControl
                             Delegate:(id<VREXRemoteDelegate>)delegate;

// Runs a NUC now.
- (BOOL)performNUC:(NSError**)error;
// The NUC state (invalid 0 ... unknown 7); invalid (0) when it cannot be read.
- (unsigned long long)getNucState;
// Whether a NUC is in progress (reads the NUC state again).
- (BOOL)getActive;
// Every change prints "Started calibrating" (progress) or "Finished calibrating" (any other
// state) on standard output, then reaches CalibrationStateChanged: and nucStateChanged:.
- (BOOL)subscribeCalibrationState:(NSError**)error;
- (void)unsubscribeCalibrationState;
// The longest time between two automatic NUCs, in seconds, saturated at the 32-bit limits; -1
// when it cannot be read.
- (int)getNucInterval;
- (BOOL)setNucInterval:(int)seconds error:(NSError**)error;
// The shutter state (invalid 0 ... unknown 5); invalid (0) when it cannot be read.
- (unsigned long long)getShutterState;
// Every change reaches shutterStateChanged:.
- (BOOL)subscribeShutterState:(NSError**)error;
- (void)unsubscribeShutterState;

@end
