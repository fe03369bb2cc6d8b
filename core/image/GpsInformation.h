#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quarn::image {

// Where an image was taken. Latitude and longitude are signed degrees; the references are the
// EXIF letters ("N"/"S", "E"/"W", at most 2 characters kept); map datum and satellites keep at
// most 20 characters; the time stamp is the time of the fix, kept in whole seconds.
struct GpsInformation {
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

    bool isValid = false;
    float dop = 0.0f;  // dilution of precision
    float altitude = 0.0f;
    std::int32_t altitudeRef = 0;  // 0 above sea level, 1 below
    double latitude = 0.0;
    std::string latitudeRef;
    double longitude = 0.0;
    std::string longitudeRef;
    std::string mapDatum;
    std::string satellites;
    TimePoint timeStamp{};
};

}  // namespace quarn::image
