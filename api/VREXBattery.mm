#import "api/VREXBattery.h"

#import "api/detail/RemoteMembers.h"

#include <sstream>

namespace detail = quarn::api::detail;
using ChargingState = quarn::live::remote::Battery::ChargingState;

@implementation VREXBattery

- (instancetype)initWithRemoteControl:(quarn::live::remote::RemoteControl*)remoteControl
                             delegate:(id<VREXRemoteDelegate>)delegate {
    if ((self = [super initWithDelegate:delegate])) {
        remoteControl_ = remoteControl;
    }
    return self;
}

- (quarn::live::remote::Battery&)battery {
    return detail::requireRemoteService(detail::requireRemoteService(remoteControl_).getBattery());
}

- (unsigned long long)getChargingState {
    return detail::getRemoteValueOrLog(
        "VREXBattery getChargingState", static_cast<unsigned long long>(ChargingState::bad),
        [&]() -> auto const& { return [self battery].chargingState(); },
        detail::remoteEnumNumber<ChargingState>);
}

- (int)getPercentage {
    return detail::getRemoteValueOrLog(
        "VREXBattery getPercentage", -1, [&]() -> auto const& { return [self battery].percentage(); },
        [](int percent) { return percent; });
}

- (BOOL)subscribeChargingState:(NSError**)error {
    return detail::subscribeRemote(
        self, [&]() -> auto const& { return [self battery].chargingState(); },
        [](VREXBattery* battery, ChargingState state) {
            std::ostringstream line;
            line << "Charging state changed: " << state;
            detail::writeRemoteConsoleLine(line.str());
            auto const number = static_cast<long long>(state);
            detail::deliverRemoteCallback(battery, @selector(ChargingStateChanged:), detail::RemoteRoute::mainOrQueued,
                                          ^(id<VREXRemoteDelegate> delegate) {
                                            [delegate ChargingStateChanged:number];
                                          });
        },
        error);
}

- (BOOL)subscribePercentage:(NSError**)error {
    return detail::subscribeRemote(
        self, [&]() -> auto const& { return [self battery].percentage(); },
        [](VREXBattery* battery, int percent) {
            detail::deliverRemoteCallback(battery, @selector(PercentageChanged:), detail::RemoteRoute::mainOrQueued,
                                          ^(id<VREXRemoteDelegate> delegate) {
                                            [delegate PercentageChanged:percent];
                                          });
        },
        error);
}

- (void)unsubscribeChargingState {
    detail::unsubscribeRemote("VREXBattery unsubscribeChargingState",
                              [&]() -> auto const& { return [self battery].chargingState(); });
}

- (void)unsubscribePercentage {
    detail::unsubscribeRemote("VREXBattery unsubscribePercentage",
                              [&]() -> auto const& { return [self battery].percentage(); });
}

@end
