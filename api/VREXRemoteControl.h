#pragma once

// The application's handle on the settings of a connected camera: the camera information, the
// camera state and the laser of its own, and one new child object per camera service on every
// call (nil for a service the camera lacks). Made by a camera, it shares the camera engine that
// owns the remote control, and so does every child it makes; made over a bare remote control, it
// borrows it, which must then outlive this object and every child.
//
// The delegate is not retained. Children get the delegate set at the moment they are made
// (and keep it strongly); a later change here does not reach them.

#import <Foundation/Foundation.h>

#import "api/VREXBattery.h"
#import "api/VREXCalibration.h"
#import "api/VREXCameraInformation.h"
#import "api/VREXFocus.h"
#import "api/VREXFusionController.h"
#import "api/VREXMeasurementsController.h"
#import "api/VREXOverlayController.h"
#import "api/VREXPaletteController.h"
#import "api/VREXRemoteDelegate.h"
#import "api/VREXScaleController.h"
#import "api/VREXStorage.h"
#import "api/VREXSystem.h"
#import "api/VREXTemperatureRange.h"
#import "api/VREXCoreOwnerHolder.h"

#include "core/live/remote/RemoteControl.h"

@interface VREXRemoteControl : VREXCoreOwnerHolder <VREXRemoteDelegating> {
@private
    quarn::live::remote::RemoteControl* remoteControl_;
    id<VREXRemoteDelegate> delegate_;
}

@property(nonatomic, assign) id<VREXRemoteDelegate> delegate;

- (instancetype)initWithRemoteControl:(quarn::live::remote::RemoteControl*)remoteControl;

// nil with the error object when it cannot be read; nil in the error argument on success.
- (VREXCameraInformation*)getCameraInformation:(NSError**)error;
// Every change reaches cameraInformationChanged: with the record as notified.
- (BOOL)subscribeCameraInformation:(NSError**)error;
// The camera state (unknown 0, not ready 1, ready 2); unknown, logged, when it cannot be read.
- (unsigned long long)getCameraReady;
// Every change reaches cameraStateChanged:.
- (BOOL)subscribeCameraState:(NSError**)error;
// NO when it cannot be read.
- (BOOL)getLaserOn;
- (BOOL)setLaserOn:(BOOL)on error:(NSError**)error;
// Every change reaches cameraIsLaserOnChanged:.
- (BOOL)subscribeIsLaserOn:(NSError**)error;
- (void)unsubscribeIsLaserOn;

- (VREXBattery*)getBattery;
- (VREXCalibration*)getCalibration;
- (VREXStorage*)getStorage;
- (VREXSystem*)getSystem;
- (VREXTemperatureRange*)getTemperatureRange;
- (VREXFocus*)getFocus;
- (VREXPaletteController*)getPaletteController;
- (VREXFusionController*)getFusionController;
- (VREXMeasurementsController*)getMeasurementsController;
- (VREXScaleController*)getScaleController;
- (VREXOverlayController*)getOverlayController;

@end
