// The message machinery: unique in-process addresses, the loop's containment of failing
// handlers and of a failing poll, the transport communicator's texts and delegate set, and a
// device whose loop has ended.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zmq.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Device.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/FileIO/FileInputStream.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/RequestAddresses.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/TransportCommunicator.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ZMQSocketEventLoop.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/DeviceImplementation.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/InprocMessage.h"
#include "quarn/tools/OnScopeExit.h"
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

// In-process addresses have no length limit: a long base (a file stream's long path) is bound
// like any other.
TEST(UniqueAddress, ALongBaseIsBound) {
    zmq::context_t context;
    zmq::socket_t socket = makeZMQSocket(context, zmq::socket_type::pull);
    const std::string base = "inproc://" + std::string(1000, 'x');
    std::string address;
    ASSERT_NO_THROW(address = bindZMQSocketToUniqueAddress(socket, base, -1));
    EXPECT_EQ(address.substr(0, base.size()), base);
    zmq::socket_t sender = makeZMQSocket(context, zmq::socket_type::push);
    sender.connect(address);
    const uint8_t byte = 7;
    sender.send(zmq::message_t(&byte, 1), zmq::send_flags::none);
    zmq::message_t received;
    ASSERT_TRUE(socket.recv(received));
    EXPECT_EQ(*static_cast<const uint8_t*>(received.data()), byte);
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

// A stop message that cannot be sent (here: the context has no room for the sending socket)
// ends the process instead of leaving stop() waiting for a loop that never hears of it.
TEST(ZMQSocketEventLoopDeathTest, AStopMessageThatCannotBeSentEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Hang guard: a stop that waits for ever ends the child by another signal.
            ::alarm(static_cast<unsigned>(quarn::testing::generousDeadline.count()));
            LoopOwner owner;
            zmq::context_t context;
            context.set(zmq::ctxopt::max_sockets, 2);  // the data socket and the loop's stop socket
            zmq::socket_t pull = makeZMQSocket(context, zmq::socket_type::pull);
            bindZMQSocketToUniqueAddress(pull, "inproc://stopfailure_", -1);
            ZMQSocketEventLoop<LoopOwner> loop(
                context, "TestLoop", std::vector<ZMQSocketEventHandler<LoopOwner>>{{&owner, &pull, &countOrThrow, "countOrThrow"}});
            loop.stop();
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

// A loop over a gate and two data sockets. The gate's handler holds the loop until the test
// opens it, so that messages queue on both data sockets while the loop is busy. The data
// handler records the socket and the number that each message carries and, while asked to,
// posts the next number to the first socket itself, as the simulated accessory's frame cycle
// does with its own socket.
struct BusyOwner {
    std::mutex mutex;
    std::condition_variable changed;
    bool atGate = false;                                // guarded by mutex
    bool gateOpen = false;                              // guarded by mutex
    std::vector<std::pair<uint8_t, uint32_t>> served;  // guarded by mutex
    std::atomic<bool> repost{false};
    zmq::socket_t* repostSocket = nullptr;  // used by the loop thread only
    // When set, the next message of the first socket waits at the gate and then takes one
    // message of the second socket out of its turn.
    std::atomic<bool> takeOneOutOfTurn{false};
    ZMQSocketEventLoop<BusyOwner>* loop = nullptr;
    zmq::socket_t* second = nullptr;

    size_t servedFrom(uint8_t socket) {
        std::scoped_lock lock(mutex);
        return static_cast<size_t>(
            std::count_if(served.begin(), served.end(), [&](const auto& entry) { return entry.first == socket; }));
    }
    std::vector<uint32_t> numbersFrom(uint8_t socket) {
        std::scoped_lock lock(mutex);
        std::vector<uint32_t> numbers;
        for (const auto& [from, number] : served) {
            if (from == socket) numbers.push_back(number);
        }
        return numbers;
    }
};

zmq::message_t busyMessage(uint8_t socket, uint32_t number) {
    zmq::message_t message(sizeof socket + sizeof number);
    std::memcpy(message.data(), &socket, sizeof socket);
    std::memcpy(static_cast<uint8_t*>(message.data()) + sizeof socket, &number, sizeof number);
    return message;
}

bool waitAtGate(BusyOwner* owner, const zmq::message_t&, bool) {
    std::unique_lock lock(owner->mutex);
    owner->atGate = true;
    owner->changed.notify_all();
    owner->changed.wait_for(lock, quarn::testing::generousDeadline, [&] { return owner->gateOpen; });
    return true;
}

void recordBusyNumber(BusyOwner* owner, const zmq::message_t& message) {
    uint8_t socket = 0;
    uint32_t number = 0;
    std::memcpy(&socket, message.data(), sizeof socket);
    std::memcpy(&number, static_cast<const uint8_t*>(message.data()) + sizeof socket, sizeof number);
    std::scoped_lock lock(owner->mutex);
    owner->served.emplace_back(socket, number);
}

bool recordBusyMessage(BusyOwner* owner, const zmq::message_t& message, bool more) {
    recordBusyNumber(owner, message);
    uint8_t socket = 0;
    uint32_t number = 0;
    std::memcpy(&socket, message.data(), sizeof socket);
    std::memcpy(&number, static_cast<const uint8_t*>(message.data()) + sizeof socket, sizeof number);
    if (socket == 0 && owner->takeOneOutOfTurn.exchange(false)) {
        waitAtGate(owner, message, more);
        zmq::message_t taken;
        if (owner->loop->receiveOutOfTurn(*owner->second, taken)) recordBusyNumber(owner, taken);
    }
    if (socket == 0 && owner->repost) {
        (void)owner->repostSocket->send(busyMessage(0, number + 1), zmq::send_flags::dontwait);
    }
    return true;
}

struct BusyLoop {
    explicit BusyLoop(BusyOwner& owner) {
        for (size_t i = 0; i < pulls.size(); ++i) {
            pulls[i] = makeZMQSocket(context, zmq::socket_type::pull);
            addresses[i] = bindZMQSocketToUniqueAddress(pulls[i], "inproc://busyloop_", -1);
        }
        repost = makeZMQSocket(context, zmq::socket_type::push);
        repost.connect(addresses[1]);
        owner.repostSocket = &repost;
        loop = std::make_unique<ZMQSocketEventLoop<BusyOwner>>(
            context, "BusyLoop",
            std::vector<ZMQSocketEventHandler<BusyOwner>>{{&owner, &pulls[0], &waitAtGate, "waitAtGate"},
                                                          {&owner, &pulls[1], &recordBusyMessage, "first"},
                                                          {&owner, &pulls[2], &recordBusyMessage, "second"}});
        owner.loop = loop.get();
        owner.second = &pulls[2];
        for (size_t i = 0; i < pushes.size(); ++i) {
            pushes[i] = makeZMQSocket(context, zmq::socket_type::push);
            pushes[i].connect(addresses[i]);
        }
    }
    ~BusyLoop() {
        loop.reset();
        repost.close();
        for (auto& push : pushes) push.close();
        for (auto& pull : pulls) pull.close();
    }
    // Socket 0 of the messages is the first data socket, 1 the second.
    void send(uint8_t socket, uint32_t number) {
        pushes[socket + 1u].send(busyMessage(socket, number), zmq::send_flags::none);
    }

    zmq::context_t context;
    std::array<zmq::socket_t, 3> pulls;  // the gate, the first and the second data socket
    std::array<zmq::socket_t, 3> pushes;
    std::array<std::string, 3> addresses;
    zmq::socket_t repost;
    std::unique_ptr<ZMQSocketEventLoop<BusyOwner>> loop;
};

TEST(ZMQSocketEventLoop, MessagesQueuedOnTwoSocketsAreAllServedInTheOrderSentOnEach) {
    BusyOwner owner;
    BusyLoop test(owner);
    test.pushes[0].send(zmq::message_t(), zmq::send_flags::none);
    {
        std::unique_lock lock(owner.mutex);
        ASSERT_TRUE(owner.changed.wait_for(lock, quarn::testing::generousDeadline, [&] { return owner.atGate; }));
    }
    constexpr uint32_t perSocket = 300;
    for (uint32_t number = 0; number < perSocket; ++number) {
        test.send(0, number);
        test.send(1, number);
    }
    {
        std::scoped_lock lock(owner.mutex);
        owner.gateOpen = true;
    }
    owner.changed.notify_all();
    ASSERT_TRUE(dwtest::eventually([&] { return owner.servedFrom(0) + owner.servedFrom(1) == 2 * perSocket; }));
    std::vector<uint32_t> expected(perSocket);
    for (uint32_t number = 0; number < perSocket; ++number) expected[number] = number;
    EXPECT_EQ(owner.numbersFrom(0), expected);
    EXPECT_EQ(owner.numbersFrom(1), expected);
}

// Each pass serves at most one message per socket: messages waiting on two sockets alternate.
TEST(ZMQSocketEventLoop, EachPassServesOneMessagePerSocket) {
    BusyOwner owner;
    BusyLoop test(owner);
    // Both data sockets have taken a message, so their senders are attached.
    test.send(0, 100);
    test.send(1, 100);
    ASSERT_TRUE(dwtest::eventually([&] { return owner.servedFrom(0) + owner.servedFrom(1) == 2; }));
    {
        std::scoped_lock lock(owner.mutex);
        owner.served.clear();
    }
    test.pushes[0].send(zmq::message_t(), zmq::send_flags::none);
    {
        std::unique_lock lock(owner.mutex);
        ASSERT_TRUE(owner.changed.wait_for(lock, quarn::testing::generousDeadline, [&] { return owner.atGate; }));
    }
    for (uint32_t number = 0; number < 3; ++number) test.send(0, number);
    test.send(1, 0);
    {
        std::scoped_lock lock(owner.mutex);
        owner.gateOpen = true;
    }
    owner.changed.notify_all();
    ASSERT_TRUE(dwtest::eventually([&] { return owner.servedFrom(0) + owner.servedFrom(1) == 4; }));
    std::scoped_lock lock(owner.mutex);
    EXPECT_EQ(owner.served, (std::vector<std::pair<uint8_t, uint32_t>>{{0, 0}, {1, 0}, {0, 1}, {0, 2}}));
}

TEST(ZMQSocketEventLoop, AHandlerThatKeepsPostingToItsOwnSocketLetsTheOtherSocketsAndTheStopThrough) {
    BusyOwner owner;
    BusyLoop test(owner);
    owner.repost = true;
    test.send(0, 0);
    ASSERT_TRUE(dwtest::eventually([&] { return owner.servedFrom(0) >= 3; }));
    test.send(1, 7);
    EXPECT_TRUE(dwtest::eventually([&] { return owner.servedFrom(1) == 1; }));
    auto stopping = std::async(std::launch::async, [&] { test.loop->stop(); });
    const bool stopped = stopping.wait_for(quarn::testing::generousDeadline) == std::future_status::ready;
    owner.repost = false;  // a loop that never served its stop ends now: the test fails instead of hanging
    stopping.get();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(owner.numbersFrom(1), std::vector<uint32_t>{7});
}

TEST(ZMQSocketEventLoop, MessagesLeftBehindByAReceiveOutOfTurnAreServed) {
    BusyOwner owner;
    BusyLoop test(owner);
    // The second socket has been served and found empty: the loop waits for its notice.
    test.send(1, 100);
    ASSERT_TRUE(dwtest::eventually([&] { return owner.servedFrom(1) == 1; }));
    owner.takeOneOutOfTurn = true;
    test.send(0, 0);
    {
        std::unique_lock lock(owner.mutex);
        ASSERT_TRUE(owner.changed.wait_for(lock, quarn::testing::generousDeadline, [&] { return owner.atGate; }));
    }
    // Queued while the first socket's handler runs; it takes the first of them out of turn.
    for (uint32_t number = 1; number <= 3; ++number) test.send(1, number);
    {
        std::scoped_lock lock(owner.mutex);
        owner.gateOpen = true;
    }
    owner.changed.notify_all();
    EXPECT_TRUE(dwtest::eventually([&] { return owner.servedFrom(1) == 4; }));
    EXPECT_EQ(owner.numbersFrom(1), (std::vector<uint32_t>{100, 1, 2, 3}));
}

// The sender learns how much its reader has taken only from notices that it reads now and then;
// a send without waiting must still drop only what does not fit, not what a stale count says.
// A message shorter than what its reader takes is refused instead of being read past its end.
TEST(InprocMessageReader, AMessageThatEndsEarlyIsRefused) {
    using TWPDeviceWrapper::detail::MessageBuilder;
    using TWPDeviceWrapper::detail::MessageReader;
    const zmq::message_t text = MessageBuilder().addText("abcdef").build();
    const zmq::message_t bytes = MessageBuilder().addBytes("abcdef", 6).build();
    const zmq::message_t word = MessageBuilder().add<uint16_t>(7).build();
    struct Case {
        const char* name;
        const zmq::message_t& message;
        size_t cut;  // bytes left out at the end
        std::function<void(MessageReader&)> read;
    };
    const Case cases[] = {
        {"text", text, 1, [](MessageReader& r) { r.takeText(); }},
        {"text length", text, text.size() - 2, [](MessageReader& r) { r.takeText(); }},
        {"bytes", bytes, 1, [](MessageReader& r) { r.takeBytes(); }},
        {"32-bit value from 16 bits", word, 0, [](MessageReader& r) { r.take<uint32_t>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageReader whole(static_cast<const uint8_t*>(c.message.data()), c.message.size());
        if (c.cut != 0) {
            EXPECT_NO_THROW(c.read(whole));
        }
        MessageReader cut(static_cast<const uint8_t*>(c.message.data()), c.message.size() - c.cut);
        EXPECT_THROW(c.read(cut), std::runtime_error);
    }
}

TEST(SendWithoutWaiting, DropsNothingWhileTheQueueHasRoom) {
    zmq::context_t context;
    zmq::socket_t pull = makeZMQSocket(context, zmq::socket_type::pull);
    const std::string address = bindZMQSocketToUniqueAddress(pull, "inproc://sendwithoutwaiting_", -1);
    zmq::socket_t push = makeZMQSocket(context, zmq::socket_type::push);
    push.connect(address);
    // Never more than 500 messages queued, a quarter of what the pair holds.
    constexpr uint32_t rounds = 200;
    constexpr uint32_t perRound = 500;
    uint32_t received = 0;
    for (uint32_t round = 0; round < rounds; ++round) {
        for (uint32_t i = 0; i < perRound; ++i) {
            zmq::message_t message(&i, sizeof i);
            TWPDeviceWrapper::detail::sendWithoutWaiting(push, message);
        }
        zmq::message_t message;
        while (pull.recv(message, zmq::recv_flags::dontwait)) ++received;
    }
    EXPECT_EQ(received, rounds * perRound);
}

TEST(SendWithoutWaiting, AFullQueueDropsWhatDoesNotFitAndReturnsAtOnce) {
    zmq::context_t context;
    zmq::socket_t pull = makeZMQSocket(context, zmq::socket_type::pull);
    const std::string address = bindZMQSocketToUniqueAddress(pull, "inproc://sendwithoutwaiting_", -1);
    zmq::socket_t push = makeZMQSocket(context, zmq::socket_type::push);
    push.connect(address);
    constexpr uint32_t sent = 5000;  // the pair holds 2,000 (1,000 on each side)
    for (uint32_t i = 0; i < sent; ++i) {
        zmq::message_t message(&i, sizeof i);
        TWPDeviceWrapper::detail::sendWithoutWaiting(push, message);
    }
    std::vector<uint32_t> received;
    zmq::message_t message;
    while (pull.recv(message, zmq::recv_flags::dontwait)) received.push_back(*message.data<uint32_t>());
    ASSERT_FALSE(received.empty());
    EXPECT_LT(received.size(), sent);
    for (uint32_t i = 0; i < received.size(); ++i) ASSERT_EQ(received[i], i);  // the first ones, in order
}

// A thread that runs an event loop never waits for room in another loop's full queue: two loops
// that each waited for the other's queue would wait for ever. It sends through a push socket of
// its own instead, and the handler goes on at once.
struct PostingOwner {
    TWPDeviceWrapper::detail::OrderedPoster* poster = nullptr;
    std::string target;
    std::chrono::steady_clock::time_point giveUpAt;  // hang guard for a poster that waits
    std::atomic<int> outcome{-1};                     // -1: still posting; 0: not posted; 1: posted
};

bool postToTarget(PostingOwner* owner, const zmq::message_t&, bool) {
    const bool posted = owner->poster->postWithoutLoss(owner->target, zmq::message_t(std::string("from the loop")), false,
                                                       [owner] { return std::chrono::steady_clock::now() > owner->giveUpAt; });
    owner->outcome = posted ? 1 : 0;
    return true;
}

TEST(OrderedPoster, AnotherLoopsThreadDoesNotWaitForAFullQueueAndTheMessageArrives) {
    dwtest::LogRecorder log;
    zmq::context_t context;
    zmq::socket_t target = makeZMQSocket(context, zmq::socket_type::pull);  // read only at the end
    const std::string targetAddress = bindZMQSocketToUniqueAddress(target, "inproc://fulltarget_", -1);
    TWPDeviceWrapper::detail::OrderedPoster poster(context);
    uint32_t queued = 0;
    while (poster.post(targetAddress, zmq::message_t(&queued, sizeof queued))) ++queued;

    PostingOwner owner;
    owner.poster = &poster;
    owner.target = targetAddress;
    owner.giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    zmq::socket_t trigger = makeZMQSocket(context, zmq::socket_type::pull);
    const std::string triggerAddress = bindZMQSocketToUniqueAddress(trigger, "inproc://posting_", -1);
    auto loop = std::make_unique<ZMQSocketEventLoop<PostingOwner>>(
        context, "PostingLoop", std::vector<ZMQSocketEventHandler<PostingOwner>>{{&owner, &trigger, &postToTarget, "postToTarget"}});
    TWPDeviceWrapper::detail::sendToAddress(context, triggerAddress, zmq::message_t());
    ASSERT_TRUE(dwtest::eventually([&] { return owner.outcome != -1; }));
    EXPECT_EQ(owner.outcome, 1);
    EXPECT_EQ(log.count("is full: the message waits for the loop"), 0u);

    uint32_t numbers = 0;
    uint32_t fromTheLoop = 0;
    zmq::message_t message;
    while (target.recv(message, zmq::recv_flags::dontwait)) {
        if (message.to_string() == "from the loop") ++fromTheLoop;
        else ++numbers;
    }
    EXPECT_EQ(numbers, queued);
    EXPECT_EQ(fromTheLoop, 1u);
    loop.reset();
    poster.close();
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

// Counts its calls, and those made once its removal had returned.
class CountingTransport final : public TWPDeviceWrapper::TransportCommunicatorCallbackDelegate {
public:
    void outboundDataReadyForTransport(const void*, size_t, TransportProtocolType::Value) override { count(); }
    void frameStreamControlRequest(bool) override { count(); }

    std::atomic<bool> removed{false};
    std::atomic<size_t> calls{0};
    std::atomic<size_t> callsAfterRemoval{0};

private:
    void count() {
        ++calls;
        if (removed.load()) ++callsAfterRemoval;
    }
};

// A transport removed on one thread while another keeps the device sending is never called once
// the removal has returned, though the loop applies the removal in its own time: the application
// may destroy it at once.
TEST(TransportCommunicator, ADelegateRemovedFromAnotherThreadIsNotCalledOnceTheRemovalReturns) {
    std::array<CountingTransport, 20> leaving;  // outlive the device, whatever it still calls
    CountingTransport steady;
    TWPDeviceWrapper::Device device;
    auto& transport = device.transportCommunicator();
    dwtest::addTransportDelegateAndWait(device, steady);
    transport.notifyOfProtocolTransportAvailabilityChange(true);
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        for (size_t sent = 1; sending.load(); ++sent) {
            device.setOptions("ping");
            // Dispatches keep waiting behind every removal, a bounded number so that none is dropped.
            while (sending.load() && steady.calls.load() + 64 < sent) std::this_thread::yield();
        }
    });
    quarn::OnScopeExit stopSending([&]() noexcept {
        sending = false;
        sender.join();
    });
    for (CountingTransport& delegate : leaving) {
        dwtest::addTransportDelegateAndWait(device, delegate);
        ASSERT_TRUE(dwtest::eventually([&] { return delegate.calls.load() > 0; }));
        transport.removeCallbackDelegate(&delegate);
        delegate.removed = true;
    }
    stopSending.execute();
    // Waited for after every removal: the loop has applied them all.
    dwtest::implementationOf(transport).postCallbackDelegateRequest(false, &steady, true);
    for (const CountingTransport& delegate : leaving) EXPECT_EQ(delegate.callsAfterRemoval.load(), 0u);
}

// A transport whose calls wait at a gate until the test opens it, so that the device's loop
// stays inside a delegate call for as long as the test needs.
class GatedTransport final : public TWPDeviceWrapper::TransportCommunicatorCallbackDelegate {
public:
    void outboundDataReadyForTransport(const void*, size_t, TransportProtocolType::Value) override { gate.pass(); }
    void frameStreamControlRequest(bool) override { gate.pass(); }

    dwtest::Gate gate;
};

// Keeps the device's loop inside a call of the gated transport until the guard ends. The
// transport must outlive the device, which may call it again after the gate opens.
struct LoopHeldInADelegateCall {
    LoopHeldInADelegateCall(TWPDeviceWrapper::Device& device, GatedTransport& transport) : gated(transport) {
        dwtest::addTransportDelegateAndWait(device, gated);
        device.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(true);
        device.setOptions("ping");
        held = gated.gate.waitUntilReached();
    }
    ~LoopHeldInADelegateCall() { gated.gate.open(); }
    LoopHeldInADelegateCall(const LoopHeldInADelegateCall&) = delete;
    LoopHeldInADelegateCall& operator=(const LoopHeldInADelegateCall&) = delete;

    GatedTransport& gated;
    bool held = false;
};

// The removal of an idle transport returns while the loop is inside another transport's call,
// which may wait for the removing thread; the removed one is not called afterwards.
TEST(TransportCommunicator, RemovingADelegateWaitsForNoOtherDelegatesCall) {
    CountingTransport idle;
    GatedTransport gated;
    TWPDeviceWrapper::Device device;
    auto& transport = device.transportCommunicator();
    dwtest::addTransportDelegateAndWait(device, idle);
    {
        LoopHeldInADelegateCall loop(device, gated);
        ASSERT_TRUE(loop.held);
        auto removal = std::async(std::launch::async, [&] {
            transport.removeCallbackDelegate(&idle);
            idle.removed = true;
        });
        EXPECT_EQ(removal.wait_for(dwtest::kHangGuard), std::future_status::ready);
        gated.gate.open();
        removal.get();
        dwtest::implementationOf(transport).postCallbackDelegateRequest(false, &gated, true);
    }
    EXPECT_EQ(idle.callsAfterRemoval.load(), 0u);
}

// A delegate request that the device's full request queue cannot take is refused with the
// message layer's EAGAIN and changes nothing; every request that returned normally is applied.
TEST(TransportCommunicator, ARequestTheFullQueueCannotTakeIsRefusedNotDropped) {
    dwtest::LogRecorder log;
    CountingTransport joining;
    GatedTransport gated;
    TWPDeviceWrapper::Device device;
    auto& transport = device.transportCommunicator();
    size_t taken = 0;
    size_t refused = 0;
    {
        LoopHeldInADelegateCall loop(device, gated);
        ASSERT_TRUE(loop.held);
        constexpr size_t posted = 5000;  // the queue holds about 2,000 while the loop does not read
        for (size_t i = 0; i < posted; ++i) {
            try {
                transport.addCallbackDelegate(&joining);
                ++taken;
            } catch (const zmq::error_t& error) {
                EXPECT_EQ(error.num(), EAGAIN);
                ++refused;
            }
        }
    }
    EXPECT_GT(refused, 0u);
    char text[64];
    std::snprintf(text, sizeof text, "received request to add callback delegate %p", static_cast<void*>(&joining));
    EXPECT_TRUE(dwtest::eventually([&] { return log.count(text) == taken; }));
    EXPECT_EQ(log.count(text), taken);
}

// The same for the device's own delegate requests, whose caller waits for the loop's answer
// without time limit: a request the full queue cannot take fails at once instead of leaving its
// caller waiting for an answer that never comes.
TEST(DeviceDelegates, ARequestTheFullQueueCannotTakeFailsAtOnce) {
    dwtest::RecordingDelegate delegate;
    GatedTransport gated;
    TWPDeviceWrapper::Device device;
    zmq::socket_t answers = makeZMQSocket(dwtest::implementationOf(device).context(), zmq::socket_type::pull);
    const std::string answerAddress = bindZMQSocketToUniqueAddress(answers, "inproc://fillers_answers_", -1);
    std::future<void> adding;
    {
        LoopHeldInADelegateCall loop(device, gated);
        ASSERT_TRUE(loop.held);
        // Removals of an absent delegate fill the queue while the loop does not read.
        dwtest::RecordingDelegate absent;
        const auto filler = [&] {
            return TWPDeviceWrapper::detail::MessageBuilder()
                .add<uint8_t>(0)
                .add(reinterpret_cast<uintptr_t>(&absent))
                .addText(answerAddress)
                .build();
        };
        size_t filled = 0;
        while (dwtest::implementationOf(device).poster().post(TWPDeviceWrapper::CALLBACK_DELEGATE_REQUEST_ADDRESS,
                                                              filler())) {
            ASSERT_LT(++filled, 100000u);
        }
        adding = std::async(std::launch::async, [&] { device.addCallbackDelegate(&delegate); });
        const bool answered = adding.wait_for(dwtest::kHangGuard) == std::future_status::ready;
        EXPECT_TRUE(answered);
        if (!answered) {
            // The request was dropped: only the end of the loop releases its caller.
            zmq_ctx_shutdown(dwtest::implementationOf(device).context().handle());
        }
    }
    try {
        adding.get();
        ADD_FAILURE() << "the request was taken as posted";
    } catch (const zmq::error_t& error) {
        EXPECT_EQ(error.num(), EAGAIN);
    } catch (const std::runtime_error&) {
        // Released by the end of the loop (the failure is reported above).
    }
}

// A removal made while the request queue is full, as a delegate's destructor makes it, waits until
// the loop takes it instead of throwing (which would end the process from the destructor); once
// it returns the loop has the removal and applies it. One case per form of removal.
TEST(DelegateRemovals, ARemovalTheFullQueueCannotTakeNowWaitsForTheLoopAndIsApplied) {
    enum class Form { transport, transportWaitedFor, device };
    for (const Form form : {Form::transport, Form::transportWaitedFor, Form::device}) {
        SCOPED_TRACE(static_cast<int>(form));
        dwtest::LogRecorder log;
        CountingTransport leavingTransport;
        CountingTransport joining;
        dwtest::RecordingDelegate leavingDelegate;
        dwtest::RecordingDelegate absent;
        GatedTransport gated;
        TWPDeviceWrapper::Device device;
        auto& transport = device.transportCommunicator();
        zmq::socket_t answers = makeZMQSocket(dwtest::implementationOf(device).context(), zmq::socket_type::pull);
        const std::string answerAddress = bindZMQSocketToUniqueAddress(answers, "inproc://fillers_answers_", -1);
        dwtest::addTransportDelegateAndWait(device, leavingTransport);
        device.addCallbackDelegate(&leavingDelegate);
        void* const leaving = form == Form::device ? static_cast<void*>(&leavingDelegate) : static_cast<void*>(&leavingTransport);
        char waiting[128];
        std::snprintf(waiting, sizeof waiting, "the removal of callback delegate %p waits", leaving);
        std::future<void> removal;
        {
            LoopHeldInADelegateCall loop(device, gated);
            ASSERT_TRUE(loop.held);
            // Both request queues are filled while the loop does not read.
            for (size_t filled = 0;; ++filled) {
                ASSERT_LT(filled, 100000u);
                try {
                    transport.addCallbackDelegate(&joining);
                } catch (const zmq::error_t&) {
                    break;
                }
            }
            const auto filler = [&] {
                return TWPDeviceWrapper::detail::MessageBuilder()
                    .add<uint8_t>(0)
                    .add(reinterpret_cast<uintptr_t>(&absent))
                    .addText(answerAddress)
                    .build();
            };
            for (size_t filled = 0;
                 dwtest::implementationOf(device).poster().post(TWPDeviceWrapper::CALLBACK_DELEGATE_REQUEST_ADDRESS,
                                                                filler());
                 ++filled) {
                ASSERT_LT(filled, 100000u);
            }
            removal = std::async(std::launch::async, [&] {
                switch (form) {
                    case Form::transport:
                        transport.removeCallbackDelegate(&leavingTransport);
                        break;
                    case Form::transportWaitedFor:
                        dwtest::implementationOf(transport).postCallbackDelegateRequest(false, &leavingTransport, true);
                        break;
                    case Form::device:
                        device.removeCallbackDelegate(&leavingDelegate);
                        break;
                }
            });
            // The loop is released once the removal waits for it (or has failed).
            EXPECT_TRUE(dwtest::eventually([&] {
                return log.count(waiting) > 0 || removal.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            }));
        }
        ASSERT_EQ(removal.wait_for(dwtest::kHangGuard), std::future_status::ready);
        EXPECT_NO_THROW(removal.get());
        EXPECT_EQ(log.count(waiting), 1u);
        char applied[128];
        std::snprintf(applied, sizeof applied, "received request to remove callback delegate %p", leaving);
        EXPECT_TRUE(dwtest::eventually([&] { return log.count(applied) == 1; }));
    }
}

// A link change or an option posted while the device's request queue is full is not lost: the
// poster waits for the loop instead of dropping it. Link form: many link-ups, then the link-down
// that must end the connection; option form: every option reaches the transport.
TEST(DevicePosts, WhatTheFullQueueCannotTakeWaitsForTheLoopInsteadOfBeingLost) {
    enum class Form { linkChange, option };
    for (const Form form : {Form::linkChange, Form::option}) {
        SCOPED_TRACE(static_cast<int>(form));
        dwtest::LogRecorder log;
        dwtest::RecordingDelegate delegate;
        CountingTransport counting;
        GatedTransport gated;
        TWPDeviceWrapper::Device device;
        device.addCallbackDelegate(&delegate);
        dwtest::addTransportDelegateAndWait(device, counting);
        constexpr size_t posted = 5000;  // the queue holds about 2,000 while the loop does not read
        std::future<void> posting;
        {
            LoopHeldInADelegateCall loop(device, gated);
            ASSERT_TRUE(loop.held);
            posting = std::async(std::launch::async, [&] {
                for (size_t i = 0; i < posted; ++i) {
                    if (form == Form::linkChange) {
                        device.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(true);
                    } else {
                        device.setOptions("ping");
                    }
                }
                if (form == Form::linkChange) device.transportCommunicator().notifyOfProtocolTransportAvailabilityChange(false);
            });
            // The loop is released once the poster waits for it (or has given up).
            EXPECT_TRUE(dwtest::eventually([&] {
                return log.count("the message waits for the loop") > 0 ||
                       posting.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            }));
        }
        ASSERT_EQ(posting.wait_for(dwtest::kHangGuard), std::future_status::ready);
        posting.get();
        if (form == Form::linkChange) {
            EXPECT_TRUE(delegate.waitForCount("disconnect", 1));
        } else {
            EXPECT_TRUE(dwtest::eventually([&] { return counting.calls.load() >= posted; }));
        }
        device.removeCallbackDelegate(&delegate);
    }
}

// A file open or a reboot request that the full queue cannot take fails at once (the open with
// TIMED_OUT and a WARN line, the reboot with EAGAIN) instead of waiting the whole reply time-out
// for an answer that cannot come.
TEST(DeviceRequests, AnOpenOrRebootTheFullQueueCannotTakeFailsAtOnce) {
    enum class Form { open, reboot };
    for (const Form form : {Form::open, Form::reboot}) {
        SCOPED_TRACE(static_cast<int>(form));
        dwtest::LogRecorder log;
        GatedTransport gated;
        TWPDeviceWrapper::Device device;
        TWPDeviceWrapper::FileInputStream stream(device, "calibration.zip", true);
        const char* const address = form == Form::open ? TWPDeviceWrapper::FILE_OPEN_REQUEST_ADDRESS
                                                       : TWPDeviceWrapper::DEVICE_REBOOT_REQUEST_ADDRESS;
        // Requests nobody waits for (an abandoned open, a reboot answered to nobody) fill the queue.
        const auto filler = [&] {
            TWPDeviceWrapper::detail::MessageBuilder message;
            if (form == Form::open) {
                message.addText("filler").add<int32_t>(TWPDeviceWrapper::FILE_OPEN_ABANDONED_MODE).addText("inproc://nobody");
            } else {
                message.add<int32_t>(0).addText("inproc://nobody");
            }
            return message.build();
        };
        LoopHeldInADelegateCall loop(device, gated);
        ASSERT_TRUE(loop.held);
        for (size_t filled = 0; dwtest::implementationOf(device).poster().post(address, filler()); ++filled) {
            ASSERT_LT(filled, 100000u);
        }
        if (form == Form::open) {
            uint8_t buffer[16];
            EXPECT_EQ(stream.read(buffer, sizeof buffer), TWPDeviceWrapper::FileIOError::TIMED_OUT);
            EXPECT_EQ(log.count("The open of file 'calibration.zip' could not be queued"), 1u);
        } else {
            try {
                device.rebootDevice(TWPDeviceWrapper::DeviceOperatingMode::OPERATIONAL);
                ADD_FAILURE() << "the reboot was taken as posted";
            } catch (const zmq::error_t& error) {
                EXPECT_EQ(error.num(), EAGAIN);
            } catch (const std::runtime_error& error) {
                ADD_FAILURE() << error.what();
            }
        }
    }
}

// Once the loop has ended nothing dispatches any more: a removal is applied at once and returns,
// as a destructor needs, where an addition fails.
TEST(DeviceLoopFailure, RemovalsAfterTheLoopEndedReturn) {
    CountingTransport leavingTransport;
    dwtest::RecordingDelegate leavingDelegate;
    TWPDeviceWrapper::Device device;
    dwtest::addTransportDelegateAndWait(device, leavingTransport);
    device.addCallbackDelegate(&leavingDelegate);
    zmq_ctx_shutdown(dwtest::implementationOf(device).context().handle());
    ASSERT_TRUE(dwtest::eventually([&] { return dwtest::implementationOf(device).loopHasEnded(); }));
    EXPECT_NO_THROW(device.removeCallbackDelegate(&leavingDelegate));
    EXPECT_NO_THROW(dwtest::implementationOf(device.transportCommunicator())
                        .postCallbackDelegateRequest(false, &leavingTransport, true));
    EXPECT_NO_THROW(device.transportCommunicator().removeCallbackDelegate(&leavingTransport));
}

TEST(DeviceLoopFailure, BlockingOperationsFailAtOnceAfterTheLoopEnded) {
    dwtest::LogRecorder log;
    TWPDeviceWrapper::Device device;
    TWPDeviceWrapper::FileInputStream stream(device, "calibration.zip", true);
    // The message layer of the device fails under the loop.
    zmq_ctx_shutdown(dwtest::implementationOf(device).context().handle());
    ASSERT_TRUE(dwtest::eventually([&] { return dwtest::implementationOf(device).loopHasEnded(); }));
    EXPECT_EQ(log.count("Loop DeviceImplementation ends: serving its sockets failed"), 1u);
    dwtest::RecordingDelegate delegate;
    EXPECT_THROW(device.addCallbackDelegate(&delegate), std::runtime_error);
    uint8_t buffer[16];
    EXPECT_EQ(stream.read(buffer, sizeof buffer), TWPDeviceWrapper::FileIOError::DEVICE_DISCONNECTED);
}

}  // namespace
