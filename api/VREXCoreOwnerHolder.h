#pragma once

// The base of the public objects that point into core objects a camera engine owns (its importer,
// its remote control, the remote control's services and measurement tools): it shares the owner of
// those core objects, so that they stay valid for the object's whole life, also after the camera
// object that handed it out was released or connected to another camera. Only the core owner is
// shared, never a public object, so no retain cycle can form. An object made over core objects that
// its creator keeps alive holds no owner.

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
