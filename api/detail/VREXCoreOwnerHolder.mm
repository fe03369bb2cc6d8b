#import "api/detail/VREXCoreOwnerHolder.h"

#import "api/platform/Dispatch.h"

#include <utility>

namespace quarn::api::detail {

id SubscriberLink::retainSubscriber() {
    std::lock_guard<std::mutex> const lock(mutex_);
    return [subscriber_ retain];
}

bool SubscriberLink::releaseWasLast() {
    std::lock_guard<std::mutex> const lock(mutex_);
    if (subscriber_ == nil || !NSDecrementExtraRefCountWasZero(subscriber_)) {
        return false;
    }
    subscriber_ = nil;
    return true;
}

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

- (instancetype)init {
    if ((self = [super init])) {
        subscriberLink_ = std::make_shared<quarn::api::detail::SubscriberLink>(self);
    }
    return self;
}

// The last release goes through the subscriber link, so that no callback takes the object up
// again once its deallocation has begun (the deallocation itself runs outside the link's lock).
- (oneway void)release {
    if (subscriberLink_ ? subscriberLink_->releaseWasLast() : NSDecrementExtraRefCountWasZero(self)) {
        [self dealloc];
    }
}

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

- (std::shared_ptr<quarn::api::detail::SubscriberLink>)subscriberLink {
    return subscriberLink_;
}

@end
