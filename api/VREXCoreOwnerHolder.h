#pragma once

// The base of the public objects that point into core objects a camera engine owns (its importer,
// its remote control, the remote control's services and measurement tools): it shares the owner of
// those core objects, so that they stay valid for the object's whole life, also after the camera
// object that handed it out was released or connected to another camera. An object made over core
// objects that its creator keeps alive holds no owner. A subscription's callback, which the
// engine keeps, reaches the object that subscribed only through its subscriber link, which does
// not keep the object alive: so the object and the engine never keep each other alive, and an
// object released without unsubscribing goes (and with it the engine, once nothing else holds
// it); its subscriptions then reach no one.

#import <Foundation/Foundation.h>

#include <memory>

namespace quarn::api::detail {
class SubscriberLink;
}

@interface VREXCoreOwnerHolder : NSObject {
@private
    std::shared_ptr<void const> coreOwner_;
    std::shared_ptr<quarn::api::detail::SubscriberLink> subscriberLink_;
}

// Shares the owner of the core objects this object points into (replacing any held before).
- (void)shareCoreOwner:(std::shared_ptr<void const>)owner;
- (std::shared_ptr<void const>)coreOwner;
// What a subscription's callback holds instead of this object (see SubscriberLink).
- (std::shared_ptr<quarn::api::detail::SubscriberLink>)subscriberLink;

@end
