#import "api/VREXGaugebondSensorPoll.h"

#import "api/VREXImageBase.h"
#import "api/detail/Strings.h"

#include <chrono>

namespace {

std::int64_t sensorPollOptional(quarn::optional<std::int32_t> const& number) {
    return number.has_value() ? number.value() : -1;
}

}  // namespace

@implementation VREXGaugebondSensorPoll

- (instancetype)initWithSensorPoll:(quarn::gaugebond::SensorPoll const&)poll {
    if ((self = [super init])) {
        poll_ = poll;
    }
    return self;
}

// The first channel; a reading without channels reads as an empty one.
- (quarn::gaugebond::Channel const&)channel {
    static quarn::gaugebond::Channel const noChannel{};
    return poll_.channels.empty() ? noChannel : poll_.channels.front();
}

- (std::int64_t)protocolVersion {
    return poll_.deviceInfo.protocolVersion;
}

- (std::int64_t)meterType {
    return poll_.deviceInfo.meterType;
}

- (NSString*)modelName {
    return quarn::api::detail::toNSString(poll_.deviceInfo.modelName);
}

- (NSString*)serialNumber {
    return quarn::api::detail::toNSString(poll_.deviceInfo.serialNumber);
}

- (std::int64_t)quantity {
    return [self channel].quantity;
}

- (std::int64_t)auxInfo {
    return [self channel].auxInfo;
}

- (std::int64_t)measInfo {
    return [self channel].measure;
}

- (std::int64_t)measure {
    return [self measInfo];
}

- (double)value {
    return [self channel].value;
}

- (NSDate*)timeStamp {
    if (poll_.channels.empty()) {
        return nil;
    }
    auto const microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>([self channel].timeStamp.time_since_epoch()).count();
    return [VREXImageBase dateFromSysTime:static_cast<std::int64_t>(microseconds)];
}

- (std::int64_t)precision {
    return [self channel].precision;
}

- (BOOL)isDifference {
    return [self channel].isDifference ? YES : NO;
}

- (BOOL)isValueValid {
    return [self channel].isValueValid ? YES : NO;
}

- (std::int64_t)unitPrefix {
    return sensorPollOptional([self channel].unitPrefix);
}

- (std::int64_t)index {
    return sensorPollOptional([self channel].index);
}

@end
