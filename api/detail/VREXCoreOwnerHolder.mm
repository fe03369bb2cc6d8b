#import "api/detail/VREXCoreOwnerHolder.h"

#include <utility>

@implementation VREXCoreOwnerHolder

- (void)dealloc {
    // Subclasses have let go of their core objects in their own dealloc, which ran first.
    coreOwner_.reset();
    [super dealloc];
}

- (void)shareCoreOwner:(std::shared_ptr<void const>)owner {
    coreOwner_ = std::move(owner);
}

- (std::shared_ptr<void const>)coreOwner {
    return coreOwner_;
}

@end
