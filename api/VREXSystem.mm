#import "api/VREXSystem.h"

#import "api/detail/RemoteMembers.h"
#import "api/detail/Strings.h"

#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace detail = quarn::api::detail;

namespace {

// One field of a calendar time: the component less the field's offset. Nothing for a component
// the caller left undefined (its marker, the largest NSInteger, would be cut to a field of -1,
// and any stand-in such as 0 is a day, month or year the caller never gave) and for a value the
// field cannot hold, so that no made-up or wrapped-around time is set on the camera's clock and
// reported as success.
std::optional<int> systemCalendarField(NSInteger component, NSInteger offset) {
    if (component == NSDateComponentUndefined) {
        return std::nullopt;
    }
    if (component < static_cast<NSInteger>(std::numeric_limits<int>::min()) + offset ||
        component - offset > static_cast<NSInteger>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    return static_cast<int>(component - offset);
}

// The calendar time of Gregorian date components; the fields they do not set stay zero.
// Nothing when a component is undefined or does not fit its field.
std::optional<std::tm> systemCalendarTime(NSDateComponents* components) {
    std::optional<int> const fields[] = {
        systemCalendarField([components second], 0), systemCalendarField([components minute], 0),
        systemCalendarField([components hour], 0),   systemCalendarField([components day], 0),
        systemCalendarField([components month], 1),  systemCalendarField([components year], 1900),
    };
    for (std::optional<int> const& field : fields) {
        if (!field) {
            return std::nullopt;
        }
    }
    std::tm time{};
    time.tm_sec = *fields[0];
    time.tm_min = *fields[1];
    time.tm_hour = *fields[2];
    time.tm_mday = *fields[3];
    time.tm_mon = *fields[4];
    time.tm_year = *fields[5];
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
    std::optional<std::tm> const calendarTime =
        systemIsGregorian(time) ? systemCalendarTime(time) : std::optional<std::tm>();
    if (!calendarTime) {
        return detail::refuseRemoteArgument(error);
    }
    return detail::runRemote([&] { return system_->time().setSync(*calendarTime); }, error);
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
