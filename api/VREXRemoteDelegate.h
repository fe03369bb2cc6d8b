#pragma once

// The delegate of the remote control and of every one of its child objects. Every method is
// optional: an object asks its delegate whether it answers a callback before sending it, and a
// delegate that lacks one simply does not receive it. Callbacks run on the main queue;
// enumerated values arrive as the core's numbers, widened with their sign to 64 bits.

#import <Foundation/Foundation.h>

@class VREXCameraInformation;
@class VREXStoredImage;

@protocol VREXRemoteDelegate <NSObject>
@optional
// -[VREXRemoteControl subscribeCameraInformation:]: the information as the camera notified it.
- (void)cameraInformationChanged:(VREXCameraInformation*)information;
// -[VREXRemoteControl subscribeCameraState:]: unknown 0, not ready 1, ready 2.
- (void)cameraStateChanged:(long long)state;
// -[VREXRemoteControl subscribeIsLaserOn:].
- (void)cameraIsLaserOnChanged:(BOOL)isOn;
// -[VREXBattery subscribeChargingState:].
- (void)ChargingStateChanged:(long long)state;
// -[VREXBattery subscribePercentage:].
- (void)PercentageChanged:(int)percentage;
// -[VREXCalibration subscribeCalibrationState:]: YES while a NUC is in progress; sent before
// nucStateChanged: for the same change.
- (void)CalibrationStateChanged:(BOOL)isCalibrating;
- (void)nucStateChanged:(long long)state;
// -[VREXCalibration subscribeShutterState:].
- (void)shutterStateChanged:(long long)state;
// -[VREXFusionController subscribeActiveChannel:]: infrared 0, visual 1, fusion 2.
- (void)activeChannelChanged:(long long)channel;
// -[VREXScaleController subscribeAutoAdjust:].
- (void)autoAdjustChanged:(BOOL)autoAdjust;
// -[VREXTemperatureRange subscribeSelectedIndex:].
- (void)selectedTemperatureRangeIndexChanged:(int)index;
// -[VREXStorage subscribeLastStoredImage:].
- (void)LastStoredImageChanged:(VREXStoredImage*)storedImage;
@end

// What the remote-control objects share for their callbacks: the delegate they send them to.
@protocol VREXRemoteDelegating <NSObject>
- (id<VREXRemoteDelegate>)delegate;
@end
