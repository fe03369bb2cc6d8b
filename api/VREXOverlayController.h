#pragma once

// The graphics that the camera draws over its image. Asks the remote control for its overlay
// on every call; the remote control must outlive this object.

#import <Foundation/Foundation.h>

#import "api/VREXCoreOwnerHolder.h"

#include "core/live/remote/RemoteControl.h"

@interface VREXOverlayController : VREXCoreOwnerHolder {
@private
    quarn::live::remote::RemoteControl* remoteControl_;
}

// nil when the remote control is null or has no overlay service.
- (instancetype)initWithRemoteControl:(quarn::live::remote::RemoteControl*)remoteControl;

// Whether the camera offers the overlay service.
- (BOOL)getIsAvailable;
// NO when it cannot be read or the overlay service is gone.
- (BOOL)getIsHidden;
// NO with the error "overlay not available" (domain "Calvora", code -1) when the overlay
// service is gone, and nothing is sent.
- (BOOL)setIsHidden:(BOOL)hidden error:(NSError**)error;

@end
