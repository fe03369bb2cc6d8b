#import "api/VREXScale.h"

#import "api/VREXThermalImage.h"

#include <utility>

#include "api/detail/Refusals.h"
#include "api/detail/ValueArguments.h"
#include "core/filterchain/filters/BufferFiles.h"
#include "core/image/ColorizeFilter.h"
#include "core/image/Scale.h"

using quarn::api::detail::requireAttached;
using quarn::api::detail::requiredThermalValue;
using quarn::api::detail::runOrLogRefusal;
using quarn::api::detail::thermalValueOrLogRefusal;
using quarn::api::detail::valueOrLogRefusal;
using quarn::image::ThermalValue;

namespace {

// The rgba picture of a scale image; nil when making it is refused.
template <typename MakeBuffer>
UIImage* scalePicture(char const* member, MakeBuffer&& makeBuffer) {
    UIImage* picture = nil;
    runOrLogRefusal(member, [&] {
        quarn::filterChain::CPUBuffer const buffer = makeBuffer();
        picture = [VREXThermalImage toUIImage:buffer];
    });
    return picture;
}

}  // namespace

@implementation VREXScale

- (instancetype)initWithScale:(quarn::image::Scale*)scale andColorizer:(quarn::image::DynamicColorizer*)colorizer {
    return [self initWithScale:scale andColorizer:colorizer validity:quarn::api::detail::lastingAttachmentValidity()];
}

- (instancetype)initWithScale:(quarn::image::Scale*)scale
                 andColorizer:(quarn::image::DynamicColorizer*)colorizer
                     validity:(quarn::api::detail::AttachmentValidity)validity {
    if ((self = [super init])) {
        scale_ = {scale, validity};
        colorizer_ = {colorizer, std::move(validity)};
    }
    return self;
}

- (void)setRangeWithMin:(VREXThermalValue*)min andMax:(VREXThermalValue*)max {
    auto* scale = scale_.get();
    runOrLogRefusal("VREXScale setRangeWithMin:andMax:", [scale, min, max] {
        requireAttached(scale).setScale(requiredThermalValue(min), requiredThermalValue(max));
    });
}

- (void)setRangeMin:(VREXThermalValue*)min {
    auto* scale = scale_.get();
    runOrLogRefusal("VREXScale setRangeMin",
                    [scale, min] {
                        quarn::image::Scale& attached = requireAttached(scale);
                        attached.setScale(requiredThermalValue(min), attached.getScaleMax());
                    });
}

- (void)setRangeMax:(VREXThermalValue*)max {
    auto* scale = scale_.get();
    runOrLogRefusal("VREXScale setRangeMax",
                    [scale, max] {
                        quarn::image::Scale& attached = requireAttached(scale);
                        attached.setScale(attached.getScaleMin(), requiredThermalValue(max));
                    });
}

- (VREXThermalValue*)getRangeMin {
    auto* scale = scale_.get();
    return thermalValueOrLogRefusal("VREXScale getRangeMin", [scale] { return requireAttached(scale).getScaleMin(); });
}

- (VREXThermalValue*)getRangeMax {
    auto* scale = scale_.get();
    return thermalValueOrLogRefusal("VREXScale getRangeMax", [scale] { return requireAttached(scale).getScaleMax(); });
}

- (BOOL)isAutoAdjustEnabled {
    auto* colorizer = colorizer_.get();
    if (colorizer == nullptr) {
        return NO;
    }
    // A cleaned-up colorize filter refuses: logged, and answered as off.
    return valueOrLogRefusal("VREXScale isAutoAdjustEnabled", false,
                             [colorizer] { return colorizer->colorizeFilter->isAutoScale(); })
               ? YES
               : NO;
}

- (void)setAutoAdjustEnabled:(BOOL)enabled {
    bool const wanted = enabled != NO;
    auto* colorizer = colorizer_.get();
    if (colorizer == nullptr) {
        return;
    }
    // The current state is read inside, so that a cleaned-up colorize filter's refusal is logged.
    runOrLogRefusal("VREXScale setAutoAdjustEnabled", [colorizer, wanted] {
        if (colorizer->colorizeFilter->isAutoScale() == wanted) {
            return;
        }
        colorizer->colorizeFilter->setAutoScale(wanted);
        colorizer->render(false);
    });
}

- (UIImage*)getImage {
    auto* colorizer = colorizer_.get();
    if (colorizer == nullptr) {
        return nil;
    }
    UIImage* picture = nil;
    runOrLogRefusal("VREXScale getImage", [colorizer, &picture] {
        quarn::filterChain::Buffer const* rendered = colorizer->renderScale();
        if (rendered != nullptr) {
            quarn::filterChain::withCpuBuffer(*rendered, [&picture](quarn::filterChain::CPUBufferView const& view) {
                picture = [VREXThermalImage toUIImage:view];
            });
        }
    });
    return picture;
}

- (UIImage*)getFixedFullRangeScaleImage {
    auto* scale = scale_.get();
    return scalePicture("VREXScale getFixedFullRangeScaleImage", [scale] {
        return requireAttached(scale).getFixedFullRangeScaleImage(quarn::ColorSpaceType::rgba);
    });
}

+ (UIImage*)getFixedFullRangeScaleImage:(VREXPalette*)palette {
    if (palette == nil) {
        return nil;
    }
    return scalePicture("VREXScale getFixedFullRangeScaleImage", [palette] {
        return quarn::image::getFixedFullRangeScaleImage(*[palette nativePalette], quarn::ColorSpaceType::rgba);
    });
}

@end
