#import "api/VREXFusionController.h"

#import "api/detail/RemoteMembers.h"

#include <limits>
#include <vector>

#include "api/detail/PixelCoordinates.h"

namespace detail = quarn::api::detail;
using quarn::live::remote::ChannelType;
using quarn::live::remote::DisplayMode;
using quarn::live::remote::FusionSpanLevel;

@implementation VREXFusionController

+ (instancetype)vrexFusionController:(quarn::live::remote::Fusion*)fusion delegate:(id<VREXRemoteDelegate>)delegate {
    return [[[self alloc] initWithFusion:fusion delegate:delegate] autorelease];
}

- (instancetype)initWithFusion:(quarn::live::remote::Fusion*)fusion delegate:(id<VREXRemoteDelegate>)delegate {
    if (fusion == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super initWithDelegate:delegate])) {
        fusion_ = fusion;
    }
    return self;
}

- (unsigned long long)getActiveChannel {
    return detail::getRemoteValueOr("VREXFusionController getActiveChannel", 0ULL,
                                    [&]() -> auto const& { return fusion_->activeChannel(); },
                                    detail::remoteEnumNumber<ChannelType>);
}

- (BOOL)setActiveChannel:(unsigned long long)channel error:(NSError**)error {
    ChannelType setting{};
    if (!detail::remoteEnumSetting(channel, setting)) {
        return detail::refuseRemoteArgument(error);
    }
    return detail::runRemote([&] { return fusion_->activeChannel().setSync(setting); }, error);
}

- (BOOL)subscribeActiveChannel:(NSError**)error {
    return detail::subscribeRemote(
        self, [&]() -> auto const& { return fusion_->activeChannel(); },
        [](VREXFusionController* owner, ChannelType channel) {
            auto const number = static_cast<long long>(channel);
            detail::deliverRemoteCallback(owner, @selector(activeChannelChanged:), detail::RemoteRoute::mainOrQueued,
                                          ^(id<VREXRemoteDelegate> delegate) {
                                            [delegate activeChannelChanged:number];
                                          });
        },
        error);
}

- (void)unsubscribeActiveChannel {
    detail::unsubscribeRemote("VREXFusionController unsubscribeActiveChannel",
                              [&]() -> auto const& { return fusion_->activeChannel(); });
}

- (NSArray*)getValidModes {
    return detail::getRemoteValueOr(
        "VREXFusionController getValidModes", static_cast<NSArray*>(nil),
        [&]() -> auto const& { return fusion_->validModes(); },
        [](std::vector<DisplayMode> const& modes) {
            return detail::remoteArray(modes, [](DisplayMode mode) {
                VREXMode* made = [[[VREXMode alloc] init] autorelease];
                [made setMode:detail::remoteEnumNumber(mode)];
                return made;
            });
        });
}

- (BOOL)getVantixSupported {
    return detail::getRemoteValueOr(
        "VREXFusionController getVantixSupported", NO, [&]() -> auto const& { return fusion_->vantixSupported(); },
        [](bool supported) { return supported ? YES : NO; });
}

- (CGRect)getPIPWindow {
    return detail::getRemoteValueOr(
        "VREXFusionController getPIPWindow", CGRectNull, [&]() -> auto const& { return fusion_->pipWindow(); },
        [](quarn::Rectangle const& window) { return detail::remoteRect(window); });
}

- (BOOL)setPIPWindow:(CGRect)window error:(NSError**)error {
    return detail::runRemote(
        [&] {
            quarn::Rectangle const pixels = detail::toPixelRectangle(window.origin.x, window.origin.y,
                                                                      window.size.width, window.size.height);
            return fusion_->pipWindow().setSync(pixels);
        },
        error);
}

- (BOOL)getFusionAlwaysOn {
    return detail::getRemoteValueOr(
        "VREXFusionController getFusionAlwaysOn", NO, [&]() -> auto const& { return fusion_->fusionAlwaysOn(); },
        [](bool alwaysOn) { return alwaysOn ? YES : NO; });
}

- (unsigned long long)getDisplayMode {
    return detail::getRemoteValueOr("VREXFusionController getDisplayMode", 0ULL,
                                    [&]() -> auto const& { return fusion_->displayMode(); },
                                    detail::remoteEnumNumber<DisplayMode>);
}

- (BOOL)setDisplayMode:(unsigned long long)mode error:(NSError**)error {
    DisplayMode setting{};
    if (!detail::remoteEnumSetting(mode, setting)) {
        return detail::refuseRemoteArgument(error);
    }
    return detail::runRemote([&] { return fusion_->displayMode().setSync(setting); }, error);
}

- (unsigned long long)getFusionSpanLevel {
    return detail::getRemoteValueOr("VREXFusionController getFusionSpanLevel", 0ULL,
                                    [&]() -> auto const& { return fusion_->fusionSpanLevel(); },
                                    detail::remoteEnumNumber<FusionSpanLevel>);
}

- (BOOL)setFusionSpanLevel:(unsigned long long)level error:(NSError**)error {
    FusionSpanLevel setting{};
    if (!detail::remoteEnumSetting(level, setting)) {
        return detail::refuseRemoteArgument(error);
    }
    return detail::runRemote([&] { return fusion_->fusionSpanLevel().setSync(setting); }, error);
}

- (double)getFusionDistance {
    return detail::getRemoteValueOrLog(
        "VREXFusionController getFusionDistance", std::numeric_limits<double>::quiet_NaN(),
        [&]() -> auto const& { return fusion_->distance(); }, [](double distance) { return distance; });
}

- (BOOL)setFusionDistance:(double)distance error:(NSError**)error {
    return detail::runRemote([&] { return fusion_->distance().setSync(distance); }, error);
}

@end
