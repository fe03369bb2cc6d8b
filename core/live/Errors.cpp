/*
 * Turns camera, remote-control and DNS-SD error values into std::error_code objects and gives each
 * set its name, its messages and its matches among the generic conditions. A number means nothing
 * without its category: 5 is notConnected for the camera and noStorageDevice for the remote.
 * Comparing a code with a condition such as std::errc::timed_out reaches the category's
 * `equivalent`, while asking for its text reaches `message`. Captured exceptions enter through
 * `toErrorCode`, which reduces them to a code.
 */
#include "core/live/Errors.h"

#include <stdexcept>

namespace quarn::live {

namespace {

struct CameraErrorEquivalent {
    errc code;
    std::errc condition;
};

// The search in `equivalent` stops at the first row with the code, so a second row for the same
// code would have no effect.
constexpr CameraErrorEquivalent cameraGenericEquivalents[] = {
    {errc::connectionTimedOut, std::errc::timed_out},
    {errc::invalidLoginCredentials, std::errc::permission_denied},
    {errc::notConnected, std::errc::not_connected},
    {errc::alreadyStreaming, std::errc::already_connected},
    {errc::unsupportedCameraType, std::errc::operation_not_supported},
};

// Named values of the DNS-SD interface's error type; -65546 is unassigned.
struct BonjourErrorName {
    int value;
    char const* name;
};

// Rows are found by value in a linear search, so their order is free.
constexpr BonjourErrorName bonjourErrorNames[] = {
    {0, "kDNSServiceErr_NoError"},
    {-65537, "kDNSServiceErr_Unknown"},
    {-65538, "kDNSServiceErr_NoSuchName"},
    {-65539, "kDNSServiceErr_NoMemory"},
    {-65540, "kDNSServiceErr_BadParam"},
    {-65541, "kDNSServiceErr_BadReference"},
    {-65542, "kDNSServiceErr_BadState"},
    {-65543, "kDNSServiceErr_BadFlags"},
    {-65544, "kDNSServiceErr_Unsupported"},
    {-65545, "kDNSServiceErr_NotInitialized"},
    {-65547, "kDNSServiceErr_AlreadyRegistered"},
    {-65548, "kDNSServiceErr_NameConflict"},
    {-65549, "kDNSServiceErr_Invalid"},
    {-65550, "kDNSServiceErr_Firewall"},
    {-65551, "kDNSServiceErr_Incompatible"},
    {-65552, "kDNSServiceErr_BadInterfaceIndex"},
    {-65553, "kDNSServiceErr_Refused"},
    {-65554, "kDNSServiceErr_NoSuchRecord"},
    {-65555, "kDNSServiceErr_NoAuth"},
    {-65556, "kDNSServiceErr_NoSuchKey"},
    {-65557, "kDNSServiceErr_NATTraversal"},
    {-65558, "kDNSServiceErr_DoubleNAT"},
    {-65559, "kDNSServiceErr_BadTime"},
    {-65560, "kDNSServiceErr_BadSig"},
    {-65561, "kDNSServiceErr_BadKey"},
    {-65562, "kDNSServiceErr_Transient"},
    {-65563, "Bonjour service is not running"},
    {-65564, "kDNSServiceErr_NATPortMappingUnsupported"},
    {-65565, "kDNSServiceErr_NATPortMappingDisabled"},
    {-65566, "kDNSServiceErr_NoRouter"},
    {-65567, "kDNSServiceErr_PollingMode"},
    {-65568, "kDNSServiceErr_Timeout"},
    {-65569, "kDNSServiceErr_DefunctConnection"},
};

// Has to stay equal to the kDNSServiceErr_NoMemory row above, because `equivalent` uses this
// constant while `message` uses the table.
constexpr int bonjourNoMemory = -65539;

}  // namespace

char const* camera_error_category_::name() const noexcept { return "camera"; }

// The standard comparison of a code with a condition calls this and also asks the condition's
// category, whose default test accepts the same category and value. So code 1 against camera
// condition 1 yields false here, as its row admits only std::errc::timed_out, yet the comparison
// as a whole is true.
bool camera_error_category_::equivalent(int code, std::error_condition const& condition) const noexcept {
    for (auto const& entry : cameraGenericEquivalents) {
        if (static_cast<int>(entry.code) == code) {
            return condition == std::make_error_condition(entry.condition);
        }
    }
    // Reached only by codes without a row, such as 3, which match the camera condition of the same
    // value and no generic one.
    return condition == std::error_condition(code, *this);
}

std::string camera_error_category_::message(int value) const {
    // The enumeration has a fixed underlying type, so casting any int is defined; 0 or 12 matches
    // no case and falls through to the text at the end.
    switch (static_cast<errc>(value)) {
        case errc::connectionTimedOut: return "Connection timed out";
        case errc::invalidLoginCredentials: return "Invalid login credentials";
        case errc::invalidIdentity: return "Provided identity was invalid";
        case errc::internalError: return "Internal camera error";
        case errc::notConnected: return "Camera is not connected";
        case errc::alreadyStreaming: return "Camera is already streaming";
        case errc::unsupportedCameraType: return "Unsupported camera type";
        case errc::unsupportedPalette:
            return "The specified palette cannot be set for the particular camera. Make sure to use "
                   "RemoteControl::Palette::availablePalettes property to get palettes supported by this camera.";
        case errc::measurementLimitReached:
            return "The number of remote measurements of this type has reached maximum.";
        case errc::lineOrientationFixed: return "Once added remote measurement line cannot change it's orientation.";
        case errc::unsupportedMeasurement: return "Remote measurement of this type is not supported.";
    }
    return "Unknown connection error";
}

std::error_category const& camera_error_category() {
    // Standard categories compare by address, so two codes are equal only if both refer to this
    // one object. Being local, it is also ready for callers that run during static initialization.
    static camera_error_category_ const category;
    return category;
}

// The category must be spelled out: std::error_code's constructor from an enumeration calls this
// very function, so returning `value` alone would recurse.
std::error_code make_error_code(errc value) { return {static_cast<int>(value), camera_error_category()}; }

std::error_condition make_error_condition(errc value) { return {static_cast<int>(value), camera_error_category()}; }

std::error_code toErrorCode(std::exception_ptr const& exception) noexcept {
    // std::rethrow_exception needs a non-null pointer, so this test has to come first.
    if (!exception) {
        return {};
    }
    try {
        std::rethrow_exception(exception);
    } catch (std::out_of_range const&) {
        return std::make_error_code(std::errc::invalid_argument);
    } catch (std::invalid_argument const&) {
        return std::make_error_code(std::errc::invalid_argument);
    } catch (std::system_error const& e) {
        // The code keeps its category, so a thrown bonjour code -65563 comes back as a bonjour
        // code and not as a camera one.
        return e.code();
    } catch (...) {
        // Takes the rest, std::bad_alloc and types outside std::exception included; an exception
        // leaving this noexcept function would end the process.
        return make_error_code(errc::internalError);
    }
}

}  // namespace quarn::live

namespace quarn::live::remote {

char const* remote_error_category_::name() const noexcept { return "remote"; }

bool remote_error_category_::equivalent(int code, std::error_condition const& condition) const noexcept {
    return code == static_cast<int>(errc::noStorageDevice) &&
           condition == std::make_error_condition(std::errc::no_such_device);
}

std::string remote_error_category_::message(int value) const {
    // Within this namespace `errc` names the remote enumeration, which hides the camera's, so 1
    // reads as propertyNotSupported and not as a time-out.
    switch (static_cast<errc>(value)) {
        case errc::propertyNotSupported: return "Specified Property is not supported by the Camera";
        case errc::propertyReadOnly: return "Specified Property is read-only";
        case errc::propertyNotSubscribable: return "Specified Property is not subscribable";
        case errc::alreadySubscribed: return "Property is already subscribed";
        case errc::noStorageDevice: return "Remote does not have a storage device";
        case errc::unexpectedPropertyState: return "Unsupported or unexpected property state";
        case errc::blockedByDualStream: return "Property is not eligible for changing while dual stream is active";
    }
    return "Remote error";
}

std::error_category const& remote_error_category() {
    static remote_error_category_ const category;
    return category;
}

std::error_code make_error_code(errc value) { return {static_cast<int>(value), remote_error_category()}; }

}  // namespace quarn::live::remote

namespace quarn::live::discovery {

char const* bonjour_error_category_::name() const noexcept { return "bonjour"; }

bool bonjour_error_category_::equivalent(int code, std::error_condition const& condition) const noexcept {
    return code == bonjourNoMemory && condition == std::make_error_condition(std::errc::not_enough_memory);
}

std::string bonjour_error_category_::message(int value) const {
    for (auto const& entry : bonjourErrorNames) {
        if (entry.value == value) {
            return entry.name;
        }
    }
    // A value such as -65546 runs through the whole table and ends here, so callers that show the
    // text must cope with an empty one.
    return {};
}

std::error_category const& bonjour_error_category() {
    static bonjour_error_category_ const category;
    return category;
}

// Accepts any value unchecked; 0 makes a code that tests false, which is success by the standard
// convention.
std::error_code make_bonjour_error_code(int value) { return {value, bonjour_error_category()}; }

}  // namespace quarn::live::discovery
