#pragma once
// Sequential reading of a file on the accessory. The file is opened by the first read. A read
// request carries no size: the accessory decides how much one answer holds, and the stream keeps
// what the reader has not taken yet.

#include <cstdint>
#include <string>
#include <vector>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileStream.h"

namespace TWPDeviceWrapper {

class FileInputStream final : public FileStream {
public:
    FileInputStream(Device& device, const std::string& path, bool sharedFiles);
    // Closes the file (one close request, logged at WARN) when it was opened and not read to its
    // end; never throws.
    ~FileInputStream() override;

    // The next bytes of the file: the number copied (at least 1), 0 at the end of the file, or a
    // negative FileIOError value. A null destination gives NULL_BUFFER, a capacity of 0
    // ZERO_LENGTH_BUFFER and a call on the device's loop thread DEADLOCK_DETECTED, in this order
    // and without changing anything. A failed stream keeps returning its error.
    int read(uint8_t* destination, size_t capacity);

private:
    std::vector<uint8_t> buffer_;
    size_t consumed_ = 0;  // bytes of buffer_ already handed to the reader
};

}  // namespace TWPDeviceWrapper
