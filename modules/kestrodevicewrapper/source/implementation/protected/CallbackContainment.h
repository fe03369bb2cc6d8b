#pragma once
// The packet library is noexcept: callbacks that the device implementation and the simulated
// accessory give it must not let an exception through. containCallback runs a callback's body,
// logs what it raises at PANIC (under the caller's source file name) and reports whether the
// body finished, so that the callback can give the library its failure result.

#include <exception>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"

namespace TWPDeviceWrapper::detail {

inline void logContainedException(const char* sourceFile, const char* callback, const char* what) noexcept {
    try {
        LogDispatcher::getInstance().dispatchLogMessage(LogLevel::PANIC, sourceFile, callback, 0, "%s failed: %s", callback,
                                                        what);
    } catch (...) {
    }
}

template <typename Body>
bool containCallback(const char* sourceFile, const char* callback, Body&& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& error) {
        logContainedException(sourceFile, callback, error.what());
    } catch (...) {
        logContainedException(sourceFile, callback, "an exception of unknown type");
    }
    return false;
}

}  // namespace TWPDeviceWrapper::detail
