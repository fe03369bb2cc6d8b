#pragma once

// The fusion of a thermal image with its visual photo: the mode, the Vantix edge blending, the
// picture-in-picture area, the thermal-fusion interval, blending and the alignment of the two
// images. A view of the attached core image's fusion settings: once the image has detached,
// opened another file or been released, it answers (until setFusion: hands it another core
// object) as without an image (refusals "No image
// attached" logged, setters changing nothing, getters answering 0, or nil for a temperature).
// One thread at a time.
//
// Public fusion modes: 0 infrared only, 1 visual only, 2 picture in picture, 3 thermal fusion,
// 4 Vantix, 5 blending. Setting any other code sets infrared only; the core's colour night
// vision reads as 3.
//
// No member has an error argument: a value the core refuses (a Vantix alpha outside 0 to 100,
// a coordinate that is no 32-bit number, a pan outside -32768..32767) is logged at error level
// and changes nothing; getters answer 0 when the core refuses them, getTransformation and the
// thermal-fusion getters nil (never a transformation or temperature that was not read).

#import <Foundation/Foundation.h>

#import "api/VREXFusionTransformation.h"
#import "api/VREXThermalValue.h"
#import "api/platform/CGGeometry.h"

#include <cstdint>

#include "api/AttachmentValidity.h"

@interface VREXFusion : NSObject {
@private
    quarn::api::detail::AttachedPointer<quarn::image::fusion::Fusion> fusion_;
}

// Settings that last as long as the caller keeps the core fusion object.
- (instancetype)initWithFusion:(quarn::image::fusion::Fusion*)fusion;
// Settings that read the core fusion object only while the validity holds.
- (instancetype)initWithFusion:(quarn::image::fusion::Fusion*)fusion
                      validity:(quarn::api::detail::AttachmentValidity)validity;

// The core fusion object; null once the validity has ended and until another is stored.
- (quarn::image::fusion::Fusion*)fusion;
// Points the settings at another core fusion object, which the caller keeps alive: it is read
// from then on, whatever becomes of the image the settings came from.
- (void)setFusion:(quarn::image::fusion::Fusion*)fusion;

- (void)setFusionMode:(std::int32_t)mode;
- (std::int32_t)getFusionMode;

// Alpha from 0.0 to 100.0.
- (void)setVantix:(double)alpha;
- (double)getVantix;

// The area truncated toward zero, in colour mode 0 with blending level 1.0.
- (void)setPictureInPicture:(CGRect)area;
- (CGRect)getPictureInPictureRect;

- (void)setVisualOnly:(std::int32_t)colorMode;
- (std::int32_t)getVisualOnly;

// Infrared shown between the two values, above the value, or below it.
- (void)setThermalFusionWithMin:(VREXThermalValue*)min andMax:(VREXThermalValue*)max;
- (void)setThermalFusionWithMin:(VREXThermalValue*)min;
- (void)setThermalFusionWithMax:(VREXThermalValue*)max;
- (VREXThermalValue*)getThermalFusionMin;
- (VREXThermalValue*)getThermalFusionMax;

- (void)setBlending:(double)level ColorMode:(std::int32_t)colorMode;
- (double)getBlendingLevel;
- (std::int32_t)getBlendingColorMode;

- (void)setTransformation:(VREXFusionTransformation*)transformation;
- (VREXFusionTransformation*)getTransformation;

@end
