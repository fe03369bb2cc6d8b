#import "api/VREXTemperatureRange.h"

#import "api/detail/RemoteMembers.h"

#include <vector>

namespace detail = quarn::api::detail;
using ThermalRange = quarn::live::remote::Range<quarn::image::ThermalValue>;

@implementation VREXTemperatureRange

+ (instancetype)vrexTemperatureRange:(quarn::live::remote::TemperatureRange*)temperatureRange
                            delegate:(id<VREXRemoteDelegate>)delegate {
    return [[[self alloc] initWithTemperatureRange:temperatureRange delegate:delegate] autorelease];
}

- (instancetype)initWithTemperatureRange:(quarn::live::remote::TemperatureRange*)temperatureRange
                                delegate:(id<VREXRemoteDelegate>)delegate {
    if (temperatureRange == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super initWithDelegate:delegate])) {
        temperatureRange_ = temperatureRange;
    }
    return self;
}

- (NSArray*)getRanges {
    return detail::getRemoteValueOr(
        "VREXTemperatureRange getRanges", static_cast<NSArray*>(nil),
        [&]() -> auto const& { return temperatureRange_->ranges(); },
        [](std::vector<ThermalRange> const& ranges) {
            return detail::remoteArray(
                ranges, [](ThermalRange const& range) { return [VREXRange vrexRangeWithMin:range.min max:range.max]; });
        });
}

- (int)getSelectedIndex {
    return detail::getRemoteValueOr(
        "VREXTemperatureRange getSelectedIndex", -1, [&]() -> auto const& { return temperatureRange_->selectedIndex(); },
        [](int index) { return index; });
}

- (BOOL)setSelectedIndex:(int)index error:(NSError**)error {
    return detail::runRemote([&] { return temperatureRange_->selectedIndex().setSync(index); }, error);
}

- (BOOL)subscribeSelectedIndex:(NSError**)error {
    return detail::subscribeRemote(
        self, [&]() -> auto const& { return temperatureRange_->selectedIndex(); },
        [](VREXTemperatureRange* owner, int index) {
            detail::deliverRemoteCallback(owner, @selector(selectedTemperatureRangeIndexChanged:),
                                          detail::RemoteRoute::mainOrQueued, ^(id<VREXRemoteDelegate> delegate) {
                                            [delegate selectedTemperatureRangeIndexChanged:index];
                                          });
        },
        error);
}

- (void)unsubscribeSelectedIndex {
    detail::unsubscribeRemote("VREXTemperatureRange unsubscribeSelectedIndex",
                              [&]() -> auto const& { return temperatureRange_->selectedIndex(); });
}

@end
