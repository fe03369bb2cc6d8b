#import "api/VREXFusion.h"

#include "api/detail/PixelCoordinates.h"
#include "api/detail/Refusals.h"
#include "api/detail/ValueArguments.h"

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
    if ((self = [super init])) {
        fusion_ = fusion;
    }
    return self;
}

- (quarn::image::fusion::Fusion*)fusion {
    return fusion_;
}

- (void)setFusion:(quarn::image::fusion::Fusion*)fusion {
    fusion_ = fusion;
}

- (void)setFusionMode:(std::int32_t)mode {
    auto* fusion = fusion_;
    runOrLogRefusal("VREXFusion setFusionMode", [fusion, mode] { fusion->setFusionMode(coreFusionMode(mode)); });
}

- (std::int32_t)getFusionMode {
    auto* fusion = fusion_;
    return valueOrLogRefusal("VREXFusion getFusionMode", std::int32_t{0},
                             [fusion] { return publicFusionMode(fusion->getCurrentFusionMode()); });
}

- (void)setVantix:(double)alpha {
    auto* fusion = fusion_;
    runOrLogRefusal("VREXFusion setVantix", [fusion, alpha] { fusion->setVantix({alpha}); });
}

- (double)getVantix {
    auto* fusion = fusion_;
    return valueOrLogRefusal("VREXFusion getVantix", 0.0, [fusion] { return fusion->getVantix().alpha; });
}

- (void)setPictureInPicture:(CGRect)area {
    auto* fusion = fusion_;
    runOrLogRefusal("VREXFusion setPictureInPicture", [fusion, area] {
        quarn::image::fusion::PipSettings settings;
        settings.area = quarn::api::detail::toPixelRectangle(area.origin.x, area.origin.y, area.size.width,
                                                              area.size.height);
        settings.colorMode = quarn::image::fusion::ColorMode::color;
        settings.blendingLevel = 1.0;
        fusion->setPictureInPicture(settings);
    });
}

- (CGRect)getPictureInPictureRect {
    auto* fusion = fusion_;
    quarn::Rectangle const area = valueOrLogRefusal("VREXFusion getPictureInPictureRect", quarn::Rectangle{},
                                                    [fusion] { return fusion->getPictureInPicture().area; });
    return CGRect{{static_cast<CGFloat>(area.x), static_cast<CGFloat>(area.y)},
                  {static_cast<CGFloat>(area.width), static_cast<CGFloat>(area.height)}};
}

- (void)setVisualOnly:(std::int32_t)colorMode {
    auto* fusion = fusion_;
    runOrLogRefusal("VREXFusion setVisualOnly", [fusion, colorMode] {
        fusion->setVisualOnly({static_cast<quarn::image::fusion::ColorMode>(colorMode)});
    });
}

- (std::int32_t)getVisualOnly {
    auto* fusion = fusion_;
    return valueOrLogRefusal("VREXFusion getVisualOnly", std::int32_t{0}, [fusion] {
        return static_cast<std::int32_t>(fusion->getVisualOnly().colorMode);
    });
}

- (void)setThermalFusionWithMin:(VREXThermalValue*)min andMax:(VREXThermalValue*)max {
    auto* fusion = fusion_;
    runOrLogRefusal("VREXFusion setThermalFusionWithMin:andMax:", [fusion, min, max] {
        fusion->setThermalFusion({quarn::api::detail::requiredThermalValue(min),
                                  quarn::api::detail::requiredThermalValue(max)});
    });
}

- (void)setThermalFusionWithMin:(VREXThermalValue*)min {
    auto* fusion = fusion_;
    runOrLogRefusal("VREXFusion setThermalFusionWithMin", [fusion, min] {
        fusion->setThermalFusionAbove(quarn::api::detail::requiredThermalValue(min));
    });
}

- (void)setThermalFusionWithMax:(VREXThermalValue*)max {
    auto* fusion = fusion_;
    runOrLogRefusal("VREXFusion setThermalFusionWithMax", [fusion, max] {
        fusion->setThermalFusionBelow(quarn::api::detail::requiredThermalValue(max));
    });
}

- (VREXThermalValue*)getThermalFusionMin {
    auto* fusion = fusion_;
    return quarn::api::detail::thermalValueObject(valueOrLogRefusal(
        "VREXFusion getThermalFusionMin", quarn::image::ThermalValue{}, [fusion] { return fusion->getThermalFusion().min; }));
}

- (VREXThermalValue*)getThermalFusionMax {
    auto* fusion = fusion_;
    return quarn::api::detail::thermalValueObject(valueOrLogRefusal(
        "VREXFusion getThermalFusionMax", quarn::image::ThermalValue{}, [fusion] { return fusion->getThermalFusion().max; }));
}

- (void)setBlending:(double)level ColorMode:(std::int32_t)colorMode {
    auto* fusion = fusion_;
    runOrLogRefusal("VREXFusion setBlending", [fusion, level, colorMode] {
        fusion->setBlending({level, static_cast<quarn::image::fusion::ColorMode>(colorMode)});
    });
}

- (double)getBlendingLevel {
    auto* fusion = fusion_;
    return valueOrLogRefusal("VREXFusion getBlendingLevel", 0.0, [fusion] { return fusion->getBlending().level; });
}

- (std::int32_t)getBlendingColorMode {
    auto* fusion = fusion_;
    return valueOrLogRefusal("VREXFusion getBlendingColorMode", std::int32_t{0}, [fusion] {
        return static_cast<std::int32_t>(fusion->getBlending().colorMode);
    });
}

- (void)setTransformation:(VREXFusionTransformation*)transformation {
    auto* fusion = fusion_;
    runOrLogRefusal("VREXFusion setTransformation", [fusion, transformation] {
        if (transformation == nil) {
            throw std::invalid_argument("No transformation given");
        }
        fusion->setTransformation(*[transformation getQuarnValue]);
    });
}

- (VREXFusionTransformation*)getTransformation {
    auto* fusion = fusion_;
    auto const transformation = valueOrLogRefusal("VREXFusion getTransformation", quarn::image::fusion::Transformation{},
                                                  [fusion] { return fusion->getTransformation(); });
    return [[[VREXFusionTransformation alloc] initWithTransformation:&transformation] autorelease];
}

@end
