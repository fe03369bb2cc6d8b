#import "api/VREXFusion.h"

#include <optional>
#include <utility>

#include "api/detail/PixelCoordinates.h"
#include "api/detail/Refusals.h"
#include "api/detail/ValueArguments.h"

using quarn::api::detail::requireAttached;
using quarn::api::detail::runOrLogRefusal;
using quarn::api::detail::valueOrLogRefusal;
using quarn::image::fusion::FusionMode;

namespace {

// The public fusion mode codes, index = public code.
constexpr FusionMode publicFusionModes[] = {
    FusionMode::thermalOnly,      FusionMode::visualOnly, FusionMode::pictureInPicture,
    FusionMode::thermalFusion,    FusionMode::vantix,     FusionMode::blending,
};

FusionMode coreFusionMode(std::int32_t code) {
    constexpr auto count = static_cast<std::int32_t>(sizeof publicFusionModes / sizeof publicFusionModes[0]);
    return code >= 0 && code < count ? publicFusionModes[code] : FusionMode::thermalOnly;
}

std::int32_t publicFusionMode(FusionMode mode) {
    if (mode == FusionMode::colorNightVision) {
        return 3;
    }
    std::int32_t code = 0;
    for (FusionMode const listed : publicFusionModes) {
        if (listed == mode) {
            return code;
        }
        ++code;
    }
    return 0;
}

}  // namespace

@implementation VREXFusion

- (instancetype)initWithFusion:(quarn::image::fusion::Fusion*)fusion {
    return [self initWithFusion:fusion validity:quarn::api::detail::lastingAttachmentValidity()];
}

- (instancetype)initWithFusion:(quarn::image::fusion::Fusion*)fusion
                      validity:(quarn::api::detail::AttachmentValidity)validity {
    if ((self = [super init])) {
        fusion_ = {fusion, std::move(validity)};
    }
    return self;
}

- (quarn::image::fusion::Fusion*)fusion {
    return fusion_.get();
}

- (void)setFusion:(quarn::image::fusion::Fusion*)fusion {
    fusion_.store(fusion);
}

- (void)setFusionMode:(std::int32_t)mode {
    auto* fusion = fusion_.get();
    runOrLogRefusal("VREXFusion setFusionMode",
                    [fusion, mode] { requireAttached(fusion).setFusionMode(coreFusionMode(mode)); });
}

- (std::int32_t)getFusionMode {
    auto* fusion = fusion_.get();
    return valueOrLogRefusal("VREXFusion getFusionMode", std::int32_t{0},
                             [fusion] { return publicFusionMode(requireAttached(fusion).getCurrentFusionMode()); });
}

- (void)setVantix:(double)alpha {
    auto* fusion = fusion_.get();
    runOrLogRefusal("VREXFusion setVantix", [fusion, alpha] { requireAttached(fusion).setVantix({alpha}); });
}

- (double)getVantix {
    auto* fusion = fusion_.get();
    return valueOrLogRefusal("VREXFusion getVantix", 0.0,
                             [fusion] { return requireAttached(fusion).getVantix().alpha; });
}

- (void)setPictureInPicture:(CGRect)area {
    auto* fusion = fusion_.get();
    runOrLogRefusal("VREXFusion setPictureInPicture", [fusion, area] {
        quarn::image::fusion::PipSettings settings;
        settings.area = quarn::api::detail::toPixelRectangle(area.origin.x, area.origin.y, area.size.width,
                                                              area.size.height);
        settings.colorMode = quarn::image::fusion::ColorMode::color;
        settings.blendingLevel = 1.0;
        requireAttached(fusion).setPictureInPicture(settings);
    });
}

- (CGRect)getPictureInPictureRect {
    auto* fusion = fusion_.get();
    quarn::Rectangle const area = valueOrLogRefusal("VREXFusion getPictureInPictureRect", quarn::Rectangle{}, [fusion] {
        return requireAttached(fusion).getPictureInPicture().area;
    });
    return CGRect{{static_cast<CGFloat>(area.x), static_cast<CGFloat>(area.y)},
                  {static_cast<CGFloat>(area.width), static_cast<CGFloat>(area.height)}};
}

- (void)setVisualOnly:(std::int32_t)colorMode {
    auto* fusion = fusion_.get();
    runOrLogRefusal("VREXFusion setVisualOnly", [fusion, colorMode] {
        requireAttached(fusion).setVisualOnly({static_cast<quarn::image::fusion::ColorMode>(colorMode)});
    });
}

- (std::int32_t)getVisualOnly {
    auto* fusion = fusion_.get();
    return valueOrLogRefusal("VREXFusion getVisualOnly", std::int32_t{0}, [fusion] {
        return static_cast<std::int32_t>(requireAttached(fusion).getVisualOnly().colorMode);
    });
}

- (void)setThermalFusionWithMin:(VREXThermalValue*)min andMax:(VREXThermalValue*)max {
    auto* fusion = fusion_.get();
    runOrLogRefusal("VREXFusion setThermalFusionWithMin:andMax:", [fusion, min, max] {
        requireAttached(fusion).setThermalFusion({quarn::api::detail::requiredThermalValue(min),
                                  quarn::api::detail::requiredThermalValue(max)});
    });
}

- (void)setThermalFusionWithMin:(VREXThermalValue*)min {
    auto* fusion = fusion_.get();
    runOrLogRefusal("VREXFusion setThermalFusionWithMin", [fusion, min] {
        requireAttached(fusion).setThermalFusionAbove(quarn::api::detail::requiredThermalValue(min));
    });
}

- (void)setThermalFusionWithMax:(VREXThermalValue*)max {
    auto* fusion = fusion_.get();
    runOrLogRefusal("VREXFusion setThermalFusionWithMax", [fusion, max] {
        requireAttached(fusion).setThermalFusionBelow(quarn::api::detail::requiredThermalValue(max));
    });
}

- (VREXThermalValue*)getThermalFusionMin {
    auto* fusion = fusion_.get();
    return quarn::api::detail::thermalValueOrLogRefusal(
        "VREXFusion getThermalFusionMin", [fusion] { return requireAttached(fusion).getThermalFusion().min; });
}

- (VREXThermalValue*)getThermalFusionMax {
    auto* fusion = fusion_.get();
    return quarn::api::detail::thermalValueOrLogRefusal(
        "VREXFusion getThermalFusionMax", [fusion] { return requireAttached(fusion).getThermalFusion().max; });
}

- (void)setBlending:(double)level ColorMode:(std::int32_t)colorMode {
    auto* fusion = fusion_.get();
    runOrLogRefusal("VREXFusion setBlending", [fusion, level, colorMode] {
        requireAttached(fusion).setBlending({level, static_cast<quarn::image::fusion::ColorMode>(colorMode)});
    });
}

- (double)getBlendingLevel {
    auto* fusion = fusion_.get();
    return valueOrLogRefusal("VREXFusion getBlendingLevel", 0.0,
                             [fusion] { return requireAttached(fusion).getBlending().level; });
}

- (std::int32_t)getBlendingColorMode {
    auto* fusion = fusion_.get();
    return valueOrLogRefusal("VREXFusion getBlendingColorMode", std::int32_t{0}, [fusion] {
        return static_cast<std::int32_t>(requireAttached(fusion).getBlending().colorMode);
    });
}

- (void)setTransformation:(VREXFusionTransformation*)transformation {
    auto* fusion = fusion_.get();
    runOrLogRefusal("VREXFusion setTransformation", [fusion, transformation] {
        if (transformation == nil) {
            throw std::invalid_argument("No transformation given");
        }
        requireAttached(fusion).setTransformation(*[transformation getQuarnValue]);
    });
}

- (VREXFusionTransformation*)getTransformation {
    auto* fusion = fusion_.get();
    // A refused read answers no transformation, not a default one that was never read.
    std::optional<quarn::image::fusion::Transformation> transformation;
    runOrLogRefusal("VREXFusion getTransformation",
                    [fusion, &transformation] { transformation = requireAttached(fusion).getTransformation(); });
    if (!transformation) {
        return nil;
    }
    return [[[VREXFusionTransformation alloc] initWithTransformation:&*transformation] autorelease];
}

@end
