#pragma once

// The error codes of the live side: the camera category ("camera"), the remote-control
// category ("remote") and the DNS-SD category ("bonjour"), with the conversion of a
// captured exception into a code. The address-lookup category has its own header
// (core/live/AddressLookupErrorCategory.h).
//
// Category names, values and messages reach applications unchanged (the public interface
// shows them), so they are fixed. Every category object is created once, on first use,
// and is safe to use from any thread.

#include <exception>
#include <string>
#include <system_error>
#include <type_traits>

namespace quarn::live {

enum class errc : int {
    connectionTimedOut = 1,       // equivalent to std::errc::timed_out
    invalidLoginCredentials = 2,  // equivalent to std::errc::permission_denied
    invalidIdentity = 3,
    internalError = 4,
    notConnected = 5,           // equivalent to std::errc::not_connected
    alreadyStreaming = 6,       // equivalent to std::errc::already_connected
    unsupportedCameraType = 7,  // equivalent to std::errc::operation_not_supported
    unsupportedPalette = 8,
    measurementLimitReached = 9,
    lineOrientationFixed = 10,
    unsupportedMeasurement = 11,
};

class camera_error_category_ : public std::error_category {
public:
    char const* name() const noexcept override;
    // Codes 1, 2, 5, 6 and 7 are equivalent to one generic condition each; every code to
    // the camera condition of its own value.
    bool equivalent(int code, std::error_condition const& condition) const noexcept override;
    // "Unknown connection error" for values without an enumerator.
    std::string message(int value) const override;
};

std::error_category const& camera_error_category();
std::error_code make_error_code(errc value);
std::error_condition make_error_condition(errc value);

// The code of a captured exception: success for an empty pointer; std::errc::invalid_argument
// for std::out_of_range and std::invalid_argument; a std::system_error's own code; the camera
// code internalError for anything else. Never throws.
std::error_code toErrorCode(std::exception_ptr const& exception) noexcept;

}  // namespace quarn::live

namespace quarn::live::remote {

enum class errc : int {
    propertyNotSupported = 1,
    propertyReadOnly = 2,
    propertyNotSubscribable = 3,
    alreadySubscribed = 4,
    noStorageDevice = 5,  // equivalent to std::errc::no_such_device
    unexpectedPropertyState = 6,
    blockedByDualStream = 7,
};

class remote_error_category_ : public std::error_category {
public:
    char const* name() const noexcept override;
    bool equivalent(int code, std::error_condition const& condition) const noexcept override;
    // "Remote error" for values without an enumerator.
    std::string message(int value) const override;
};

std::error_category const& remote_error_category();
std::error_code make_error_code(errc value);

}  // namespace quarn::live::remote

namespace quarn::live::discovery {

// The values are the DNS-SD interface's error values (DNSServiceErrorType); each message is
// the name of the interface's constant ("kDNSServiceErr_NoSuchName"), except -65563, "Bonjour
// service is not running". Values without a constant have an empty message.
class bonjour_error_category_ : public std::error_category {
public:
    char const* name() const noexcept override;
    // Only the "no memory" value, equivalent to std::errc::not_enough_memory.
    bool equivalent(int code, std::error_condition const& condition) const noexcept override;
    std::string message(int value) const override;
};

std::error_category const& bonjour_error_category();
std::error_code make_bonjour_error_code(int value);

}  // namespace quarn::live::discovery

template <>
struct std::is_error_code_enum<quarn::live::errc> : std::true_type {};
template <>
struct std::is_error_code_enum<quarn::live::remote::errc> : std::true_type {};
