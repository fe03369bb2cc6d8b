#import "api/VREXSystem.h"

#import "api/detail/RemoteMembers.h"
#import "api/detail/Strings.h"

#include <ctime>
#include <string>

namespace detail = quarn::api::detail;

namespace {

// The calendar time of Gregorian date components; every field the components do not give
// stays zero.
std::tm systemCalendarTime(NSDateComponents* components) {
    std::tm time{};
    time.tm_sec = static_cast<int>([components second]);
    time.tm_min = static_cast<int>([components minute]);
    time.tm_hour = static_cast<int>([components hour]);
    time.tm_mday = static_cast<int>([components day]);
    time.tm_mon = static_cast<int>([components month] - 1);
    time.tm_year = static_cast<int>([components year] - 1900);
    return time;
}

bool systemIsGregorian(NSDateComponents* components) {
    NSCalendar* calendar = [components calendar];
    return calendar != nil && [[calendar calendarIdentifier] isEqualToString:NSCalendarIdentifierGregorian];
}

}  // namespace

@implementation VREXSystem

+ (instancetype)vrexSystem:(quarn::live::remote::System*)system {
    return [[[self alloc] initWithSystem:system] autorelease];
}

- (instancetype)initWithSystem:(quarn::live::remote::System*)system {
    if (system == nullptr) {
        [self release];
        return nil;
    }
    if ((self = [super init])) {
        system_ = system;
    }
    return self;
}

- (BOOL)getSystemUp {
    return detail::getRemoteValueOr(
        "VREXSystem getSystemUp", NO, [&]() -> auto const& { return system_->isSystemUp(); },
        [](bool isUp) { return isUp ? YES : NO; });
}

- (NSDateComponents*)getTime {
    return detail::getRemoteValueOr(
        "VREXSystem getTime", static_cast<NSDateComponents*>(nil), [&]() -> auto const& { return system_->time(); },
        [](std::tm const& time) { return [VREXCamera dateComponentsFromTM:&time]; });
}

- (BOOL)setTime:(NSDateComponents*)time error:(NSError**)error {
    if (!systemIsGregorian(time)) {
        return detail::refuseRemoteArgument(error);
    }
    std::tm const calendarTime = systemCalendarTime(time);
    return detail::runRemote([&] { return system_->time().setSync(calendarTime); }, error);
}

- (NSString*)getTimeZoneName {
    return detail::getRemoteValueOr(
        "VREXSystem getTimeZoneName", static_cast<NSString*>(nil),
        [&]() -> auto const& { return system_->timeZoneName(); },
        [](std::string const& name) { return name.empty() ? nil : detail::toNSString(name); });
}

- (BOOL)setTimeZoneName:(NSString*)name error:(NSError**)error {
    if (name == nil) {
        return detail::refuseRemoteArgument(error);
    }
    std::string const text = detail::toStdString(name);
    return detail::runRemote([&] { return system_->timeZoneName().setSync(text); }, error);
}

@end
