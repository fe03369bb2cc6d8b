#pragma once

// The base of the public objects that point into core objects a camera engine owns (its importer,
// its remote control, the remote control's services and measurement tools): it shares the owner of
// those core objects, so that they stay valid for the object's whole life, also after the camera
// object that handed it out was released or connected to another camera. An object made over core
// objects that its creator keeps alive holds no owner. A subscription's callback, which the core
// keeps, holds the object that subscribed, and that object holds the engine: until the
// subscription ends (unsubscribe or a replacing subscription), the two keep each other alive.

#import <Foundation/Foundation.h>

#include <memory>

@interface VREXCoreOwnerHolder : NSObject {
@private
    std::shared_ptr<void const> coreOwner_;
}

// Shares the owner of the core objects this object points into (replacing any held before).
- (void)shareCoreOwner:(std::shared_ptr<void const>)owner;
- (std::shared_ptr<void const>)coreOwner;

@end
