#import "api/VREXThermalImageFile.h"

#import "api/VREXCamera.h"
#import "api/detail/Strings.h"

#include <string>

#include "api/AttachmentValidity.h"
#include "api/detail/Refusals.h"
#include "api/detail/ScaleFollowsSignalRange.h"
#include "core/filterchain/gl/HardwareConfiguration.h"
#include "core/image/Scale.h"

using quarn::api::detail::requireAttached;
using quarn::api::detail::runOrLogRefusal;
using quarn::api::detail::toNSString;
using quarn::api::detail::toStdString;

namespace {

// A colorizer over the file's image on the default device, whose span reports set the scale.
std::unique_ptr<quarn::image::DynamicColorizer> imageFileColorizer(quarn::image::ThermalImageFile& file) {
    auto colorizer = std::make_unique<quarn::image::DynamicColorizer>(
        quarn::image::makeDynamicSourcePolicy<quarn::image::ThermalImageSourcePolicy>(file),
        quarn::filterChain::HardwareConfiguration::instance().getDefaultDeviceType());
    colorizer->signalRangeCallback = quarn::api::detail::scaleFollowingSignalRange(file);
    return colorizer;
}

}  // namespace

@implementation VREXThermalImageFile

- (instancetype)init {
    if (!(self = [super init])) {
        return nil;
    }
    thermalImageFile_ = std::make_unique<quarn::image::ThermalImageFile>();
    quarn::image::ThermalImageFile* file = thermalImageFile_.get();
    std::unique_ptr<quarn::image::DynamicColorizer> colorizer;
    // A colorizer that cannot be built (no device, no memory) answers nil, logged, instead of
    // letting the exception leave init into the application and end it.
    if (!runOrLogRefusal("VREXThermalImageFile init", [file, &colorizer] { colorizer = imageFileColorizer(*file); })) {
        [self release];
        return nil;
    }
    ownedColorizer_ = std::move(colorizer);
    [self initWithChild:thermalImageFile_.get() andColorizer:ownedColorizer_.get()];
    return self;
}

- (void)dealloc {
    [self RemoveChild];
    // The colorizer reads the file's image: it goes first.
    ownedColorizer_.reset();
    thermalImageFile_.reset();
    [super dealloc];
}

- (quarn::image::ThermalImageFile*)thermalImageFile {
    return thermalImageFile_.get();
}

- (quarn::image::DynamicColorizer*)ownedColorizer {
    return ownedColorizer_.get();
}

// Nothing attached may point into what is released: the attachment ends first, and the new
// objects are attached once stored.
- (void)setThermalImageFile:(quarn::image::ThermalImageFile*)file {
    if (file == thermalImageFile_.get()) {
        return;
    }
    [self RemoveChild];
    ownedColorizer_.reset();
    thermalImageFile_.reset(file);
    if (file != nullptr) {
        [self initWithChild:file andColorizer:nullptr];
    }
}

- (void)setOwnedColorizer:(quarn::image::DynamicColorizer*)colorizer {
    if (colorizer == ownedColorizer_.get()) {
        return;
    }
    [self RemoveChild];
    ownedColorizer_.reset(colorizer);
    if (thermalImageFile_ != nullptr) {
        [self initWithChild:thermalImageFile_.get() andColorizer:colorizer];
    }
}

- (std::int32_t)open:(NSString*)path {
    quarn::image::ThermalImageFile* file = thermalImageFile_.get();
    std::string const target = toStdString(path);
    // A nil path reaches the core as a null text, which it refuses as such.
    char const* const text = path == nil ? nullptr : target.c_str();
    if (!runOrLogRefusal("VREXThermalImageFile open", [file, text] { requireAttached(file).open(text); })) {
        return -1;
    }
    [self reloadMeasurements];
    return 0;
}

- (BOOL)isThermalImage:(NSString*)path {
    std::string const target = toStdString(path);
    return quarn::api::detail::valueOrLogRefusal("VREXThermalImageFile isThermalImage", false, [&target] {
               return quarn::image::ThermalImageFile::isThermalImage(target);
           })
               ? YES
               : NO;
}

- (NSString*)getAbsolutePath {
    return thermalImageFile_ != nullptr ? toNSString(thermalImageFile_->getFileName()) : @"";
}

- (NSString*)getFileName {
    return [[self getAbsolutePath] lastPathComponent];
}

- (BOOL)save:(NSError**)error {
    quarn::image::ThermalImageFile* file = thermalImageFile_.get();
    return [VREXCamera executeWithCatch:^{
        requireAttached(file).save(quarn::image::FileFormat::jpeg);
    }
                                  error:error];
}

@end
