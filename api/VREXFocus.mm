#import "api/VREXFocus.h"

#import "api/detail/RemoteMembers.h"

#include <cstdint>
#include <limits>

namespace detail = quarn::api::detail;
using Focus = quarn::live::remote::Focus;

namespace {

// The camera's 32-bit number of a setting given as the public unsigned 64-bit one; false for a
// number outside the 32-bit range, which a plain cast would cut to its low bits (4294967297
// to 1) and so send a different, possibly valid, setting and report it as done. The getters
// give a negative camera number back sign-extended, so those numbers are taken as well.
template <typename Enumeration>
bool focusSetting(unsigned long long number, Enumeration& setting) {
    auto const value = static_cast<std::int64_t>(number);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    setting = static_cast<Enumeration>(static_cast<std::int32_t>(value));
    return true;
}

}  // namespace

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
    if (!focusSetting(distance, setting)) {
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
    if (!focusSetting(mode, setting)) {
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
    if (!focusSetting(method, setting)) {
        return detail::refuseRemoteArgument(error);
    }
    return detail::runRemote([&] { return focus_->calculationMethod().setSync(setting); }, error);
}

@end
