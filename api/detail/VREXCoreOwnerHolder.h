#pragma once

// The helpers of VREXCoreOwnerHolder's subclasses: letting go of a core owner, handing a
// parent's owner to the child it makes, and the subscriber link of its subscriptions.

#import "api/VREXCoreOwnerHolder.h"

#include <memory>
#include <mutex>

namespace quarn::api::detail {

// The way from a subscription's callback, which the engine keeps, to the object that
// subscribed, without keeping that object alive: a callback that held the object would keep
// the engine alive through it, and the engine the callback, so neither would ever go. The
// object's last release and retainSubscriber take the same lock, so a callback gets the object
// retained for its run only while the object still has another reference, never once its
// deallocation has begun.
class SubscriberLink final {
public:
    explicit SubscriberLink(id subscriber) noexcept : subscriber_(subscriber) {}
    SubscriberLink(SubscriberLink const&) = delete;
    SubscriberLink& operator=(SubscriberLink const&) = delete;

    // The subscriber with one more reference, which the caller releases; nil once it has gone.
    id retainSubscriber();
    // Drops one reference of the subscriber; true when it was the last (the subscriber is then
    // cut off from every callback, and the caller deallocates it).
    bool releaseWasLast();

private:
    std::mutex mutex_;
    id subscriber_;
};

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
