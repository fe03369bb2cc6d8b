#import "api/VREXCamera.h"

#import "api/detail/Strings.h"
#import "api/platform/Dispatch.h"

#include "api/detail/ExceptionCapture.h"

namespace {

NSString* const cameraErrorDomain = @"Calvora";
constexpr NSInteger cameraExceptionCode = -1;

// The application's translation of a message, or the message itself.
NSString* localizedMessage(NSString* message) {
    return [[NSBundle mainBundle] localizedStringForKey:message value:@"" table:nil];
}

NSError* makeError(NSString* domain, NSInteger code, NSString* description) {
    return [NSError errorWithDomain:domain
                               code:code
                           userInfo:@{NSLocalizedDescriptionKey : localizedMessage(description)}];
}

// The lock of every inline delivery: created on first use, never released.
NSRecursiveLock* inlineDeliveryLock() {
    static NSRecursiveLock* const lock = [[NSRecursiveLock alloc] init];
    return lock;
}

// Holds the lock until the scope ends, also when a callback throws through it.
class LockedScope final {
public:
    explicit LockedScope(NSRecursiveLock* lock) : lock_(lock) { [lock_ lock]; }
    ~LockedScope() { [lock_ unlock]; }
    LockedScope(LockedScope const&) = delete;
    LockedScope& operator=(LockedScope const&) = delete;

private:
    NSRecursiveLock* lock_;
};

}  // namespace

@implementation VREXCamera

+ (NSError*)fromStdErrorCode:(const std::error_code*)code {
    if (code == nullptr || code->value() == 0) {
        return nil;
    }
    return makeError(quarn::api::detail::toNSString(code->category().name()), code->value(),
                     quarn::api::detail::toNSString(code->message()));
}

+ (NSError*)errorFromDescription:(NSString*)message {
    return makeError(cameraErrorDomain, cameraExceptionCode, message != nil ? message : @"");
}

+ (NSError*)fromStdException:(const std::exception*)exception {
    return [self errorFromDescription:quarn::api::detail::toNSString(exception->what())];
}

+ (NSError*)fromCxxException:(const std::exception_ptr*)captured {
    using quarn::api::detail::ExceptionKind;
    if (captured == nullptr) {
        return nil;
    }
    auto const classified = quarn::api::detail::classifyException(*captured);
    switch (classified.kind) {
        case ExceptionKind::none:
            return nil;
        case ExceptionKind::systemError:
            return [self fromStdErrorCode:&classified.code];
        case ExceptionKind::standardException:
            return [self errorFromDescription:quarn::api::detail::toNSString(classified.message)];
        case ExceptionKind::unknown:
            break;
    }
    return [self errorFromDescription:@"Unknown internal error"];
}

+ (BOOL)returnAndSetError:(const std::error_code*)code error:(NSError**)error {
    NSError* made = [self fromStdErrorCode:code];
    if (error != nullptr) {
        *error = made;
    }
    return made == nil;
}

+ (void)setFromException:(const std::exception_ptr*)captured error:(NSError**)error {
    if (error != nullptr) {
        *error = [self fromCxxException:captured];
    }
}

+ (BOOL)executeWithCatch:(VREXVoidBlock)block error:(NSError**)error {
    if (block == nil) {
        return YES;
    }
    std::exception_ptr const captured = quarn::api::detail::captureException([block] { block(); });
    if (!captured) {
        return YES;
    }
    [self setFromException:&captured error:error];
    return NO;
}

+ (void)onMainAsync:(VREXVoidBlock)block {
    if (block == nil) {
        return;
    }
    // Called from core threads too: what Foundation autoreleases here is released here.
    @autoreleasepool {
        if ([NSThread isMainThread] || [self isTesting]) {
            LockedScope const locked(inlineDeliveryLock());
            block();
            return;
        }
        dispatch_async(dispatch_get_main_queue(), block);
    }
}

+ (BOOL)isTesting {
    Class probe = NSClassFromString(@"XCTestProbe");
    if (probe == Nil) {
        return NO;
    }
    id value = [probe valueForKey:@"isTesting"];
    return [value respondsToSelector:@selector(boolValue)] && [value boolValue];
}

+ (NSDateComponents*)dateComponentsFromTM:(const struct tm*)time {
    NSDateComponents* components = [[[NSDateComponents alloc] init] autorelease];
    NSCalendar* gregorian =
        [[[NSCalendar alloc] initWithCalendarIdentifier:NSCalendarIdentifierGregorian] autorelease];
    [components setCalendar:gregorian];
    if (time == nullptr) {
        return components;
    }
    [components setYear:time->tm_year + 1900];
    [components setMonth:time->tm_mon + 1];
    [components setDay:time->tm_mday];
    [components setHour:time->tm_hour];
    [components setMinute:time->tm_min];
    [components setSecond:time->tm_sec];
    if (time->tm_zone != nullptr) {
        [components setTimeZone:[NSTimeZone timeZoneWithAbbreviation:@(time->tm_zone)]];
    }
    return components;
}

@end

void runOnMainQueueSafely(VREXVoidBlock block) {
    dispatch_sync(dispatch_get_main_queue(), block);
}

void runOnBackgroundQueue(VREXVoidBlock block) {
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), block);
}
