#pragma once

// A radiometric image file (radiometric JPEG or FFF): it owns the core image file and a
// colorizer of its own over it, and is its own attached thermal image. It starts empty;
// open: loads a file (and rebuilds the measurement collection and palette manager), save:
// writes the image back to the path it was opened from. The colorizer's signal-range callback
// keeps the image's scale at the span each render used. One thread at a time.

#import "api/VREXThermalImage.h"

#include <cstdint>
#include <memory>

#include "core/image/ThermalImageFile.h"

@interface VREXThermalImageFile : VREXThermalImage {
@private
    std::unique_ptr<quarn::image::ThermalImageFile> thermalImageFile_;
    std::unique_ptr<quarn::image::DynamicColorizer> ownedColorizer_;
}

// nil when the colorizer cannot be built.
- (instancetype)init;

- (quarn::image::ThermalImageFile*)thermalImageFile;
- (quarn::image::DynamicColorizer*)ownedColorizer;
// The object takes ownership of the file given (nullptr: none) and releases the one it held;
// the colorizer over the held file goes first, as at release. The given file is then the
// attached image, without a colorizer until one is set.
- (void)setThermalImageFile:(quarn::image::ThermalImageFile*)file;
// The object takes ownership of the colorizer given (nullptr: none), which must render the
// held file's image, and releases the one it held; the held file is attached again with it.
- (void)setOwnedColorizer:(quarn::image::DynamicColorizer*)colorizer;

// 0 when the file was opened (or is the one open already: it is not read again, but the
// collection and palette manager are rebuilt); -1, logged, when it cannot be read.
- (std::int32_t)open:(NSString*)path;
// Whether the file holds a radiometric image; NO when it cannot be read.
- (BOOL)isThermalImage:(NSString*)path;
// The path given to the last successful open:, and its last component; empty before.
- (NSString*)getAbsolutePath;
- (NSString*)getFileName;
// Writes the image back to its path as a radiometric JPEG; NO with "Image  was not opened
// from a file path" before any open.
- (BOOL)save:(NSError**)error;

@end
