#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileStream.h"

#include <chrono>
#include <stdexcept>

#include <zmq.hpp>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Device.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/RequestAddresses.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/DeviceImplementation.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/InprocMessage.h"

#define TWPDW_SOURCE_FILE "FileIO"

namespace TWPDeviceWrapper {

namespace {

const char* fileStreamOperationText(bool read, bool close) noexcept { return close ? "close" : (read ? "read" : "write"); }

}  // namespace

struct FileStream::Impl {
    Impl(Device& owner, const std::string& givenPath, bool shared)
        : device(owner.implementation()),
          path(givenPath),
          sharedFiles(shared),
          replySocket(makeZMQSocket(device.context(), zmq::socket_type::pull)),
          requestSocket(makeZMQSocket(device.context(), zmq::socket_type::push)) {
        const std::string base = std::string("inproc://FileInputStream_root_") + (shared ? "shared_files_" : "") +
                                 givenPath;
        replyAddress = bindZMQSocketToUniqueAddress(replySocket, base, -1);
        requestSocket.connect(FILE_IO_REQUEST_ADDRESS);
    }

    // One answer within the reply time-out; on none the stream fails (TIMED_OUT, or
    // DEVICE_DISCONNECTED once the device's loop has ended).
    bool awaitReply(zmq::message_t& reply) {
        const auto deadline = std::chrono::steady_clock::now() + device.replyTimeout();
        switch (detail::waitForReply(replySocket, reply, deadline, [this] { return device.loopHasEnded(); })) {
            case detail::ReplyWait::received:
                return true;
            case detail::ReplyWait::timedOut:
                TWPDW_LOG(WARN, "No answer for file '%s' within %lld ms; the stream sends nothing more", path.c_str(),
                          static_cast<long long>(device.replyTimeout().count()));
                fail(FileIOError::TIMED_OUT);
                return false;
            case detail::ReplyWait::loopEnded:
                fail(FileIOError::DEVICE_DISCONNECTED);
                return false;
        }
        return false;
    }

    // The stream stopped waiting (or its request could not be queued) with its file open. A
    // failed stream is never closed by its owner, so the path would stay open on the accessory
    // (FILE_ALREADY_OPEN to every later open) until the link drops. The close leaves through the
    // socket the waiting request took, so the loop takes it after that request: it cannot end
    // the descriptor under a read or write not yet handed on, which would otherwise reach a file
    // opened later under the same descriptor. When that request's answer ends the descriptor
    // first, the device refuses the close, as this stream no longer holds the number. Its answer
    // is not waited for.
    void closeAbandonedFile(bool read) {
        if (descriptor <= 0) return;
        TWPDW_LOG(INFO, "Closing file %s with descriptor %d, whose request went unanswered", path.c_str(),
                  descriptor);
        zmq::message_t request = detail::MessageBuilder()
                                     .add<int32_t>(descriptor)
                                     .add<uint8_t>(read ? 1 : 0)
                                     .add<uint8_t>(1)
                                     .addBytes(nullptr, 0)
                                     .addText(replyAddress)
                                     .build();
        if (!detail::sendWithoutWaiting(requestSocket, request)) {
            TWPDW_LOG(WARN, "The close of file %s with descriptor %d could not be queued", path.c_str(), descriptor);
        }
    }

    void fail(FileIOError::Value error) {
        failed = true;
        lastError = error;
    }

    DeviceImplementation& device;
    bool failed = false;
    FileIOError::Value lastError = FileIOError::END_OF_STREAM;
    std::string path;
    bool sharedFiles;
    bool opened = false;
    int32_t descriptor = 0;
    std::string replyAddress;
    zmq::socket_t replySocket;
    zmq::socket_t requestSocket;
};

FileStream::FileStream(Device& device, const std::string& path, bool sharedFiles)
    : impl_(std::make_unique<Impl>(device, path, sharedFiles)) {}

FileStream::~FileStream() = default;

void FileStream::openFile(bool read) {
    const std::string sentPath = impl_->sharedFiles ? impl_->path : "!" + impl_->path;
    const char* modeText = read ? "reading" : "writing";
    // Once the device's loop has ended nothing can answer: the open fails at once with the real
    // cause rather than waiting out the reply time-out and reporting TIMED_OUT.
    if (impl_->device.loopHasEnded()) {
        impl_->opened = true;
        impl_->fail(FileIOError::DEVICE_DISCONNECTED);
        return;
    }
    TWPDW_LOG(DEBUG, "Opening file '%s' for %s...", sentPath.c_str(), modeText);
    // This request and the file input/output requests carry the path, the reply address and the
    // bytes to write as values, not as pointers to the stream's strings and buffer: a stream that
    // timed out and went away leaves nothing the loop could read after it was freed.
    if (!impl_->device.poster().post(FILE_OPEN_REQUEST_ADDRESS,
                                     detail::MessageBuilder()
                                         .addText(sentPath)
                                         .add<int32_t>(read ? TWPROTOCOL_FILE_OPEN_MODE_READ : TWPROTOCOL_FILE_OPEN_MODE_WRITE)
                                         .addText(impl_->replyAddress)
                                         .build())) {
        // The device's queue is full, so the open never left: it fails at once, as the file
        // requests do, instead of waiting the whole reply time-out for an answer that cannot come.
        // Nothing was opened, so no notice follows.
        TWPDW_LOG(WARN, "The open of file '%s' could not be queued; the stream sends nothing more", sentPath.c_str());
        impl_->opened = true;
        impl_->fail(FileIOError::TIMED_OUT);
        return;
    }
    // Best effort: a notice the full queue drops leaves a file that opens late open on the
    // accessory until the link drops; the stream has already failed either way.
    const auto abandonOpen = [&] {
        impl_->device.poster().post(FILE_OPEN_REQUEST_ADDRESS, detail::MessageBuilder()
                                                                   .addText(sentPath)
                                                                   .add<int32_t>(FILE_OPEN_ABANDONED_MODE)
                                                                   .addText(impl_->replyAddress)
                                                                   .build());
    };
    zmq::message_t reply;
    if (!impl_->awaitReply(reply)) {
        impl_->opened = true;
        if (impl_->lastError == FileIOError::TIMED_OUT) abandonOpen();
        return;
    }
    int32_t result = 0;
    try {
        result = detail::MessageReader(reply).take<int32_t>();
    } catch (const std::runtime_error&) {
        // A reply too short to read may not be this open's answer, and the real one may still
        // be on its way. The stream fails for good and never opens again: a second open would
        // take that late answer as its own, and its own answer would then be taken as the
        // answer to the next read. Like a stream that stopped waiting, it lets the file go, so
        // that the path does not stay open on the accessory. Nothing is ever sent for a
        // descriptor it never received.
        impl_->opened = true;
        impl_->fail(FileIOError::STREAM_CORRUPTION);
        abandonOpen();
        throw;
    }
    impl_->opened = true;
    if (result > 0) {
        impl_->descriptor = result;
        TWPDW_LOG(DEBUG, "Success! Opened file '%s' for %s with file descriptor %d", sentPath.c_str(), modeText, result);
        return;
    }
    impl_->fail(FileIOError::fromOpenResult(result));
    TWPDW_LOG(DEBUG, "Unable to open file '%s' for %s: error %d (%s)", sentPath.c_str(), modeText, result,
              FileIOError::asString(impl_->lastError));
}

int32_t FileStream::performFileIO(bool read, std::vector<uint8_t>& received, const uint8_t* data, size_t length, bool close) {
    // As for the open: nothing can answer once the loop has ended, so the request fails at once
    // with the real cause instead of waiting out the reply time-out.
    if (impl_->device.loopHasEnded()) {
        impl_->fail(FileIOError::DEVICE_DISCONNECTED);
        return impl_->lastError;
    }
    zmq::message_t reply;
    if (impl_->replySocket.recv(reply, zmq::recv_flags::dontwait)) {
        TWPDW_LOG(WARN, "The data receiver socket for the file open at path '%s' already has a response waiting! Not sending a request",
                  impl_->path.c_str());
    } else {
        TWPDW_LOG(VOMIT, "Sending a %s request of %d bytes for file %s with descriptor %d",
                  close ? "close" : (read ? "read" : "write"), static_cast<int>(length), impl_->path.c_str(),
                  impl_->descriptor);
        zmq::message_t request = detail::MessageBuilder()
                                     .add<int32_t>(impl_->descriptor)
                                     .add<uint8_t>(read ? 1 : 0)
                                     .add<uint8_t>(close ? 1 : 0)
                                     .addBytes(data, data != nullptr ? length : 0)
                                     .addText(impl_->replyAddress)
                                     .build();
        if (!detail::sendWithoutWaiting(impl_->requestSocket, request)) {
            // The device's queue is full, so the request never left: waiting the whole reply
            // time-out for an answer that cannot come would only report the same failure late.
            TWPDW_LOG(WARN, "The %s request for file '%s' could not be queued; the stream sends nothing more",
                      fileStreamOperationText(read, close), impl_->path.c_str());
            impl_->fail(FileIOError::TIMED_OUT);
            if (!close) impl_->closeAbandonedFile(read);
            return impl_->lastError;
        }
        if (!impl_->awaitReply(reply)) {
            if (impl_->lastError == FileIOError::TIMED_OUT && !close) impl_->closeAbandonedFile(read);
            return impl_->lastError;
        }
    }
    detail::MessageReader reader(reply);
    const auto result = reader.take<int32_t>();
    const auto [bytes, count] = reader.takeBytes();
    if (result > 0) {
        received.insert(received.end(), bytes, bytes + count);
        TWPDW_LOG(VOMIT, "Successfully %s file %s with descriptor %d (result of %d)", read ? "read from" : "wrote to",
                  impl_->path.c_str(), impl_->descriptor, result);
        return result;
    }
    impl_->fail(FileIOError::fromIOResult(result));
    TWPDW_LOG(INFO, "Received status %d while trying to %s file %s with descriptor %d", result,
              fileStreamOperationText(read, close), impl_->path.c_str(), impl_->descriptor);
    return impl_->lastError;
}

DeviceImplementation& FileStream::getDeviceImplementation() { return impl_->device; }
const std::string& FileStream::path() const { return impl_->path; }
bool FileStream::opened() const { return impl_->opened; }
bool FileStream::failed() const { return impl_->failed; }
FileIOError::Value FileStream::lastError() const { return impl_->lastError; }
int32_t FileStream::descriptor() const { return impl_->descriptor; }
const std::string& FileStream::replyAddress() const { return impl_->replyAddress; }
void FileStream::failWith(FileIOError::Value error) { impl_->fail(error); }

}  // namespace TWPDeviceWrapper

#undef TWPDW_SOURCE_FILE
