#pragma once
// The results of file streams: 0 for the end of a file, negative values for failures.

#include <cstdint>

namespace TWPDeviceWrapper {

struct FileIOError {
    enum Value : int32_t {
        END_OF_STREAM = 0,
        DEADLOCK_DETECTED = -1,
        ACCESS_DENIED = -2,
        UNKNOWN = -3,
        DEVICE_DISCONNECTED = -4,
        NULL_BUFFER = -5,
        ZERO_LENGTH_BUFFER = -6,
        FILE_DOES_NOT_EXIST = -7,
        NO_SPACE_LEFT_ON_DEVICE = -8,
        STREAM_CORRUPTION = -9,
        FILE_ALREADY_OPEN = -10,
        TIMED_OUT = -11,  // no reply within the device's reply time-out
    };

    // The enumerator's name; the empty text for any other value.
    static const char* asString(Value error) noexcept;

    // The result of a file open (0 or below): 0 to 0, -13 to ACCESS_DENIED, -4 to
    // DEVICE_DISCONNECTED, -3 to FILE_ALREADY_OPEN, -2 to FILE_DOES_NOT_EXIST, any other to UNKNOWN.
    static Value fromOpenResult(int32_t result) noexcept;
    // The result of a read, write or close (0 or below): 0 to 0, -28 to NO_SPACE_LEFT_ON_DEVICE,
    // -5 to STREAM_CORRUPTION, -3 to DEVICE_DISCONNECTED, any other to UNKNOWN.
    static Value fromIOResult(int32_t result) noexcept;
};

}  // namespace TWPDeviceWrapper
