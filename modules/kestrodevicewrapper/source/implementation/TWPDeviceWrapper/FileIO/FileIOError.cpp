/*
 * Translates the accessory's status numbers into the one set of errors that file streams return,
 * and those errors into text for the log. Opens and other file requests need separate tables
 * because the same number differs in meaning: -3 is FILE_ALREADY_OPEN for an open but
 * DEVICE_DISCONNECTED for a read, write or close.
 */
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileIOError.h"

namespace TWPDeviceWrapper {

const char* FileIOError::asString(Value error) noexcept {
    switch (error) {
        case END_OF_STREAM:
            return "END_OF_STREAM";
        case DEADLOCK_DETECTED:
            return "DEADLOCK_DETECTED";
        case ACCESS_DENIED:
            return "ACCESS_DENIED";
        case UNKNOWN:
            return "UNKNOWN";
        case DEVICE_DISCONNECTED:
            return "DEVICE_DISCONNECTED";
        case NULL_BUFFER:
            return "NULL_BUFFER";
        case ZERO_LENGTH_BUFFER:
            return "ZERO_LENGTH_BUFFER";
        case FILE_DOES_NOT_EXIST:
            return "FILE_DOES_NOT_EXIST";
        case NO_SPACE_LEFT_ON_DEVICE:
            return "NO_SPACE_LEFT_ON_DEVICE";
        case STREAM_CORRUPTION:
            return "STREAM_CORRUPTION";
        case FILE_ALREADY_OPEN:
            return "FILE_ALREADY_OPEN";
        case TIMED_OUT:
            return "TIMED_OUT";
    }
    return "";
}

// A status must not be cast to the enumeration: -2 here means FILE_DOES_NOT_EXIST, whose own value
// is -7. Positive results are descriptors, which openFile handles before calling this.
FileIOError::Value FileIOError::fromOpenResult(int32_t result) noexcept {
    switch (result) {
        case 0:
            return END_OF_STREAM;
        case -13:
            return ACCESS_DENIED;
        case -4:
            return DEVICE_DISCONNECTED;
        case -3:
            return FILE_ALREADY_OPEN;
        case -2:
            return FILE_DOES_NOT_EXIST;
        default:
            return UNKNOWN;
    }
}

FileIOError::Value FileIOError::fromIOResult(int32_t result) noexcept {
    switch (result) {
        case 0:
            // Both the end of a read and a successful close arrive here, so performFileIO marks
            // the stream failed with 0 as its last error.
            return END_OF_STREAM;
        case -28:
            return NO_SPACE_LEFT_ON_DEVICE;
        case -5:
            return STREAM_CORRUPTION;
        case -3:
            return DEVICE_DISCONNECTED;
        default:
            return UNKNOWN;
    }
}

}  // namespace TWPDeviceWrapper
