#import "api/VREXPaletteController.h"

#import "api/detail/RemoteMembers.h"

#include <vector>

namespace detail = quarn::api::detail;
using quarn::live::remote::RemotePalette;

@implementation VREXPaletteController

+ (instancetype)vrexPaletteController:(quarn::live::remote::Palette*)palette {
    return [[[self alloc] initWithPalette:palette] autorelease];
}

- (instancetype)initWithPalette:(quarn::live::remote::Palette*)palette {
    if (palette == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        palette_ = palette;
    }
    return self;
}

- (VREXRemotePalette*)getCurrentPalette {
    return detail::getRemoteValueOr(
        "VREXPaletteController getCurrentPalette", static_cast<VREXRemotePalette*>(nil),
        [&]() -> auto const& { return palette_->currentPalette(); },
        [](RemotePalette const& palette) { return [VREXRemotePalette vrexRemotePalette:palette]; });
}

- (BOOL)setCurrentPalette:(VREXRemotePalette*)palette error:(NSError**)error {
    if (palette == nil || [palette name] == nil) {
        return detail::refuseRemoteArgument(error);
    }
    RemotePalette const record = [palette remotePalette];
    return detail::runRemote([&] { return palette_->currentPalette().setSync(record); }, error);
}

- (NSArray*)getAvailablePalettes {
    return detail::getRemoteValueOr(
        "VREXPaletteController getAvailablePalettes", static_cast<NSArray*>(nil),
        [&]() -> auto const& { return palette_->availablePalettes(); },
        [](std::vector<RemotePalette> const& palettes) {
            return detail::remoteArray(palettes, [](RemotePalette const& palette) {
                return [VREXRemotePalette vrexRemotePalette:palette];
            });
        });
}

@end
