#pragma once

// Finds cameras for the application, by source: 8 the emulated cameras (reported on the thread
// that calls start:, before it returns), 2 the network cameras (over DNS-SD; reports and errors
// arrive on the main queue), 0x80 the accessory camera (the first connected accessory of the
// maker at start:, then each plugged in while none is known, on the thread of the accessory
// notification). An unplugged accessory camera is passed to the delegate's cameraLost: and then
// to +[VREXCamera cameraLost:]; without a delegate that answers cameraLost: the camera objects
// are not told either. A start: whose mask shares a source with the running one stops
// everything first; the mask then replaces the old one.
//
// The delegate is held unretained: clear it before releasing the delegate. Optional delegate
// methods are called only when the delegate answers them.

#import <Foundation/Foundation.h>

#import "api/VREXCameraInformation.h"
#import "api/VREXIdentity.h"
#import "api/communications/bonjour/BonjourController.h"

#include <cstdint>
#include <memory>

#include "core/live/discovery/CameraScanner.h"

@protocol VREXDiscoveryDelegate <NSObject>
@optional
- (void)cameraFound:(VREXIdentity*)identity;
- (void)cameraLost:(VREXIdentity*)identity;
// The error code as decimal text and as a number, and the interface (always 2).
- (void)discoveryError:(NSString*)code netServiceError:(std::int32_t)error on:(unsigned long long)interface;
@end

@interface VREXDiscovery : NSObject <BonjourEventDelegate> {
@private
    unsigned long long ifaces_;
    std::unique_ptr<quarn::live::discovery::CameraScanner> emulatorScanner_;
    BonjourController* cameraManager_;
    NSMutableArray* cameras_;
    VREXIdentity* kestroCamera_;
    id<VREXDiscoveryDelegate> delegate_;
}

- (void)start:(unsigned long long)interfaces;
- (void)stop;
// Whether the network browser is searching; NO without a network browser.
- (BOOL)isDiscovering;
// The information of a default record, whatever the identity.
- (VREXCameraInformation*)getInformation:(VREXIdentity*)identity;

// Observers of the accessory notifications.
- (void)_accessoryDidConnect:(NSNotification*)notification;
- (void)_accessoryDidDisconnect:(NSNotification*)notification;

- (id<VREXDiscoveryDelegate>)delegate;
- (void)setDelegate:(id<VREXDiscoveryDelegate>)delegate;
- (unsigned long long)ifaces;
- (void)setIfaces:(unsigned long long)ifaces;
- (BonjourController*)cameraManager;
- (void)setCameraManager:(BonjourController*)manager;
// The network services found and not lost since the network source started.
- (NSMutableArray*)cameras;
- (void)setCameras:(NSMutableArray*)cameras;
- (VREXIdentity*)kestroCamera;
- (void)setKestroCamera:(VREXIdentity*)camera;

@end
