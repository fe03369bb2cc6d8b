#import "api/VREXPaletteManager.h"

#import "api/detail/Strings.h"

#include <utility>

#include "api/detail/Refusals.h"
#include "core/image/ThermalImage.h"
#include "core/image/palettes/PaletteManager.h"
#include "quarn/tools/optional"

using quarn::image::palettes::Palette;
using quarn::image::palettes::PaletteManager;

namespace {

VREXPalette* paletteObject(Palette const& palette) {
    return [[[VREXPalette alloc] initWithPalette:&palette] autorelease];
}

VREXPalette* paletteObject(quarn::optional<Palette> const& palette) {
    return palette ? paletteObject(*palette) : nil;
}

}  // namespace

@implementation VREXPaletteManager

- (instancetype)initWithImage:(quarn::image::ThermalImage*)image {
    return [self initWithImage:image validity:quarn::api::detail::lastingAttachmentValidity()];
}

- (instancetype)initWithImage:(quarn::image::ThermalImage*)image
                     validity:(quarn::api::detail::AttachmentValidity)validity {
    if ((self = [super init])) {
        thermalImage_ = {image, std::move(validity)};
    }
    return self;
}

- (quarn::image::ThermalImage*)thermalImage {
    return thermalImage_.get();
}

- (void)setThermalImage:(quarn::image::ThermalImage*)image {
    thermalImage_.store(image);
}

- (VREXPalette*)arctic {
    return paletteObject(PaletteManager::getArctic());
}

- (VREXPalette*)blackhot {
    return paletteObject(PaletteManager::getBlackhot());
}

- (VREXPalette*)gray {
    return paletteObject(PaletteManager::getBw());
}

- (VREXPalette*)iron {
    return paletteObject(PaletteManager::getIron());
}

- (VREXPalette*)lava {
    return paletteObject(PaletteManager::getLava());
}

- (VREXPalette*)rainbow {
    return paletteObject(PaletteManager::getRainbow());
}

- (VREXPalette*)rainHC {
    return paletteObject(PaletteManager::getRainHC());
}

- (VREXPalette*)coldest {
    return paletteObject(PaletteManager::getColdest());
}

- (VREXPalette*)hottest {
    return paletteObject(PaletteManager::getHottest());
}

- (VREXPalette*)colorWheel6 {
    return paletteObject(PaletteManager::getColorWheel6());
}

- (VREXPalette*)doubleRainbow {
    return paletteObject(PaletteManager::getDoubleRainbow());
}

- (VREXPalette*)whitehot {
    return paletteObject(PaletteManager::getWhitehot());
}

// The palette manager of the image; null without an image or without one.
- (PaletteManager*)imagePaletteManager {
    quarn::image::ThermalImage* image = thermalImage_.get();
    return image != nullptr ? image->getPaletteManager() : nullptr;
}

- (VREXPalette*)fromImage {
    PaletteManager* manager = [self imagePaletteManager];
    if (manager == nullptr) {
        return nil;
    }
    return paletteObject(quarn::api::detail::valueOrLogRefusal(
        "VREXPaletteManager fromImage", quarn::optional<Palette>(),
        [manager] { return quarn::optional<Palette>(manager->fromImage()); }));
}

- (VREXPalette*)open:(NSURL*)url {
    PaletteManager* manager = [self imagePaletteManager];
    if (manager == nullptr) {
        return nil;
    }
    std::string const path = quarn::api::detail::toStdString([url path]);
    quarn::image::ThermalImage* image = thermalImage_.get();
    return paletteObject(quarn::api::detail::valueOrLogRefusal(
        "VREXPaletteManager open", quarn::optional<Palette>(), [manager, image, &path] {
            manager->open(path);
            return quarn::optional<Palette>(image->getPalette());
        }));
}

- (NSArray*)getDefaultPalettes {
    auto const palettes = PaletteManager::getDefaultPalettes();
    NSMutableArray* made = [NSMutableArray arrayWithCapacity:palettes.size()];
    for (Palette const* palette : palettes) {
        [made addObject:paletteObject(*palette)];
    }
    return made;
}

@end
