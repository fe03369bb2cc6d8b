#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileInputStream.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/DeviceImplementation.h"

#define TWPDW_SOURCE_FILE "FileInputStream"

namespace TWPDeviceWrapper {

FileInputStream::FileInputStream(Device& device, const std::string& path, bool sharedFiles)
    : FileStream(device, path, sharedFiles) {}

FileInputStream::~FileInputStream() {
    try {
        if (!opened() || failed()) {
            TWPDW_LOG(DEBUG, "Input stream unopened or was closed successfully, nothing to clean up");
            return;
        }
        TWPDW_LOG(WARN, "Input stream not read to completion, closing manually");
        std::vector<uint8_t> ignored;
        performFileIO(true, ignored, nullptr, 0, true);
        // A close that fails is logged and the process goes on: at worst the path stays open on
        // the accessory until the link drops, and both sockets are closed with the stream all
        // the same, so nothing is left behind that ending the caller's process would protect.
    } catch (const std::exception& error) {
        TWPDW_LOG(PANIC, "Failure while closing the input stream of '%s': %s", path().c_str(), error.what());
    } catch (...) {
        TWPDW_LOG(PANIC, "Failure while closing the input stream of '%s'", path().c_str());
    }
}

int FileInputStream::read(uint8_t* destination, size_t capacity) {
    if (destination == nullptr) return FileIOError::NULL_BUFFER;
    if (capacity == 0) return FileIOError::ZERO_LENGTH_BUFFER;
    if (getDeviceImplementation().currentlyRunningOnLoopThread()) return FileIOError::DEADLOCK_DETECTED;
    while (!failed()) {
        if (!opened()) {
            openFile(true);
            continue;
        }
        if (consumed_ < buffer_.size()) {
            const size_t count = std::min(buffer_.size() - consumed_, capacity);
            std::memcpy(destination, buffer_.data() + consumed_, count);
            consumed_ += count;
            if (consumed_ == buffer_.size()) {
                buffer_.clear();
                consumed_ = 0;
            }
            return static_cast<int>(count);
        }
        performFileIO(true, buffer_, nullptr, 0, false);
    }
    return lastError();
}

}  // namespace TWPDeviceWrapper

#undef TWPDW_SOURCE_FILE
