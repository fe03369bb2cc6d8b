#import "api/VREXFocus.h"

#import "api/detail/RemoteMembers.h"

namespace detail = quarn::api::detail;
using Focus = quarn::live::remote::Focus;

@implementation VREXFocus

+ (instancetype)vrexFocus:(quarn::live::remote::Focus*)focus {
    return [[[self alloc] initWithFocus:focus] autorelease];
}

- (instancetype)initWithFocus:(quarn::live::remote::Focus*)focus {
    if (focus == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        focus_ = focus;
    }
    return self;
}

- (BOOL)autofocus:(NSError**)error {
    return detail::runRemote([&] { return focus_->autofocus().executeSync(); }, error);
}

- (unsigned long long)getDistance {
    return detail::getRemoteValueOr("VREXFocus getDistance", 0ULL,
                                    [&]() -> auto const& { return focus_->distance(); },
                                    detail::remoteEnumNumber<Focus::Distance>);
}

- (BOOL)setDistance:(unsigned long long)distance error:(NSError**)error {
    Focus::Distance setting{};
    if (!detail::remoteEnumSetting(distance, setting)) {
        return detail::refuseRemoteArgument(error);
    }
    return detail::runRemote([&] { return focus_->distance().setSync(setting); }, error);
}

- (unsigned long long)getMode {
    return detail::getRemoteValueOr("VREXFocus getMode", detail::remoteEnumNumber(Focus::AutoFocusMode::normal),
                                    [&]() -> auto const& { return focus_->mode(); },
                                    detail::remoteEnumNumber<Focus::AutoFocusMode>);
}

- (BOOL)setMode:(unsigned long long)mode error:(NSError**)error {
    Focus::AutoFocusMode setting{};
    if (!detail::remoteEnumSetting(mode, setting)) {
        return detail::refuseRemoteArgument(error);
    }
    return detail::runRemote([&] { return focus_->mode().setSync(setting); }, error);
}

- (unsigned long long)getCalculationMethod {
    return detail::getRemoteValueOr("VREXFocus getCalculationMethod",
                                    detail::remoteEnumNumber(Focus::CalculationMethod::bestEffort),
                                    [&]() -> auto const& { return focus_->calculationMethod(); },
                                    detail::remoteEnumNumber<Focus::CalculationMethod>);
}

- (BOOL)setCalculationMethod:(unsigned long long)method error:(NSError**)error {
    Focus::CalculationMethod setting{};
    if (!detail::remoteEnumSetting(method, setting)) {
        return detail::refuseRemoteArgument(error);
    }
    return detail::runRemote([&] { return focus_->calculationMethod().setSync(setting); }, error);
}

@end
