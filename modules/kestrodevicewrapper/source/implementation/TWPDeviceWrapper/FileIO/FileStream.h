#pragma once
// Files on the accessory, through the file input/output part of the protocol. A FileStream holds
// what every stream needs: the path, a private reply socket and the exchange of open and file
// requests with the device's loop. The caller's thread blocks while the loop and the accessory
// answer, for at most the device's reply time-out per answer, so that an accessory (or a busy
// loop) that never answers cannot hold the caller's thread for ever; a stream that times out
// fails with TIMED_OUT, and the stream kinds built on it (FileInputStream, FileOutputStream) send
// nothing more but what lets its file go, so that the path does not stay open on the accessory:
// after an open, the notice that it stopped waiting (the device closes the file if the open
// succeeds late); after a read or write, the close of the file it had open (after the request it
// stopped waiting for). A request the device's queue cannot take fails the same way at once.
// performFileIO itself does not look at the failed flag: called again on a failed stream, it
// sends (or takes a waiting answer) all the same.
//
// Results are FileIOError values, never exceptions, but for message-layer failures
// (zmq::error_t, or std::runtime_error for a reply too short to read; an open whose reply cannot
// be read fails the stream for good). A stream belongs to one thread at a time and is refused
// on the device's loop thread (DEADLOCK_DETECTED); several streams may be open at once on
// different threads. A stream must be destroyed before its device.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quarn/tools/PropagateConst.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileIOError.h"

namespace TWPDeviceWrapper {

class Device;
class DeviceImplementation;

class FileStream {
public:
    // Binds the stream's reply socket to a unique address made from
    // "inproc://FileInputStream_root_" (+ "shared_files_" when sharedFiles) + the whole path,
    // however long. Nothing is sent yet.
    FileStream(Device& device, const std::string& path, bool sharedFiles);
    virtual ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Opens the file on the accessory, for reading or writing: the path as given when
    // sharedFiles is set, else "!" + path. The outcome is in the flags, the descriptor and the
    // error.
    void openFile(bool read);
    // One read, write or close request. Returns the result (a positive count) or a FileIOError
    // value; the bytes an answer to a read carries are appended to `received`. While the device's
    // loop runs, a reply that is already waiting (a late status of the accessory) is taken as the
    // answer, and nothing is sent. Once the loop has ended the request gives DEVICE_DISCONNECTED,
    // waiting reply or not: nothing answers any more.
    int32_t performFileIO(bool read, std::vector<uint8_t>& received, const uint8_t* data, size_t length, bool close);

    DeviceImplementation& getDeviceImplementation();

protected:
    // The stream's state, for the stream kinds built on it (and tests, through the access below).
    const std::string& path() const;
    bool opened() const;
    bool failed() const;
    // 0 once the accessory reported the end (or a closed file), else the mapped failure.
    FileIOError::Value lastError() const;
    // A stream that cannot go on: the flag is set and the error kept.
    void failWith(FileIOError::Value error);

private:
    // Tests reach the descriptor and the reply address to play a requester or an answer, and read
    // whether the stream opened.
    friend struct FileStreamTestAccess;
    int32_t descriptor() const;
    // The address at which this stream takes its answers.
    const std::string& replyAddress() const;

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> impl_;
};

}  // namespace TWPDeviceWrapper
