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

namespace quarn::api::detail {

// Lets go of a core owner. It may be the last reference to a camera engine, whose destruction
// joins the engine's own threads, and a core thread may drop the last reference to a public
// object: off the main thread the owner is let go on the main queue instead.
void releaseCoreOwner(std::shared_ptr<void const> owner);

// The child, made to share the parent's core owner; nil for nil.
template <typename Child>
Child* sharingCoreOwner(VREXCoreOwnerHolder* parent, Child* child) {
    if (parent != nil && child != nil) {
        [child shareCoreOwner:[parent coreOwner]];
    }
    return child;
}

}  // namespace quarn::api::detail
