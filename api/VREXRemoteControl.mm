#import "api/VREXRemoteControl.h"

#import "api/detail/RemoteMembers.h"
#import "api/detail/VREXCoreOwnerHolder.h"

namespace detail = quarn::api::detail;
using quarn::live::CameraInformation;
using quarn::live::remote::CameraState;

@implementation VREXRemoteControl

@synthesize delegate = delegate_;

- (instancetype)initWithRemoteControl:(quarn::live::remote::RemoteControl*)remoteControl {
    if ((self = [super init])) {
        remoteControl_ = remoteControl;
    }
    return self;
}

- (quarn::live::remote::RemoteControl&)remote {
    return detail::requireRemoteService(remoteControl_);
}

- (VREXCameraInformation*)getCameraInformation:(NSError**)error {
    return detail::getRemoteValue(
        [&]() -> auto const& { return [self remote].cameraInformation(); },
        [](CameraInformation const& information) {
            return [[[VREXCameraInformation alloc] initWithCameraInformation:information] autorelease];
        },
        error);
}

- (BOOL)subscribeCameraInformation:(NSError**)error {
    return detail::subscribeRemote(
        self, [&]() -> auto const& { return [self remote].cameraInformation(); },
        [](VREXRemoteControl* root, CameraInformation const& information) {
            // The object is made here, once the delegate answers, and the delivery holds it.
            if (!detail::remoteDelegateAnswers(root, @selector(cameraInformationChanged:))) {
                return;
            }
            detail::Retained<VREXCameraInformation> const made(
                [[[VREXCameraInformation alloc] initWithCameraInformation:information] autorelease]);
            detail::deliverRemoteCallback(root, @selector(cameraInformationChanged:), detail::RemoteRoute::queued,
                                          ^(id<VREXRemoteDelegate> delegate) {
                                            [delegate cameraInformationChanged:made.get()];
                                          });
        },
        error);
}

- (unsigned long long)getCameraReady {
    return detail::getRemoteValueOrLog("VREXRemoteControl getCameraReady",
                                       detail::remoteEnumNumber(CameraState::unknown),
                                       [&]() -> auto const& { return [self remote].cameraState(); },
                                       detail::remoteEnumNumber<CameraState>);
}

- (BOOL)subscribeCameraState:(NSError**)error {
    return detail::subscribeRemote(
        self, [&]() -> auto const& { return [self remote].cameraState(); },
        [](VREXRemoteControl* root, CameraState state) {
            auto const number = static_cast<long long>(state);
            detail::deliverRemoteCallback(root, @selector(cameraStateChanged:), detail::RemoteRoute::queued,
                                          ^(id<VREXRemoteDelegate> delegate) {
                                            [delegate cameraStateChanged:number];
                                          });
        },
        error);
}

- (BOOL)getLaserOn {
    return detail::getRemoteValueOr("VREXRemoteControl getLaserOn", NO,
                                    [&]() -> auto const& { return [self remote].laserOn(); },
                                    [](bool on) { return on ? YES : NO; });
}

- (BOOL)setLaserOn:(BOOL)on error:(NSError**)error {
    return detail::runRemote([&] { return [self remote].laserOn().setSync(on != NO); }, error);
}

- (BOOL)subscribeIsLaserOn:(NSError**)error {
    return detail::subscribeRemote(
        self, [&]() -> auto const& { return [self remote].laserOn(); },
        [](VREXRemoteControl* root, bool on) {
            BOOL const flag = on ? YES : NO;
            detail::deliverRemoteCallback(root, @selector(cameraIsLaserOnChanged:), detail::RemoteRoute::queued,
                                          ^(id<VREXRemoteDelegate> delegate) {
                                            [delegate cameraIsLaserOnChanged:flag];
                                          });
        },
        error);
}

- (void)unsubscribeIsLaserOn {
    detail::unsubscribeRemote("VREXRemoteControl unsubscribeIsLaserOn",
                              [&]() -> auto const& { return [self remote].laserOn(); });
}

- (VREXBattery*)getBattery {
    return detail::sharingCoreOwner(
        self, [[[VREXBattery alloc] initWithRemoteControl:remoteControl_ delegate:delegate_] autorelease]);
}

- (VREXCalibration*)getCalibration {
    return detail::sharingCoreOwner(
        self, [[[VREXCalibration alloc] initWithRemoteControl:remoteControl_ Delegate:delegate_] autorelease]);
}

- (VREXStorage*)getStorage {
    return detail::sharingCoreOwner(
        self, [[[VREXStorage alloc] initWithRemoteControl:remoteControl_ Delegate:delegate_] autorelease]);
}

- (VREXSystem*)getSystem {
    return detail::sharingCoreOwner(
        self, remoteControl_ != nullptr ? [VREXSystem vrexSystem:remoteControl_->getSystem()] : nil);
}

- (VREXTemperatureRange*)getTemperatureRange {
    return detail::sharingCoreOwner(
        self, remoteControl_ != nullptr
                  ? [VREXTemperatureRange vrexTemperatureRange:remoteControl_->getTemperatureRange() delegate:delegate_]
                  : nil);
}

- (VREXFocus*)getFocus {
    return detail::sharingCoreOwner(
        self, remoteControl_ != nullptr ? [VREXFocus vrexFocus:remoteControl_->getFocus()] : nil);
}

- (VREXPaletteController*)getPaletteController {
    return detail::sharingCoreOwner(
        self,
        remoteControl_ != nullptr ? [VREXPaletteController vrexPaletteController:remoteControl_->getPalette()] : nil);
}

- (VREXFusionController*)getFusionController {
    return detail::sharingCoreOwner(
        self, remoteControl_ != nullptr
                  ? [VREXFusionController vrexFusionController:remoteControl_->getFusion() delegate:delegate_]
                  : nil);
}

- (VREXMeasurementsController*)getMeasurementsController {
    return detail::sharingCoreOwner(
        self, remoteControl_ != nullptr
                  ? [VREXMeasurementsController vrexMeasurementsController:remoteControl_->getMeasurements()]
                  : nil);
}

- (VREXScaleController*)getScaleController {
    return detail::sharingCoreOwner(
        self, [[[VREXScaleController alloc] initWithRemoteControl:remoteControl_ Delegate:delegate_] autorelease]);
}

- (VREXOverlayController*)getOverlayController {
    return detail::sharingCoreOwner(self,
                                    [[[VREXOverlayController alloc] initWithRemoteControl:remoteControl_] autorelease]);
}

@end
