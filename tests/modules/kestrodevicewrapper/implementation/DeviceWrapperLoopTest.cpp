// The message machinery: unique in-process addresses, the loop's containment of failing
// handlers and of a failing poll, the transport communicator's texts and delegate set, and a
// device whose loop has ended.
#include <gtest/gtest.h>

#include <zmq.h>

#include <atomic>
#include <stdexcept>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Device.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileInputStream.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/TransportCommunicator.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ZMQSocketEventLoop.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/DeviceImplementation.h"
#include "tests/modules/kestrodevicewrapper/implementation/DeviceWrapperTestSupport.h"

namespace {

using TWPDeviceWrapper::bindZMQSocketToUniqueAddress;
using TWPDeviceWrapper::makeZMQSocket;
using TWPDeviceWrapper::TransportProtocolType;
using TWPDeviceWrapper::ZMQSocketEventHandler;
using TWPDeviceWrapper::ZMQSocketEventLoop;

TEST(UniqueAddress, NumbersStartAtZeroAndSkipAddressesInUse) {
    zmq::context_t context;
    zmq::socket_t first = makeZMQSocket(context, zmq::socket_type::pull);
    zmq::socket_t taken = makeZMQSocket(context, zmq::socket_type::pull);
    zmq::socket_t second = makeZMQSocket(context, zmq::socket_type::pull);
    EXPECT_EQ(bindZMQSocketToUniqueAddress(first, "inproc://unique_", -1), "inproc://unique_0");
    taken.bind("inproc://unique_1");
    EXPECT_EQ(bindZMQSocketToUniqueAddress(second, "inproc://unique_", -1), "inproc://unique_2");
    zmq::socket_t third = makeZMQSocket(context, zmq::socket_type::pull);
    third.bind("inproc://limited_3");
    EXPECT_THROW(bindZMQSocketToUniqueAddress(third, "inproc://limited_", 1), std::runtime_error);
}

TEST(UniqueAddress, ABaseWithoutRoomForTheNumberIsRefusedBeforeAnyBind) {
    zmq::context_t context;
    zmq::socket_t socket = makeZMQSocket(context, zmq::socket_type::pull);
    const uint32_t counter = TWPDeviceWrapper::socketAddressCounter.load();
    EXPECT_THROW(bindZMQSocketToUniqueAddress(socket, "inproc://" + std::string(240, 'x'), -1), std::invalid_argument);
    EXPECT_EQ(TWPDeviceWrapper::socketAddressCounter.load(), counter);
    EXPECT_NO_THROW(bindZMQSocketToUniqueAddress(socket, "inproc://" + std::string(236, 'x'), -1));
}

// The owner of a test loop: counts what its handler served.
struct LoopOwner {
    std::atomic<int> served{0};
    std::atomic<bool> onLoopThread{false};
};

bool countOrThrow(LoopOwner* owner, const zmq::message_t& message, bool) {
    owner->onLoopThread = true;
    ++owner->served;
    if (message.to_string() == "throw") throw std::runtime_error("handler failure");
    return true;
}

struct TestLoop {
    explicit TestLoop(LoopOwner& owner) : pull(makeZMQSocket(context, zmq::socket_type::pull)) {
        address = bindZMQSocketToUniqueAddress(pull, "inproc://testloop_", -1);
        loop = std::make_unique<ZMQSocketEventLoop<LoopOwner>>(
            context, "TestLoop", std::vector<ZMQSocketEventHandler<LoopOwner>>{{&owner, &pull, &countOrThrow, "countOrThrow"}});
        push = makeZMQSocket(context, zmq::socket_type::push);
        push.connect(address);
    }
    ~TestLoop() {
        loop.reset();
        push.close();
        pull.close();
    }
    void send(const std::string& text) { push.send(zmq::buffer(text), zmq::send_flags::none); }

    zmq::context_t context;
    zmq::socket_t pull;
    zmq::socket_t push;
    std::string address;
    std::unique_ptr<ZMQSocketEventLoop<LoopOwner>> loop;
};

TEST(ZMQSocketEventLoop, AHandlersExceptionIsLoggedWithItsNameAndTheNextMessageServed) {
    dwtest::LogRecorder log;
    LoopOwner owner;
    TestLoop test(owner);
    test.send("throw");
    test.send("next");
    EXPECT_TRUE(dwtest::eventually([&] { return owner.served == 2; }));
    const auto panics = log.with("Loop TestLoop: handler countOrThrow raised an exception, serving the next message: handler failure");
    ASSERT_EQ(panics.size(), 1u);
    EXPECT_EQ(panics[0].level, TWPDeviceWrapper::LogLevel::PANIC);
    EXPECT_TRUE(owner.onLoopThread);
    EXPECT_FALSE(test.loop->currentlyRunningOnLoopThread());
    EXPECT_FALSE(test.loop->hasFailed());
}

TEST(ZMQSocketEventLoop, AFailingPollEndsTheLoopWithAPanicLine) {
    dwtest::LogRecorder log;
    LoopOwner owner;
    TestLoop test(owner);
    zmq_ctx_shutdown(test.context.handle());  // every blocking call of the context now fails
    EXPECT_TRUE(dwtest::eventually([&] { return test.loop->hasFailed(); }));
    EXPECT_EQ(log.count("Loop TestLoop ends: serving its sockets failed"), 1u);
}

TEST(TransportCommunicator, RefusesAnUnknownChannel) {
    TWPDeviceWrapper::Device device;
    try {
        device.transportCommunicator().getProtocolChannel(static_cast<TransportProtocolType::Value>(3));
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Invalid TransportProtocolType value");
    }
}

TEST(TransportCommunicator, OutboundDataWithoutDelegatesIsReportedAndGoesNowhere) {
    dwtest::LogRecorder log;
    TWPDeviceWrapper::Device device;
    device.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(true);
    device.setOptions("ping");
    const std::string text = "attempted to dispatch outbound data, but there are no callback delegates registered";
    ASSERT_TRUE(dwtest::eventually([&] { return log.count(text) >= 2; }));
    const auto exact = log.with(text);
    EXPECT_EQ(exact[0].message, text);
    EXPECT_EQ(exact[0].level, TWPDeviceWrapper::LogLevel::PANIC);
    EXPECT_EQ(log.count("twpOutgoingBufferCallback failed: TWPDeviceWrapper::TransportCommunicatorImplementation::"
                        "dispatchOutboundDataToDelegates: " +
                        text),
              1u);
}

TEST(TransportCommunicator, ADelegateAddedTwiceIsCalledOnceAndRemovingAnAbsentOneChangesNothing) {
    TWPDeviceWrapper::Device device;
    dwtest::TransportSpy spy;
    dwtest::TransportSpy absent;
    auto& transport = device.transportCommunicator();
    dwtest::addTransportDelegateAndWait(device, spy);
    dwtest::addTransportDelegateAndWait(device, spy);
    transport.removeCallbackDelegate(&absent);
    transport.notifyOfProtocolTransportAvailabilityChange(true);
    device.setOptions("ping");
    ASSERT_TRUE(dwtest::eventually([&] { return spy.configCount(R"("value":"ping")") >= 1; }));
    device.setOptions("pong");  // a later request: by its arrival the first is complete
    ASSERT_TRUE(dwtest::eventually([&] { return spy.configCount(R"("value":"pong")") >= 1; }));
    EXPECT_EQ(spy.configCount(R"("value":"ping")"), 1u);
    transport.removeCallbackDelegate(&spy);
}

TEST(DeviceLoopFailure, BlockingOperationsFailAtOnceAfterTheLoopEnded) {
    dwtest::LogRecorder log;
    TWPDeviceWrapper::Device device;
    TWPDeviceWrapper::FileInputStream stream(device, "calibration.zip", true);
    // The message layer of the device fails under the loop.
    zmq_ctx_shutdown(device.implementation().context().handle());
    ASSERT_TRUE(dwtest::eventually([&] { return device.implementation().loopHasEnded(); }));
    EXPECT_EQ(log.count("Loop DeviceImplementation ends: serving its sockets failed"), 1u);
    dwtest::RecordingDelegate delegate;
    EXPECT_THROW(device.addCallbackDelegate(&delegate), std::runtime_error);
    uint8_t buffer[16];
    EXPECT_EQ(stream.read(buffer, sizeof buffer), TWPDeviceWrapper::FileIOError::DEVICE_DISCONNECTED);
}

}  // namespace
