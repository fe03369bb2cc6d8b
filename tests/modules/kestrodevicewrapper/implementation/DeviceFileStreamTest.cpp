// Files on the simulated accessory through file streams: writing and reading back, the
// failures a reader sees, closing a stream read in part, the file system's capacity and the
// reply time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Device.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileInputStream.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileOutputStream.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/RequestAddresses.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Simulation.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/DeviceImplementation.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/InprocMessage.h"
#include "tests/modules/kestrodevicewrapper/implementation/DeviceWrapperTestSupport.h"

namespace TWPDeviceWrapper {

struct DeviceImplementationTestAccess {
    static void setReplyTimeout(Device& device, std::chrono::milliseconds timeout) {
        dwtest::implementationOf(device).setReplyTimeout(timeout);
    }
    // Loop thread only (a delegate's callback, say).
    static size_t keptReplyAddresses(Device& device) { return dwtest::implementationOf(device).replyAddresses_.size(); }
};

struct FileStreamTestAccess {
    static int32_t descriptor(const FileStream& stream) { return stream.descriptor(); }
    static const std::string& replyAddress(const FileStream& stream) { return stream.replyAddress(); }
    static bool opened(const FileStream& stream) { return stream.opened(); }
};

}  // namespace TWPDeviceWrapper

namespace {

using dwtest::Bytes;
using dwtest::RecordingDelegate;
using TWPDeviceWrapper::Device;
using TWPDeviceWrapper::DeviceImplementationTestAccess;
using TWPDeviceWrapper::FileInputStream;
using TWPDeviceWrapper::FileIOError;
using TWPDeviceWrapper::FileOutputStream;
using TWPDeviceWrapper::FileStreamTestAccess;
using TWPDeviceWrapper::Simulation;

constexpr size_t kSimulatedCapacity = 16777216;

Bytes patternedFile(size_t size, uint32_t seed) {
    Bytes bytes(size);
    std::mt19937 random(seed);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

// A connected device and simulation, with a spy on what the device sends.
struct FileFixture {
    FileFixture() {
        device.addCallbackDelegate(&delegate);
        dwtest::addTransportDelegateAndWait(device, spy);
        simulation.connectDevice();
        EXPECT_TRUE(delegate.waitForCount("connect", 1));
    }
    ~FileFixture() {
        device.transportCommunicator().removeCallbackDelegate(&spy);
        device.removeCallbackDelegate(&delegate);
    }

    // Reads the whole file with a buffer of the capacity; the last result (0 or an error) too.
    std::pair<Bytes, int> readAll(const std::string& path, bool shared, size_t capacity = 512) {
        FileInputStream stream(device, path, shared);
        Bytes content;
        std::vector<uint8_t> buffer(capacity);
        int result = 0;
        while ((result = stream.read(buffer.data(), buffer.size())) > 0) {
            EXPECT_LE(static_cast<size_t>(result), capacity);
            content.insert(content.end(), buffer.begin(), buffer.begin() + result);
        }
        return {content, result};
    }

    Device device;
    RecordingDelegate delegate;
    dwtest::TransportSpy spy;
    Simulation simulation{device};
};

TEST(DeviceFileStream, WrittenFileReadsBackInSmallPieces) {
    FileFixture fixture;
    const Bytes content = patternedFile(300000, 1);  // more than two read answers of the accessory
    {
        FileOutputStream out(fixture.device, "calibration.zip", true);
        EXPECT_EQ(out.write(content.data(), 100000), 100000);
        EXPECT_EQ(out.write(content.data() + 100000, 200000), 200000);
        EXPECT_EQ(out.close(), 0);
        EXPECT_EQ(out.close(), 0);
    }
    const auto [read, last] = fixture.readAll("calibration.zip", true);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(read, content);
    // A file read to its end needs no close request.
    EXPECT_EQ(fixture.spy.configCount(R"("type":"closeFile")"), 0u);

    // A private file travels under "!" and its name: the shared name does not find it.
    {
        FileOutputStream out(fixture.device, "notes.txt", false);
        EXPECT_EQ(out.write(content.data(), 10), 10);
        EXPECT_EQ(out.close(), 0);
    }
    EXPECT_EQ(fixture.readAll("notes.txt", false).first, Bytes(content.begin(), content.begin() + 10));
    EXPECT_EQ(fixture.readAll("notes.txt", true).second, FileIOError::FILE_DOES_NOT_EXIST);
}

TEST(DeviceFileStream, ReadersSeeTheFailuresAsFileErrors) {
    FileFixture fixture;
    ASSERT_EQ(fixture.simulation.storeFile("present.bin", Bytes(10, 1)), 0);
    uint8_t buffer[16];
    {
        FileInputStream missing(fixture.device, "missing.bin", true);
        EXPECT_EQ(missing.read(buffer, sizeof buffer), FileIOError::FILE_DOES_NOT_EXIST);
        EXPECT_EQ(missing.read(buffer, sizeof buffer), FileIOError::FILE_DOES_NOT_EXIST);
        EXPECT_EQ(fixture.spy.configCount(R"("path":"missing.bin")"), 1u);  // no second request
    }
    {
        FileInputStream slash(fixture.device, "a/b.bin", true);  // the accessory's answer -13
        EXPECT_EQ(slash.read(buffer, sizeof buffer), FileIOError::ACCESS_DENIED);
    }
    FileInputStream present(fixture.device, "present.bin", true);
    EXPECT_EQ(present.read(buffer, 0), FileIOError::ZERO_LENGTH_BUFFER);
    EXPECT_EQ(present.read(nullptr, 0), FileIOError::NULL_BUFFER);
    EXPECT_EQ(present.read(nullptr, 16), FileIOError::NULL_BUFFER);
    std::atomic<int> onLoopThread{1};
    fixture.delegate.onDebug = [&](const std::string&) { onLoopThread = present.read(buffer, sizeof buffer); };
    fixture.device.setOptions("ping");
    ASSERT_TRUE(fixture.delegate.waitForCount("option", 1));
    EXPECT_EQ(onLoopThread.load(), FileIOError::DEADLOCK_DETECTED);
    EXPECT_FALSE(FileStreamTestAccess::opened(present));  // the refusals changed nothing
    EXPECT_EQ(present.read(buffer, sizeof buffer), 10);
}

TEST(DeviceFileStream, AStreamReadInPartClosesItsFileOnceWhenDestroyed) {
    FileFixture fixture;
    dwtest::LogRecorder log;
    ASSERT_EQ(fixture.simulation.storeFile("large.bin", patternedFile(200000, 2)), 0);
    {
        FileInputStream stream(fixture.device, "large.bin", true);
        uint8_t buffer[512];
        EXPECT_EQ(stream.read(buffer, sizeof buffer), 512);
    }
    EXPECT_TRUE(dwtest::eventually([&] { return fixture.spy.configCount(R"("type":"closeFile")") == 1; }));
    EXPECT_EQ(log.count("Input stream not read to completion, closing manually"), 1u);
    // The accessory forgot the descriptor: the file opens again.
    EXPECT_EQ(fixture.readAll("large.bin", true).first.size(), 200000u);
    EXPECT_EQ(fixture.spy.configCount(R"("type":"closeFile")"), 1u);
}

TEST(DeviceFileStream, TheFileSystemHoldsExactly16MiB) {
    FileFixture fixture;
    ASSERT_EQ(fixture.simulation.storeFile("bulk.bin", Bytes(kSimulatedCapacity - 100, 3)), 0);
    EXPECT_EQ(fixture.simulation.storeFile("over.bin", Bytes(101, 3)), -28);
    const Bytes last(100, 4);
    {
        FileOutputStream out(fixture.device, "last.bin", true);
        EXPECT_EQ(out.write(last.data(), last.size()), 100);
        EXPECT_EQ(out.close(), 0);
    }
    FileOutputStream more(fixture.device, "more.bin", true);
    const uint8_t one = 1;
    more.write(&one, 1);  // accepted on its way; the accessory refuses it
    EXPECT_EQ(more.close(), FileIOError::NO_SPACE_LEFT_ON_DEVICE);
    // Writing a file again empties it first and gives its bytes back.
    {
        FileOutputStream again(fixture.device, "last.bin", true);
        EXPECT_EQ(again.write(last.data(), 50), 50);
        EXPECT_EQ(again.close(), 0);
    }
    EXPECT_EQ(fixture.readAll("last.bin", true).first.size(), 50u);
}

TEST(DeviceFileStream, AReplyLaterThanTheTimeOutFailsTheStreamForGoodAndItsFileIsClosed) {
    FileFixture fixture;
    DeviceImplementationTestAccess::setReplyTimeout(fixture.device, std::chrono::milliseconds(100));
    ASSERT_EQ(fixture.simulation.storeFile("slow.bin", Bytes(1000, 5)), 0);
    ASSERT_EQ(fixture.simulation.storeFile("quick.bin", Bytes(1000, 6)), 0);
    std::mutex mutex;
    std::condition_variable changed;
    bool blocking = false;
    fixture.delegate.onDebug = [&](const std::string&) {
        {
            std::scoped_lock lock(mutex);
            blocking = true;
        }
        changed.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the loop is busy
    };
    fixture.device.setOptions("block");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, quarn::testing::generousDeadline, [&] { return blocking; }));
    }
    {
        FileInputStream stream(fixture.device, "slow.bin", true);
        uint8_t buffer[64];
        EXPECT_EQ(stream.read(buffer, sizeof buffer), FileIOError::TIMED_OUT);
        ASSERT_TRUE(fixture.delegate.waitForCount("option", 1));  // the loop is free again
        // The late answer waits in the stream's socket; the failed stream does not take it.
        EXPECT_EQ(stream.read(buffer, sizeof buffer), FileIOError::TIMED_OUT);
    }
    fixture.delegate.onDebug = nullptr;
    DeviceImplementationTestAccess::setReplyTimeout(fixture.device, std::chrono::seconds(10));
    const auto [content, last] = fixture.readAll("quick.bin", true);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(content, Bytes(1000, 6));
    // The file the late answer opened for nobody is closed again, so its path opens once more.
    EXPECT_TRUE(dwtest::eventually([&] { return fixture.spy.configCount(R"("type":"closeFile")") == 1; }));
    EXPECT_EQ(fixture.readAll("slow.bin", true), std::make_pair(Bytes(1000, 5), 0));
}

TEST(DeviceFileStream, AReadLaterThanTheTimeOutClosesItsFileAfterTheRead) {
    FileFixture fixture;
    const Bytes content = patternedFile(300000, 7);  // more than one read answer
    ASSERT_EQ(fixture.simulation.storeFile("long.bin", content), 0);
    std::mutex mutex;
    std::condition_variable changed;
    bool blocking = false;
    {
        FileInputStream stream(fixture.device, "long.bin", true);
        std::vector<uint8_t> buffer(content.size());
        ASSERT_GT(stream.read(buffer.data(), buffer.size()), 0);  // the whole first answer
        DeviceImplementationTestAccess::setReplyTimeout(fixture.device, std::chrono::milliseconds(100));
        fixture.delegate.onDebug = [&](const std::string&) {
            {
                std::scoped_lock lock(mutex);
                blocking = true;
            }
            changed.notify_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the loop is busy
        };
        fixture.device.setOptions("block");
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, quarn::testing::generousDeadline, [&] { return blocking; }));
        }
        EXPECT_EQ(stream.read(buffer.data(), buffer.size()), FileIOError::TIMED_OUT);
        ASSERT_TRUE(fixture.delegate.waitForCount("option", 1));  // the loop is free again
    }
    fixture.delegate.onDebug = nullptr;
    DeviceImplementationTestAccess::setReplyTimeout(fixture.device, std::chrono::seconds(10));
    // The failed stream's file is closed, but only after the read it stopped waiting for: that
    // read still reached the accessory.
    ASSERT_TRUE(dwtest::eventually([&] { return fixture.spy.configCount(R"("type":"closeFile")") == 1; }));
    EXPECT_EQ(fixture.spy.configCount(R"("type":"readFile")"), 2u);
    const std::string sent = fixture.spy.configText();
    EXPECT_LT(sent.rfind(R"("type":"readFile")"), sent.find(R"("type":"closeFile")"));
    // The path opens again.
    EXPECT_EQ(fixture.readAll("long.bin", true), std::make_pair(content, 0));
}

TEST(DeviceFileStream, AnOpenWhoseReplyCannotBeReadFailsTheStreamAndLetsItsFileGo) {
    FileFixture fixture;
    ASSERT_EQ(fixture.simulation.storeFile("open.bin", Bytes(100, 8)), 0);
    {
        FileInputStream stream(fixture.device, "open.bin", true);
        const uint8_t truncated = 1;  // too short to hold a result
        TWPDeviceWrapper::detail::sendToAddress(dwtest::implementationOf(fixture.device).context(),
                                                FileStreamTestAccess::replyAddress(stream),
                                                TWPDeviceWrapper::detail::MessageBuilder().add(truncated).build());
        uint8_t buffer[64];
        EXPECT_THROW(stream.read(buffer, sizeof buffer), std::runtime_error);
        // The open's own answer is still on its way: the stream opens no more, so that no later
        // request takes that answer as its own, and sends nothing for a descriptor it never got.
        EXPECT_EQ(stream.read(buffer, sizeof buffer), FileIOError::STREAM_CORRUPTION);
    }
    // The file the unread answer opened is closed, so the path opens again.
    EXPECT_TRUE(dwtest::eventually([&] { return fixture.spy.configCount(R"("type":"closeFile")") == 1; }));
    EXPECT_EQ(fixture.spy.configCount(R"("path":"open.bin")"), 1u);  // a single open
    EXPECT_EQ(fixture.readAll("open.bin", true), std::make_pair(Bytes(100, 8), 0));
}

TEST(DeviceFileStream, ACloseFromARequesterThatDoesNotHoldTheDescriptorIsRefused) {
    FileFixture fixture;
    dwtest::LogRecorder log;
    const Bytes content = patternedFile(300000, 9);  // more than one read answer
    ASSERT_EQ(fixture.simulation.storeFile("held.bin", content), 0);
    FileInputStream stream(fixture.device, "held.bin", true);
    std::vector<uint8_t> buffer(content.size());
    const int first = stream.read(buffer.data(), buffer.size());
    ASSERT_GT(first, 0);
    // A stream that gave up waiting closes the number it once held, which the accessory may
    // have given to this stream's file since.
    zmq::message_t close = TWPDeviceWrapper::detail::MessageBuilder()
                               .add<int32_t>(FileStreamTestAccess::descriptor(stream))
                               .add<uint8_t>(1)
                               .add<uint8_t>(1)
                               .addBytes(nullptr, 0)
                               .addText("inproc://a_stream_that_gave_up")
                               .build();
    TWPDeviceWrapper::detail::sendToAddress(dwtest::implementationOf(fixture.device).context(),
                                            TWPDeviceWrapper::FILE_IO_REQUEST_ADDRESS, std::move(close));
    ASSERT_TRUE(dwtest::eventually([&] { return log.count("for closing returning immediately") == 1; }));
    EXPECT_EQ(fixture.spy.configCount(R"("type":"closeFile")"), 0u);
    Bytes read(buffer.begin(), buffer.begin() + first);
    int result = 0;
    while ((result = stream.read(buffer.data(), buffer.size())) > 0) read.insert(read.end(), buffer.begin(), buffer.begin() + result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read, content);
}

// A carrier that refuses the first bytes the device hands it, then runs a check on the loop
// thread with each later hand-over.
class RefusingTransport final : public TWPDeviceWrapper::TransportCommunicatorCallbackDelegate {
public:
    explicit RefusingTransport(std::function<void()> later) : later_(std::move(later)) {}
    void outboundDataReadyForTransport(const void*, size_t, TWPDeviceWrapper::TransportProtocolType::Value) override {
        if (!refused_) {
            refused_ = true;
            throw std::runtime_error("the carrier refuses");
        }
        later_();
    }
    void frameStreamControlRequest(bool) override {}

private:
    std::function<void()> later_;
    bool refused_ = false;  // loop thread only
};

TEST(DeviceFileStream, ARequestRefusedAtOnceReleasesItsStreamsReplyAddress) {
    FileFixture fixture;
    const Bytes content = patternedFile(300000, 11);  // more than one read answer
    ASSERT_EQ(fixture.simulation.storeFile("refused.bin", content), 0);
    FileInputStream stream(fixture.device, "refused.bin", true);
    std::vector<uint8_t> buffer(content.size());
    ASSERT_GT(stream.read(buffer.data(), buffer.size()), 0);
    // Counted on the loop thread, where the addresses live.
    std::atomic<int> kept{-1};
    RefusingTransport refusing(
        [&] { kept = static_cast<int>(DeviceImplementationTestAccess::keptReplyAddresses(fixture.device)); });
    dwtest::addTransportDelegateAndWait(fixture.device, refusing);
    EXPECT_LT(stream.read(buffer.data(), buffer.size()), 0);
    // The failed stream sends nothing more, so nothing else would release its address.
    fixture.device.setOptions("ping");
    EXPECT_TRUE(dwtest::eventually([&] { return kept.load() != -1; }));
    fixture.device.transportCommunicator().removeCallbackDelegate(&refusing);
    EXPECT_EQ(kept.load(), 0);
}

TEST(DeviceFileStream, ARequestTheDeviceCannotQueueFailsAtOnce) {
    FileFixture fixture;
    dwtest::LogRecorder log;
    std::mutex mutex;
    std::condition_variable changed;
    bool blocking = false;
    bool released = false;
    fixture.delegate.onDebug = [&](const std::string&) {
        std::unique_lock lock(mutex);
        if (blocking) return;
        blocking = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });  // the loop takes nothing until released
    };
    fixture.device.setOptions("block");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, quarn::testing::generousDeadline, [&] { return blocking; }));
    }
    DeviceImplementationTestAccess::setReplyTimeout(fixture.device, std::chrono::milliseconds(1));
    TWPDeviceWrapper::FileStream stream(fixture.device, "queued.bin", true);
    std::vector<uint8_t> received;
    // Each request waits its short time-out and is left in the device's queue until it is full.
    for (int sent = 0; sent < 10000 && log.count("could not be queued") == 0; ++sent) {
        EXPECT_EQ(stream.performFileIO(true, received, nullptr, 0, false), FileIOError::TIMED_OUT);
    }
    EXPECT_EQ(log.count("The read request for file 'queued.bin' could not be queued"), 1u);
    {
        std::scoped_lock lock(mutex);
        released = true;
    }
    changed.notify_all();
    DeviceImplementationTestAccess::setReplyTimeout(fixture.device, std::chrono::seconds(10));
}

}  // namespace
