#pragma once

// A thermal image of the public interface: a view of a core radiometric image and of the
// colorizer that renders it. A camera attaches its stream's image for the duration of the
// application's image block; an image file attaches its own. Every object it hands out (the
// measurement collection, palette manager, scale and fusion) points into the attached image
// and is valid only while it stays attached; palettes and values are self-contained copies.
// Each attach of another image rebuilds the measurement collection and palette manager. Once
// the image detaches, attaches another image, rebuilds its collection or is released, what it
// handed out before answers as for a missing image (the values and refusals each class gives
// without one) and never reads the core objects it pointed into; a palette manager or fusion
// given another core object by its setter reads that one.
//
// Members without an error argument never let an exception out: what the core refuses is
// logged at error level (getImage and getPhoto excepted) and changes nothing. One thread at a time.

#import <Foundation/Foundation.h>

#import "api/CameraInfo.h"
#import "api/VREXDisplaySettings.h"
#import "api/VREXFusion.h"
#import "api/VREXImageBase.h"
#import "api/VREXImageParameters.h"
#import "api/VREXImageStatistics.h"
#import "api/VREXMeasurementCollection.h"
#import "api/VREXPalette.h"
#import "api/VREXPaletteManager.h"
#import "api/VREXScale.h"
#import "api/VREXTextAnnotation.h"
#import "api/VREXThermalValue.h"
#import "api/platform/NSValueCGGeometry.h"
#import "api/platform/UIImage.h"
#import "api/platform/UIView.h"

#include "api/LastThermalValue.h"
#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/image/ColorizerBase.h"

#include <memory>

namespace quarn::image {
class ThermalImage;
}

@interface VREXThermalImage : VREXImageBase {
@private
    quarn::image::ThermalImage* thermalImage_;
    quarn::image::DynamicColorizer* colorizer_;
    quarn::filterChain::CPUBuffer imagePixels_;
    VREXMeasurementCollection* measurements_;
    std::shared_ptr<bool> attachmentValid_;  // of everything handed out since the last attach
    VREXPaletteManager* paletteManager_;
    quarn::api::detail::LastThermalValue lastValue_;  // the last value object getValueAt: handed out
}

// Attaches the image and its colorizer (both not owned) and sets the colorizer's output to
// rgba; nothing happens when that image is attached already (or, while none is, for null).
- (void)initWithChild:(quarn::image::ThermalImage*)image
         andColorizer:(quarn::image::DynamicColorizer*)colorizer __attribute__((objc_method_family(none)));
// Detaches image and colorizer; the collection and palette manager stay until the next attach,
// answering, as the scale, fusion and object parameters handed out do, as for a missing image.
- (void)RemoveChild;
// A new measurement collection and palette manager over the attached image. What was handed
// out before (collection, shapes, palette manager, scale, fusion, object parameters) then
// answers as for a missing image: the core may have freed what it pointed into.
- (void)reloadMeasurements;

- (quarn::image::ThermalImage*)thermalImage;
- (void)setThermalImage:(quarn::image::ThermalImage*)image;
- (quarn::image::DynamicColorizer*)colorizer;
- (void)setColorizer:(quarn::image::DynamicColorizer*)colorizer;

- (VREXMeasurementCollection*)Measurements;
- (VREXPaletteManager*)PaletteManager;
// The palette stored in the image; nil without one.
- (VREXPalette*)Palette;
// Makes the palette the image's palette; logged and ignored without basic data or for nil.
- (void)setPalette:(VREXPalette*)palette;
// The image's scale, paired with the colorizer; nil when the image has none.
- (VREXScale*)getScale;
// The image's fusion settings; nil when the image has no fusion data.
- (VREXFusion*)getFusion;

// The camera record stored in the image; nil when it holds none.
- (CameraInfo*)getCameraInformation;
// 0 Celsius, 1 Fahrenheit, 2 Kelvin: the unit of every value handed out afterwards.
- (unsigned long long)getTemperatureUnit;
- (void)setTemperatureUnit:(unsigned long long)unit;
// 0 metres, 1 feet.
- (unsigned long long)getDistanceUnit;
- (void)setDistanceUnit:(unsigned long long)unit;
// 0 temperature linear, 1 histogram equalisation, 2 signal linear.
- (std::int32_t)getColorDistribution;
- (void)setColorDistribution:(std::int32_t)distribution;

// Values at points and over rectangles, in the image's temperature unit. Coordinates are
// truncated toward zero; one that is NaN, infinite or outside the 32-bit range is refused with
// the generic error 22. The core refuses points and rectangles outside the image.
// A read that gives the same value as the one before may answer the same (immutable) object.
- (VREXThermalValue*)getValueAt:(CGPoint)point error:(NSError**)error;
// Elements are NSValue objects holding a point (valueWithCGPoint:); the answer has one
// NSNumber per point.
- (NSArray*)getValues:(NSArray*)points error:(NSError**)error;
// One NSNumber per pixel, row by row from the top (one object per pixel: costly for large areas).
- (NSArray*)getValuesFromRectangle:(CGRect)rectangle error:(NSError**)error;

- (NSArray*)getTextAnnotations:(NSError**)error;
// Replaces all annotations of the image; an element that is not a VREXTextAnnotation is refused
// with the generic error 22 and nothing changes.
- (BOOL)setTextAnnotations:(NSArray*)annotations error:(NSError**)error;
// nil when the image has no object parameters.
- (VREXImageParameters*)getImageParameters;
// nil when the image holds none.
- (VREXImageStatistics*)getImageStatistics;
// The readings of external meters stored with the frame, in order; empty when it holds none.
- (NSArray*)getExternalSensorPolls;
- (VREXDisplaySettings*)getDisplaySettings;
- (BOOL)setDisplaySettings:(VREXDisplaySettings*)settings error:(NSError**)error;
// The time the image was taken; nil when unknown.
- (NSDate*)getDateTaken;

// The colourised image (rendered without overlay); nil when the render fails. These two add no
// log line of their own to a failure: only the core's lines tell of it.
- (UIImage*)getImage;
// The visual photo of a fusion image, as rgba; nil without one or when it cannot be converted.
- (UIImage*)getPhoto;
// The view's layer drawn into an image of the view's frame size.
- (UIImage*)snapshotImage:(UIView*)view;

// Saves the image as a radiometric JPEG at the path: with the colourised image as its picture,
// or with the given picture (or a view snapshot) as its visible picture, stored as bgra.
- (BOOL)saveAs:(NSString*)path error:(NSError**)error;
- (BOOL)saveAs:(NSString*)path imageWithOverlay:(UIImage*)overlay error:(NSError**)error;
- (BOOL)saveAs:(NSString*)path imageViewWithOverlay:(UIView*)view error:(NSError**)error;

// A platform image with a copy of the view's pixels (height rows of its stride), or nil for a
// view that is not rgba or that cannot be copied safely: no data, a width or height of 0 or
// less, or a stride below width * 4.
+ (UIImage*)toUIImage:(const quarn::filterChain::CPUBufferView&)view;

@end
