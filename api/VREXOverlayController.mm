#import "api/VREXOverlayController.h"

#import "api/detail/RemoteMembers.h"

namespace detail = quarn::api::detail;

@implementation VREXOverlayController

- (instancetype)initWithRemoteControl:(quarn::live::remote::RemoteControl*)remoteControl {
    if (remoteControl == nullptr || remoteControl->getOverlay() == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        remoteControl_ = remoteControl;
    }
    return self;
}

- (BOOL)getIsAvailable {
    return remoteControl_->getOverlay() != nullptr ? YES : NO;
}

- (BOOL)getIsHidden {
    return detail::getRemoteValueOr(
        "VREXOverlayController getIsHidden", NO,
        [&]() -> auto const& { return detail::requireRemoteService(remoteControl_->getOverlay()).hide(); },
        [](bool hidden) { return hidden ? YES : NO; });
}

- (BOOL)setIsHidden:(BOOL)hidden error:(NSError**)error {
    quarn::live::remote::Overlay* overlay = remoteControl_->getOverlay();
    if (overlay == nullptr) {
        if (error != nullptr) {
            *error = [VREXCamera errorFromDescription:@"overlay not available"];
        }
        return NO;
    }
    return detail::runRemote([&] { return overlay->hide().setSync(hidden != NO); }, error);
}

@end
