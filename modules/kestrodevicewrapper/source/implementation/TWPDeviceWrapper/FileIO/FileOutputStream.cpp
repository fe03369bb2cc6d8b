#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileOutputStream.h"

#include <exception>
#include <vector>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/DeviceImplementation.h"

#define TWPDW_SOURCE_FILE "FileOutputStream"

namespace TWPDeviceWrapper {

FileOutputStream::FileOutputStream(Device& device, const std::string& path, bool sharedFiles)
    : FileStream(device, path, sharedFiles) {}

FileOutputStream::~FileOutputStream() {
    try {
        if (!opened() || failed() || closed_) return;
        TWPDW_LOG(WARN, "Output stream not closed, closing manually");
        close();
        // A close that fails is logged and the process goes on: at worst the path stays open on
        // the accessory until the link drops, and both sockets are closed with the stream all
        // the same, so nothing is left behind that ending the caller's process would protect.
    } catch (const std::exception& error) {
        TWPDW_LOG(PANIC, "Failure while closing the output stream of '%s': %s", path().c_str(), error.what());
    } catch (...) {
        TWPDW_LOG(PANIC, "Failure while closing the output stream of '%s'", path().c_str());
    }
}

int FileOutputStream::write(const uint8_t* source, size_t length) {
    if (source == nullptr) return FileIOError::NULL_BUFFER;
    if (length == 0) return FileIOError::ZERO_LENGTH_BUFFER;
    if (getDeviceImplementation().currentlyRunningOnLoopThread()) return FileIOError::DEADLOCK_DETECTED;
    if (closed_) return lastError();
    if (!opened()) openFile(false);
    std::vector<uint8_t> ignored;
    size_t written = 0;
    while (!failed() && written < length) {
        const int32_t result = performFileIO(false, ignored, source + written, length - written, false);
        if (result > 0) written += static_cast<size_t>(result);
    }
    return failed() ? lastError() : static_cast<int>(written);
}

int FileOutputStream::close() {
    if (getDeviceImplementation().currentlyRunningOnLoopThread()) return FileIOError::DEADLOCK_DETECTED;
    if (closed_ || failed()) {
        closed_ = true;
        return lastError();
    }
    closed_ = true;
    if (!opened()) openFile(false);
    if (failed()) return lastError();
    std::vector<uint8_t> ignored;
    const int32_t result = performFileIO(false, ignored, nullptr, 0, true);
    // The accessory answers a close with its status (0 or below); any other answer is not one.
    if (result > 0) {
        failWith(FileIOError::UNKNOWN);
        return FileIOError::UNKNOWN;
    }
    return result;
}

}  // namespace TWPDeviceWrapper

#undef TWPDW_SOURCE_FILE
