#import "api/detail/VREXCoreOwnerHolder.h"

#import "api/platform/Dispatch.h"

#include <utility>

namespace quarn::api::detail {

void releaseCoreOwner(std::shared_ptr<void const> owner) {
    if (!owner || [NSThread isMainThread]) {
        return;
    }
    dispatch_async(dispatch_get_main_queue(), ^{
      (void)owner;
    });
}

}  // namespace quarn::api::detail

@implementation VREXCoreOwnerHolder

- (void)dealloc {
    // Subclasses have let go of their core objects in their own dealloc, which ran first.
    quarn::api::detail::releaseCoreOwner(std::move(coreOwner_));
    [super dealloc];
}

- (void)shareCoreOwner:(std::shared_ptr<void const>)owner {
    coreOwner_ = std::move(owner);
}

- (std::shared_ptr<void const>)coreOwner {
    return coreOwner_;
}

@end
