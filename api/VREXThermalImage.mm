#import "api/VREXThermalImage.h"

#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

#import "api/VREXCamera.h"
#import "api/VREXGaugebondSensorPoll.h"
#import "api/detail/Strings.h"
#import "api/platform/CGBitmapContext.h"
#import "api/platform/NSValueCGGeometry.h"
#import "api/platform/UIGraphics.h"

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "api/AttachmentValidity.h"
#include "api/detail/ExceptionCapture.h"
#include "api/detail/PixelCoordinates.h"
#include "api/detail/Refusals.h"
#include "api/detail/ThermalFields.h"
#include "api/detail/ValueArguments.h"
#include "core/filterchain/cpu/colour/CPUConversionFilter.h"
#include "core/filterchain/filters/BufferFiles.h"
#include "core/image/ColorizeFilter.h"
#include "core/image/FileFormat.h"
#include "core/image/ThermalImage.h"
#include "core/image/fusion/Fusion.h"

using quarn::api::detail::requireAttached;
using quarn::api::detail::runOrLogRefusal;
using quarn::api::detail::toNSString;
using quarn::api::detail::toStdString;
using quarn::api::detail::valueOrLogRefusal;
using quarn::image::ThermalImage;

namespace {

// The point of an NSValue element; generic error 22 for anything else, which would otherwise
// raise an unrecognised-selector exception or have another value's bytes read as a point.
CGPoint boxedPoint(id element) {
    if ([element isKindOfClass:[NSValue class]] && [element holdsCGPoint]) {
        return [element CGPointValue];
    }
    throw std::system_error(std::make_error_code(std::errc::invalid_argument), "Element is not a point");
}

NSArray* boxedNumbers(std::vector<double> const& values) {
    NSMutableArray* numbers = [NSMutableArray arrayWithCapacity:values.size()];
    for (double const value : values) {
        [numbers addObject:[NSNumber numberWithDouble:value]];
    }
    return numbers;
}

// The overlay picture as the core stores it: a tightly packed u8c4 bgra buffer of the
// picture's size, drawn through a bitmap context (memory order R, G, B, X) and then turned
// into B, G, R, X.
quarn::filterChain::CPUBuffer overlayBuffer(UIImage* overlay) {
    if (overlay == nil) {
        throw std::invalid_argument("No overlay image given");
    }
    CGSize const size = [overlay size];
    std::int32_t const width = quarn::api::detail::toPixelCoordinate(size.width);
    std::int32_t const height = quarn::api::detail::toPixelCoordinate(size.height);
    // A picture without pixels is refused: a negative size would make a buffer and a bitmap
    // context of a wrapped, huge size, and a zero one would save the file with no picture.
    if (width <= 0 || height <= 0) {
        throw std::invalid_argument("Overlay image is empty");
    }
    constexpr int bytesPerPixel = 4;
    quarn::filterChain::CPUBuffer buffer(width, height, quarn::filterChain::PixelType::u8c4,
                                         quarn::filterChain::Buffer::Flag::noPadding);
    buffer.colorSpace = quarn::ColorSpaceType::bgra;
    std::uint8_t* bytes = buffer.getData(true);
    // A picture too large for one buffer (or memory that is not there) leaves the buffer empty:
    // refused here, before any pixel is written.
    if (bytes == nullptr || buffer.width != width || buffer.height != height) {
        throw std::runtime_error("Unable to create the overlay picture");
    }
    CGColorSpaceRef rgb = CGColorSpaceCreateDeviceRGB();
    CGContextRef context = CGBitmapContextCreate(bytes, static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                                                 8, static_cast<std::size_t>(width) * bytesPerPixel, rgb,
                                                 kCGImageAlphaNoneSkipLast);
    CGContextDrawImage(context, CGRect{{0, 0}, {static_cast<CGFloat>(width), static_cast<CGFloat>(height)}}, overlay);
    CGContextRelease(context);
    CGColorSpaceRelease(rgb);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* row = bytes + static_cast<std::size_t>(y) * buffer.stride;
        for (std::int32_t x = 0; x < width; ++x) {
            std::swap(row[x * bytesPerPixel], row[x * bytesPerPixel + 2]);
        }
    }
    return buffer;
}

}  // namespace

@implementation VREXThermalImage

- (void)initWithChild:(quarn::image::ThermalImage*)image andColorizer:(quarn::image::DynamicColorizer*)colorizer {
    if (image == thermalImage_) {
        return;
    }
    thermalImage_ = image;
    colorizer_ = colorizer;
    if (colorizer != nullptr) {
        colorizer->colorizeFilter->setOutputColorSpace(quarn::ColorSpaceType::rgba);
    }
    [super initWithChild:image];
    [self reloadMeasurements];
}

- (void)RemoveChild {
    [self endAttachment];
    colorizer_ = nullptr;
    thermalImage_ = nullptr;
    [super RemoveChild];
}

- (void)dealloc {
    [self endAttachment];
    [measurements_ release];
    [paletteManager_ release];
    [super dealloc];
}

// What was handed out so far no longer touches the core objects it pointed into.
- (void)endAttachment {
    if (attachmentValid_) {
        *attachmentValid_ = false;
    }
}

// What is handed out from now on, valid until the next endAttachment.
- (quarn::api::detail::AttachmentValidity)attachmentValidity {
    if (!attachmentValid_ || !*attachmentValid_) {
        attachmentValid_ = std::make_shared<bool>(true);
    }
    return attachmentValid_;
}

- (void)reloadMeasurements {
    quarn::image::ThermalImage* image = thermalImage_;
    [self endAttachment];
    attachmentValid_ = std::make_shared<bool>(true);
    VREXMeasurementCollection* collection = [[VREXMeasurementCollection alloc]
        initWithMeasurements:image != nullptr ? image->getMeasurements() : nullptr
                    validity:attachmentValid_];
    [measurements_ release];
    measurements_ = collection;
    VREXPaletteManager* manager = [[VREXPaletteManager alloc] initWithImage:image validity:attachmentValid_];
    [paletteManager_ release];
    paletteManager_ = manager;
}

- (quarn::image::ThermalImage*)thermalImage {
    return thermalImage_;
}

- (void)setThermalImage:(quarn::image::ThermalImage*)image {
    thermalImage_ = image;
}

- (quarn::image::DynamicColorizer*)colorizer {
    return colorizer_;
}

- (void)setColorizer:(quarn::image::DynamicColorizer*)colorizer {
    colorizer_ = colorizer;
}

- (VREXMeasurementCollection*)Measurements {
    return measurements_;
}

- (VREXPaletteManager*)PaletteManager {
    return paletteManager_;
}

- (VREXPalette*)Palette {
    return [paletteManager_ fromImage];
}

- (void)setPalette:(VREXPalette*)palette {
    quarn::image::ThermalImage* image = thermalImage_;
    runOrLogRefusal("VREXThermalImage setPalette", [image, palette] {
        if (image == nullptr || palette == nil) {
            throw std::invalid_argument("No image or no palette");
        }
        image->setPalette(*[palette nativePalette]);
    });
}

- (VREXScale*)getScale {
    quarn::image::Scale* scale = thermalImage_ != nullptr ? thermalImage_->getScale() : nullptr;
    if (scale == nullptr) {
        return nil;
    }
    return [[[VREXScale alloc] initWithScale:scale andColorizer:colorizer_ validity:[self attachmentValidity]]
        autorelease];
}

- (VREXFusion*)getFusion {
    quarn::image::fusion::Fusion* fusion = thermalImage_ != nullptr ? thermalImage_->getFusion() : nullptr;
    if (fusion == nullptr) {
        return nil;
    }
    return [[[VREXFusion alloc] initWithFusion:fusion validity:[self attachmentValidity]] autorelease];
}

- (CameraInfo*)getCameraInformation {
    ThermalImage* image = thermalImage_;
    auto const information = valueOrLogRefusal("VREXThermalImage getCameraInformation",
                                               quarn::optional<quarn::image::CameraInformation>(),
                                               [image] { return requireAttached(image).getCameraInformation(); });
    return information ? [[[CameraInfo alloc] initWithInfo:&*information] autorelease] : nil;
}

- (unsigned long long)getTemperatureUnit {
    ThermalImage* image = thermalImage_;
    return quarn::api::detail::toPublicNumber(valueOrLogRefusal(
        "VREXThermalImage getTemperatureUnit", static_cast<std::int32_t>(quarn::image::TemperatureUnit::kelvin),
        [image] { return static_cast<std::int32_t>(requireAttached(image).getTemperatureUnit()); }));
}

- (void)setTemperatureUnit:(unsigned long long)unit {
    ThermalImage* image = thermalImage_;
    runOrLogRefusal("VREXThermalImage setTemperatureUnit", [image, unit] {
        // The image stores any unit code unchecked; one that names no unit would have every
        // value handed out afterwards converted into a unit that does not exist.
        if (unit > 2) {
            throw std::invalid_argument("Invalid temperature unit");
        }
        requireAttached(image).setTemperatureUnit(quarn::api::detail::toTemperatureUnit(unit));
    });
}

- (unsigned long long)getDistanceUnit {
    ThermalImage* image = thermalImage_;
    return quarn::api::detail::toPublicNumber(valueOrLogRefusal("VREXThermalImage getDistanceUnit", std::int32_t{0}, [image] {
        return static_cast<std::int32_t>(requireAttached(image).getDistanceUnit());
    }));
}

- (void)setDistanceUnit:(unsigned long long)unit {
    ThermalImage* image = thermalImage_;
    runOrLogRefusal("VREXThermalImage setDistanceUnit", [image, unit] {
        // The image stores any unit code unchecked; one that names no unit (0 metres, 1 feet)
        // would have every distance handed out afterwards read in a unit that does not exist.
        if (unit > 1) {
            throw std::invalid_argument("Invalid distance unit");
        }
        requireAttached(image).setDistanceUnit(static_cast<quarn::image::DistanceUnit>(unit));
    });
}

- (std::int32_t)getColorDistribution {
    ThermalImage* image = thermalImage_;
    return valueOrLogRefusal("VREXThermalImage getColorDistribution", std::int32_t{0}, [image] {
        return static_cast<std::int32_t>(requireAttached(image).getColorDistribution());
    });
}

- (void)setColorDistribution:(std::int32_t)distribution {
    ThermalImage* image = thermalImage_;
    runOrLogRefusal("VREXThermalImage setColorDistribution", [image, distribution] {
        requireAttached(image).setColorDistribution(static_cast<quarn::ColorDistribution>(distribution));
    });
}

- (VREXThermalValue*)getValueAt:(CGPoint)point error:(NSError**)error {
    // This member is often called once per point. The capture is called directly rather than
    // through a block, with a work that captures one pointer, small enough for std::function
    // to hold without an allocation; a value read again reuses the object handed out before.
    struct Read {
        ThermalImage* image;
        CGPoint point;
        quarn::image::ThermalValue value;
    } read{thermalImage_, point, {}};
    std::exception_ptr const refused = quarn::api::detail::captureException([&read] {
        quarn::Point const pixel = quarn::api::detail::toPixelPoint(read.point.x, read.point.y);
        read.value = requireAttached(read.image).getValueAt(pixel);
    });
    if (refused) {
        [VREXCamera setFromException:&refused error:error];
        return nil;
    }
    return lastValue_.object(read.value);
}

- (NSArray*)getValues:(NSArray*)points error:(NSError**)error {
    ThermalImage* image = thermalImage_;
    __block std::vector<double> values;
    BOOL const read = [VREXCamera executeWithCatch:^{
        std::vector<quarn::Point> pixels;
        pixels.reserve([points count]);
        for (id element in points) {
            CGPoint const point = boxedPoint(element);
            pixels.push_back(quarn::api::detail::toPixelPoint(point.x, point.y));
        }
        values = requireAttached(image).getValues(quarn::span<quarn::Point const>(pixels.data(), pixels.size()));
    }
                                             error:error];
    return read ? boxedNumbers(values) : nil;
}

- (NSArray*)getValuesFromRectangle:(CGRect)rectangle error:(NSError**)error {
    ThermalImage* image = thermalImage_;
    __block std::vector<double> values;
    BOOL const read = [VREXCamera executeWithCatch:^{
        values = requireAttached(image).getValues(quarn::api::detail::toPixelRectangle(
            rectangle.origin.x, rectangle.origin.y, rectangle.size.width, rectangle.size.height));
    }
                                             error:error];
    return read ? boxedNumbers(values) : nil;
}

- (NSArray*)getTextAnnotations:(NSError**)error {
    ThermalImage* image = thermalImage_;
    __block std::vector<std::pair<std::string, std::string>> pairs;
    BOOL const read = [VREXCamera executeWithCatch:^{
        pairs = requireAttached(image).getTextAnnotations();
    }
                                             error:error];
    if (!read) {
        return nil;
    }
    NSMutableArray* annotations = [NSMutableArray arrayWithCapacity:pairs.size()];
    for (auto const& pair : pairs) {
        VREXTextAnnotation* annotation = [[[VREXTextAnnotation alloc] init] autorelease];
        [annotation setFirst:toNSString(pair.first)];
        [annotation setSecond:toNSString(pair.second)];
        [annotations addObject:annotation];
    }
    return annotations;
}

- (BOOL)setTextAnnotations:(NSArray*)annotations error:(NSError**)error {
    ThermalImage* image = thermalImage_;
    return [VREXCamera executeWithCatch:^{
        std::vector<std::pair<std::string, std::string>> pairs;
        pairs.reserve([annotations count]);
        for (id element in annotations) {
            // Checked first: a raised unrecognised-selector exception passes the error capture
            // (it is no C++ exception), so the call would answer YES having stored nothing.
            if (![element isKindOfClass:[VREXTextAnnotation class]]) {
                throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                        "Element is not a text annotation");
            }
            VREXTextAnnotation* annotation = element;
            pairs.emplace_back(toStdString([annotation first]), toStdString([annotation second]));
        }
        requireAttached(image).setTextAnnotations(
            quarn::span<std::pair<std::string, std::string> const>(pairs.data(), pairs.size()));
    }
                                  error:error];
}

- (VREXImageParameters*)getImageParameters {
    quarn::image::ImageParameters* parameters = thermalImage_ != nullptr ? thermalImage_->getThermalParameters() : nullptr;
    return [[[VREXImageParameters alloc] initWithObjectParameters:parameters
                                                          validity:[self attachmentValidity]] autorelease];
}

- (VREXImageStatistics*)getImageStatistics {
    ThermalImage* image = thermalImage_;
    auto const statistics = valueOrLogRefusal("VREXThermalImage getImageStatistics",
                                              quarn::optional<quarn::image::ImageStatistics>(),
                                              [image] { return requireAttached(image).getStatistics(); });
    return statistics ? [[[VREXImageStatistics alloc] InitWithChild:&*statistics] autorelease] : nil;
}

- (NSArray*)getExternalSensorPolls {
    ThermalImage* image = thermalImage_;
    auto const polls = valueOrLogRefusal("VREXThermalImage getExternalSensorPolls",
                                         std::vector<quarn::gaugebond::SensorPoll>(),
                                         [image] { return requireAttached(image).getExternalSensors(); });
    NSMutableArray* answer = [NSMutableArray arrayWithCapacity:polls.size()];
    for (quarn::gaugebond::SensorPoll const& poll : polls) {
        VREXGaugebondSensorPoll* reading = [[VREXGaugebondSensorPoll alloc] initWithSensorPoll:poll];
        [answer addObject:reading];
        [reading release];
    }
    return answer;
}

- (VREXDisplaySettings*)getDisplaySettings {
    return [[[VREXDisplaySettings alloc] initWithImage:thermalImage_] autorelease];
}

- (BOOL)setDisplaySettings:(VREXDisplaySettings*)settings error:(NSError**)error {
    ThermalImage* image = thermalImage_;
    return [VREXCamera executeWithCatch:^{
        if (settings == nil) {
            throw std::invalid_argument("No display settings given");
        }
        requireAttached(image).setDisplaySettings(*[settings getDisplaySettings]);
    }
                                  error:error];
}

- (NSDate*)getDateTaken {
    ThermalImage* image = thermalImage_;
    auto const taken = valueOrLogRefusal("VREXThermalImage getDateTaken", quarn::optional<std::int64_t>(), [image] {
        auto const point = requireAttached(image).getTimePointTaken();
        return point ? quarn::optional<std::int64_t>(
                           std::chrono::duration_cast<std::chrono::microseconds>(point->time_since_epoch()).count())
                     : quarn::optional<std::int64_t>();
    });
    return taken ? [VREXImageBase dateFromSysTime:*taken] : nil;
}

- (UIImage*)getImage {
    quarn::image::DynamicColorizer* colorizer = colorizer_;
    if (colorizer == nullptr) {
        return nil;
    }
    UIImage* picture = nil;
    quarn::filterChain::CPUBuffer* pixels = &imagePixels_;
    // A render that throws answers nil as any failed render does, with no line beyond the
    // core's own; caught because an exception must not leave this method (see Refusals.h).
    quarn::api::detail::captureException([colorizer, pixels, &picture] {
        quarn::filterChain::Buffer const* rendered = colorizer->render(false);
        if (rendered == nullptr) {
            return;
        }
        if (auto const view = quarn::filterChain::asCpuBuffer(*rendered)) {
            picture = [VREXThermalImage toUIImage:*view];
            return;
        }
        // A render on another device: one host buffer per image object, reused for every frame.
        pixels->assign(*rendered);
        picture = [VREXThermalImage toUIImage:*pixels];
    });
    return picture;
}

- (UIImage*)getPhoto {
    quarn::image::fusion::Fusion* fusion = thermalImage_ != nullptr ? thermalImage_->getFusion() : nullptr;
    if (fusion == nullptr) {
        return nil;
    }
    UIImage* photo = nil;
    // As in getImage: a conversion that throws answers nil, with no line of its own.
    quarn::api::detail::captureException([fusion, &photo] {
        quarn::filterChain::CPUBuffer rgba;
        auto const converted =
            quarn::filterChain::CPUConversionFilter::convertTo(quarn::ColorSpaceType::rgba, fusion->getVisualData(), rgba);
        if (quarn::filterChain::isSuccess(converted)) {
            photo = [VREXThermalImage toUIImage:rgba];
        }
    });
    return photo;
}

- (UIImage*)snapshotImage:(UIView*)view {
    CGSize const size = [view frame].size;
    UIGraphicsBeginImageContextWithOptions(size, NO, 1.0);
    [[view layer] renderInContext:UIGraphicsGetCurrentContext()];
    UIImage* snapshot = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return snapshot;
}

- (BOOL)saveAs:(NSString*)path error:(NSError**)error {
    ThermalImage* image = thermalImage_;
    std::string const target = toStdString(path);
    return [VREXCamera executeWithCatch:^{
        requireAttached(image).saveAs(target, quarn::image::FileFormat::jpeg);
    }
                                  error:error];
}

- (BOOL)saveAs:(NSString*)path imageWithOverlay:(UIImage*)overlay error:(NSError**)error {
    ThermalImage* image = thermalImage_;
    std::string const target = toStdString(path);
    return [VREXCamera executeWithCatch:^{
        quarn::filterChain::CPUBuffer const picture = overlayBuffer(overlay);
        requireAttached(image).saveAs(target, picture, quarn::image::FileFormat::jpeg);
    }
                                  error:error];
}

- (BOOL)saveAs:(NSString*)path imageViewWithOverlay:(UIView*)view error:(NSError**)error {
    return [self saveAs:path imageWithOverlay:[self snapshotImage:view] error:error];
}

+ (UIImage*)toUIImage:(const quarn::filterChain::CPUBufferView&)view {
    constexpr long long rgbxBytesPerPixel = 4;
    std::uint8_t const* pixels = std::as_const(view).getData();
    if (view.colorSpace != quarn::ColorSpaceType::rgba || pixels == nullptr || view.width <= 0 ||
        view.height <= 0 || static_cast<long long>(view.stride) < view.width * rgbxBytesPerPixel) {
        return nil;
    }
    // One copy into memory the data object takes over (Foundation's own copying constructor
    // costs a good deal more than the copy itself here).
    std::size_t const length = static_cast<std::size_t>(view.height) * static_cast<std::size_t>(view.stride);
    void* copy = std::malloc(length);
    if (copy == nullptr) {
        return nil;
    }
    std::memcpy(copy, pixels, length);
    NSData* bytes = [NSData dataWithBytesNoCopy:copy length:length freeWhenDone:YES];
    return [[[UIImage alloc] initWithRGBXData:bytes width:view.width height:view.height
                                  bytesPerRow:view.stride] autorelease];
}

@end
