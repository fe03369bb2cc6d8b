#pragma once

// A public thermal image attached to a core ramp image (64 x 48 unless asked otherwise, with a
// visual photo of the same size) and a
// CPU colorizer over it, as a camera or image file attaches them.

#import "api/VREXThermalImage.h"

#include "core/filterchain/Enumerations.h"
#include "core/image/ColorizeFilter.h"
#include "core/image/ColorizerBase.h"
#include "core/image/ThermalImage.h"
#include "tests/core/image/ImageTestSupport.h"

namespace quarn::testing {

class AttachedThermalImage {
public:
    static constexpr int width = 64;
    static constexpr int height = 48;

    AttachedThermalImage() : AttachedThermalImage(width, height) {}
    AttachedThermalImage(int imageWidth, int imageHeight)
        : core(imagetest::rampImage(imageWidth, imageHeight, true)),
          colorizer(image::makeDynamicSourcePolicy<image::ThermalImageSourcePolicy>(core), filterChain::DeviceType::cpu),
          wrapper([[VREXThermalImage alloc] init]) {
        [wrapper initWithChild:&core andColorizer:&colorizer];
    }
    ~AttachedThermalImage() {
        [wrapper RemoveChild];
        [wrapper release];
    }
    AttachedThermalImage(AttachedThermalImage const&) = delete;
    AttachedThermalImage& operator=(AttachedThermalImage const&) = delete;

    image::ThermalImage core;
    image::DynamicColorizer colorizer;
    VREXThermalImage* wrapper;
};

}  // namespace quarn::testing
