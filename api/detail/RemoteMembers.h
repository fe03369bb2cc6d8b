#pragma once

// The five member shapes of the remote-control objects, one implementation each, so that every
// child and the root behave alike:
//   getRemoteValueOr        a getter with a default: the converted value, or the default for a
//                           failed read (no error object);
//   getRemoteValueOrLog     a getter without an error argument and without a default of the
//                           camera's: the converted value, or a named failure value with the
//                           failure logged at error level;
//   getRemoteValue          a getter with an error argument: nil and the error object on failure,
//                           nil in the error argument on success;
//   runRemote               a setter or an action: YES with nil in the error argument, or NO with
//                           the error object of the core's code;
//   subscribeRemote         a subscription: the core callback reaches the object through its
//                           subscriber link (without keeping it alive) and hands each new
//                           value to the object's change handler on the notifying thread.
// The core property is reached through an accessor function, called inside the capture: a core
// service may throw while it looks a property up (a measurement it no longer knows), and no
// exception ever leaves a public member. Objective-C++ only.

#import <Foundation/Foundation.h>

#import "api/VREXCamera.h"
#import "api/VREXRemoteDelegate.h"
#import "api/detail/Retained.h"
#import "api/detail/VREXCoreOwnerHolder.h"
#import "api/platform/CGGeometry.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "api/detail/ExceptionCapture.h"
#include "core/live/Errors.h"
#include "quarn/tools/Point.h"
#include "quarn/tools/Rectangle.h"
#include "api/detail/Refusals.h"

// Hands a callback to a delegate.
typedef void (^VREXRemoteSend)(id<VREXRemoteDelegate> delegate);

namespace quarn::api::detail {

template <typename R, typename Access, typename Convert>
R getRemoteValueOr(char const* member, R fallback, Access&& property, Convert&& convert) {
    R answer = fallback;
    runOrLogRefusal(member, [&] {
        auto result = property().getSync();
        if (!result.error()) {
            answer = convert(result.value());
        }
    });
    return answer;
}

template <typename R, typename Access, typename Convert>
R getRemoteValueOrLog(char const* member, R failure, Access&& property, Convert&& convert) {
    R answer = failure;
    runOrLogRefusal(member, [&] { answer = convert(property().getSync().value()); });
    return answer;
}

template <typename Access, typename Convert>
id getRemoteValue(Access&& property, Convert&& convert, NSError** error) {
    id answer = nil;
    std::error_code failure;
    std::exception_ptr const thrown = captureException([&] {
        auto result = property().getSync();
        if (result.error()) {
            failure = result.error();
        } else {
            answer = convert(result.value());
        }
    });
    if (thrown) {
        [VREXCamera setFromException:&thrown error:error];
        return nil;
    }
    return [VREXCamera returnAndSetError:&failure error:error] ? answer : nil;
}

// `run` answers the core's std::error_code (zero for success).
template <typename Run>
BOOL runRemote(Run&& run, NSError** error) {
    std::error_code code;
    std::exception_ptr const thrown = captureException([&] { code = run(); });
    if (thrown) {
        [VREXCamera setFromException:&thrown error:error];
        return NO;
    }
    return [VREXCamera returnAndSetError:&code error:error];
}

// NO with the generic error 22 (invalid argument); nothing reaches the camera.
inline BOOL refuseRemoteArgument(NSError** error) {
    std::error_code const invalid = std::make_error_code(std::errc::invalid_argument);
    return [VREXCamera returnAndSetError:&invalid error:error];
}

// `onChange(owner, value)` runs on the thread on which the core notifies, inside an
// autorelease pool, while the core keeps the callback and the owner still lives; the owner is
// held for the run. The callback does not keep the owner alive: the owner holds the engine that
// keeps the callback, and a callback holding the owner would keep both alive for ever.
template <typename Owner, typename Access, typename OnChange>
BOOL subscribeRemote(Owner* owner, Access&& property, OnChange onChange, NSError** error) {
    std::shared_ptr<SubscriberLink> const link = [owner subscriberLink];
    auto const callback = [link, onChange](auto value) {
        @autoreleasepool {
            Owner* const alive = static_cast<Owner*>(link->retainSubscriber());
            if (alive == nil) {
                return;
            }
            Retained<Owner> const holder(alive);
            [alive release];
            // What the delivery throws (the delegate asked or called at once, an object made for
            // it) is logged and stops here, inside the pool: let through, it would skip the
            // pool's pop (the pool left behind releases freed objects when the thread ends, a
            // crash) and reach the core's notifying thread.
            runOrLogRefusal("Remote subscription", [&] { onChange(holder.get(), std::move(value)); });
        }
    };
    return runRemote([&] { return property().subscribe(callback); }, error);
}

// Runs the core's unsubscribe, which reports nothing; a failure to reach the property is logged.
template <typename Access>
void unsubscribeRemote(char const* member, Access&& property) {
    runOrLogRefusal(member, [&] { property().unsubscribe(); });
}

// An enumerated value as the public side gives it back: the core's number, unsigned.
template <typename Enumeration>
unsigned long long remoteEnumNumber(Enumeration value) {
    return static_cast<unsigned long long>(static_cast<std::int64_t>(value));
}

// The camera's 32-bit number of a setting given as the public unsigned 64-bit one; false for a
// number outside the 32-bit range, which a plain cast would cut to its low bits (4294967297
// to 1) and so send a different, possibly valid, setting and report it as done. The getters
// give a negative camera number back sign-extended, so those numbers are taken as well.
template <typename Enumeration>
bool remoteEnumSetting(unsigned long long number, Enumeration& setting) {
    auto const value = static_cast<std::int64_t>(number);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    setting = static_cast<Enumeration>(static_cast<std::int32_t>(value));
    return true;
}

// A new array of one object per core element, in the core's order.
template <typename Element, typename Make>
NSArray* remoteArray(std::vector<Element> const& elements, Make&& make) {
    NSMutableArray* list = [NSMutableArray arrayWithCapacity:elements.size()];
    for (auto const& element : elements) {
        [list addObject:make(element)];
    }
    return list;
}

// A pixel rectangle as a platform rectangle (exact).
inline CGRect remoteRect(quarn::Rectangle const& rectangle) {
    return CGRect{{CGFloat(rectangle.x), CGFloat(rectangle.y)}, {CGFloat(rectangle.width), CGFloat(rectangle.height)}};
}

// The service a child asks its remote control for on every call; a service the camera does not
// (or no longer) offer is the "remote" error 1, as for a setting it lacks.
template <typename Service>
Service& requireRemoteService(Service* service) {
    if (service == nullptr) {
        throw std::system_error(make_error_code(quarn::live::remote::errc::propertyNotSupported));
    }
    return *service;
}

// How a callback reaches the main queue: through +[VREXCamera onMainAsync:] (at once on the
// main thread or under test, queued otherwise), or always queued.
enum class RemoteRoute { mainOrQueued, queued };

// Sends a callback to the owner's delegate. The delegate, read now, must answer the selector,
// or nothing happens (and nothing is queued). The delivery holds the owner and, on the main
// queue, reads the owner's delegate again and calls `send` with it when it still answers.
void deliverRemoteCallback(id<VREXRemoteDelegating> owner, SEL selector, RemoteRoute route, VREXRemoteSend send);

// Whether the owner's delegate, read now, answers the selector.
bool remoteDelegateAnswers(id<VREXRemoteDelegating> owner, SEL selector);

// Writes one line to standard output and flushes it (the remote control's console texts).
void writeRemoteConsoleLine(std::string const& line);

}  // namespace quarn::api::detail
