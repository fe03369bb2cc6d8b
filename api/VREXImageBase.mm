#import "api/VREXImageBase.h"

@implementation VREXImageBase

+ (NSDate*)dateFromSysTime:(std::int64_t)microseconds {
    std::int64_t const milliseconds = microseconds / 1000;
    return [NSDate dateWithTimeIntervalSince1970:static_cast<double>(milliseconds) / 1000.0];
}

+ (std::int64_t)sysTimeFromDate:(NSDate*)date {
    auto const milliseconds = static_cast<std::int64_t>([date timeIntervalSince1970] * 1000.0);
    return milliseconds * 1000;
}

@end
