#import "api/VREXCalibration.h"

#import "api/detail/RemoteMembers.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

namespace detail = quarn::api::detail;
using NucState = quarn::live::remote::Calibration::NucState;
using ShutterState = quarn::live::remote::Calibration::ShutterState;

namespace {

// The camera's interval held at the 32-bit limits: cutting it to its low bits would give a
// wrong, possibly negative, count that reads as valid (4294967295 seconds would read as -1,
// the answer for an interval that cannot be read), so a too-long interval reads as the longest.
int calibrationSaturatedSeconds(std::chrono::seconds interval) {
    auto const count = static_cast<long long>(interval.count());
    return static_cast<int>(std::clamp<long long>(count, std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

@implementation VREXCalibration

- (instancetype)initWithRemoteControl:(quarn::live::remote::RemoteControl*)remoteControl
                             Delegate:(id<VREXRemoteDelegate>)delegate {
    if (remoteControl == nullptr || remoteControl->getCalibration() == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super initWithDelegate:delegate])) {
        remoteControl_ = remoteControl;
    }
    return self;
}

- (quarn::live::remote::Calibration&)calibration {
    return detail::requireRemoteService(remoteControl_->getCalibration());
}

- (BOOL)performNUC:(NSError**)error {
    return detail::runRemote([&] { return [self calibration].nuc().executeSync(); }, error);
}

- (unsigned long long)getNucState {
    return detail::getRemoteValueOr(
        "VREXCalibration getNucState", static_cast<unsigned long long>(NucState::invalid),
        [&]() -> auto const& { return [self calibration].nucState(); },
        detail::remoteEnumNumber<NucState>);
}

- (BOOL)getActive {
    return [self getNucState] == static_cast<unsigned long long>(NucState::progress) ? YES : NO;
}

- (BOOL)subscribeCalibrationState:(NSError**)error {
    return detail::subscribeRemote(
        self, [&]() -> auto const& { return [self calibration].nucState(); },
        [](VREXCalibration* calibration, NucState state) {
            bool const calibrating = state == NucState::progress;
            detail::writeRemoteConsoleLine(calibrating ? "Started calibrating" : "Finished calibrating");
            BOOL const flag = calibrating ? YES : NO;
            detail::deliverRemoteCallback(calibration, @selector(CalibrationStateChanged:), detail::RemoteRoute::queued,
                                          ^(id<VREXRemoteDelegate> delegate) {
                                            [delegate CalibrationStateChanged:flag];
                                          });
            auto const number = static_cast<long long>(state);
            detail::deliverRemoteCallback(calibration, @selector(nucStateChanged:), detail::RemoteRoute::queued,
                                          ^(id<VREXRemoteDelegate> delegate) {
                                            [delegate nucStateChanged:number];
                                          });
        },
        error);
}

- (void)unsubscribeCalibrationState {
    detail::unsubscribeRemote("VREXCalibration unsubscribeCalibrationState",
                              [&]() -> auto const& { return [self calibration].nucState(); });
}

- (int)getNucInterval {
    return detail::getRemoteValueOr(
        "VREXCalibration getNucInterval", -1, [&]() -> auto const& { return [self calibration].nucInterval(); },
        calibrationSaturatedSeconds);
}

- (BOOL)setNucInterval:(int)seconds error:(NSError**)error {
    return detail::runRemote([&] { return [self calibration].nucInterval().setSync(std::chrono::seconds(seconds)); },
                             error);
}

- (unsigned long long)getShutterState {
    return detail::getRemoteValueOr(
        "VREXCalibration getShutterState", static_cast<unsigned long long>(ShutterState::invalid),
        [&]() -> auto const& { return [self calibration].shutterState(); },
        detail::remoteEnumNumber<ShutterState>);
}

- (BOOL)subscribeShutterState:(NSError**)error {
    return detail::subscribeRemote(
        self, [&]() -> auto const& { return [self calibration].shutterState(); },
        [](VREXCalibration* calibration, ShutterState state) {
            auto const number = static_cast<long long>(state);
            detail::deliverRemoteCallback(calibration, @selector(shutterStateChanged:), detail::RemoteRoute::queued,
                                          ^(id<VREXRemoteDelegate> delegate) {
                                            [delegate shutterStateChanged:number];
                                          });
        },
        error);
}

- (void)unsubscribeShutterState {
    detail::unsubscribeRemote("VREXCalibration unsubscribeShutterState",
                              [&]() -> auto const& { return [self calibration].shutterState(); });
}

@end
