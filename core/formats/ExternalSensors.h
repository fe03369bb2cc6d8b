#pragma once

// The readings of external meters that an image holds, one record per meter.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "quarn/tools/optional"

namespace quarn::gaugebond {

struct DeviceInfo {
    std::int32_t protocolVersion = 0;
    std::uint8_t meterType = 0;
    std::int32_t channelCount = 0;
    bool isBatteryLow = false;
    bool isTriggerPressed = false;
    bool isSecondTriggerPressed = false;
    bool isAutoPowerOff = false;
    std::string modelName;
    std::string serialNumber;
};

// One reading of a meter.
struct Channel {
    std::int32_t quantity = 0;  // code of the measured quantity
    std::int32_t auxInfo = 0;
    std::int32_t measure = 0;   // measurement-information code
    double value = 0.0;
    std::chrono::system_clock::time_point timeStamp;
    std::int64_t precision = 0;  // number of decimals
    bool isDifference = false;
    bool isValueValid = false;
    bool reservedFlag = false;
    std::string reservedText1;
    std::string reservedText2;
    quarn::optional<std::int32_t> index;
    quarn::optional<std::int32_t> unitPrefix;
};

struct SensorPoll {
    DeviceInfo deviceInfo;
    std::vector<Channel> channels;
};

}  // namespace quarn::gaugebond
