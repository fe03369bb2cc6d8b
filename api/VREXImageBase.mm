#import "api/VREXImageBase.h"

#import "api/detail/Strings.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "api/detail/Refusals.h"
#include "api/detail/SystemTime.h"
#include "core/image/ImageBase.h"
#include "quarn/tools/RotationAngle.h"

using quarn::api::detail::runOrLogRefusal;
using quarn::api::detail::toNSString;
using quarn::api::detail::toStdString;
using quarn::api::detail::valueOrLogRefusal;

namespace {

// The core angle of a public rotation code.
quarn::RotationAngle coreRotationAngle(unsigned long long code) {
    switch (code) {
        case 0:
            return quarn::RotationAngle::halfTurn;
        case 1:
            return quarn::RotationAngle::threeQuarterTurn;
        case 2:
            return quarn::RotationAngle::quarterTurn;
        default:
            return quarn::RotationAngle::none;
    }
}

// The image's record; std::logic_error "Invalid Image, no basic data" without one.
template <typename Record>
Record presentRecord(quarn::optional<Record> const& record) {
    if (!record) {
        throw std::logic_error("Invalid Image, no basic data");
    }
    return *record;
}

quarn::image::ImageBase& attachedImageBase(quarn::image::ImageBase* image) {
    if (image == nullptr) {
        throw std::logic_error("No image attached");
    }
    return *image;
}

}  // namespace

@implementation VREXImageBase

- (void)initWithChild:(quarn::image::ImageBase*)image {
    imageBase_ = image;
}

- (void)RemoveChild {
    imageBase_ = nullptr;
}

- (void)dealloc {
    imageBase_ = nullptr;
    [super dealloc];
}

- (quarn::image::ImageBase*)imageBase {
    return imageBase_;
}

- (void)setImageBase:(quarn::image::ImageBase*)image {
    imageBase_ = image;
}

- (std::int32_t)getWidth {
    return imageBase_ != nullptr ? imageBase_->getWidth() : 0;
}

- (std::int32_t)getHeight {
    return imageBase_ != nullptr ? imageBase_->getHeight() : 0;
}

- (CompassInfo)getCompassInformation {
    auto* image = imageBase_;
    auto const compass = valueOrLogRefusal("VREXImageBase getCompassInformation", quarn::image::CompassInformation{},
                                           [image] { return presentRecord(attachedImageBase(image).getCompassInformation()); });
    return CompassInfo{compass.degrees, compass.roll, compass.pitch, compass.tilt};
}

- (void)setCompassInformation:(CompassInfo)compass {
    auto* image = imageBase_;
    runOrLogRefusal("VREXImageBase setCompassInformation", [image, compass] {
        attachedImageBase(image).setCompassInformation({compass.degrees, compass.roll, compass.pitch, compass.tilt});
    });
}

- (GpsInfo)getGpsInformation {
    auto* image = imageBase_;
    GpsInfo made{};
    runOrLogRefusal("VREXImageBase getGpsInformation", [image, &made] {
        quarn::image::GpsInformation const gps = presentRecord(attachedImageBase(image).getGpsInformation());
        made.isValid = gps.isValid ? YES : NO;
        made.dop = gps.dop;
        made.altitude = gps.altitude;
        made.altitudeRef = gps.altitudeRef != 0 ? 1 : 0;
        made.latitude = gps.latitude;
        made.latitudeRef = toNSString(gps.latitudeRef);
        made.longitude = gps.longitude;
        made.longitudeRef = toNSString(gps.longitudeRef);
        made.mapDatum = toNSString(gps.mapDatum);
        made.satellites = toNSString(gps.satellites);
        made.timeStamp = [VREXImageBase dateFromSysTime:gps.timeStamp.time_since_epoch().count()];
    });
    return made;
}

- (void)setGpsInformation:(GpsInfo)gps {
    auto* image = imageBase_;
    quarn::image::GpsInformation record;
    record.isValid = gps.isValid != NO;
    record.dop = gps.dop;
    record.altitude = gps.altitude;
    record.altitudeRef = gps.altitudeRef != 0 ? 1 : 0;
    record.latitude = gps.latitude;
    record.latitudeRef = toStdString(gps.latitudeRef);
    record.longitude = gps.longitude;
    record.longitudeRef = toStdString(gps.longitudeRef);
    record.mapDatum = toStdString(gps.mapDatum);
    record.satellites = toStdString(gps.satellites);
    double const taken = gps.timeStamp != nil ? [gps.timeStamp timeIntervalSince1970] : 0.0;
    runOrLogRefusal("VREXImageBase setGpsInformation", [image, &record, taken] {
        record.timeStamp = quarn::image::GpsInformation::TimePoint(
            std::chrono::microseconds(quarn::api::detail::toSystemMicroseconds(taken)));
        attachedImageBase(image).setGpsInformation(record);
    });
}

- (void)rotate:(unsigned long long)rotation {
    auto* image = imageBase_;
    runOrLogRefusal("VREXImageBase rotate", [image, rotation] { attachedImageBase(image).rotate(coreRotationAngle(rotation)); });
}

- (NSString*)getDescription {
    auto* image = imageBase_;
    return toNSString(valueOrLogRefusal("VREXImageBase getDescription", std::string(),
                                        [image] { return attachedImageBase(image).getDescription(); }));
}

- (void)setDescription:(NSString*)description {
    auto* image = imageBase_;
    std::string const text = toStdString(description);
    runOrLogRefusal("VREXImageBase setDescription", [image, &text] { attachedImageBase(image).setDescription(text); });
}

+ (NSDate*)dateFromSysTime:(std::int64_t)microseconds {
    std::int64_t const milliseconds = microseconds / 1000;
    return [NSDate dateWithTimeIntervalSince1970:static_cast<double>(milliseconds) / 1000.0];
}

+ (std::int64_t)sysTimeFromDate:(NSDate*)date {
    double const seconds = [date timeIntervalSince1970];
    return valueOrLogRefusal("VREXImageBase sysTimeFromDate", std::int64_t{0},
                             [seconds] { return quarn::api::detail::toSystemMicroseconds(seconds); });
}

@end
