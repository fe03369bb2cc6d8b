#pragma once

// The helpers of VREXCoreOwnerHolder's subclasses: letting go of a core owner, and handing a
// parent's owner to the child it makes.

#import "api/VREXCoreOwnerHolder.h"

#include <memory>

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
