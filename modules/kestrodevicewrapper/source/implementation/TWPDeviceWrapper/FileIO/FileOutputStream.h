#pragma once
// Writing a file on the accessory: the file is opened for writing (emptied when it exists) by the
// first write, written in order, and stored when it is closed. The accessory reports a failure
// of a write (a full file system, say) later: the next write or the close returns it.

#include <cstdint>
#include <string>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileStream.h"

namespace TWPDeviceWrapper {

class FileOutputStream final : public FileStream {
public:
    FileOutputStream(Device& device, const std::string& path, bool sharedFiles);
    // Closes the file (logged at WARN) when it was opened and not closed; never throws.
    ~FileOutputStream() override;

    // Writes all the bytes: returns their number, or a negative FileIOError value. A null source
    // gives NULL_BUFFER, a length of 0 ZERO_LENGTH_BUFFER and a call on the device's loop thread
    // DEADLOCK_DETECTED, without changing anything.
    int write(const uint8_t* source, size_t length);
    // Closes the file (opening it first, so that an empty file is stored, when nothing was
    // written) and returns the accessory's status: 0 when the file is stored, else a negative
    // FileIOError value. Later calls return the same.
    int close();

private:
    bool closed_ = false;
};

}  // namespace TWPDeviceWrapper
