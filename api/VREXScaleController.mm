#import "api/VREXScaleController.h"

#import "api/detail/RemoteMembers.h"

namespace detail = quarn::api::detail;

namespace {

BOOL scaleFlag(bool flag) {
    return flag ? YES : NO;
}

}  // namespace

@implementation VREXScaleController

- (instancetype)initWithRemoteControl:(quarn::live::remote::RemoteControl*)remoteControl
                             Delegate:(id<VREXRemoteDelegate>)delegate {
    if (remoteControl == nullptr || remoteControl->getScale() == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super initWithDelegate:delegate])) {
        remoteControl_ = remoteControl;
    }
    return self;
}

- (quarn::live::remote::Scale&)scale {
    return detail::requireRemoteService(remoteControl_->getScale());
}

- (BOOL)autoAdjustAvailable {
    BOOL available = NO;
    detail::runOrLogRefusal("VREXScaleController autoAdjustAvailable",
                            [&] { available = scaleFlag([self scale].autoAdjust().isAvailable()); });
    return available;
}

- (BOOL)getAutoAdjust {
    return detail::getRemoteValueOr("VREXScaleController getAutoAdjust", NO,
                                    [&]() -> auto const& { return [self scale].autoAdjust(); }, scaleFlag);
}

- (BOOL)setAutoAdjust:(BOOL)autoAdjust error:(NSError**)error {
    return detail::runRemote([&] { return [self scale].autoAdjust().setSync(autoAdjust != NO); }, error);
}

- (BOOL)subscribeAutoAdjust:(NSError**)error {
    return detail::subscribeRemote(
        self, [&]() -> auto const& { return [self scale].autoAdjust(); },
        [](VREXScaleController* owner, bool autoAdjust) {
            BOOL const flag = scaleFlag(autoAdjust);
            detail::deliverRemoteCallback(owner, @selector(autoAdjustChanged:), detail::RemoteRoute::mainOrQueued,
                                          ^(id<VREXRemoteDelegate> delegate) {
                                            [delegate autoAdjustChanged:flag];
                                          });
        },
        error);
}

- (void)unsubscribeAutoAdjust {
    detail::unsubscribeRemote("VREXScaleController unsubscribeAutoAdjust",
                              [&]() -> auto const& { return [self scale].autoAdjust(); });
}

- (BOOL)activeAvailable {
    BOOL available = NO;
    detail::runOrLogRefusal("VREXScaleController activeAvailable",
                            [&] { available = scaleFlag([self scale].active().isAvailable()); });
    return available;
}

- (BOOL)getActive {
    return detail::getRemoteValueOr("VREXScaleController getActive", NO,
                                    [&]() -> auto const& { return [self scale].active(); }, scaleFlag);
}

- (BOOL)setActive:(BOOL)active error:(NSError**)error {
    return detail::runRemote([&] { return [self scale].active().setSync(active != NO); }, error);
}

@end
